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

std::string Printable(const std::string& Text) {
  std::string Safe;
  Safe.reserve(Text.size());
  const auto Escape = [&Safe](unsigned char Byte) {
    char Code[8];
    std::snprintf(Code, sizeof(Code), "\\x%02x", Byte);
    Safe += Code;
  };
  for (size_t At = 0; At < Text.size();) {
    const auto Byte = static_cast<unsigned char>(Text[At]);
    if (Byte >= 0x20 && Byte < 0x7F) {
      Safe += Byte == '\\' ? "\\\\" : std::string(1, static_cast<char>(Byte));
      At++;
      continue;
    }
    if (Byte < 0x80) {
      const char* Named = Byte == '\n'   ? "\\n"
                          : Byte == '\t' ? "\\t"
                          : Byte == '\r' ? "\\r"
                                         : nullptr;
      if (Named != nullptr) {
        Safe += Named;
      } else {
        Escape(Byte);
      }
      At++;
      continue;
    }
    // A UTF-8 sequence of 2 to 4 bytes, kept whole when it is well formed
    // (shortest form, no surrogate, at most U+10FFFF) and not a C1 control.
    const size_t Length = Byte >= 0xF0 ? 4 : Byte >= 0xE0 ? 3 : Byte >= 0xC0 ? 2 : 1;
    uint32_t Point = Byte & (0x7F >> Length);
    bool Good = Length > 1 && Byte <= 0xF4 && At + Length <= Text.size();
    for (size_t Next = 1; Good && Next < Length; Next++) {
      const auto Continuation = static_cast<unsigned char>(Text[At + Next]);
      Good = (Continuation & 0xC0) == 0x80;
      Point = (Point << 6) | (Continuation & 0x3F);
    }
    const uint32_t Least[] = {0, 0, 0xA0, 0x800, 0x10000};
    Good =
        Good && Point >= Least[Length] && Point <= 0x10FFFF && (Point < 0xD800 || Point > 0xDFFF);
    if (Good) {
      Safe.append(Text, At, Length);
      At += Length;
    } else {
      Escape(Byte);
      At++;
    }
  }
  return Safe;
}

}  // namespace TovanUtil
