// SPDX-License-Identifier: BSD-2-Clause-Patent
// Allocation faults on every path of the service: each AllocatePages call of
// a request failed in turn with several error statuses, warnings from every
// call, and the stand-in's page limit. What is checked each time: the status
// the caller sees, that the out-parameters stay as they were, that no call
// follows a failed one, and exactly which pages stay allocated.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/PageAllocation.h"
#include "testsupport/BlockWriter.h"
#include "testsupport/SectionWriter.h"
#include "testsupport/ServiceCall.h"

namespace {

using namespace TestSupport;

struct Request {
  const char* Name;
  std::vector<uint8_t> Section;
  EFI_STATUS CleanStatus;    // with every allocation granted
  std::vector<UINTN> Pages;  // page counts of the calls, in order
};

std::vector<uint8_t> Stored(uint32_t Length, bool Extended) {
  std::vector<uint8_t> Payload(Length);
  std::iota(Payload.begin(), Payload.end(), 3);
  SectionFields Fields;
  Fields.UncompressedLength = Length;
  Fields.Extended = Extended;
  return MakeSection(Fields, Payload);
}

// A block of literals and overlapping matches that decodes to 300 bytes.
std::vector<uint8_t> MatchStream() {
  std::vector<Item> Items = {Literal('a'), Literal('b'), Literal('c'), Match(200, 2), Match(97, 0)};
  BitWriter Bits;
  WriteBlock(Bits, {static_cast<unsigned>(Items.size()), AllCharLengths(), AllPositionLengths()},
             Items);
  return MakeStream(Bits.Data(), 300);
}

// An Extra set with a single code of length 1: unusable.
std::vector<uint8_t> UnusableStream() {
  BitWriter Bits;
  Bits.Bits(1, 16).Bits(1, 5).LengthCode(1);
  return MakeStream(Bits.Data(), 10);
}

std::vector<Request> Requests() {
  return {
      {"stored, 5000 bytes", Stored(5000, false), EFI_SUCCESS, {3}},
      {"stored, empty, extended header", Stored(0, true), EFI_SUCCESS, {1}},
      {"standard, 300 bytes", StandardSection(MatchStream()), EFI_SUCCESS, {4, 2}},
      {"standard, 9000 zeros, extended header",
       StandardSection(MakeStream({}, 9000, 0), true),
       EFI_SUCCESS,
       {4, 4}},
      {"standard, DecodedSize 0", StandardSection(MakeStream({}, 0, 0)), EFI_SUCCESS, {4, 1}},
      {"standard, unusable set", StandardSection(UnusableStream()), EFI_NOT_FOUND, {4, 2}},
  };
}

void ExpectUntouched(const ServiceResult& Result) {
  EXPECT_EQ(Result.OutputBuffer, UNTOUCHED_BUFFER);
  EXPECT_EQ(Result.OutputSize, UNTOUCHED_SIZE);
}

UINT64 SumOfFirst(const std::vector<UINTN>& Pages, size_t Count) {
  return std::accumulate(Pages.begin(), Pages.begin() + static_cast<std::ptrdiff_t>(Count),
                         UINT64{0});
}

TEST(FaultInjection, CleanRunsMakeTheDocumentedCalls) {
  for (const Request& Entry : Requests()) {
    SCOPED_TRACE(Entry.Name);
    HostPei::HostPeiFoundation Foundation;
    const ServiceResult Result = CallDecompress(Foundation, Entry.Section);
    EXPECT_EQ(Result.Status, Entry.CleanStatus);
    EXPECT_EQ(Result.PageCounts, Entry.Pages);
    // Nothing is ever freed: success or not, every granted page stays.
    EXPECT_EQ(Foundation.PagesAllocated(), SumOfFirst(Entry.Pages, Entry.Pages.size()));
  }
}

// Whatever error the allocator reports, and even though the stand-in writes
// an address into Memory on a failure, the caller sees EFI_OUT_OF_RESOURCES;
// the calls before the failing one keep their pages and none follows it.
TEST(FaultInjection, EveryAllocationFailedInTurn) {
  const EFI_STATUS ErrorStatuses[] = {EFI_OUT_OF_RESOURCES,   EFI_NOT_FOUND,
                                      EFI_INVALID_PARAMETER,  EFI_ERROR_BIT | 7,
                                      EFI_ERROR_BIT | 0x1234, EFI_ERROR_BIT};
  for (const Request& Entry : Requests()) {
    for (size_t Failing = 1; Failing <= Entry.Pages.size(); Failing++) {
      for (EFI_STATUS Error : ErrorStatuses) {
        SCOPED_TRACE(std::string(Entry.Name) + ", call " + std::to_string(Failing) +
                     " fails with " + std::to_string(Error));
        HostPei::HostPeiFoundation Foundation;
        Foundation.FailAllocationCall(Failing);
        Foundation.SetFailureStatus(Error);
        const ServiceResult Result = CallDecompress(Foundation, Entry.Section);
        EXPECT_EQ(Result.Status, EFI_OUT_OF_RESOURCES);
        ExpectUntouched(Result);
        EXPECT_EQ(Result.PageCounts,
                  std::vector<UINTN>(Entry.Pages.begin(),
                                     Entry.Pages.begin() + static_cast<std::ptrdiff_t>(Failing)));
        EXPECT_EQ(Foundation.PagesAllocated(), SumOfFirst(Entry.Pages, Failing - 1));
      }
    }
  }
}

// A warning (nonzero, high bit clear) from AllocatePages is a success: every
// request behaves as in a clean run, also when a later call then fails.
TEST(FaultInjection, WarningsFromTheAllocatorCountAsSuccess) {
  const EFI_STATUS Warnings[] = {1, 2, 4, 6, EFI_ERROR_BIT - 1};
  for (const Request& Entry : Requests()) {
    HostPei::HostPeiFoundation Reference;
    const ServiceResult Clean = CallDecompress(Reference, Entry.Section);
    for (EFI_STATUS Warning : Warnings) {
      SCOPED_TRACE(std::string(Entry.Name) + ", warning " + std::to_string(Warning));
      HostPei::HostPeiFoundation Foundation;
      Foundation.SetSuccessStatus(Warning);
      const ServiceResult Result = CallDecompress(Foundation, Entry.Section);
      EXPECT_EQ(Result.Status, Entry.CleanStatus);
      EXPECT_EQ(Result.PageCounts, Entry.Pages);
      EXPECT_EQ(Result.Output, Clean.Output);
      if (Entry.CleanStatus == EFI_SUCCESS) {
        EXPECT_EQ(Result.OutputSize, Clean.OutputSize);
        EXPECT_TRUE(Result.OutputInsideAllocation);
        EXPECT_EQ(Result.OutputStartInPage, 4092u);
      } else {
        ExpectUntouched(Result);
      }

      if (Entry.Pages.size() == 2) {
        // A warned scratch allocation followed by a failed output one.
        HostPei::HostPeiFoundation Mixed;
        Mixed.SetSuccessStatus(Warning);
        Mixed.FailAllocationCall(2);
        const ServiceResult Failed = CallDecompress(Mixed, Entry.Section);
        EXPECT_EQ(Failed.Status, EFI_OUT_OF_RESOURCES);
        ExpectUntouched(Failed);
        EXPECT_EQ(Mixed.PagesAllocated(), SCRATCH_PAGES);
      }
    }
  }
}

// The stand-in's page limit refuses a request that does not fit, the way a
// platform short of memory would: the first allocation that does not fit
// fails, and what was granted before it stays.
TEST(FaultInjection, PageLimitRefusesWhatDoesNotFit) {
  for (const Request& Entry : Requests()) {
    const UINT64 Total = SumOfFirst(Entry.Pages, Entry.Pages.size());
    for (UINT64 Limit = 0; Limit < Total; Limit++) {
      SCOPED_TRACE(std::string(Entry.Name) + ", limit " + std::to_string(Limit));
      size_t Fitting = 0;
      while (SumOfFirst(Entry.Pages, Fitting + 1) <= Limit) {
        Fitting++;
      }
      HostPei::HostPeiFoundation Foundation;
      Foundation.SetPageLimit(Limit);
      const ServiceResult Result = CallDecompress(Foundation, Entry.Section);
      EXPECT_EQ(Result.Status, EFI_OUT_OF_RESOURCES);
      ExpectUntouched(Result);
      EXPECT_EQ(Result.PageCounts.size(), Fitting + 1);
      EXPECT_EQ(Foundation.PagesAllocated(), SumOfFirst(Entry.Pages, Fitting));
    }
  }
}

// Sections refused before any allocation never reach the allocator, so a
// failing or warning allocator changes nothing about them.
TEST(FaultInjection, RefusedSectionsNeverAllocate) {
  SectionFields WrongType;
  WrongType.Type = 0x02;
  SectionFields UnknownCompression;
  UnknownCompression.CompressionType = 0x02;
  const std::vector<std::vector<uint8_t>> Sections = {
      MakeSection(WrongType, {1, 2, 3}), MakeSection(UnknownCompression, {1, 2, 3}),
      StandardSection({0, 0, 0, 0, 5, 0, 0}),     // payload shorter than a stream header
      StandardSection(MakeStream({1, 2}, 5, 3)),  // CompressedSize beyond the payload
  };
  for (size_t Index = 0; Index < Sections.size(); Index++) {
    SCOPED_TRACE(Index);
    HostPei::HostPeiFoundation Clean;
    const EFI_STATUS Expected = CallDecompress(Clean, Sections[Index]).Status;
    ASSERT_TRUE(EFI_ERROR(Expected));
    HostPei::HostPeiFoundation Foundation;
    Foundation.FailAllocationCall(1);
    const ServiceResult Result = CallDecompress(Foundation, Sections[Index]);
    EXPECT_EQ(Result.Status, Expected);
    EXPECT_TRUE(Result.PageCounts.empty());
    ExpectUntouched(Result);
  }
}

}  // namespace
