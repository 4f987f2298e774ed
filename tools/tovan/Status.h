// SPDX-License-Identifier: BSD-2-Clause-Patent
// Status codes as the tool prints them: name and IA-32 value.
#ifndef TOVAN_TOOL_STATUS_H_
#define TOVAN_TOOL_STATUS_H_

#include <cstdint>
#include <string>

#include "TovanPiTypes.h"

namespace TovanTool {

// "EFI_NOT_FOUND (0x8000000E)"
std::string DescribeStatus(EFI_STATUS Status);
// The same for a status in the 64-bit form (error bit 63) in which the
// library and the image run report it.
std::string DescribeWideStatus(uint64_t Status);

}  // namespace TovanTool

#endif  // TOVAN_TOOL_STATUS_H_
