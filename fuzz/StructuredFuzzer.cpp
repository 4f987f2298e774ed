// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fuzz target, structure-aware: the input drives a generator of mostly
// well-formed blocks (see support/StreamGenerator.h), so that mutations land
// deep in block headers, code-length sets and symbol data. Each stream is
// decoded on its own and through the service, against the reference model
// and, where the generator knows it, against the encoded result.
#include "fuzz/support/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzSupport::Require(FuzzSupport::RunStructuredInput(Data, Size), "structured");
  return 0;
}
