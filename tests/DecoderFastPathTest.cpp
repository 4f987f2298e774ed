// SPDX-License-Identifier: BSD-2-Clause-Patent
// The decoder's fast path against the plain symbol-at-a-time loop.
//
// DecompressStream decodes most symbols in a fast path with its own bit
// buffer and word-wide match copies. The reference here runs the same
// record through DecodeCharSymbol and DecodePosition one symbol at a time,
// copying matches byte by byte, exactly as the format describes. Both must
// leave the same status, the same output buffer (also the bytes not
// written) and the same record, on streams that hit every edge between the
// two paths: block starts, the last bytes of input and output, overlapping
// and out-of-range matches, long codes, leftover tables and damaged bits.
// The one freedom of the fast path: a match copy may store up to
// WRITE_AHEAD bytes behind the match, which the symbols after it overwrite,
// so after a failure the bytes right behind the output position may hold
// output that was never decoded there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decompress/DecoderRoutines.h"
#include "memory/MemoryHelpers.h"
#include "testsupport/BlockWriter.h"
#include "testsupport/SectionWriter.h"
#include "testsupport/GuardedMemory.h"
#include "testsupport/RandomInputs.h"
#include "testsupport/StreamDecode.h"

namespace {

using namespace TestSupport;

constexpr uint8_t UNWRITTEN = 0xE7;

struct Outcome {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Output;  // DecodedSize bytes, prefilled with UNWRITTEN
  std::unique_ptr<DECODER_SCRATCH> Record{new DECODER_SCRATCH};
};

uint32_t DecodedSizeOf(const std::vector<uint8_t>& Stream) {
  return ReadStreamSizes(Stream.data()).DecodedSize;
}

// The symbol loop, one routine call per symbol and one byte per copy step.
void ReferenceRun(DECODER_SCRATCH* Scratch) {
  for (;;) {
    const UINT32 Symbol = DecodeCharSymbol(Scratch);
    if (Scratch->BadTable != 0)
      return;
    if (Symbol < 256) {
      if (Scratch->OutputIndex >= Scratch->DecodedSize)
        return;
      Scratch->DestinationBase[Scratch->OutputIndex++] = static_cast<UINT8>(Symbol);
      continue;
    }
    const UINT32 Position = DecodePosition(Scratch);
    if (Scratch->OutputIndex >= Scratch->DecodedSize)
      return;
    if (Position >= Scratch->OutputIndex) {
      Scratch->BadTable = BAD_MATCH_POSITION;
      return;
    }
    for (UINT32 Left = Symbol - MATCH_LENGTH_BIAS; Left > 0; Left--) {
      Scratch->DestinationBase[Scratch->OutputIndex] =
          Scratch->DestinationBase[Scratch->OutputIndex - Position - 1];
      if (++Scratch->OutputIndex >= Scratch->DecodedSize)
        return;
    }
  }
}

Outcome DecodeFast(const std::vector<uint8_t>& Stream) {
  GuardedRun Input(Stream);
  Outcome Result;
  Result.Output.assign(DecodedSizeOf(Stream), UNWRITTEN);
  std::memset(Result.Record.get(), 0x5D, sizeof(DECODER_SCRATCH));
  Result.Status =
      DecompressStream(Input.Data(), ReadStreamSizes(Stream.data()).CompressedSize,
                       Result.Output.data(), DecodedSizeOf(Stream), Result.Record.get());
  // The record keeps pointers into the guarded copy; compare offsets only.
  Result.Record->SourceBase = nullptr;
  Result.Record->DestinationBase = nullptr;
  return Result;
}

Outcome DecodeReference(const std::vector<uint8_t>& Stream) {
  GuardedRun Input(Stream);
  Outcome Result;
  Result.Output.assign(DecodedSizeOf(Stream), UNWRITTEN);
  DECODER_SCRATCH* Scratch = Result.Record.get();
  std::memset(Scratch, 0, sizeof(DECODER_SCRATCH));
  if (!Result.Output.empty()) {
    InitDecoderRecord(Scratch, Input.Data() + STREAM_HEADER_SIZE,
                      ReadStreamSizes(Stream.data()).CompressedSize, Result.Output.data(),
                      static_cast<UINT32>(Result.Output.size()));
    RefillBits(Scratch, 32);
    ReferenceRun(Scratch);
    Result.Status = Scratch->BadTable != 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  Scratch->SourceBase = nullptr;
  Scratch->DestinationBase = nullptr;
  return Result;
}

// Every field of the record but the two pointers and the fast path's own
// cache, which the symbol loop never builds.
void ExpectSameRecord(const DECODER_SCRATCH& A, const DECODER_SCRATCH& B) {
  ASSERT_EQ(A.OutputIndex, B.OutputIndex);
  ASSERT_EQ(A.InputIndex, B.InputIndex);
  ASSERT_EQ(A.CompressedLeft, B.CompressedLeft);
  ASSERT_EQ(A.BitCount, B.BitCount);
  ASSERT_EQ(A.BitBuffer, B.BitBuffer);
  ASSERT_EQ(A.ByteBuffer, B.ByteBuffer);
  ASSERT_EQ(A.BlockSymbolsLeft, B.BlockSymbolsLeft);
  ASSERT_EQ(A.BadTable, B.BadTable);
  ASSERT_EQ(A.DecodedSize, B.DecodedSize);
  ASSERT_EQ(A.PositionCountBits, B.PositionCountBits);
  ASSERT_EQ(std::memcmp(A.LeftChild, B.LeftChild, sizeof(A.LeftChild)), 0);
  ASSERT_EQ(std::memcmp(A.RightChild, B.RightChild, sizeof(A.RightChild)), 0);
  ASSERT_EQ(std::memcmp(A.CharLengths, B.CharLengths, sizeof(A.CharLengths)), 0);
  ASSERT_EQ(std::memcmp(A.SmallLengths, B.SmallLengths, sizeof(A.SmallLengths)), 0);
  ASSERT_EQ(std::memcmp(A.CharTable, B.CharTable, sizeof(A.CharTable)), 0);
  ASSERT_EQ(std::memcmp(A.SmallTable, B.SmallTable, sizeof(A.SmallTable)), 0);
}

// The same output before the output position and from WRITE_AHEAD bytes
// behind it on; between, the fast path may have stored bytes ahead.
void ExpectSameOutput(const Outcome& Fast, const Outcome& Reference) {
  ASSERT_EQ(Fast.Output.size(), Reference.Output.size());
  const uint8_t* const Got = Fast.Output.data();
  const uint8_t* const Expected = Reference.Output.data();
  const size_t Size = Reference.Output.size();
  const size_t Written = Size == 0 ? 0 : Reference.Record->OutputIndex;
  const size_t AheadEnd = std::min(Size, Written + WRITE_AHEAD);
  ASSERT_EQ(std::memcmp(Got, Expected, Written), 0);
  ASSERT_EQ(std::memcmp(Got + AheadEnd, Expected + AheadEnd, Size - AheadEnd), 0);
}

void ExpectSameAsReference(const std::vector<uint8_t>& Stream) {
  const Outcome Fast = DecodeFast(Stream);
  const Outcome Reference = DecodeReference(Stream);
  ASSERT_EQ(Fast.Status, Reference.Status);
  if (Reference.Output.empty()) {
    ASSERT_EQ(Fast.Output, Reference.Output);
    return;  // nothing set up, nothing to compare
  }
  ExpectSameRecord(*Fast.Record, *Reference.Record);
  ExpectSameOutput(Fast, Reference);
}

// Random complete prefix codes: a random leaf of depth below MaxLength is
// split until there are Count leaves, then the depths go to random symbols.
std::vector<unsigned> RandomCompleteLengths(TestSupport::Random32& Random, size_t SymbolCount,
                                            size_t Count, unsigned MaxLength) {
  std::vector<unsigned> Depths = {0};
  while (Depths.size() < Count) {
    const size_t Leaf = Random() % Depths.size();
    if (Depths[Leaf] >= MaxLength) {
      bool AnySplittable = false;
      for (unsigned Depth : Depths)
        AnySplittable |= Depth < MaxLength;
      if (!AnySplittable)
        break;
      continue;
    }
    Depths[Leaf]++;
    Depths.push_back(Depths[Leaf]);
  }
  std::vector<unsigned> Lengths(SymbolCount, 0);
  std::vector<size_t> Symbols(SymbolCount);
  for (size_t Index = 0; Index < SymbolCount; Index++)
    Symbols[Index] = Index;
  std::shuffle(Symbols.begin(), Symbols.end(), Random);
  for (size_t Index = 0; Index < Depths.size(); Index++)
    Lengths[Symbols[Index]] = Depths[Index];
  return Lengths;
}

struct StreamShape {
  unsigned Blocks;
  unsigned ItemsPerBlock;
  unsigned LiteralPercent;  // of the items
  unsigned MaxDistance;     // matches reach back at most this far
  bool LongCodes;           // Char&Len codes of up to 16 bits, many above 12
};

// A stream of random blocks whose items all have codes; most matches reach
// earlier output, a few reach before it.
std::vector<uint8_t> RandomStream(TestSupport::Random32& Random, const StreamShape& Shape,
                                  uint32_t& Size, unsigned LeadingZeroBits = 0) {
  BitWriter Bits;
  Bits.Bits(0, LeadingZeroBits);
  Size = 0;
  for (unsigned Block = 0; Block < Shape.Blocks; Block++) {
    BlockSpec Spec;
    Spec.Count = Shape.ItemsPerBlock;
    Spec.CharLengths = RandomCompleteLengths(
        Random, 510, Shape.LongCodes ? 400 : 2 + Random() % 300, Shape.LongCodes ? 16 : 12);
    Spec.PositionLengths = RandomCompleteLengths(Random, 15, 2 + Random() % 14, 16);
    std::vector<unsigned> Literals, Matches, Positions;
    for (unsigned Symbol = 0; Symbol < 510; Symbol++) {
      if (Spec.CharLengths[Symbol] != 0)
        (Symbol < 256 ? Literals : Matches).push_back(Symbol);
    }
    for (unsigned Symbol = 0; Symbol < 15; Symbol++) {
      if (Spec.PositionLengths[Symbol] != 0)
        Positions.push_back(Symbol);
    }
    std::vector<Item> Items;
    for (unsigned Index = 0; Index < Shape.ItemsPerBlock; Index++) {
      const bool Literal = Matches.empty() || Size == 0 || Random() % 100 < Shape.LiteralPercent;
      if (Literal && !Literals.empty()) {
        Items.push_back({Literals[Random() % Literals.size()], 0});
        Size++;
        continue;
      }
      if (Matches.empty())
        break;
      // A position whose symbol has a code, mostly within the output so far.
      uint32_t Position = 0;
      for (int Try = 0; Try < 20; Try++) {
        const unsigned Symbol = Positions[Random() % Positions.size()];
        Position = Symbol < 2 ? Symbol : (1u << (Symbol - 1)) + Random() % (1u << (Symbol - 1));
        if (Position < std::min(Size, Shape.MaxDistance) || Random() % 500 == 0)
          break;
      }
      const unsigned Symbol = Matches[Random() % Matches.size()];
      Items.push_back({Symbol, Position});
      Size += Symbol - 253;
    }
    Spec.Count = static_cast<unsigned>(Items.size()) & 0xFFFF;
    WriteBlock(Bits, Spec, Items);
  }
  return MakeStream(Bits.Data(), Size);
}

// Every short length at every small distance, and the edges of the word
// copies: each match follows a history of literals and is followed by more
// literals, with room behind it (fast path) and as the last item of the
// output (careful path). One test per distance, so that CTest spreads them.
std::vector<uint32_t> MatchDistances() {
  std::vector<uint32_t> Distances;
  for (uint32_t Distance = 1; Distance <= 20; Distance++)
    Distances.push_back(Distance);
  for (uint32_t Distance : {31u, 32u, 33u, 64u, 255u, 256u, 257u, 1000u})
    Distances.push_back(Distance);
  return Distances;
}

class MatchCopiesAtDistance : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MatchCopiesAtDistance, AcrossLengths) {
  const uint32_t Distance = GetParam();
  std::vector<Item> History;
  for (unsigned Index = 0; Index < 1100; Index++)
    History.push_back(Literal((Index * 37 + Index / 7) & 0xFF));
  std::vector<unsigned> Lengths;
  for (unsigned Length = 3; Length <= 40; Length++)
    Lengths.push_back(Length);
  for (unsigned Length : {63u, 64u, 65u, 250u, 255u, 256u})
    Lengths.push_back(Length);
  for (unsigned Length : Lengths) {
    for (unsigned After : {0u, 300u}) {
      std::vector<Item> Items = History;
      Items.push_back(Match(Length, Distance - 1));
      for (unsigned Index = 0; Index < After; Index++)
        Items.push_back(Literal(Index & 0xFF));
      const std::vector<uint8_t> Expected = ExpectedBytes(Items, ~0u);
      BitWriter Bits;
      WriteBlock(Bits,
                 {static_cast<unsigned>(Items.size()), AllCharLengths(), AllPositionLengths()},
                 Items);
      const std::vector<uint8_t> Stream =
          MakeStream(Bits.Data(), static_cast<uint32_t>(Expected.size()));
      const Outcome Fast = DecodeFast(Stream);
      ASSERT_EQ(Fast.Status, EFI_SUCCESS) << "length " << Length << " distance " << Distance;
      ASSERT_EQ(Fast.Output, Expected) << "length " << Length << " distance " << Distance;
      ExpectSameAsReference(Stream);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DecoderFastPath, MatchCopiesAtDistance,
                         ::testing::ValuesIn(MatchDistances()),
                         [](const ::testing::TestParamInfo<uint32_t>& Info) {
                           return "Distance" + std::to_string(Info.param);
                         });

TEST(DecoderFastPath, RandomStreamsMatchTheSymbolLoop) {
  TestSupport::Random32 Random(1234);
  const StreamShape Shapes[] = {
      {1, 3000, 50, 1u << 15, false}, {3, 800, 20, 64, false}, {2, 2000, 90, 1u << 15, true},
      {4, 300, 5, 8, false},          {1, 5000, 30, 3, false}, {2, 1500, 60, 1u << 15, true},
  };
  for (int Round = 0; Round < 60; Round++) {
    const StreamShape& Shape = Shapes[Round % 6];
    uint32_t Size = 0;
    const std::vector<uint8_t> Stream = RandomStream(Random, Shape, Size);
    SCOPED_TRACE(::testing::Message() << "round " << Round << ", " << Size << " bytes");
    ExpectSameAsReference(Stream);
    // The output ends early, in the middle of a match or right after a literal.
    std::vector<uint8_t> Shorter = Stream;
    for (uint32_t Cut :
         {Size / 2, Size - 1, Size > 300 ? Size - 257 : 1u, Size + 1, Size + 70000}) {
      SetDecodedSize(Shorter, std::max(Cut, 1u));
      ExpectSameAsReference(Shorter);
    }
  }
}

// 80 rounds from one generator, checked in shards that CTest runs side by
// side: each shard draws every round (so the rounds are the same whatever
// the shard) and decodes the rounds of its own.
constexpr uint32_t DAMAGE_SHARDS = 4;

class TruncatedAndDamagedStreams : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TruncatedAndDamagedStreams, MatchTheSymbolLoop) {
  TestSupport::Random32 Random(99);
  for (uint32_t Round = 0; Round < 80; Round++) {
    uint32_t Size = 0;
    const std::vector<uint8_t> Stream =
        RandomStream(Random, {2, 1200, 40, 1u << 15, Round % 2 == 1}, Size);
    SCOPED_TRACE(::testing::Message() << "round " << Round);
    const bool Checked = Round % DAMAGE_SHARDS == GetParam();
    // The bitstream ends early (zeros after its end): every cut near the end.
    const uint32_t Compressed = static_cast<uint32_t>(Stream.size() - STREAM_HEADER_SIZE);
    for (uint32_t Cut = 0; Checked && Cut < 48 && Cut <= Compressed; Cut += 1 + Round % 5) {
      std::vector<uint8_t> Truncated(Stream.begin(), Stream.end() - Cut);
      SetCompressedSize(Truncated, Compressed - Cut);
      ExpectSameAsReference(Truncated);
    }
    // A few flipped bits make leftover tables, bad sets and odd positions.
    std::vector<uint8_t> Damaged = Stream;
    for (uint32_t Flip = 0; Flip < 1 + Round % 4; Flip++) {
      const size_t Bit = STREAM_HEADER_SIZE * 8 + Random() % (Compressed * 8);
      Damaged[Bit / 8] ^= static_cast<uint8_t>(0x80u >> (Bit % 8));
    }
    if (Checked) {
      ExpectSameAsReference(Damaged);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DecoderFastPath, TruncatedAndDamagedStreams,
                         ::testing::Range(uint32_t{0}, DAMAGE_SHARDS),
                         [](const ::testing::TestParamInfo<uint32_t>& Info) {
                           return "Shard" + std::to_string(Info.param);
                         });

// A set without any code leaves the previous table in place, whose entries
// carry the code lengths of the set that built it, not the block's own: a
// Char&Len set (the block's symbols then take no bits) or a Position set
// (its lookups find the block's Extra table). Such a block goes through the
// symbol loop, here with input and output to spare for the fast path.
TEST(DecoderFastPath, BlocksOverLeftoverTablesMatchTheSymbolLoop) {
  std::mt19937 Random(21);
  std::vector<Item> First;
  for (unsigned Index = 0; Index < 2000; Index++)
    First.push_back(Index > 100 && Index % 9 == 8 ? Match(3 + Index % 20, Index % 50)
                                                  : Literal(Random() & 0xFF));
  const uint32_t FirstSize = static_cast<uint32_t>(ExpectedBytes(First, ~0u).size());
  const BlockSpec Leftovers[] = {
      {1000, {0, 0, 0}, AllPositionLengths()},  // Char&Len set without a code
      {1000, AllCharLengths(), {0, 0, 20}},     // Position set without a code
  };
  for (const BlockSpec& Second : Leftovers) {
    int Decoded = 0;  // rounds in which the second block wrote output
    for (int Round = 0; Round < 20; Round++) {
      BitWriter Bits;
      WriteBlock(Bits,
                 {static_cast<unsigned>(First.size()), AllCharLengths(), AllPositionLengths()},
                 First);
      WriteBlockHeader(Bits, Second);
      for (int Byte = 0; Byte < 400; Byte++)
        Bits.Bits(Random() & 0xFF, 8);  // the second block's symbols, whatever they decode to
      SCOPED_TRACE(::testing::Message() << "round " << Round);
      const std::vector<uint8_t> Stream =
          MakeStream(Bits.Data(), FirstSize + 5000 + static_cast<uint32_t>(Random() % 5000));
      ExpectSameAsReference(Stream);
      Decoded += DecodeFast(Stream).Record->OutputIndex > FirstSize + 100 ? 1 : 0;
    }
    EXPECT_GE(Decoded, 10);
  }
}

TEST(DecoderFastPath, RecordNeverPrimedMatchesTheSymbolLoop) {
  // RunDecoder on a record that was never primed: its window starts out as
  // 32 zero bits in front of the bitstream, and the fast path, which reads
  // the window from the bitstream, must go on from exactly where the symbol
  // loop is. The stream is built with those bits in front: 52 zero bits are
  // a block of 2^16 zero literals, then random blocks follow.
  TestSupport::Random32 Random(5);
  uint32_t Size = 0;
  const std::vector<uint8_t> Stream =
      RandomStream(Random, {2, 1500, 50, 1u << 15, false}, Size, 52);
  const std::vector<uint8_t> Bitstream(Stream.begin() + STREAM_HEADER_SIZE + 4, Stream.end());
  const uint32_t DecodedSize = (1u << 16) + Size;
  Outcome Results[2];
  for (int Which = 0; Which < 2; Which++) {
    GuardedRun Input(Bitstream);
    // Bytes in front of the bitstream that it must never read as its own.
    ASSERT_GE(EFI_PAGE_SIZE - Bitstream.size() % EFI_PAGE_SIZE, 8u);
    std::memset(Input.Data() - 8, 0xA5, 8);
    Results[Which].Output.assign(DecodedSize, UNWRITTEN);
    DECODER_SCRATCH* Scratch = Results[Which].Record.get();
    InitDecoderRecord(Scratch, Input.Data(), static_cast<UINT32>(Bitstream.size()),
                      Results[Which].Output.data(), DecodedSize);
    if (Which == 0) {
      RunDecoder(Scratch);
    } else {
      ReferenceRun(Scratch);
    }
    Scratch->SourceBase = nullptr;
    Scratch->DestinationBase = nullptr;
  }
  ExpectSameRecord(*Results[0].Record, *Results[1].Record);
  ExpectSameOutput(Results[0], Results[1]);
  EXPECT_EQ(Results[0].Record->OutputIndex, DecodedSize);
  EXPECT_EQ(Results[0].Record->BadTable, 0);
}

TEST(DecoderFastPath, RandomBytesMatchTheSymbolLoop) {
  // Raw random bitstreams: mostly leftover tables, odd set forms and early
  // bad sets, with outputs large enough for the fast path to run.
  TestSupport::Random32 Random(7);
  for (int Round = 0; Round < 300; Round++) {
    std::vector<uint8_t> Bitstream(64 + Random() % 4000);
    for (uint8_t& Byte : Bitstream)
      Byte = static_cast<uint8_t>(Random());
    // Zeros in front make the first block's sets single-symbol or empty.
    if (Round % 3 == 0)
      std::fill(Bitstream.begin(), Bitstream.begin() + 6, 0);
    ExpectSameAsReference(MakeStream(Bitstream, 1000 + Random() % 100000));
  }
}

}  // namespace
