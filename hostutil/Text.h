// SPDX-License-Identifier: BSD-2-Clause-Patent
// Text forms of numbers and status codes, as every host program prints them.
#ifndef TOVAN_HOSTUTIL_TEXT_H_
#define TOVAN_HOSTUTIL_TEXT_H_

#include <cstdint>
#include <string>

namespace TovanUtil {

// "0x1A2B"; upper-case digits, at least MinimumDigits of them.
std::string Hex(uint64_t Value, int MinimumDigits = 0);

// The name of a status the module can answer with, for a status word of
// StatusBits bits (32 on IA-32, 64 on the 64-bit images and the host), or
// nullptr for any other value.
const char* StatusName(uint64_t Status, unsigned StatusBits);

// "EFI_NOT_FOUND (0x8000000E)"; unnamed values read "error status (...)" or
// "warning status (...)" by their top bit.
std::string DescribeStatus(uint64_t Status, unsigned StatusBits);

}  // namespace TovanUtil

#endif  // TOVAN_HOSTUTIL_TEXT_H_
