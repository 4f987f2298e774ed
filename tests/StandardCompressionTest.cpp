// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decompress for standard-compression sections: a hand-built section end to
// end, page counts, the stream header's bounds and allocation failures.
#include <gtest/gtest.h>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/PageAllocation.h"
#include "testsupport/SectionWriter.h"
#include "testsupport/ServiceCall.h"
#include "testsupport/StreamDecode.h"

namespace {

using namespace TestSupport;

// A stream of "hello, hello, hello!" as literals and a match.
std::vector<uint8_t> HelloStream(uint32_t* DecodedSize) {
  std::vector<Item> Items;
  for (char Byte : std::string("hello, "))
    Items.push_back(Literal(static_cast<unsigned char>(Byte)));
  Items.push_back(Match(12, 6));
  Items.push_back(Literal('!'));
  BitWriter Bits;
  WriteBlock(Bits, {static_cast<unsigned>(Items.size()), AllCharLengths(), AllPositionLengths()},
             Items);
  *DecodedSize = 20;
  return MakeStream(Bits.Data(), *DecodedSize);
}

TEST(StandardCompression, DecodesAHandBuiltSectionEndToEnd) {
  uint32_t DecodedSize = 0;
  const std::vector<uint8_t> Stream = HelloStream(&DecodedSize);
  const std::string Expected = "hello, hello, hello!";
  for (bool Extended : {false, true}) {
    SCOPED_TRACE(Extended ? "extended" : "normal");
    // UncompressedLength is not consulted on this path.
    const ServiceResult Result = CallDecompress(StandardSection(Stream, Extended, 999));
    ASSERT_EQ(Result.Status, EFI_SUCCESS);
    EXPECT_EQ(Result.OutputSize, DecodedSize);
    EXPECT_EQ(std::string(Result.Output.begin(), Result.Output.end()), Expected);
    EXPECT_EQ(Result.PageCounts, (std::vector<UINTN>{4, 2}));  // scratch, then output
    EXPECT_EQ(Result.OutputStartInPage, 4092u);
    EXPECT_TRUE(Result.OutputInsideAllocation);
  }
}

TEST(StandardCompression, PageCountsFollowDecodedSize) {
  for (uint32_t DecodedSize : {0u, 1u, 4096u, 4097u, 8192u}) {
    SCOPED_TRACE(DecodedSize);
    // An empty bitstream decodes to zeros of any size.
    const ServiceResult Result = CallDecompress(StandardSection(MakeStream({}, DecodedSize, 0)));
    ASSERT_EQ(Result.Status, EFI_SUCCESS);
    EXPECT_EQ(Result.OutputSize, DecodedSize);
    EXPECT_EQ(Result.Output, std::vector<uint8_t>(DecodedSize, 0));
    EXPECT_EQ(Result.PageCounts, (std::vector<UINTN>{4, OutputPageCount(DecodedSize)}));
  }
}

// Stream header tests at their exact boundaries.
TEST(StandardCompression, StreamHeaderMustFitThePayload) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Payload;
    EFI_STATUS Status;
  };
  std::vector<uint8_t> Exact = MakeStream({0xAA, 0xBB}, 3, 2);
  std::vector<uint8_t> Longer = Exact;
  Longer.push_back(0x55);  // payload bytes behind the stream are ignored
  const Case Cases[] = {
      {"payload of 7 bytes", {0, 0, 0, 0, 1, 0, 0}, EFI_NOT_FOUND},
      {"empty payload", {}, EFI_NOT_FOUND},
      {"8 bytes, CompressedSize 0", MakeStream({}, 5, 0), EFI_SUCCESS},
      {"CompressedSize equals payload - 8", Exact, EFI_SUCCESS},
      {"payload longer than the stream", Longer, EFI_SUCCESS},
      {"CompressedSize one more", MakeStream({0xAA, 0xBB}, 3, 3), EFI_NOT_FOUND},
      {"CompressedSize 2^32 - 8", MakeStream({1, 2, 3}, 3, 0xFFFFFFF8u), EFI_NOT_FOUND},
      {"CompressedSize 2^32 - 1", MakeStream({1, 2, 3}, 3, 0xFFFFFFFFu), EFI_NOT_FOUND},
  };
  for (const Case& Entry : Cases) {
    SCOPED_TRACE(Entry.Name);
    const ServiceResult Result = CallDecompress(StandardSection(Entry.Payload));
    EXPECT_EQ(Result.Status, Entry.Status);
    if (EFI_ERROR(Entry.Status)) {
      EXPECT_TRUE(Result.PageCounts.empty());  // a refused header allocates nothing
      EXPECT_EQ(Result.OutputBuffer, UNTOUCHED_BUFFER);
      EXPECT_EQ(Result.OutputSize, UNTOUCHED_SIZE);
    }
  }
}

struct FailureCase {
  const char* Name;
  size_t FailingCall;  // 0: none
  EFI_STATUS Status;
  std::vector<UINTN> PageCounts;
  std::vector<bool> Granted;  // which calls returned pages
};

TEST(StandardCompression, FailuresAndWhatStaysAllocated) {
  uint32_t DecodedSize = 0;
  const std::vector<uint8_t> Good = HelloStream(&DecodedSize);
  BitWriter Bad;
  Bad.Bits(1, 16).Bits(1, 5).LengthCode(3);  // an Extra set with one code
  const std::vector<uint8_t> Unusable = MakeStream(Bad.Data(), 10);

  const FailureCase Cases[] = {
      {"no scratch pages", 1, EFI_OUT_OF_RESOURCES, {4}, {false}},
      {"no output pages", 2, EFI_OUT_OF_RESOURCES, {4, 2}, {true, false}},
  };
  for (const FailureCase& Entry : Cases) {
    SCOPED_TRACE(Entry.Name);
    HostPei::HostPeiFoundation Foundation;
    Foundation.FailAllocationCall(Entry.FailingCall);
    const ServiceResult Result = CallDecompress(Foundation, StandardSection(Good));
    EXPECT_EQ(Result.Status, Entry.Status);
    EXPECT_EQ(Result.PageCounts, Entry.PageCounts);
    for (size_t Call = 0; Call < Entry.Granted.size(); Call++) {
      EXPECT_EQ(Foundation.Allocations()[Call].Address != nullptr, Entry.Granted[Call]);
    }
    EXPECT_EQ(Result.OutputBuffer, UNTOUCHED_BUFFER);
    EXPECT_EQ(Result.OutputSize, UNTOUCHED_SIZE);
  }

  // An unusable set is reported as EFI_NOT_FOUND, never the decoder's own
  // status; scratch and output pages stay allocated.
  HostPei::HostPeiFoundation Foundation;
  const ServiceResult Result = CallDecompress(Foundation, StandardSection(Unusable));
  EXPECT_EQ(Result.Status, EFI_NOT_FOUND);
  EXPECT_EQ(Result.PageCounts, (std::vector<UINTN>{4, 2}));
  EXPECT_EQ(Foundation.PagesAllocated(), 6u);
  EXPECT_EQ(Result.OutputBuffer, UNTOUCHED_BUFFER);
  EXPECT_EQ(Result.OutputSize, UNTOUCHED_SIZE);
}

TEST(StandardCompression, HugeDecodedSizeFailsCleanly) {
  // 2^32 - 1 bytes need 2^20 + 1 output pages, more than the stand-in gives.
  HostPei::HostPeiFoundation Foundation;
  const ServiceResult Result =
      CallDecompress(Foundation, StandardSection(MakeStream({}, 0xFFFFFFFFu, 0)));
  EXPECT_EQ(Result.Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Result.PageCounts, (std::vector<UINTN>{4, (1u << 20) + 1}));
}

}  // namespace
