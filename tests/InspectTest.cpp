// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stream walker behind `tovan info`: on damaged streams it must never
// crash, and where it can follow a stream to its end it must come to the
// decoder's verdict.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decompress/Decompress.h"
#include "encoder/Encoder.h"
#include "framing/Inspect.h"
#include "testsupport/SectionWriter.h"
#include "testsupport/RandomInputs.h"

namespace {

using namespace TovanEncoder;
using namespace TovanFraming;

std::vector<uint8_t> Sample(uint32_t Seed) {
  TestSupport::Random32 Generator(Seed);
  std::vector<uint8_t> Bytes;
  while (Bytes.size() < 6000) {
    if (Bytes.size() > 16 && Generator() % 4 == 0) {
      const size_t From = Bytes.size() - 1 - Generator() % std::min<size_t>(Bytes.size(), 3000);
      for (unsigned Count = 3 + Generator() % 40; Count > 0; Count--) {
        Bytes.push_back(Bytes[From + Count % 8]);
      }
    } else {
      Bytes.push_back(static_cast<uint8_t>("abcdefgh \n"[Generator() % 10]));
    }
  }
  return Bytes;
}

TEST(Inspect, AgreesWithTheDecoderOnDamagedStreams) {
  TestSupport::Random32 Generator(17);
  int Compared = 0;
  for (Level CompressionLevel : {Level::Fast, Level::Best}) {
    const std::vector<uint8_t> Input = Sample(CompressionLevel == Level::Fast ? 1 : 2);
    const std::vector<uint8_t> Original =
        CompressStream(Input.data(), Input.size(), CompressionLevel);
    // The undamaged stream first.
    const StreamInfo Clean = InspectStream(Original.data(), Original.size());
    EXPECT_EQ(Clean.Ending, StreamEnding::Complete);
    EXPECT_EQ(Clean.OutputDecoded, Input.size());
    for (int Trial = 0; Trial < 400; Trial++) {
      std::vector<uint8_t> Stream = Original;
      // Flip bits in the first part of the bitstream, where the headers are,
      // or anywhere; sometimes cut the stream short.
      const size_t Span =
          Trial % 2 == 0 ? std::min<size_t>(Stream.size() - 8, 200) : Stream.size() - 8;
      for (unsigned Flip = 1 + Generator() % 3; Flip > 0; Flip--) {
        Stream[8 + Generator() % Span] ^= static_cast<uint8_t>(1u << (Generator() % 8));
      }
      if (Trial % 5 == 0) {
        Stream.resize(8 + Generator() % (Stream.size() - 8));
      }
      TestSupport::SetCompressedSize(Stream, static_cast<uint32_t>(Stream.size() - 8));
      const StreamInfo Info = InspectStream(Stream.data(), Stream.size());
      std::vector<uint8_t> Output(Input.size());
      auto Scratch = std::make_unique<DECODER_SCRATCH>();
      const STREAM_SIZES Sizes = ReadStreamSizes(Stream.data());
      const EFI_STATUS Status = DecompressStream(Stream.data(), Sizes.CompressedSize, Output.data(),
                                                 Sizes.DecodedSize, Scratch.get());
      SCOPED_TRACE("trial " + std::to_string(Trial) + ": " + DescribeEnding(Info.Ending));
      switch (Info.Ending) {
        case StreamEnding::Complete:
          EXPECT_EQ(Status, EFI_SUCCESS);
          EXPECT_EQ(Info.OutputDecoded, Input.size());
          Compared++;
          break;
        case StreamEnding::UnusableSet:
        case StreamEnding::UnusableAfterEnd:
        case StreamEnding::MatchBeforeStart:
          EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
          Compared++;
          break;
        default:
          break;  // the walk stopped where it cannot follow the decoder
      }
    }
  }
  // Most damaged streams are followed to a verdict.
  EXPECT_GT(Compared, 500);
}

TEST(Inspect, BlocksOfAnEncodedStream) {
  const std::vector<uint8_t> Input = Sample(3);
  const std::vector<uint8_t> Stream = CompressStream(Input.data(), Input.size(), Level::Best);
  const StreamInfo Info = InspectStream(Stream.data(), Stream.size());
  ASSERT_EQ(Info.Ending, StreamEnding::Complete);
  EXPECT_EQ(Info.CompressedSize, Stream.size() - 8);
  EXPECT_EQ(Info.DecodedSize, Input.size());
  ASSERT_FALSE(Info.Blocks.empty());
  uint64_t Symbols = 0;
  uint64_t Output = 0;
  for (const BlockInfo& Block : Info.Blocks) {
    EXPECT_EQ(Block.SymbolsDecoded, Block.SymbolCount);
    EXPECT_EQ(Block.Literals + Block.Matches, Block.SymbolCount);
    EXPECT_EQ(Block.OutputStart, Output);
    EXPECT_LE(Block.LargestPosition, 8190u);
    for (const SetInfo* Set : {&Block.Extra, &Block.Char, &Block.Position}) {
      EXPECT_EQ(Set->Verdict, SetVerdict::Usable);
      EXPECT_TRUE(Set->Single || Set->Codes >= 2);
    }
    Symbols += Block.SymbolCount;
    Output = Block.OutputEnd;
  }
  EXPECT_EQ(Output, Input.size());
  // Every bit is read but the zero filling bits and the terminating byte.
  EXPECT_GT(Info.BitsConsumed + 8, (Stream.size() - 9) * 8);
  EXPECT_LE(Info.BitsConsumed, (Stream.size() - 9) * 8);
  EXPECT_GT(Symbols, 0u);
}

TEST(Inspect, ShortAndEmptyStreams) {
  const uint8_t Short[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(InspectStream(Short, sizeof(Short)).Ending, StreamEnding::TooShort);
  const uint8_t Empty[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(InspectStream(Empty, sizeof(Empty)).Ending, StreamEnding::NothingToDecode);
  // No bitstream at all but 100 bytes to decode: every block reads as 2^16
  // literal zeros from zero bits.
  const uint8_t Zeros[8] = {0, 0, 0, 0, 100, 0, 0, 0};
  const StreamInfo Info = InspectStream(Zeros, sizeof(Zeros));
  EXPECT_EQ(Info.Ending, StreamEnding::Complete);
  ASSERT_EQ(Info.Blocks.size(), 1u);
  EXPECT_TRUE(Info.Blocks[0].Char.Single);
  EXPECT_EQ(Info.Blocks[0].SymbolCount, 65536u);
}

}  // namespace
