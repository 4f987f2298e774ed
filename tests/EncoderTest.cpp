// SPDX-License-Identifier: BSD-2-Clause-Patent
// The encoder's parts: length-limited codes, exact block sizes, the
// single-symbol forms, block splitting, the stream end and the section
// writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "decompress/Decompress.h"
#include "encoder/BitSink.h"
#include "encoder/Block.h"
#include "encoder/BlockSplit.h"
#include "encoder/Encoder.h"
#include "encoder/Huffman.h"
#include "framing/Inspect.h"
#include "testsupport/SectionWriter.h"
#include "testsupport/RandomInputs.h"
#include "testsupport/ServiceCall.h"

namespace {

using namespace TovanEncoder;
using namespace TovanFraming;

uint64_t Kraft(const std::vector<uint8_t>& Lengths) {
  uint64_t Space = 0;
  for (uint8_t Length : Lengths) {
    if (Length != 0) {
      Space += uint64_t{1} << (32 - Length);
    }
  }
  return Space;
}

uint64_t Cost(const std::vector<uint32_t>& Frequencies, const std::vector<uint8_t>& Lengths) {
  uint64_t Total = 0;
  for (size_t Symbol = 0; Symbol < Frequencies.size(); Symbol++) {
    Total += uint64_t{Frequencies[Symbol]} * Lengths[Symbol];
  }
  return Total;
}

// The least cost of any complete code of lengths 1 to Limit, by trying them all.
uint64_t BruteForceCost(const std::vector<uint32_t>& Frequencies, unsigned Limit) {
  std::vector<uint8_t> Lengths(Frequencies.size(), 1);
  uint64_t Best = UINT64_MAX;
  std::function<void(size_t)> Try = [&](size_t Index) {
    if (Index == Lengths.size()) {
      if (Kraft(Lengths) == (uint64_t{1} << 32)) {
        Best = std::min(Best, Cost(Frequencies, Lengths));
      }
      return;
    }
    for (unsigned Length = 1; Length <= Limit; Length++) {
      Lengths[Index] = static_cast<uint8_t>(Length);
      Try(Index + 1);
    }
  };
  Try(0);
  return Best;
}

TEST(Huffman, LimitedLengthsAreCompleteAndOptimal) {
  TestSupport::Random32 Generator(1);
  for (int Trial = 0; Trial < 40; Trial++) {
    const size_t Count = 2 + Generator() % 6;
    std::vector<uint32_t> Frequencies(Count);
    for (uint32_t& Frequency : Frequencies) {
      // Skewed weights, so that the limit often binds.
      Frequency = 1u << (Generator() % 12);
    }
    const unsigned Limit = std::max<unsigned>(3, static_cast<unsigned>(Trial % 5 + 1));
    if ((1u << Limit) < Count) {
      continue;
    }
    std::vector<uint8_t> Lengths(Count);
    BuildCodeLengths(Frequencies.data(), static_cast<unsigned>(Count), Limit, Lengths.data());
    SCOPED_TRACE(Trial);
    EXPECT_EQ(Kraft(Lengths), uint64_t{1} << 32);
    EXPECT_LE(*std::max_element(Lengths.begin(), Lengths.end()), Limit);
    EXPECT_EQ(Cost(Frequencies, Lengths), BruteForceCost(Frequencies, Limit));
  }
}

// Fibonacci weights make an unlimited code far deeper than 16 bits.
TEST(Huffman, DeepCodesAreCutTo16Bits) {
  std::vector<uint32_t> Frequencies(510, 0);
  uint32_t Previous = 1;
  uint32_t Current = 1;
  for (size_t Symbol = 0; Symbol < 30; Symbol++) {
    Frequencies[Symbol * 17] = Current;  // spread over the alphabet, 480 unused
    const uint32_t Next = Previous + Current;
    Previous = Current;
    Current = Next;
  }
  std::vector<uint8_t> Lengths(510);
  BuildCodeLengths(Frequencies.data(), 510, 16, Lengths.data());
  EXPECT_EQ(Kraft(Lengths), uint64_t{1} << 32);
  EXPECT_EQ(*std::max_element(Lengths.begin(), Lengths.end()), 16);
  for (size_t Symbol = 0; Symbol < Lengths.size(); Symbol++) {
    EXPECT_EQ(Lengths[Symbol] != 0, Frequencies[Symbol] != 0) << Symbol;
  }
}

TEST(Huffman, FewerThanTwoSymbolsGetNoCode) {
  const uint32_t One[4] = {0, 9, 0, 0};
  uint8_t Lengths[4] = {7, 7, 7, 7};
  BuildCodeLengths(One, 4, 16, Lengths);
  EXPECT_EQ(std::vector<uint8_t>(Lengths, Lengths + 4), std::vector<uint8_t>(4, 0));
}

// ---------------------------------------------------------------------------
// Blocks: what PlanBlock counts is exactly what WriteBlock writes, and the
// block decodes.
std::vector<LzItem> ItemsFor(const std::vector<uint8_t>& Bytes) {
  std::vector<LzItem> Items;
  for (uint8_t Byte : Bytes) {
    Items.push_back(Literal(Byte));
  }
  return Items;
}

// One block of Items over Data as a whole stream, decoded by DecompressStream.
std::vector<uint8_t> DecodeOneBlock(const std::vector<LzItem>& Items, uint32_t DecodedSize,
                                    BlockPlan& Plan, uint64_t& BitsWritten) {
  BlockHistogram Histogram;
  Histogram.Add(Items.data(), Items.size());
  PlanBlock(Histogram, Plan);
  std::vector<uint8_t> Stream(8, 0);
  {
    BitSink Sink(Stream);
    WriteBlock(Sink, Plan, Items.data(), Items.size());
    BitsWritten = Sink.BitsWritten() - 64;
    Sink.Flush();
  }
  Stream.push_back(0);
  TestSupport::SetCompressedSize(Stream, static_cast<uint32_t>(Stream.size() - 8));
  TestSupport::SetDecodedSize(Stream, DecodedSize);
  std::vector<uint8_t> Output(DecodedSize + 1);
  auto Scratch = std::make_unique<DECODER_SCRATCH>();
  const STREAM_SIZES Sizes = ReadStreamSizes(Stream.data());
  if (DecompressStream(Stream.data(), Sizes.CompressedSize, Output.data(), Sizes.DecodedSize,
                       Scratch.get()) != EFI_SUCCESS) {
    return {};
  }
  Output.resize(DecodedSize);
  return Output;
}

struct BlockCase {
  const char* Name;
  std::vector<LzItem> Items;
  std::vector<uint8_t> Expected;
  bool CharSingle;
  bool ExtraSingle;
  bool PositionSingle;
};

std::vector<BlockCase> BlockCases() {
  std::vector<BlockCase> Cases;
  // One literal symbol: every set in single-symbol form.
  Cases.push_back({"one literal value", ItemsFor(std::vector<uint8_t>(40, 'q')),
                   std::vector<uint8_t>(40, 'q'), true, true, true});
  // Literals 0 and 1 get length 1 each: the Char&Len lengths are two items
  // of Extra symbol 3, a single-symbol Extra set.
  Cases.push_back({"literals 0 and 1", ItemsFor({0, 1, 1, 0}), {0, 1, 1, 0}, false, true, true});
  // Literal then only matches of one length and one position symbol.
  {
    std::vector<LzItem> Items{Literal(5)};
    for (int Index = 0; Index < 10; Index++) {
      Items.push_back(Match(256, 1));
    }
    Cases.push_back({"a literal and one match kind", Items, std::vector<uint8_t>(1 + 2560, 5),
                     false, false, true});
  }
  // Only matches: a single-symbol Char&Len set with a match value.
  {
    std::vector<LzItem> Items;
    for (int Index = 0; Index < 3; Index++) {
      Items.push_back(Match(4, 1));
    }
    Cases.push_back({"matches only", Items, {}, true, true, true});
  }
  // Many literal values, runs of unused symbols of every length, and all
  // position symbols.
  {
    TestSupport::Random32 Generator(3);
    std::vector<uint8_t> Bytes;
    std::vector<LzItem> Items;
    for (int Index = 0; Index < 5000; Index++) {
      if (Index > 300 && Generator() % 3 == 0) {
        const uint32_t Reach = std::min<uint32_t>(
            {static_cast<uint32_t>(Bytes.size()), 1u << (1 + Generator() % 13), 8191});
        const uint32_t Distance = 1 + Generator() % Reach;
        const unsigned Length = 3 + Generator() % (Generator() % 2 ? 4 : 254);
        Items.push_back(Match(Length, Distance));
        for (unsigned Byte = 0; Byte < Length; Byte++) {
          Bytes.push_back(Bytes[Bytes.size() - Distance]);
        }
      } else {
        // Literal values with gaps of 1 to 40 unused values between them.
        const uint8_t Value = static_cast<uint8_t>((Generator() % 7) * 41);
        Items.push_back(Literal(Value));
        Bytes.push_back(Value);
      }
    }
    Cases.push_back({"mixed", Items, Bytes, false, false, false});
  }
  return Cases;
}

TEST(Block, PlannedSizeIsWrittenSizeAndDecodes) {
  for (BlockCase& Case : BlockCases()) {
    SCOPED_TRACE(Case.Name);
    if (Case.Expected.empty()) {
      // Matches only: the decoder needs a byte to copy from, so the check
      // is limited to forms and sizes.
      BlockHistogram Histogram;
      Histogram.Add(Case.Items.data(), Case.Items.size());
      BlockPlan Plan;
      PlanBlock(Histogram, Plan);
      std::vector<uint8_t> Bytes;
      BitSink Sink(Bytes);
      WriteBlock(Sink, Plan, Case.Items.data(), Case.Items.size());
      EXPECT_EQ(Sink.BitsWritten(), Plan.TotalBits());
      EXPECT_EQ(Plan.CharSingle, Case.CharSingle);
      EXPECT_EQ(Plan.Position.Single, Case.PositionSingle);
      continue;
    }
    BlockPlan Plan;
    uint64_t BitsWritten = 0;
    const std::vector<uint8_t> Output =
        DecodeOneBlock(Case.Items, static_cast<uint32_t>(Case.Expected.size()), Plan, BitsWritten);
    EXPECT_EQ(BitsWritten, Plan.TotalBits());
    EXPECT_TRUE(Output == Case.Expected);
    EXPECT_EQ(Plan.CharSingle, Case.CharSingle);
    EXPECT_EQ(Plan.Extra.Single, Case.ExtraSingle);
    EXPECT_EQ(Plan.Position.Single, Case.PositionSingle);
  }
}

// The count field reads 0 as 2^16.
TEST(Block, FullBlockOf65536Symbols) {
  std::vector<uint8_t> Bytes(MAX_BLOCK_SYMBOLS);
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    Bytes[Index] = static_cast<uint8_t>(Index * 31 + Index / 256);
  }
  BlockPlan Plan;
  uint64_t BitsWritten = 0;
  EXPECT_TRUE(DecodeOneBlock(ItemsFor(Bytes), static_cast<uint32_t>(Bytes.size()), Plan,
                             BitsWritten) == Bytes);
  EXPECT_EQ(BitsWritten, Plan.TotalBits());
  BlockHistogram TooMany;
  TooMany.Add(ItemsFor(std::vector<uint8_t>(MAX_BLOCK_SYMBOLS + 1, 1)).data(),
              MAX_BLOCK_SYMBOLS + 1);
  EXPECT_THROW(PlanBlock(TooMany, Plan), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Block splitting: blocks of at most 2^16 symbols, and no two neighbours
// that would be smaller as one block.
TEST(BlockSplit, NeighboursAreNotWorthMerging) {
  TestSupport::Random32 Generator(5);
  std::vector<LzItem> Items;
  // Stretches of very different statistics, then one long uniform stretch.
  for (unsigned Stretch = 0; Stretch < 6; Stretch++) {
    const unsigned Alphabet = Stretch % 2 == 0 ? 4 : 200;
    for (int Index = 0; Index < 6000; Index++) {
      Items.push_back(Literal(static_cast<uint8_t>(Stretch * 7 + Generator() % Alphabet)));
    }
  }
  for (int Index = 0; Index < 100000; Index++) {
    Items.push_back(Literal(static_cast<uint8_t>(Generator() % 3)));
  }
  // Both measures of size: the merge stops where the chosen one says a
  // merge no longer pays.
  for (const SplitCost Cost : {SplitCost::Exact, SplitCost::Estimate}) {
    SCOPED_TRACE(Cost == SplitCost::Exact ? "exact" : "estimate");
    const std::vector<size_t> Bounds = SplitIntoBlocks(Items.data(), Items.size(), 1024, Cost);
    ASSERT_GE(Bounds.size(), 3u);
    EXPECT_EQ(Bounds.front(), 0u);
    EXPECT_EQ(Bounds.back(), Items.size());
    auto Bits = [&](size_t From, size_t To) {
      BlockHistogram Histogram;
      Histogram.Add(Items.data() + From, To - From);
      return Cost == SplitCost::Exact ? BlockBits(Histogram) : EstimateBlockBits(Histogram);
    };
    for (size_t Block = 0; Block + 1 < Bounds.size(); Block++) {
      EXPECT_LE(Bounds[Block + 1] - Bounds[Block], MAX_BLOCK_SYMBOLS);
      if (Block + 2 < Bounds.size() && Bounds[Block + 2] - Bounds[Block] <= MAX_BLOCK_SYMBOLS) {
        EXPECT_LE(
            Bits(Bounds[Block], Bounds[Block + 1]) + Bits(Bounds[Block + 1], Bounds[Block + 2]),
            Bits(Bounds[Block], Bounds[Block + 2]))
            << "blocks " << Block << " and " << Block + 1;
      }
    }
    // The changes of statistics at every 6000 items are found to within a piece.
    for (size_t Change = 6000; Change <= 36000; Change += 6000) {
      const bool Found = std::any_of(Bounds.begin(), Bounds.end(), [&](size_t Bound) {
        return Bound + 1024 >= Change && Bound <= Change + 1024;
      });
      EXPECT_TRUE(Found) << Change;
    }
  }
}

// The estimate follows the exact size: within a few percent on blocks of
// many symbols, whatever their statistics.
TEST(BlockSplit, EstimateIsCloseToTheExactSize) {
  TestSupport::Random32 Generator(6);
  for (const unsigned Alphabet : {2u, 16u, 256u}) {
    std::vector<LzItem> Items;
    for (int Index = 0; Index < 20000; Index++) {
      if (Index > 100 && Generator() % 3 == 0) {
        Items.push_back(Match(3 + Generator() % 40, 1 + Generator() % 8000));
      } else {
        Items.push_back(Literal(static_cast<uint8_t>(Generator() % Alphabet)));
      }
    }
    BlockHistogram Histogram;
    Histogram.Add(Items.data(), Items.size());
    const double Exact = static_cast<double>(BlockBits(Histogram));
    const double Estimate = static_cast<double>(EstimateBlockBits(Histogram));
    EXPECT_NEAR(Estimate / Exact, 1.0, 0.03) << Alphabet << " literal values";
  }
}

// ---------------------------------------------------------------------------
// Chunks are joined at any bit offset: whole bytes put after 0 to 7 bits
// land exactly as if put bit by bit.
TEST(BitSink, BytesAfterAnyNumberOfBits) {
  const std::vector<uint8_t> Bytes = TestSupport::RandomBytes(37, 7);
  for (unsigned Lead = 0; Lead < 8; Lead++) {
    std::vector<uint8_t> Joined;
    std::vector<uint8_t> BitByBit;
    BitSink Fast(Joined);
    BitSink Slow(BitByBit);
    Fast.Put(0x5A, Lead);
    Slow.Put(0x5A, Lead);
    Fast.PutBytes(Bytes.data(), Bytes.size());
    for (uint8_t Byte : Bytes) {
      for (int Bit = 7; Bit >= 0; Bit--) {
        Slow.Put(Byte >> Bit, 1);
      }
    }
    EXPECT_EQ(Fast.BitsWritten(), Slow.BitsWritten()) << Lead;
    Fast.Flush();
    Slow.Flush();
    EXPECT_EQ(Joined, BitByBit) << Lead;
  }
}

// ---------------------------------------------------------------------------
// The stream's end: a literal that fills the output as its block runs out
// makes the decoder read one more header, from the filling bits and the
// terminating byte; that header must be usable.
TEST(StreamEnd, LastLiteralEndingABlockDecodes) {
  TestSupport::Random32 Generator(9);
  std::vector<uint8_t> Input(MAX_BLOCK_SYMBOLS);
  for (uint8_t& Byte : Input) {
    Byte = static_cast<uint8_t>(Generator());
  }
  for (Level CompressionLevel : {Level::Fast, Level::Best}) {
    const std::vector<uint8_t> Stream =
        CompressStream(Input.data(), Input.size(), CompressionLevel);
    const StreamInfo Info = InspectStream(Stream.data(), Stream.size());
    ASSERT_TRUE(Info.ReadsHeaderAfterEnd) << "the input no longer ends a block with a literal";
    EXPECT_EQ(Info.Ending, StreamEnding::Complete);
    EXPECT_EQ(Stream.back(), 0);
    std::vector<uint8_t> Output(Input.size());
    auto Scratch = std::make_unique<DECODER_SCRATCH>();
    const STREAM_SIZES Sizes = ReadStreamSizes(Stream.data());
    ASSERT_EQ(DecompressStream(Stream.data(), Sizes.CompressedSize, Output.data(),
                               Sizes.DecodedSize, Scratch.get()),
              EFI_SUCCESS);
    EXPECT_TRUE(Output == Input);
  }
}

TEST(StreamEnd, EmptyInputIsHeaderAndTerminatingByte) {
  const std::vector<uint8_t> Stream = CompressStream(nullptr, 0, Level::Best);
  EXPECT_EQ(Stream, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Sections.
uint32_t Le(const std::vector<uint8_t>& Bytes, size_t At, int Count) {
  uint32_t Value = 0;
  for (int Index = Count; Index-- > 0;) {
    Value = Value << 8 | Bytes[At + static_cast<size_t>(Index)];
  }
  return Value;
}

TEST(Sections, HeaderFieldsOfBothForms) {
  const std::vector<uint8_t> Data = {1, 2, 3, 4, 5, 6, 7};
  const std::vector<uint8_t> Stream = CompressStream(Data.data(), Data.size(), Level::Best);
  struct Case {
    std::vector<uint8_t> Section;
    bool Extended;
    uint8_t CompressionType;
    std::vector<uint8_t> Payload;
  };
  const Case Cases[] = {
      {MakeCompressedSection(Data.data(), Data.size(), Level::Best), false, 1, Stream},
      {MakeCompressedSection(Data.data(), Data.size(), Level::Best, SectionForm::Extended), true, 1,
       Stream},
      {MakeStoredSection(Data.data(), Data.size()), false, 0, Data},
      {MakeStoredSection(Data.data(), Data.size(), SectionForm::Extended), true, 0, Data},
      {MakeStoredSection(nullptr, 0), false, 0, {}},
  };
  for (const Case& Expect : Cases) {
    const std::vector<uint8_t>& Section = Expect.Section;
    const size_t Header = Expect.Extended ? 13 : 9;
    ASSERT_EQ(Section.size(), Header + Expect.Payload.size());
    EXPECT_EQ(Section[3], 0x01);
    if (Expect.Extended) {
      EXPECT_EQ(Le(Section, 0, 3), 0xFFFFFFu);
      EXPECT_EQ(Le(Section, 4, 4), Section.size());
    } else {
      EXPECT_EQ(Le(Section, 0, 3), Section.size());
    }
    EXPECT_EQ(Le(Section, Header - 5, 4), Expect.Payload.size() == 0 ? 0 : Data.size());
    EXPECT_EQ(Section[Header - 1], Expect.CompressionType);
    EXPECT_TRUE(std::equal(Expect.Payload.begin(), Expect.Payload.end(),
                           Section.begin() + static_cast<long>(Header)));
    const TestSupport::ServiceResult Result = TestSupport::CallDecompress(Section);
    ASSERT_EQ(Result.Status, EFI_SUCCESS);
    EXPECT_EQ(Result.Output, Expect.Payload.empty() ? std::vector<uint8_t>{} : Data);
  }
}

// The normal form holds sections up to 0xFFFFFE bytes; 0xFFFFFF marks the
// extended form.
TEST(Sections, ExtendedFormFromExactly0xFFFFFFBytes) {
  std::vector<uint8_t> Data(0xFFFFFE - 9, 0x3C);
  const std::vector<uint8_t> Largest = MakeStoredSection(Data.data(), Data.size());
  EXPECT_EQ(Le(Largest, 0, 3), 0xFFFFFEu);
  Data.push_back(0x3C);
  const std::vector<uint8_t> Extended = MakeStoredSection(Data.data(), Data.size());
  EXPECT_EQ(Le(Extended, 0, 3), 0xFFFFFFu);
  EXPECT_EQ(Le(Extended, 4, 4), Data.size() + 13);
  EXPECT_EQ(Le(Extended, 8, 4), Data.size());
  const TestSupport::ServiceResult Result = TestSupport::CallDecompress(Extended);
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_TRUE(Result.Output == Data);
}

// The header is written in front of the stream as it is made; an input of
// 16 MiB and more whose stream comes out smaller still gets the normal form.
TEST(Sections, LargeInputOfASmallStreamTakesTheNormalForm) {
  const std::vector<uint8_t> Data(20u << 20, 0x3C);
  const std::vector<uint8_t> Stream = CompressStream(Data.data(), Data.size(), Level::Fast);
  ASSERT_LT(Stream.size(), 0xFFFFFFu - 9);
  for (const SectionForm Form : {SectionForm::Auto, SectionForm::Extended}) {
    const std::vector<uint8_t> Section =
        MakeCompressedSection(Data.data(), Data.size(), Level::Fast, Form);
    const size_t Header = Form == SectionForm::Extended ? 13 : 9;
    ASSERT_EQ(Section.size(), Header + Stream.size());
    EXPECT_EQ(Le(Section, 0, 3), Form == SectionForm::Extended ? 0xFFFFFFu : Section.size());
    EXPECT_EQ(Le(Section, Header - 5, 4), Data.size());
    EXPECT_TRUE(
        std::equal(Stream.begin(), Stream.end(), Section.begin() + static_cast<long>(Header)));
  }
}

// Written into a caller's buffer of exactly their size, streams and
// sections are the bytes of the vector forms at any thread count. 16 MiB of
// noise needs the extended header, which moves the stream up inside that
// buffer.
TEST(Sections, IntoAnExactBufferGivesTheSameBytes) {
  std::vector<uint8_t> Mixed = TestSupport::LetterRepeats(600 * 1024, 5);
  const std::vector<uint8_t> Noise = TestSupport::RandomBytes(100 * 1024, 6);
  std::copy(Noise.begin(), Noise.end(), Mixed.begin() + 250 * 1024);  // across a chunk's end
  struct Case {
    std::vector<uint8_t> Data;
    std::vector<unsigned> Threads;
  };
  const Case Cases[] = {
      {{}, {1}},
      {Mixed, {1, 4}},
      {TestSupport::RandomBytes(16u << 20, 8), {4}},
  };
  using Into = size_t (*)(const std::vector<uint8_t>&, const EncoderOptions&, uint8_t*, size_t);
  using Whole = std::vector<uint8_t> (*)(const std::vector<uint8_t>&, const EncoderOptions&);
  struct Writer {
    const char* Name;
    Whole MakeWhole;
    Into MakeInto;
  };
  const Writer Writers[] = {
      {"stream",
       [](const std::vector<uint8_t>& D, const EncoderOptions& O) {
         return CompressStream(D.data(), D.size(), O);
       },
       [](const std::vector<uint8_t>& D, const EncoderOptions& O, uint8_t* Out, size_t Room) {
         return CompressStreamInto(D.data(), D.size(), O, Out, Room);
       }},
      {"section",
       [](const std::vector<uint8_t>& D, const EncoderOptions& O) {
         return MakeCompressedSection(D.data(), D.size(), O);
       },
       [](const std::vector<uint8_t>& D, const EncoderOptions& O, uint8_t* Out, size_t Room) {
         return MakeCompressedSectionInto(D.data(), D.size(), O, SectionForm::Auto, Out, Room);
       }},
      {"extended section",
       [](const std::vector<uint8_t>& D, const EncoderOptions& O) {
         return MakeCompressedSection(D.data(), D.size(), O, SectionForm::Extended);
       },
       [](const std::vector<uint8_t>& D, const EncoderOptions& O, uint8_t* Out, size_t Room) {
         return MakeCompressedSectionInto(D.data(), D.size(), O, SectionForm::Extended, Out, Room);
       }},
      {"stored section",
       [](const std::vector<uint8_t>& D, const EncoderOptions&) {
         return MakeStoredSection(D.data(), D.size());
       },
       [](const std::vector<uint8_t>& D, const EncoderOptions&, uint8_t* Out, size_t Room) {
         return MakeStoredSectionInto(D.data(), D.size(), SectionForm::Auto, Out, Room);
       }},
  };
  for (const Case& Input : Cases) {
    for (const Writer& Write : Writers) {
      for (unsigned Threads : Input.Threads) {
        SCOPED_TRACE(std::string(Write.Name) + ", " + std::to_string(Input.Data.size()) +
                     " bytes, " + std::to_string(Threads) + " threads");
        const EncoderOptions Options(Level::Fast, Threads);
        const std::vector<uint8_t> Expected = Write.MakeWhole(Input.Data, Options);
        std::vector<uint8_t> Out(Expected.size());
        EXPECT_EQ(Write.MakeInto(Input.Data, Options, Out.data(), Out.size()), Expected.size());
        EXPECT_TRUE(Out == Expected);
      }
    }
  }
}

}  // namespace
