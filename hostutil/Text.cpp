// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "hostutil/Text.h"

#include <cstdio>

#include "TovanStatusWidth.h"

namespace TovanUtil {

// Turns numbers and status words into printable text; the buffer holds the prefix and the 16
// digits of a full 64-bit value.
std::string Hex(uint64_t Value, int MinimumDigits) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", MinimumDigits,
                static_cast<unsigned long long>(Value));
  return Text;
}

const char* StatusName(uint64_t Status, unsigned StatusBits) {
  if (Status == 0) {
    return "EFI_SUCCESS";
  }
  // Flipping the error bit leaves the bare code: 0x8000000E at 32 bits gives 14. A warning of 2
  // gains the bit instead and matches no case.
  switch (Status ^ StatusErrorBit(StatusBits)) {
    case 2:
      return "EFI_INVALID_PARAMETER";
    case 9:
      return "EFI_OUT_OF_RESOURCES";
    case 14:
      return "EFI_NOT_FOUND";
    default:
      return nullptr;
  }
}

std::string DescribeStatus(uint64_t Status, unsigned StatusBits) {
  const char* Name = StatusName(Status, StatusBits);
  const std::string Text = Name != nullptr                     ? Name
                           : StatusIsError(Status, StatusBits) ? "error status"
                                                               : "warning status";
  // Four bits make one digit, so 32-bit statuses are padded to 8 digits and 64-bit ones to 16.
  return Text + " (" + Hex(Status, static_cast<int>(StatusBits / 4)) + ")";
}

}  // namespace TovanUtil
