// The decompression PEIM: its entry point, its access to the PEI services,
// the constants it publishes and the section service behind the PPI.
#ifndef TOVAN_DECOMPRESS_PEIM_H_
#define TOVAN_DECOMPRESS_PEIM_H_

#include "TovanPiTypes.h"

// Page count of the scratch area in which the decoder keeps its record.
constexpr UINT32 SCRATCH_PAGES = 4;

// Output buffers start this far into their first page, so that the data of a
// section that begins the output (after its 4-byte common header) is page-aligned.
constexpr UINT32 OUTPUT_START_OFFSET = EFI_PAGE_SIZE - sizeof(EFI_COMMON_SECTION_HEADER);
static_assert(OUTPUT_START_OFFSET == 4092, "");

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

// The pointer to the services-table pointer, fetched anew at every use. The
// IA-32 image reads it from below the interrupt descriptor table; the host
// build gets it from its PEI stand-in. Exactly one definition is linked.
const EFI_PEI_SERVICES** LocatePeiServices();

// Pages fresh page-aligned pages of boot-services data, or null for a count
// of 0 or an error status from AllocatePages.
VOID* AllocateDataPages(UINTN Pages);

// Page count of an output buffer for n bytes: whole pages for the 4092-byte
// lead-in plus n, which is floor(n / 4096) + (n % 4096 != 0) + 1.
constexpr UINT32 OutputPageCount(UINT32 OutputSize) {
  return OutputSize / EFI_PAGE_SIZE + (OutputSize % EFI_PAGE_SIZE != 0 ? 1 : 0) + 1;
}
static_assert(OutputPageCount(0) == 1, "");
static_assert(OutputPageCount(1) == 2, "");
static_assert(OutputPageCount(4096) == 2, "");
static_assert(OutputPageCount(4097) == 3, "");
static_assert(OutputPageCount(0xFFFFFFFFu) == (1u << 20) + 1, "the largest count fits 32 bits");

// The PPI's only operation.
EFI_STATUS EFIAPI Decompress(const EFI_PEI_DECOMPRESS_PPI* This,
                             const EFI_COMPRESSION_SECTION* InputSection, VOID** OutputBuffer,
                             UINTN* OutputSize);

#endif  // TOVAN_DECOMPRESS_PEIM_H_
