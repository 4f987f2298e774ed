// Fuzz target: the section service. The input is the section (its declared
// length cut down to what the input holds), read-only and flush against a
// guard page; scratch and output come from the guard-paged host stand-in.
//
// With TOVAN_FUZZ_STRICT_LENGTH=1 in the environment, a section that declares
// fewer bytes than its header has only those bytes readable.
#include <cstdlib>

#include "fuzz/support/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool Strict = std::getenv("TOVAN_FUZZ_STRICT_LENGTH") != nullptr;
  FuzzSupport::Require(FuzzSupport::RunSectionInput(Data, Size, Strict), "section");
  return 0;
}
