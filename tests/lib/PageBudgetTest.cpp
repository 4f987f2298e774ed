// SPDX-License-Identifier: BSD-2-Clause-Patent
// tovan_section_page_budget against what the module's Decompress really
// claims: on a host PEI stand-in limited to the budget a section decodes,
// with one page less it runs out of pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/PeimEntry.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/SectionService.h"
#include "host/HostPeiFoundation.h"
#include "testsupport/RandomInputs.h"
#include "tovan/tovan.h"

namespace {

std::vector<uint8_t> MakeSection(const std::vector<uint8_t>& Data, unsigned Flags) {
  std::vector<uint8_t> Section(tovan_compress_section_bound(Data.size()));
  size_t Size = 0;
  EXPECT_EQ(tovan_compress_section(Data.data(), Data.size(), Section.data(), Section.size(), &Size,
                                   TOVAN_LEVEL_FAST, Flags),
            TOVAN_OK);
  Section.resize(Size);
  return Section;
}

struct BudgetRun {
  EFI_STATUS Status;
  UINT64 Pages;
  std::vector<uint8_t> Output;
};

BudgetRun DecodeWithLimit(const std::vector<uint8_t>& Section, UINT64 PageLimit) {
  HostPei::HostPeiFoundation Foundation;
  Foundation.SetPageLimit(PageLimit);
  VOID* Buffer = nullptr;
  UINTN Size = 0;
  BudgetRun Result{
      Decompress(&mDecompressPpi, reinterpret_cast<const EFI_COMPRESSION_SECTION*>(Section.data()),
                 &Buffer, &Size),
      Foundation.PagesAllocated(),
      {}};
  if (!EFI_ERROR(Result.Status)) {
    const auto* Bytes = static_cast<const uint8_t*>(Buffer);
    Result.Output.assign(Bytes, Bytes + Size);
  }
  return Result;
}

// Output sizes on both sides of the steps of the output's page count.
TEST(LibraryPageBudget, StandardSectionNeedsExactlyTheBudget) {
  for (size_t Size : {size_t{0}, size_t{1}, size_t{4096}, size_t{4097}, size_t{3 * 4096},
                      size_t{3 * 4096 + 1}, size_t{70000}}) {
    SCOPED_TRACE(Size);
    const std::vector<uint8_t> Data = TestSupport::FirmwareWordText(Size, 7);
    const std::vector<uint8_t> Section = MakeSection(Data, 0);
    const uint32_t Budget = tovan_section_page_budget(Size);

    const BudgetRun Enough = DecodeWithLimit(Section, Budget);
    EXPECT_EQ(Enough.Status, EFI_SUCCESS);
    EXPECT_EQ(Enough.Pages, Budget);
    EXPECT_EQ(Enough.Output, Data);

    const BudgetRun Short = DecodeWithLimit(Section, Budget - 1);
    EXPECT_EQ(Short.Status, EFI_OUT_OF_RESOURCES);
  }
}

// A stored section needs no scratch: the budget is enough, with room over.
TEST(LibraryPageBudget, StoredSectionFitsTheBudget) {
  const std::vector<uint8_t> Data = TestSupport::FirmwareWordText(9000, 3);
  const BudgetRun Stored = DecodeWithLimit(MakeSection(Data, TOVAN_SECTION_STORE),
                                           tovan_section_page_budget(Data.size()));
  EXPECT_EQ(Stored.Status, EFI_SUCCESS);
  EXPECT_LT(Stored.Pages, tovan_section_page_budget(Data.size()));
  EXPECT_EQ(Stored.Output, Data);
}

// No section declares more than 32 bits of output; larger sizes get the
// largest budget rather than that of their low 32 bits.
TEST(LibraryPageBudget, SizesBeyond32BitsGetTheLargestBudget) {
  EXPECT_EQ(tovan_section_page_budget(uint64_t{1} << 32), tovan_section_page_budget(UINT32_MAX));
  EXPECT_EQ(tovan_section_page_budget(UINT64_MAX), tovan_section_page_budget(UINT32_MAX));
  EXPECT_GT(tovan_section_page_budget(UINT32_MAX), tovan_section_page_budget(1u << 31));
}

}  // namespace
