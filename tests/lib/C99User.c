// SPDX-License-Identifier: BSD-2-Clause-Patent
/* Built as strict C99 against the static archive: the header needs nothing
 * of C++ or of the project's other headers, and the archive links into a C
 * program. */
#include <string.h>

#include "tovan/tovan.h"

int main(void) {
  static const unsigned char data[] = "abcabcabcabcabcabcabcabc";
  unsigned char packed[256];
  unsigned char plain[sizeof data];
  size_t packed_size = 0;
  size_t size = 0;
  tovan_info info;
  if (tovan_compress(data, sizeof data, packed, sizeof packed, &packed_size, TOVAN_LEVEL_FAST) !=
      TOVAN_OK) {
    return 1;
  }
  if (tovan_stream_info(packed, packed_size, &info, NULL) != TOVAN_OK ||
      info.decoded_size != sizeof data) {
    return 2;
  }
  if (tovan_decompress(packed, packed_size, plain, sizeof plain, &size, NULL) != TOVAN_OK ||
      size != sizeof data || memcmp(plain, data, size) != 0) {
    return 3;
  }
  tovan_compress_options options = TOVAN_COMPRESS_OPTIONS_INIT;
  options.flags = TOVAN_SECTION_EXTENDED;
  options.threads = 2;
  if (tovan_compress_ex(data, sizeof data, packed, sizeof packed, &packed_size, 1, &options) !=
          TOVAN_OK ||
      tovan_decompress_section(packed, packed_size, plain, sizeof plain, &size, NULL) != TOVAN_OK ||
      size != sizeof data || memcmp(plain, data, size) != 0) {
    return 4;
  }
  return 0;
}
