// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fuzz target: the firmware-volume and FFS readers and the volume writer of
// tovan-fv and tovan info (support/VolumeTarget.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/support/VolumeTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Failure = FuzzSupport::RunVolumeInput(Data, Size);
  if (!Failure.empty()) {
    std::fprintf(stderr, "volume: %s\n", Failure.c_str());
    std::abort();
  }
  return 0;
}
