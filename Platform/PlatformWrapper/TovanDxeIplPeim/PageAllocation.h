// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pages from the PEI page allocator: raw data pages, and output buffers laid
// out so that the data of a section at their start is page-aligned.
#ifndef TOVAN_PAGE_ALLOCATION_H_
#define TOVAN_PAGE_ALLOCATION_H_

#include "TovanPiTypes.h"

// Output buffers start this far into their first page, so that the data of a
// section that begins the output (after its 4-byte common header) is page-aligned.
constexpr UINT32 OUTPUT_START_OFFSET = EFI_PAGE_SIZE - sizeof(EFI_COMMON_SECTION_HEADER);
static_assert(OUTPUT_START_OFFSET == 4092, "");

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

// Page count of the scratch area that holds the decoder's DECODER_SCRATCH,
// allocated before the output of a standard section.
constexpr UINT32 SCRATCH_PAGES = 4;

// The most pages the service claims for a section of a declared output of
// n bytes: the scratch area and the output buffer. A host that lends the
// module pages sets its limit to this, no more.
constexpr UINT32 SectionPageBudget(UINT32 OutputSize) {
  return SCRATCH_PAGES + OutputPageCount(OutputSize);
}
static_assert(SectionPageBudget(0xFFFFFFFFu) == (1u << 20) + 5, "the largest budget fits 32 bits");

// Allocates that many fresh, page-aligned pages of boot-services data.
// Returns null for a count of 0 or when AllocatePages returns an error.
VOID* AllocateDataPages(UINTN Pages);

// Allocates an output buffer for Size bytes and returns its output start
// (OUTPUT_START_OFFSET into the first page), or null when no pages were given.
UINT8* AllocateOutputBuffer(UINT32 Size);

#endif  // TOVAN_PAGE_ALLOCATION_H_
