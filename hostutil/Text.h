// SPDX-License-Identifier: BSD-2-Clause-Patent
// Text forms of numbers and status codes, and text from files made safe to
// print, as every host program prints them.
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

// Text from a file or a command line made safe to print on a terminal:
// control characters (C0, DEL and the C1 range), bytes that are not UTF-8
// and the backslash are escaped ("\x1b", "\n", "\\"), as `ls -b` does;
// printable UTF-8 stays as it is.
std::string Printable(const std::string& Text);

}  // namespace TovanUtil

#endif  // TOVAN_HOSTUTIL_TEXT_H_
