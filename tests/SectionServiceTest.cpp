// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decompress for sections that are not compressed, both header forms, the
// output convention, and every header the service refuses.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "testsupport/SectionWriter.h"
#include "testsupport/ServiceCall.h"

namespace {

using namespace TestSupport;

// Checks the decompression service on stored sections by building a section in memory, calling the
// service and comparing what comes back. MakeSection turns a SectionFields value and a payload
// into bytes, and CallDecompress returns the status, the output and the page requests together in
// a ServiceResult. A test that needs the allocator's state before or after the call creates a
// HostPeiFoundation itself and passes it in. On refusals and failures both out-parameters must
// still hold their sentinels, which ExpectUntouched checks.
std::vector<uint8_t> Ramp(size_t Length) {
  std::vector<uint8_t> Bytes(Length);
  // The values start at 7 and wrap at 256, so a copy that starts at a wrong offset gives different
  // bytes, and an output left at zero does not match the start of the payload.
  std::iota(Bytes.begin(), Bytes.end(), 7);
  return Bytes;
}

void ExpectUntouched(const ServiceResult& Result) {
  EXPECT_EQ(Result.OutputBuffer, UNTOUCHED_BUFFER);
  EXPECT_EQ(Result.OutputSize, UNTOUCHED_SIZE);
}

// UncompressedLength is what the header declares, PayloadLength the bytes placed behind it. A row
// must keep the first no larger than the second, because the expected output is cut from the
// payload by that length.
struct StoredCase {
  const char* Name;
  uint32_t UncompressedLength;
  size_t PayloadLength;
  bool Extended;
  UINTN ExpectedPages;
};

// Stored sections of both header forms across the page-count boundaries.
TEST(NotCompressed, CopiesPayloadByTheOutputConvention) {
  // The expected page count is the length rounded up to whole pages, plus one. For 4096 bytes that
  // is 1 + 1 = 2, for 4097 it is 2 + 1 = 3. Length 0 still asks for one page.
  const StoredCase Cases[] = {
      {"empty", 0, 0, false, 1},
      {"one byte", 1, 1, false, 2},
      {"page less one", 4095, 4095, false, 2},
      {"one page", 4096, 4096, true, 2},
      {"page plus one", 4097, 4097, false, 3},
      {"two pages", 8192, 8192, true, 3},
      {"payload longer than length", 10, 300, false, 2},
  };
  for (const StoredCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::vector<uint8_t> Payload = Ramp(Case.PayloadLength);
    SectionFields Fields;
    Fields.UncompressedLength = Case.UncompressedLength;
    Fields.Extended = Case.Extended;
    const ServiceResult Result = CallDecompress(MakeSection(Fields, Payload));
    // ASSERT leaves the whole test, so later rows do not run after a failure here. The checks
    // below it make sense for a successful call.
    ASSERT_EQ(Result.Status, EFI_SUCCESS);
    EXPECT_EQ(Result.OutputSize, Case.UncompressedLength);
    // The declared length decides how much is copied: the row with 300 payload bytes and length 10
    // must give the first 10.
    EXPECT_EQ(Result.Output,
              std::vector<uint8_t>(Payload.begin(), Payload.begin() + Case.UncompressedLength));
    // The braces make a list of one element, so this also checks that there was a single page
    // request.
    EXPECT_EQ(Result.PageCounts, std::vector<UINTN>{Case.ExpectedPages});
    EXPECT_EQ(Result.OutputStartInPage, 4092u);
    EXPECT_TRUE(Result.OutputInsideAllocation);
  }
}

TEST(NotCompressed, OutputStartsFourBytesBeforeTheSecondPage) {
  HostPei::HostPeiFoundation Foundation;
  SectionFields Fields;
  Fields.UncompressedLength = 8;
  const ServiceResult Result = CallDecompress(Foundation, MakeSection(Fields, Ramp(8)));
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  // The Foundation is created by the test so that the allocated pages can still be read after the
  // call. The status is asserted first, because a failed call might leave no entry 0.
  const auto* Buffer = Foundation.Allocations()[0].Address;
  EXPECT_EQ(Result.OutputBuffer, Buffer + 4092);
  // The first 4092 bytes are never written: they keep the stand-in's poison.
  for (size_t Index = 0; Index < 4092; Index++) {
    // ASSERT stops at the first changed byte instead of reporting up to 4092 failures.
    ASSERT_EQ(Buffer[Index], HostPei::POISON_BYTE);
  }
}

TEST(SectionHeader, OnlySizeFFFFFFSelectsTheExtendedForm) {
  // Size 0xFFFFFE is a normal-form section: its fields sit at offsets 4 and 8.
  std::vector<uint8_t> Normal = MakeSection(
      SectionFields().WithUncompressedLength(3).WithDeclaredLength(0xFFFFFE), {1, 2, 3});
  // The section holds 9 + 3 = 12 bytes although it declares 16777214. The call still succeeds,
  // since the stored length of 3 bounds the copy.
  ServiceResult Result = CallDecompress(Normal);
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Output, (std::vector<uint8_t>{1, 2, 3}));

  // Size 0xFFFFFF is extended even when ExtendedSize would fit in 24 bits.
  std::vector<uint8_t> Extended = MakeSection(
      SectionFields().WithUncompressedLength(2).InExtendedForm().WithDeclaredLength(15), {9, 8});
  // The declared 15 is the 13-byte extended header plus the 2 payload bytes.
  Result = CallDecompress(Extended);
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Output, (std::vector<uint8_t>{9, 8}));
}

struct RefusedCase {
  const char* Name;
  std::vector<uint8_t> Section;
  EFI_STATUS Status;
};

// Every refusal below allocates nothing and leaves the out-parameters alone.
TEST(Decompress, RefusesWithoutAllocating) {
  // A wrong section type or a size below the header gives EFI_INVALID_PARAMETER. An unknown
  // compression type or a stored length beyond the payload gives EFI_NOT_FOUND. The sizes 8 and 12
  // are one less than the 9-byte normal and 13-byte extended headers.
  const RefusedCase Cases[] = {
      {"type 0x02", MakeSection(SectionFields().WithType(0x02).WithUncompressedLength(1), {1}),
       EFI_INVALID_PARAMETER},
      {"type 0x00",
       MakeSection(
           SectionFields().WithType(0x00).WithCompressionType(0x01).WithUncompressedLength(1), {1}),
       EFI_INVALID_PARAMETER},
      {"type 0x19 extended",
       MakeSection(SectionFields().WithType(0x19).WithUncompressedLength(1).InExtendedForm(), {1}),
       EFI_INVALID_PARAMETER},
      {"compression 0x02",
       MakeSection(SectionFields().WithCompressionType(0x02).WithUncompressedLength(1), {1}),
       EFI_NOT_FOUND},
      {"compression 0xFF",
       MakeSection(
           SectionFields().WithCompressionType(0xFF).WithUncompressedLength(1).InExtendedForm(),
           {1}),
       EFI_NOT_FOUND},
      {"size below normal header", MakeSection(SectionFields().WithDeclaredLength(8), {}),
       EFI_INVALID_PARAMETER},
      {"size 0", MakeSection(SectionFields().WithCompressionType(0x01).WithDeclaredLength(0), {}),
       EFI_INVALID_PARAMETER},
      {"extended size below header",
       MakeSection(SectionFields().InExtendedForm().WithDeclaredLength(12), {}),
       EFI_INVALID_PARAMETER},
      // Only the declared bytes exist (the guard page follows them): nothing
      // past the length field may be read.
      {"size 5, five bytes in all", {0x05, 0x00, 0x00, 0x01, 0x00}, EFI_INVALID_PARAMETER},
      {"size 4, four bytes in all", {0x04, 0x00, 0x00, 0x01}, EFI_INVALID_PARAMETER},
      {"stored length beyond payload",
       MakeSection(SectionFields().WithUncompressedLength(4), {1, 2, 3}), EFI_NOT_FOUND},
      {"stored length beyond extended payload",
       MakeSection(SectionFields().WithUncompressedLength(2).InExtendedForm(), {1}), EFI_NOT_FOUND},
  };
  for (const RefusedCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const ServiceResult Result = CallDecompress(Case.Section);
    EXPECT_EQ(Result.Status, Case.Status);
    EXPECT_TRUE(Result.PageCounts.empty());
    ExpectUntouched(Result);
  }
}

// The counterpart of the refused size 8: 9 is the smallest size accepted for the normal form, and
// it leaves no payload.
TEST(Decompress, SizeEqualToHeaderIsAnEmptyPayload) {
  const ServiceResult Result =
      CallDecompress(MakeSection(SectionFields().WithDeclaredLength(9), {}));
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.OutputSize, 0u);
}

TEST(Decompress, RefusesNullArguments) {
  HostPei::HostPeiFoundation Foundation;
  const std::vector<uint8_t> Section = MakeSection(SectionFields().WithUncompressedLength(1), {1});
  const auto* Input = reinterpret_cast<const EFI_COMPRESSION_SECTION*>(Section.data());
  // Both variables start at the sentinels, so the checks after the three calls show that no
  // refusal wrote through the pointers that were not null.
  VOID* Buffer = UNTOUCHED_BUFFER;
  UINTN Size = UNTOUCHED_SIZE;
  EXPECT_EQ(Decompress(&mDecompressPpi, nullptr, &Buffer, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Decompress(&mDecompressPpi, Input, nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Decompress(&mDecompressPpi, Input, &Buffer, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Buffer, UNTOUCHED_BUFFER);
  EXPECT_EQ(Size, UNTOUCHED_SIZE);
  EXPECT_EQ(Foundation.AllocationCalls(), 0u);
}

TEST(NotCompressed, NoPagesIsOutOfResources) {
  HostPei::HostPeiFoundation Foundation;
  // Calls are counted from 1, so this fails the single request. The request is still recorded: 5
  // bytes need 1 + 1 = 2 pages.
  Foundation.FailAllocationCall(1);
  SectionFields Fields;
  Fields.UncompressedLength = 5;
  const ServiceResult Result = CallDecompress(Foundation, MakeSection(Fields, Ramp(5)));
  EXPECT_EQ(Result.Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Result.PageCounts, std::vector<UINTN>{2});
  ExpectUntouched(Result);
}

TEST(NotCompressed, WarningFromAllocatorStillSucceeds) {
  HostPei::HostPeiFoundation Foundation;
  // An EFI status is an error only when its highest bit is set, so 2 is a warning. The allocation
  // counts as granted, and the warning must not become the service's own status.
  Foundation.SetSuccessStatus(static_cast<EFI_STATUS>(2));
  SectionFields Fields;
  Fields.UncompressedLength = 3;
  const ServiceResult Result = CallDecompress(Foundation, MakeSection(Fields, Ramp(3)));
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Output, Ramp(3));
}

}  // namespace
