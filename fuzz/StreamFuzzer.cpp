// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fuzz target: DecompressStream on its own. The input is the stream (a
// DecodedSize above the fuzz limit folded down, CompressedSize cut down to the
// input), read-only and flush against a guard page; the output is exactly
// DecodedSize bytes flush against another; the DECODER_SCRATCH starts as
// garbage. Every result is compared with the reference model, and the
// stream walk that explains refusals must come to the same verdict.
#include "fuzz/support/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzSupport::Require(FuzzSupport::RunStreamInput(Data, Size, false), "stream");
  return 0;
}
