// SPDX-License-Identifier: BSD-2-Clause-Patent
// Entry point and the constants published with the PPI.
#include "Platform/PlatformWrapper/TovanDxeIplPeim/PeimEntry.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/LocatePeiServices.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/SectionService.h"

constexpr EFI_GUID gEfiPeiDecompressPpiGuid = {
    0x1A36E4E7, 0xFAB6, 0x476A, {0x8E, 0x75, 0x69, 0x5A, 0x05, 0x76, 0xFD, 0xD7}};

constexpr EFI_PEI_DECOMPRESS_PPI mDecompressPpi = {Decompress};

// The PEI Foundation keeps this address in its PPI database, so it must stay
// valid for the life of the image: it is a constant in the image itself.
constexpr EFI_PEI_PPI_DESCRIPTOR mDecompressPpiDescriptor = {
    DECOMPRESS_PPI_DESCRIPTOR_FLAGS, &gEfiPeiDecompressPpiGuid, &mDecompressPpi};

extern "C" EFI_STATUS EFIAPI DecompressPeimEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                 const EFI_PEI_SERVICES** PeiServices) {
  (void)FileHandle;
  (void)PeiServices;  // the Foundation's argument is not used; see LocatePeiServices
  const EFI_PEI_SERVICES** Services = LocatePeiServices();
  return (*Services)->InstallPpi(Services, &mDecompressPpiDescriptor);
}
