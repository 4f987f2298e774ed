// SPDX-License-Identifier: BSD-2-Clause-Patent
// DecompressStream on hand-built streams: literals and matches of every
// position width, block counts, how decoding ends, bad matches, single-symbol
// and code-less sets, and bitstreams that end early.
#include <gtest/gtest.h>

#include <numeric>

#include "testsupport/SectionWriter.h"
#include "testsupport/GuardedMemory.h"
#include "testsupport/StreamDecode.h"

namespace {

using namespace TestSupport;

BlockSpec FullBlock(unsigned Count) { return {Count, AllCharLengths(), AllPositionLengths()}; }

// One block holding exactly Items; the stream's DecodedSize is given.
std::vector<uint8_t> OneBlockStream(const std::vector<Item>& Items, uint32_t DecodedSize) {
  BitWriter Bits;
  WriteBlock(Bits, FullBlock(static_cast<unsigned>(Items.size())), Items);
  return MakeStream(Bits.Data(), DecodedSize);
}

std::vector<Item> Literals(const std::vector<unsigned>& Bytes) {
  std::vector<Item> Items;
  for (unsigned Byte : Bytes)
    Items.push_back(Literal(Byte));
  return Items;
}

std::vector<uint8_t> FirstBytes(const std::vector<uint8_t>& Bytes, size_t Count) {
  return std::vector<uint8_t>(Bytes.data(), Bytes.data() + Count);
}

void ExpectDecodes(const std::vector<uint8_t>& Stream, const std::vector<uint8_t>& Expected,
                   EFI_STATUS Status = EFI_SUCCESS) {
  const StreamResult Result = DecodeStream(Stream);
  EXPECT_EQ(Result.Status, Status);
  EXPECT_TRUE(Result.CanariesIntact);
  ASSERT_GE(Result.Output.size(), Expected.size());
  EXPECT_EQ(FirstBytes(Result.Output, Expected.size()), Expected);
}

TEST(DecompressStream, DecodedSizeZeroReadsAndWritesNothing) {
  // No bitstream byte exists behind the header, whatever CompressedSize says;
  // the guard page right after the header faults on any read.
  std::vector<uint8_t> Stream = MakeStream({}, 0, 0xFFFFFFFF);
  GuardedRun Input(Stream);
  uint8_t Output = 0x42;
  std::vector<uint8_t> Scratch(sizeof(DECODER_SCRATCH), 0x77);
  EXPECT_EQ(DecompressStream(Input.Data(), 0xFFFFFFFF, &Output, 0, Scratch.data()), EFI_SUCCESS);
  EXPECT_EQ(Output, 0x42);
  EXPECT_EQ(std::count(Scratch.begin(), Scratch.end(), 0x77), static_cast<long>(Scratch.size()));
}

TEST(DecompressStream, EmptyBitstreamDecodesToZeros) {
  // Every header read from zero bits is a block of 2^16 zero literals.
  const StreamResult Result = DecodeStream(MakeStream({}, 70000, 0));
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_TRUE(Result.CanariesIntact);
  EXPECT_EQ(Result.Output, std::vector<uint8_t>(70000, 0));
}

TEST(DecompressStream, MatchesCopyEarlierOutputIncludingOverlaps) {
  struct Case {
    const char* Name;
    std::vector<Item> Items;
  };
  const Case Cases[] = {
      {"period 3", {Literal('a'), Literal('b'), Literal('c'), Match(7, 2)}},
      {"repeat last byte", {Literal('a'), Match(5, 0)}},
      {"shortest and longest match",
       {Literal(1), Literal(2), Literal(3), Match(3, 2), Match(256, 5)}},
      {"non-overlapping", {Literal(9), Literal(8), Literal(7), Literal(6), Match(3, 3)}},
  };
  for (const Case& Entry : Cases) {
    SCOPED_TRACE(Entry.Name);
    const std::vector<uint8_t> Expected = ExpectedBytes(Entry.Items, ~0u);
    ExpectDecodes(OneBlockStream(Entry.Items, static_cast<uint32_t>(Expected.size())), Expected);
  }
  // The match itself yields a, b, c, a, b, c, a.
  EXPECT_EQ(ExpectedBytes({Literal('a'), Literal('b'), Literal('c'), Match(7, 2)}, 99),
            (std::vector<uint8_t>{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a'}));
}

// Each Position-set symbol with its extra bits, at the edges of its range.
TEST(DecompressStream, PositionsOfEveryWidth) {
  for (uint32_t Position : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 255u, 4096u, 8191u, 8192u, 16383u}) {
    SCOPED_TRACE(Position);
    std::vector<Item> Items;
    for (uint32_t Index = 0; Index <= Position; Index++)
      Items.push_back(Literal((Index * 7 + 3) & 0xFF));
    Items.push_back(Match(4, Position));
    const std::vector<uint8_t> Expected = ExpectedBytes(Items, ~0u);
    ExpectDecodes(OneBlockStream(Items, static_cast<uint32_t>(Expected.size())), Expected);
  }
}

// Position symbol 15 exists only as a single-symbol Position set: its 14
// extra bits give 2^14 to 2^15 - 1.
TEST(DecompressStream, PositionSymbol15FromASingleSymbolSet) {
  for (uint32_t Extra : {0u, 1u, 16383u}) {
    const uint32_t Position = (1u << 14) + Extra;
    BitWriter Bits;
    // Block 1: 2^15 literals from a full set.
    std::vector<Item> Prefix;
    for (uint32_t Index = 0; Index < 32768; Index++)
      Prefix.push_back(Literal((Index * 13) & 0xFF));
    WriteBlock(Bits, FullBlock(static_cast<unsigned>(Prefix.size())), Prefix);
    // Block 2: one match of length 3; the Position set is single-symbol 15.
    Bits.Bits(1, 16);
    WriteSmallLengths(Bits, FullExtraLengths(), 5);
    Bits.Bits(0, 9).Bits(256, 9);  // Char&Len set: only the match of 3
    Bits.Bits(0, 4).Bits(15, 4);   // Position set: only 15
    Bits.Bits(Extra, 14);
    std::vector<Item> Items = Prefix;
    Items.push_back(Match(3, Position));
    const std::vector<uint8_t> Expected = ExpectedBytes(Items, ~0u);
    ExpectDecodes(MakeStream(Bits.Data(), static_cast<uint32_t>(Expected.size())), Expected);
  }
}

TEST(DecompressStream, BlockCountsZeroAndOne) {
  BitWriter Bits;
  // Count 1, then count 0 (2^16 symbols), then count 1 again.
  WriteBlock(Bits, FullBlock(1), {Literal(5)});
  std::vector<Item> Big;
  for (unsigned Index = 0; Index < 65536; Index++)
    Big.push_back(Literal(Index & 0xFF));
  WriteBlock(Bits, FullBlock(0), Big);
  WriteBlock(Bits, FullBlock(1), {Match(3, 0)});
  std::vector<Item> All = {Literal(5)};
  All.insert(All.end(), Big.begin(), Big.end());
  All.push_back(Match(3, 0));
  const std::vector<uint8_t> Expected = ExpectedBytes(All, ~0u);
  ExpectDecodes(MakeStream(Bits.Data(), static_cast<uint32_t>(Expected.size())), Expected);
}

// How decoding ends when the output fills exactly as a block is used up: a
// literal makes the decoder read the next header; a match does not.
TEST(DecompressStream, EndsOfDecoding) {
  struct Case {
    const char* Name;
    Item Last;
    bool NextHeaderUsable;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"literal, next header usable", Literal(9), true, EFI_SUCCESS},
      {"literal, next header unusable", Literal(9), false, EFI_INVALID_PARAMETER},
      {"match, next header unusable", Match(3, 0), false, EFI_SUCCESS},
      {"match, next header usable", Match(3, 0), true, EFI_SUCCESS},
  };
  for (const Case& Entry : Cases) {
    SCOPED_TRACE(Entry.Name);
    const std::vector<Item> Items = {Literal(1), Literal(2), Entry.Last};
    BitWriter Bits;
    WriteBlock(Bits, FullBlock(3), Items);
    if (Entry.NextHeaderUsable) {
      WriteBlockHeader(Bits, FullBlock(4));
    } else {
      Bits.Bits(4, 16).Bits(1, 5).LengthCode(2);  // Extra set with one code
    }
    const std::vector<uint8_t> Expected = ExpectedBytes(Items, ~0u);
    const StreamResult Result =
        DecodeStream(MakeStream(Bits.Data(), static_cast<uint32_t>(Expected.size())));
    EXPECT_EQ(Result.Status, Entry.Status);
    EXPECT_EQ(Result.Output, Expected);  // the full output is written either way
    EXPECT_TRUE(Result.CanariesIntact);
  }
}

TEST(DecompressStream, MatchCutAtDecodedSizeAndMatchIntoAFullOutput) {
  // The match of 10 has room for 4 bytes.
  std::vector<Item> Items = {Literal(1), Literal(2), Match(10, 1), Literal(3)};
  ExpectDecodes(OneBlockStream(Items, 6), {1, 2, 1, 2, 1, 2});
  // A literal fills the output; the next symbol, a match, finds it full.
  Items = {Literal(1), Literal(2), Match(3, 1), Literal(4)};
  ExpectDecodes(OneBlockStream(Items, 2), {1, 2});
  // The same when the match's position would reach before the output: the
  // full-output test comes first.
  Items = {Literal(1), Literal(2), Match(3, 100)};
  ExpectDecodes(OneBlockStream(Items, 2), {1, 2});
}

TEST(DecompressStream, MatchBeforeTheFirstOutputByteIsABadStream) {
  struct Case {
    const char* Name;
    std::vector<Item> Items;
    std::vector<uint8_t> Written;
  };
  const Case Cases[] = {
      {"at the very start", {Match(3, 0)}, {}},
      {"one byte too far", {Literal(1), Literal(2), Match(3, 2)}, {1, 2}},
      {"far beyond", {Literal(1), Match(3, 8000)}, {1}},
  };
  for (const Case& Entry : Cases) {
    SCOPED_TRACE(Entry.Name);
    const StreamResult Result = DecodeStream(OneBlockStream(Entry.Items, 50));
    EXPECT_EQ(Result.Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(Result.BadTable, BAD_MATCH_POSITION);
    EXPECT_TRUE(Result.CanariesIntact);
    EXPECT_EQ(FirstBytes(Result.Output, Entry.Written.size()), Entry.Written);
    // Nothing else was written: the rest of the output is untouched.
    const uint8_t* Output = Result.Output.data();
    EXPECT_EQ(std::count(Output + Entry.Written.size(), Output + Result.Output.size(), CANARY),
              static_cast<long>(50 - Entry.Written.size()));
  }
}

TEST(DecompressStream, UnusableSetInTheSecondBlockKeepsTheFirstBlocksBytes) {
  BitWriter Bits;
  WriteBlock(Bits, FullBlock(3), Literals({7, 8, 9}));
  WriteBlockHeader(Bits, {5, AllCharLengths(), {1, 1, 1}});  // over-subscribed Position set
  const StreamResult Result = DecodeStream(MakeStream(Bits.Data(), 10));
  EXPECT_EQ(Result.Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Result.BadTable, TABLE_INVALID);
  EXPECT_EQ(std::vector<uint8_t>(Result.Output.begin(), Result.Output.begin() + 3),
            (std::vector<uint8_t>{7, 8, 9}));
}

// Single-symbol Char&Len sets: every symbol of the block is the value and
// takes no bits; for a match symbol each still reads its own position.
TEST(DecompressStream, SingleSymbolCharSets) {
  {
    BitWriter Bits;
    Bits.Bits(5, 16);
    WriteSmallLengths(Bits, FullExtraLengths(), 5);
    Bits.Bits(0, 9).Bits('x', 9);
    Bits.Bits(0, 4).Bits(0, 4);
    WriteBlock(Bits, FullBlock(1), {Literal('y')});
    ExpectDecodes(MakeStream(Bits.Data(), 6), {'x', 'x', 'x', 'x', 'x', 'y'});
  }
  {
    BitWriter Bits;
    WriteBlock(Bits, FullBlock(2), Literals({1, 2}));
    Bits.Bits(3, 16);
    WriteSmallLengths(Bits, FullExtraLengths(), 5);
    Bits.Bits(0, 9).Bits(256, 9);  // every symbol a match of 3
    WriteSmallLengths(Bits, {1, 1}, 4);
    Bits.Bit(1).Bit(0).Bit(1);  // positions 1, 0, 1
    ExpectDecodes(MakeStream(Bits.Data(), 11), {1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1});
  }
}

// Sets without codes keep the tables that earlier blocks left.
TEST(DecompressStream, SetsWithoutCodesUseLeftoverTables) {
  {
    // First block: an Extra set of count 2 with no code leaves SmallTable
    // zero, so every Extra symbol is 0 (no bits) and the Char&Len set gets
    // no code either: the block is literal zeros that take no bits.
    BitWriter Bits;
    Bits.Bits(4, 16).Bits(2, 5).LengthCode(0).LengthCode(0);
    Bits.Bits(3, 9);             // three Char&Len items, each decoded from nothing
    Bits.Bits(0, 4).Bits(0, 4);  // Position set: single symbol 0
    WriteBlock(Bits, FullBlock(2), Literals({5, 6}));
    ExpectDecodes(MakeStream(Bits.Data(), 6), {0, 0, 0, 0, 5, 6});
  }
  {
    // A single-symbol Extra set with value 25 in the first block: the walk
    // from node 25 over zeroed branches gives symbol 0.
    BitWriter Bits;
    Bits.Bits(2, 16).Bits(0, 5).Bits(25, 5);
    Bits.Bits(7, 9);
    Bits.Bits(0, 4).Bits(0, 4);
    WriteBlock(Bits, FullBlock(1), Literals({9}));
    ExpectDecodes(MakeStream(Bits.Data(), 3), {0, 0, 9});
  }
  {
    // Block 1's Position set is single-symbol 3. Block 2's Extra set, with
    // lengths 17 and 20, has no code, so every Extra symbol is 3 (length 1)
    // taking no bits: a Char&Len count of 2 gives symbols 0 and 1 one-bit codes.
    BitWriter Bits;
    Bits.Bits(1, 16);
    WriteSmallLengths(Bits, FullExtraLengths(), 5);
    Bits.Bits(0, 9).Bits(200, 9);
    Bits.Bits(0, 4).Bits(3, 4);
    Bits.Bits(4, 16).Bits(2, 5).LengthCode(17).LengthCode(20);
    Bits.Bits(2, 9);
    Bits.Bits(0, 4).Bits(0, 4);
    Bits.Bit(1).Bit(0).Bit(0).Bit(1);
    ExpectDecodes(MakeStream(Bits.Data(), 5), {200, 1, 0, 0, 1});
  }
}

// A single-symbol Char&Len value of 510 or 511 is taken for a tree node and
// walks what the previous block's build left, one window bit per step.
TEST(DecompressStream, CharValues510And511WalkLeftoverNodes) {
  // Block 1's Char&Len set creates nodes 510 to 513:
  //   510: 0 -> symbol 4, 1 -> 511;   511: 0 -> 3, 1 -> 512
  //   512: 0 -> 2, 1 -> 513;          513: 0 -> 0, 1 -> 1
  std::vector<unsigned> Deep(510, 0);
  Deep[0] = 16;
  for (unsigned Symbol = 1; Symbol <= 16; Symbol++)
    Deep[Symbol] = 17 - Symbol;
  struct Case {
    unsigned Value;
    uint32_t Window;  // the bits that follow block 2's header
    uint8_t Byte;
  };
  const Case Cases[] = {
      {511, 0x00000000, 3},  // bit 19 is 0
      {511, 0x000E0000, 1},  // bits 19, 18, 17 are 1: 512, 513, symbol 1
      {511, 0x000C0000, 0},  // bits 19, 18 are 1, 17 is 0: symbol 0
      {510, 0x00080000, 3},  // bit 19: 511, bit 18 is 0: symbol 3
      {510, 0x00000000, 4},
  };
  for (const Case& Entry : Cases) {
    SCOPED_TRACE(Entry.Value);
    BitWriter Bits;
    WriteBlock(Bits, {1, Deep, {1, 1}}, {Literal(16)});
    Bits.Bits(5, 16);  // more symbols than the output needs: no further header is read
    WriteSmallLengths(Bits, FullExtraLengths(), 5);
    Bits.Bits(0, 9).Bits(Entry.Value, 9);
    Bits.Bits(0, 4).Bits(0, 4);
    Bits.Bits(Entry.Window, 32);
    ExpectDecodes(MakeStream(Bits.Data(), 4), {16, Entry.Byte, Entry.Byte, Entry.Byte});
  }
  // In the first block every branch is 0: the walk gives literal 0.
  BitWriter Bits;
  Bits.Bits(3, 16);
  WriteSmallLengths(Bits, FullExtraLengths(), 5);
  Bits.Bits(0, 9).Bits(511, 9);
  Bits.Bits(0, 4).Bits(0, 4);
  Bits.Bits(0xFFFFFFFF, 32);
  ExpectDecodes(MakeStream(Bits.Data(), 2), {0, 0});
}

// Bits past the end of the bitstream read as zeros mid-block.
TEST(DecompressStream, BitstreamEndingMidBlockReadsZeros) {
  BitWriter Bits;
  WriteBlock(Bits, FullBlock(10), Literals({4, 5}));
  // The remaining 8 symbols decode from zero bits: literal 0 has code 00000000.
  ExpectDecodes(MakeStream(Bits.Data(), 10), {4, 5, 0, 0, 0, 0, 0, 0, 0, 0});
}

}  // namespace
