// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's entry point and the constants it publishes with the PPI.
#ifndef TOVAN_PEIM_ENTRY_H_
#define TOVAN_PEIM_ENTRY_H_

#include "TovanPiTypes.h"

// Flags of the single descriptor the module installs.
constexpr UINTN DECOMPRESS_PPI_DESCRIPTOR_FLAGS =
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
static_assert(DECOMPRESS_PPI_DESCRIPTOR_FLAGS == 0x80000010u, "");

// {1A36E4E7-FAB6-476A-8E75-695A0576FDD7}
extern const EFI_GUID gEfiPeiDecompressPpiGuid;
extern const EFI_PEI_DECOMPRESS_PPI mDecompressPpi;
extern const EFI_PEI_PPI_DESCRIPTOR mDecompressPpiDescriptor;

// Entry point: installs the PPI through the services found by
// LocatePeiServices; both arguments are ignored. Returns InstallPpi's status.
extern "C" EFI_STATUS EFIAPI DecompressPeimEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                 const EFI_PEI_SERVICES** PeiServices);

#endif  // TOVAN_PEIM_ENTRY_H_
