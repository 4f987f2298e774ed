// SPDX-License-Identifier: BSD-2-Clause-Patent
// Result texts and the version string.
#include "tovan/tovan.h"

extern "C" {

// Takes a plain int, so a value outside the enumeration is allowed and gets the text after the
// switch, never null. The texts are string literals: they stay valid for good and must not be
// passed to tovan_free.
const char* tovan_result_string(int result) {
  switch (result) {
    case TOVAN_OK:
      return "success";
    case TOVAN_ERROR_DATA:
      return "bad data";
    case TOVAN_ERROR_OUTPUT_TOO_SMALL:
      return "output buffer too small";
    case TOVAN_ERROR_ARGUMENT:
      return "bad argument";
    case TOVAN_ERROR_MEMORY:
      return "out of memory";
    case TOVAN_ERROR_INPUT_TOO_LARGE:
      return "input too large";
    case TOVAN_ERROR_LIMIT:
      return "output above the size limit";
    case TOVAN_ERROR_INTERNAL:
      return "internal error";
    case TOVAN_ERROR_CANCELLED:
      return "cancelled";
    case TOVAN_ERROR_CHECKSUM:
      return "checksum mismatch";
  }
  return "unknown result";
}

// The macro is expanded when the library is built, so this names the library's version even if the
// caller was compiled with a different header.
const char* tovan_version_string(void) { return TOVAN_VERSION_STRING; }

}  // extern "C"
