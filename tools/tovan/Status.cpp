// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/tovan/Status.h"

#include "hostutil/Text.h"

namespace TovanTool {

std::string DescribeStatus(EFI_STATUS Status) {
  // Converts to 32 bits first, since the formatter is told that width.
  return TovanUtil::DescribeStatus(StatusInWidth(Status, EFI_STATUS_BITS, 32), 32);
}

std::string DescribeWideStatus(uint64_t Status) {
  // Error bit 63 moves to bit 31: 0x800000000000000E becomes 0x8000000E.
  return TovanUtil::DescribeStatus(StatusInWidth(Status, 64, 32), 32);
}

}  // namespace TovanTool
