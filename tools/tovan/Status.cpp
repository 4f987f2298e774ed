#include "Status.h"

#include <cstdio>

namespace TovanTool {

std::string DescribeStatus(EFI_STATUS Status) {
  const char* Name;
  switch (Status) {
    case EFI_SUCCESS:
      Name = "EFI_SUCCESS";
      break;
    case EFI_INVALID_PARAMETER:
      Name = "EFI_INVALID_PARAMETER";
      break;
    case EFI_OUT_OF_RESOURCES:
      Name = "EFI_OUT_OF_RESOURCES";
      break;
    case EFI_NOT_FOUND:
      Name = "EFI_NOT_FOUND";
      break;
    default:
      Name = EFI_ERROR(Status) ? "error status" : "warning status";
      break;
  }
  char Value[16];
  std::snprintf(Value, sizeof(Value), "0x%08X", static_cast<unsigned>(StatusAsIa32(Status)));
  return std::string(Name) + " (" + Value + ")";
}

}  // namespace TovanTool
