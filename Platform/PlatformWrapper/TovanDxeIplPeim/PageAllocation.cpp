// SPDX-License-Identifier: BSD-2-Clause-Patent
// Data pages and output buffers from the PEI page allocator.
#include "Platform/PlatformWrapper/TovanDxeIplPeim/PageAllocation.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/LocatePeiServices.h"

VOID* AllocateDataPages(UINTN Pages) {
  if (Pages == 0) {
    return nullptr;
  }
  const EFI_PEI_SERVICES** Services = LocatePeiServices();
  EFI_PHYSICAL_ADDRESS Memory = 0;
  EFI_STATUS Status = (*Services)->AllocatePages(Services, EfiBootServicesData, Pages, &Memory);
  if (EFI_ERROR(Status)) {
    return nullptr;  // warnings count as success
  }
  // On IA-32 this keeps the low 32 bits of the address.
  return reinterpret_cast<VOID*>(static_cast<UINTN>(Memory));
}

UINT8* AllocateOutputBuffer(UINT32 Size) {
  auto* Buffer = static_cast<UINT8*>(AllocateDataPages(OutputPageCount(Size)));
  return Buffer == nullptr ? nullptr : Buffer + OUTPUT_START_OFFSET;
}
