// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fuzz target: round trip. The input (after one byte that picks the section
// form) is compressed at each level, as a bare stream and as a section, and
// must come back identical through DecompressStream and through the service.
#include "fuzz/support/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzSupport::Require(FuzzSupport::RunRoundTripInput(Data, Size), "roundtrip");
  return 0;
}
