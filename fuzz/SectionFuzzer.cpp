// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fuzz target: the section service. The input is the section (its declared
// length cut down to what the input holds), read-only and flush against a
// guard page; scratch and output come from the guard-paged host stand-in.
// A section that declares fewer bytes than its header has only those bytes
// readable (and at least its length field).
#include "fuzz/support/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzSupport::Require(FuzzSupport::RunSectionInput(Data, Size), "section");
  return 0;
}
