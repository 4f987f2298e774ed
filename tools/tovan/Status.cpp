// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Status.h"

#include "hostutil/Text.h"

namespace TovanTool {

std::string DescribeStatus(EFI_STATUS Status) {
  return TovanUtil::DescribeStatus(StatusAsIa32(Status), 32);
}

}  // namespace TovanTool
