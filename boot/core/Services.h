// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in's PEI services: a full-length table whose InstallPpi,
// LocatePpi and AllocatePages work and whose every other slot reports its
// name and fails the boot; a decoy table of the same shape; a page allocator
// over real RAM that can be told to refuse its Nth call.
#ifndef TOVAN_BOOT_CORE_SERVICES_H_
#define TOVAN_BOOT_CORE_SERVICES_H_

#include "TovanPiTypes.h"

namespace Boot {

typedef EFI_STATUS(EFIAPI* EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES** PeiServices,
                                               const EFI_GUID* Guid, UINTN Instance,
                                               const EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor,
                                               const VOID** Ppi);

// The services of the PEI services table in their order after the header.
constexpr UINTN SERVICE_COUNT = 28;
constexpr UINTN SLOT_INSTALL_PPI = 0;
constexpr UINTN SLOT_LOCATE_PPI = 2;
constexpr UINTN SLOT_ALLOCATE_PAGES = 12;

struct ServicesTable {
  EFI_TABLE_HEADER Hdr;
  VOID* Slot[SERVICE_COUNT];
};
static_assert(offsetof(ServicesTable, Slot) + SLOT_INSTALL_PPI * sizeof(VOID*) ==
                  offsetof(EFI_PEI_SERVICES, InstallPpi),
              "InstallPpi sits where the module's types put it");
static_assert(offsetof(ServicesTable, Slot) + SLOT_ALLOCATE_PAGES * sizeof(VOID*) ==
                  offsetof(EFI_PEI_SERVICES, AllocatePages),
              "AllocatePages sits where the module's types put it");

// Fills both tables. Pages come from [PagesBase, PagesEnd); the call
// numbered FailingCall (from 1; 0: none) is refused with EFI_OUT_OF_RESOURCES.
void InitServices(UINT64 PagesBase, UINT64 PagesEnd, UINTN FailingCall);

// The pointer to the services-table pointer, as PEIMs receive it.
const EFI_PEI_SERVICES** ServicesPointer();
// The same shape over a table whose every slot fails the boot as a decoy.
const EFI_PEI_SERVICES** DecoyServicesPointer();

// What the allocator has done so far.
struct AllocationRecord {
  UINTN Calls;
  UINT64 Pages;
  UINT64 Lowest;  // lowest and highest address handed out (0 before any)
  UINT64 Highest;
};
AllocationRecord Allocations();

// The number of descriptors InstallPpi has accepted.
UINTN InstalledPpiCount();

}  // namespace Boot

#endif  // TOVAN_BOOT_CORE_SERVICES_H_
