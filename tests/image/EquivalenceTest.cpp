// SPDX-License-Identifier: BSD-2-Clause-Patent
// The images of every architecture, each in the emulated Foundation of
// its architecture, against the host build: for every section of a corpus,
// and for an allocation failure at every point of each, all give the same
// status (as each architecture's status word holds it), output size, output
// bytes and page counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "emulator/PeiEmulator.h"
#include "tests/image/BuiltImages.h"
#include "testsupport/BitWriter.h"
#include "testsupport/FixedCodeStream.h"
#include "testsupport/SectionWriter.h"
#include "testsupport/RandomInputs.h"
#include "testsupport/ServiceCall.h"
#include "encoder/Encoder.h"

namespace {

using TestSupport::FirmwareWordText;
using TestSupport::RandomBytes;

using TestSupport::MakeSection;
using TestSupport::SectionFields;
using TestSupport::StandardSection;

using ImageTests::BUILT_IMAGES;
using ImageTests::BuiltImage;

// Statuses as the host build (64-bit) defines them.
constexpr EFI_STATUS WARNING_STATUS = 0x00000004;      // a warning: counts as success
constexpr EFI_STATUS OTHER_ERROR = EFI_ERROR_BIT | 5;  // an error other than out-of-resources
static_assert(EFI_ERROR_BIT == PeiEmulator::ERROR_BIT, "the emulator takes 64-bit statuses");

// Firmware-like: text, random stretches, long runs of padding.
std::vector<uint8_t> Mixed(size_t Size, uint32_t Seed) {
  std::vector<uint8_t> Data;
  uint32_t Round = Seed;
  while (Data.size() < Size) {
    const std::vector<uint8_t> Text = FirmwareWordText(3000, Round);
    const std::vector<uint8_t> Noise = RandomBytes(700, Round + 1);
    Data.insert(Data.end(), Text.begin(), Text.end());
    Data.insert(Data.end(), Noise.begin(), Noise.end());
    Data.insert(Data.end(), 1500 + Round % 3000,
                static_cast<uint8_t>(Round % 2 == 0 ? 0x00 : 0xFF));
    Round++;
  }
  Data.resize(Size);
  return Data;
}

std::vector<uint8_t> FixedCodeSection(const std::vector<uint8_t>& Data, bool Extended = false) {
  return StandardSection(FixedCode::CompressStream(Data.data(), Data.size()), Extended,
                         static_cast<uint32_t>(Data.size()));
}

std::vector<uint8_t> StoredSection(const std::vector<uint8_t>& Data, bool Extended = false,
                                   int64_t UncompressedLength = -1) {
  SectionFields Fields;
  Fields.Extended = Extended;
  Fields.UncompressedLength = UncompressedLength >= 0 ? static_cast<uint32_t>(UncompressedLength)
                                                      : static_cast<uint32_t>(Data.size());
  return MakeSection(Fields, Data);
}

// A stream header with a bitstream behind it.
std::vector<uint8_t> Stream(uint32_t CompressedSize, uint32_t DecodedSize,
                            const std::vector<uint8_t>& Bits) {
  return TestSupport::MakeStream(Bits, DecodedSize, CompressedSize);
}

// A block whose Extra set has one code of length 1: an incomplete code.
std::vector<uint8_t> BadExtraSetStream() {
  TestSupport::BitWriter Writer;
  Writer.Bits(1, 16).Bits(1, 5).LengthCode(1);
  return TestSupport::MakeStream(Writer.Data(), 100);
}

// A block whose first symbol is a match, which has nothing to copy from.
std::vector<uint8_t> EarlyMatchStream() {
  TestSupport::BitWriter Out;
  FixedCode::PutBlockHeader(Out, 1);
  FixedCode::PutCharSymbol(Out, 256);
  FixedCode::PutPosition(Out, 0);
  return TestSupport::MakeStream(Out.Data(), 10);
}

// A good block, then a second whose Char&Len set is incomplete (three codes of 8 bits).
std::vector<uint8_t> BadSecondBlockStream() {
  TestSupport::BitWriter Out;
  FixedCode::PutBlockHeader(Out, 3);
  for (uint32_t Symbol : {0x41u, 0x42u, 0x43u}) {
    FixedCode::PutCharSymbol(Out, Symbol);
  }
  Out.Bits(1, 16);
  FixedCode::PutExtraSet(Out);  // the same Extra set as the first block
  Out.Bits(3, 9);
  for (int Index = 0; Index < 3; Index++) {
    Out.Bits(0, 1);  // Extra symbol 10: length 8
  }
  return TestSupport::MakeStream(Out.Data(), 100);
}

constexpr EFI_STATUS SUCCESS = EFI_SUCCESS;
constexpr EFI_STATUS INVALID_PARAMETER = EFI_INVALID_PARAMETER;
constexpr EFI_STATUS NOT_FOUND = EFI_NOT_FOUND;

// A section, and what the host build is expected to make of it, so that the
// corpus cannot agree with itself by failing everywhere alike.
struct Case {
  std::string Name;
  std::vector<uint8_t> Section;
  EFI_STATUS Status = SUCCESS;
  size_t Allocations = 0;
  bool HaveOriginal = false;  // the output must equal Original
  std::vector<uint8_t> Original;
  EFI_STATUS SuccessStatus = 0;  // of AllocatePages calls that do not fail
};

void PrintTo(const Case& Sample, std::ostream* Out) { *Out << Sample.Name; }

std::vector<Case> Corpus() {
  std::vector<Case> Cases;
  const auto Add = [&Cases](const std::string& Name, std::vector<uint8_t> Section,
                            EFI_STATUS Status, size_t Allocations) {
    Cases.push_back({Name, std::move(Section), Status, Allocations, false, {}, 0});
  };
  // A section that must decode to Data.
  const auto AddData = [&Cases](const std::string& Name, std::vector<uint8_t> Section,
                                std::vector<uint8_t> Data, size_t Allocations,
                                EFI_STATUS SuccessStatus = 0) {
    Cases.push_back(
        {Name, std::move(Section), SUCCESS, Allocations, true, std::move(Data), SuccessStatus});
  };
  // Not compressed: page-count boundaries, both header forms, extra payload.
  for (size_t Size : {0u, 1u, 4095u, 4096u, 4097u, 70000u}) {
    const std::vector<uint8_t> Data = RandomBytes(Size, 1);
    AddData("Stored" + std::to_string(Size), StoredSection(Data), Data, 1);
  }
  AddData("StoredExtended", StoredSection(FirmwareWordText(5000, 2), true),
          FirmwareWordText(5000, 2), 1);
  AddData("StoredExtendedSmallExtendedSize", StoredSection(FirmwareWordText(100, 3), true),
          FirmwareWordText(100, 3), 1);
  AddData("StoredPayloadLongerThanLength", StoredSection(FirmwareWordText(300, 4), false, 200),
          FirmwareWordText(200, 4), 1);
  Add("StoredLengthBeyondPayload", StoredSection(FirmwareWordText(300, 4), false, 301), NOT_FOUND,
      0);

  // Standard compression from the fixed-code compressor.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> Samples = {
      {"FixedText", FirmwareWordText(20000, 5)},
      {"FixedRandom", RandomBytes(9000, 6)},
      {"FixedRuns", std::vector<uint8_t>(100000, 0xFF)},
      {"FixedSeveralBlocks", RandomBytes(140000, 8)},
      {"FixedOneByte", {0x5A}}};
  for (const auto& Sample : Samples) {
    AddData(Sample.first, FixedCodeSection(Sample.second), Sample.second, 2);
  }
  AddData("FixedMixedExtended", FixedCodeSection(Mixed(50000, 7), true), Mixed(50000, 7), 2);
  // And from the encoder, at both levels and in both header forms.
  for (const auto Level : {TovanEncoder::Level::Fast, TovanEncoder::Level::Best}) {
    const std::string Suffix = Level == TovanEncoder::Level::Fast ? "Fast" : "Best";
    const std::vector<uint8_t> Data = Mixed(60000, 9);
    AddData("Encoder" + Suffix,
            TovanEncoder::MakeCompressedSection(Data.data(), Data.size(), Level), Data, 2);
    AddData("EncoderExtended" + Suffix,
            TovanEncoder::MakeCompressedSection(Data.data(), Data.size(), Level,
                                                TovanEncoder::SectionForm::Extended),
            Data, 2);
  }

  // Stream headers at and around their limits.
  AddData("EmptyStream", StandardSection(Stream(0, 0, {})), {}, 2);
  AddData("ZeroBitsDecodeToZeros", StandardSection(Stream(0, 3000, {})),
          std::vector<uint8_t>(3000, 0), 2);
  AddData("CompressedSizeFillsPayload", StandardSection(Stream(4, 50, {0, 0, 0, 0})),
          std::vector<uint8_t>(50, 0), 2);
  Add("CompressedSizeOneTooLarge", StandardSection(Stream(5, 50, {0, 0, 0, 0})), NOT_FOUND, 0);
  Add("CompressedSizeHuge", StandardSection(Stream(0xFFFFFFF8u, 50, {0x12, 0x34})), NOT_FOUND, 0);
  Add("PayloadShorterThanStreamHeader", StandardSection({0, 0, 0, 0, 0, 0, 0}), NOT_FOUND, 0);
  Add("DecodedSizeTooLargeForPages", StandardSection(Stream(0, 0xFFFFFFFFu, {})),
      EFI_OUT_OF_RESOURCES, 2);
  AddData("DecodedSizeDiffersFromLength", StandardSection(Stream(0, 77, {}), false, 12345),
          std::vector<uint8_t>(77, 0), 2);

  // Bad streams: refused after both allocations.
  Add("BadExtraSet", StandardSection(BadExtraSetStream()), NOT_FOUND, 2);
  Add("MatchBeforeOutputStart", StandardSection(EarlyMatchStream()), NOT_FOUND, 2);
  Add("BadSecondBlock", StandardSection(BadSecondBlockStream(), true), NOT_FOUND, 2);

  // Bad sections.
  std::vector<uint8_t> WrongType = StoredSection(FirmwareWordText(40, 10));
  WrongType[3] = 0x02;
  Add("WrongSectionType", WrongType, INVALID_PARAMETER, 0);
  for (uint8_t Type : {uint8_t{0x02}, uint8_t{0xFF}}) {
    std::vector<uint8_t> Section = StoredSection(FirmwareWordText(40, 11));
    Section[8] = Type;
    Add("CompressionType" + std::to_string(Type), Section, NOT_FOUND, 0);
  }
  SectionFields Short;
  Short.DeclaredLength = 5;  // smaller than its own header
  Add("SizeBelowHeader", MakeSection(Short, std::vector<uint8_t>(20, 0)), INVALID_PARAMETER, 0);
  SectionFields AlmostExtended;
  AlmostExtended.DeclaredLength = 0xFFFFFE;  // normal form, claims far more than it holds
  AlmostExtended.CompressionType = 0x01;
  AddData("SizeJustBelowExtended", MakeSection(AlmostExtended, Stream(0, 10, {})),
          std::vector<uint8_t>(10, 0), 2);

  // Warnings from the page allocator count as success.
  AddData("WarningStored", StoredSection(FirmwareWordText(5000, 12)), FirmwareWordText(5000, 12), 1,
          WARNING_STATUS);
  AddData("WarningStandard", FixedCodeSection(FirmwareWordText(5000, 13)),
          FirmwareWordText(5000, 13), 2, WARNING_STATUS);
  return Cases;
}

// What one build made of a section. Status is the build's own status word:
// 64 bits on the host and the 64-bit images, 32 on IA-32.
struct Outcome {
  uint64_t Status = 0;
  uint64_t OutputSize = 0;
  bool OutParametersUntouched = false;
  std::vector<uint8_t> Output;
  std::vector<uint64_t> PageCounts;
};

Outcome OnHost(const std::vector<uint8_t>& Section, size_t FailingCall, EFI_STATUS FailureStatus,
               EFI_STATUS SuccessStatus) {
  HostPei::HostPeiFoundation Foundation;
  Foundation.FailAllocationCall(FailingCall);
  Foundation.SetFailureStatus(FailureStatus);
  Foundation.SetSuccessStatus(SuccessStatus);
  const TestSupport::ServiceResult Result = TestSupport::CallDecompress(Foundation, Section);
  Outcome Host;
  Host.Status = Result.Status;
  Host.OutParametersUntouched = Result.OutputBuffer == TestSupport::UNTOUCHED_BUFFER &&
                                Result.OutputSize == TestSupport::UNTOUCHED_SIZE;
  Host.OutputSize = Result.OutputSize;
  Host.Output = Result.Output;
  Host.PageCounts.assign(Result.PageCounts.begin(), Result.PageCounts.end());
  return Host;
}

// Deepest stack use seen in any emulated call of each image, for the figures
// printed at the end.
struct StackHighWater {
  uint32_t Entry = 0;
  uint32_t Decompress = 0;
  size_t Runs = 0;
};
StackHighWater HighWater[TovanArchitectures::ARCHITECTURE_COUNT];

class StackReport : public testing::Environment {
 public:
  void TearDown() override {
    for (size_t Index = 0; Index < std::size(BUILT_IMAGES); Index++) {
      const StackHighWater& Mark = HighWater[Index];
      if (Mark.Runs != 0) {
        std::printf(
            "%s image: emulated stack high-water mark over %zu runs: entry point %u bytes, "
            "Decompress %u bytes\n",
            BUILT_IMAGES[Index].Arch, Mark.Runs, Mark.Entry, Mark.Decompress);
      }
    }
  }
};
const testing::Environment* const STACK_REPORT = testing::AddGlobalTestEnvironment(new StackReport);

Outcome InImage(size_t ImageIndex, const std::vector<uint8_t>& Section, size_t FailingCall,
                EFI_STATUS FailureStatus, EFI_STATUS SuccessStatus) {
  const BuiltImage& Image = BUILT_IMAGES[ImageIndex];
  PeiEmulator::EmulatorOptions Options;
  Options.FailAllocationCall = FailingCall;
  Options.FailureStatus = FailureStatus;
  Options.SuccessStatus = SuccessStatus;
  Options.MapPath = Image.Map;
  const PeiEmulator::EmulatedRun Run = PeiEmulator::RunDecompress(Image.Te, Section, Options);
  EXPECT_TRUE(Run.Completed) << Run.Failure;
  EXPECT_TRUE(Run.Arch != nullptr && Run.Arch->WordBits == Image.Row->WordBits);
  EXPECT_LE(Run.EntryStackBytes, Image.StackBudget);
  EXPECT_LE(Run.Decompress.StackBytes, Image.StackBudget);
  StackHighWater& Mark = HighWater[ImageIndex];
  Mark.Entry = std::max(Mark.Entry, Run.EntryStackBytes);
  Mark.Decompress = std::max(Mark.Decompress, Run.Decompress.StackBytes);
  Mark.Runs++;
  Outcome Result;
  Result.Status = Run.Decompress.Status;
  Result.OutParametersUntouched = Run.Decompress.OutParametersUntouched;
  Result.OutputSize = Run.Decompress.OutputSize;
  Result.Output = Run.Decompress.Output;
  for (const PeiEmulator::AllocationRecord& Allocation : Run.Decompress.Allocations) {
    Result.PageCounts.push_back(Allocation.Pages);
  }
  return Result;
}

// The host's status is compared in the image's width: EFI_NOT_FOUND is
// 0x8000000E on IA-32 and 0x800000000000000E on the 64-bit images.
void ExpectSame(const Outcome& Host, const Outcome& Image, unsigned ImageBits) {
  EXPECT_EQ(StatusInWidth(Host.Status, EFI_STATUS_BITS, ImageBits), Image.Status);
  EXPECT_EQ(Host.PageCounts, Image.PageCounts);
  if (EFI_ERROR(Host.Status)) {
    EXPECT_TRUE(Host.OutParametersUntouched);
    EXPECT_TRUE(Image.OutParametersUntouched);
  } else {
    EXPECT_EQ(Host.OutputSize, Image.OutputSize);
    EXPECT_TRUE(Host.Output == Image.Output) << "outputs differ";
  }
}

// Every image against the host, on one section with one configuration.
void ExpectSameInEveryImage(const Outcome& Host, const std::vector<uint8_t>& Section,
                            size_t FailingCall, EFI_STATUS FailureStatus,
                            EFI_STATUS SuccessStatus) {
  for (size_t Index = 0; Index < std::size(BUILT_IMAGES); Index++) {
    SCOPED_TRACE(std::string(BUILT_IMAGES[Index].Arch) + " image");
    ExpectSame(Host, InImage(Index, Section, FailingCall, FailureStatus, SuccessStatus),
               BUILT_IMAGES[Index].Row->WordBits);
  }
}

class Equivalence : public testing::TestWithParam<Case> {};

// The case as it is, then with each of its allocations failing in turn,
// with the usual and with another error status.
TEST_P(Equivalence, SameOutcomeAsHost) {
  const Case& Sample = GetParam();
  const Outcome Host = OnHost(Sample.Section, 0, 0, Sample.SuccessStatus);
  EXPECT_EQ(Host.Status, Sample.Status);
  EXPECT_EQ(Host.PageCounts.size(), Sample.Allocations);
  if (Sample.HaveOriginal) {
    EXPECT_TRUE(Host.Output == Sample.Original) << "the host build does not restore the original";
  }
  ExpectSameInEveryImage(Host, Sample.Section, 0, 0, Sample.SuccessStatus);
  for (size_t Failing = 1; Failing <= Host.PageCounts.size(); Failing++) {
    for (EFI_STATUS FailureStatus : {EFI_OUT_OF_RESOURCES, OTHER_ERROR}) {
      SCOPED_TRACE("allocation " + std::to_string(Failing) + " fails with " +
                   std::to_string(FailureStatus));
      const Outcome FailingHost =
          OnHost(Sample.Section, Failing, FailureStatus, Sample.SuccessStatus);
      EXPECT_EQ(FailingHost.Status, EFI_OUT_OF_RESOURCES);
      ExpectSameInEveryImage(FailingHost, Sample.Section, Failing, FailureStatus,
                             Sample.SuccessStatus);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Equivalence, testing::ValuesIn(Corpus()),
                         [](const testing::TestParamInfo<Case>& Info) { return Info.param.Name; });

// 1 MiB of firmware-like data, standard-compressed in the extended form.
TEST(EquivalenceLarge, OneMebibyteSection) {
  const std::vector<uint8_t> Data = Mixed(1u << 20, 21);
  const std::vector<uint8_t> Section = TovanEncoder::MakeCompressedSection(
      Data.data(), Data.size(), TovanEncoder::Level::Fast, TovanEncoder::SectionForm::Extended);
  const Outcome Host = OnHost(Section, 0, 0, 0);
  ASSERT_EQ(Host.Status, 0u);
  ASSERT_TRUE(Host.Output == Data);
  ExpectSameInEveryImage(Host, Section, 0, 0, 0);
}

}  // namespace
