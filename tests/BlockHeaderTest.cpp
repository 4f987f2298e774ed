// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading a block header: the Extra and Position code lengths, the Char&Len
// lengths with their zero runs, single-symbol sets, and where a header with
// an unusable set stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "testsupport/BlockWriter.h"
#include "testsupport/RandomInputs.h"
#include "testsupport/Scratch.h"

namespace {

using namespace TestSupport;

constexpr unsigned MARKER = 0xA5;  // written right after the field under test

// Runs a reader over the bits of Writer followed by the marker byte; the
// reader must stop exactly in front of the marker.
template <typename Reader>
UINT16 ReadThenExpectMarker(PrimedScratch& Scratch, Reader&& Read) {
  const UINT16 Result = Read(Scratch.get());
  EXPECT_EQ(TakeBits(Scratch.get(), 8), MARKER) << "reader consumed the wrong number of bits";
  return Result;
}

PrimedScratch Over(BitWriter Writer) {
  Writer.Bits(MARKER, 8);
  return PrimedScratch(Writer.Data());
}

UINT16 ReadExtra(DECODER_SCRATCH* Scratch) { return ReadSmallLengths(Scratch, 19, 5, 3); }
UINT16 ReadPosition(DECODER_SCRATCH* Scratch) { return ReadSmallLengths(Scratch, 31, 4, 0xFFFF); }

struct SmallCase {
  const char* Name;
  BitWriter Bits;
  bool Extra;  // else the Position set
  UINT16 Result;
  std::vector<unsigned> Lengths;  // expected SmallLengths prefix
};

TEST(ReadSmallLengths, CountsZeroRunsAndLengthCodes) {
  std::vector<SmallCase> Cases;
  // Counts 1 and 2 have no zero-run field; 3 has one even though the
  // lengths end there.
  Cases.push_back({"count 2, no zero run",
                   BitWriter().Bits(2, 5).LengthCode(1).LengthCode(1),
                   true,
                   0,
                   {1, 1, 0}});
  Cases.push_back(
      {"count 1 (single code)", BitWriter().Bits(1, 5).LengthCode(1), true, TABLE_INVALID, {1, 0}});
  Cases.push_back({"count 3 reads the zero-run field",
                   BitWriter().Bits(3, 5).LengthCode(1).LengthCode(2).LengthCode(2).Bits(0, 2),
                   true,
                   0,
                   {1, 2, 2, 0}});
  // Zero run of 3 fills positions 3 to 5, which count towards the 7.
  Cases.push_back(
      {"zero run of 3",
       BitWriter().Bits(7, 5).LengthCode(1).LengthCode(2).LengthCode(3).Bits(3, 2).LengthCode(3),
       true,
       0,
       {1, 2, 3, 0, 0, 0, 3, 0}});
  // A zero run that passes the count still fills all of its positions.
  Cases.push_back({"zero run past the count",
                   BitWriter().Bits(4, 5).LengthCode(1).LengthCode(2).LengthCode(2).Bits(3, 2),
                   true,
                   0,
                   {1, 2, 2, 0, 0, 0, 0}});
  Cases.push_back({"111 0 is 7, 111 110 is 9",
                   BitWriter().Bits(4, 4).LengthCode(1).LengthCode(7).LengthCode(9).LengthCode(1),
                   false,
                   TABLE_INVALID,
                   {1, 7, 9, 1}});
  {
    // Positions 19 to 21 of an Extra set are read but take no part: with
    // them the lengths would be over-subscribed.
    BitWriter Bits;
    Bits.Bits(22, 5);
    const std::vector<unsigned> Extra = FullExtraLengths();
    for (size_t Index = 0; Index < 19; Index++) {
      Bits.LengthCode(Extra[Index]);
      if (Index == 2)
        Bits.Bits(0, 2);
    }
    Bits.LengthCode(1).LengthCode(1).LengthCode(12);
    std::vector<unsigned> Expected = Extra;
    Expected.insert(Expected.end(), {1, 1, 12});
    Cases.push_back({"Extra count 22", Bits, true, 0, Expected});
  }
  {
    // Count 31 with a zero run: 31 positions at most, then reading stops.
    BitWriter Bits;
    Bits.Bits(31, 5).LengthCode(1).LengthCode(1).LengthCode(0).Bits(3, 2);
    std::vector<unsigned> Expected = {1, 1, 0, 0, 0, 0};
    for (int Index = 6; Index < 31; Index++) {
      Bits.LengthCode(17);  // consumes 13 bits, gives no code
      Expected.push_back(17);
    }
    Cases.push_back({"Extra count 31", Bits, true, 0, Expected});
  }
  // Lengths above 16 give no code; a Position set with 1, 1 and 20 is usable.
  Cases.push_back({"Position 1, 1, 20",
                   BitWriter().Bits(3, 4).LengthCode(1).LengthCode(1).LengthCode(20),
                   false,
                   0,
                   {1, 1, 20, 0}});
  for (SmallCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PrimedScratch Scratch = Over(Case.Bits);
    std::memset(Scratch->SmallLengths, 0xEE, sizeof(Scratch->SmallLengths));
    EXPECT_EQ(ReadThenExpectMarker(Scratch, Case.Extra ? ReadExtra : ReadPosition), Case.Result);
    for (size_t Index = 0; Index < Case.Lengths.size(); Index++) {
      EXPECT_EQ(Scratch->SmallLengths[Index], Case.Lengths[Index]) << "position " << Index;
    }
    // Unfilled positions below the symbol count read 0.
    for (size_t Index = Case.Lengths.size(); Index < (Case.Extra ? 19u : 31u); Index++) {
      EXPECT_EQ(Scratch->SmallLengths[Index], 0) << "position " << Index;
    }
  }
}

// The longest length code: 111, then ones to the end of the window. Its
// last bit is the first bit behind the window and is dropped unseen.
TEST(ReadSmallLengths, LengthCodeWhoseOnesRunToTheEndOfTheWindow) {
  for (unsigned Hidden : {0u, 1u}) {
    BitWriter Bits;
    Bits.Bits(3, 4);                // Position count 3; the window now starts at the code
    Bits.Bits(7, 3);                // 111
    Bits.Bits((1u << 29) - 1, 29);  // bits 28 to 0 of the window, all ones
    Bits.Bit(Hidden);               // the 33rd bit of the code
    Bits.LengthCode(1).LengthCode(1);
    PrimedScratch Scratch = Over(Bits);
    EXPECT_EQ(ReadThenExpectMarker(Scratch, ReadPosition), 0);
    EXPECT_EQ(Scratch->SmallLengths[0], 36);
    EXPECT_EQ(Scratch->SmallLengths[1], 1);
    EXPECT_EQ(Scratch->SmallLengths[2], 1);
  }
}

TEST(ReadSmallLengths, SingleSymbolFormFillsTheTable) {
  struct Case {
    bool Extra;
    unsigned Value;
  };
  for (const Case& Entry :
       {Case{true, 7}, Case{true, 25}, Case{true, 31}, Case{false, 15}, Case{false, 0}}) {
    const unsigned Bits = Entry.Extra ? 5 : 4;
    PrimedScratch Scratch = Over(BitWriter().Bits(0, Bits).Bits(Entry.Value, Bits));
    std::memset(Scratch->SmallLengths, 9, sizeof(Scratch->SmallLengths));
    std::memset(Scratch->LeftChild, 0x11, sizeof(Scratch->LeftChild));
    EXPECT_EQ(ReadThenExpectMarker(Scratch, Entry.Extra ? ReadExtra : ReadPosition), 0);
    for (UINT16 Table : Scratch->SmallTable)
      ASSERT_EQ(Table, TableEntry(Entry.Value, 0));
    const unsigned Cleared = Entry.Extra ? 19 : 31;
    for (unsigned Index = 0; Index < 31; Index++) {
      EXPECT_EQ(Scratch->SmallLengths[Index], Index < Cleared ? 0 : 9) << Index;
    }
    EXPECT_EQ(Scratch->LeftChild[19], 0x1111);  // the tree is not touched
  }
}

// The Extra set used by the Char&Len readers below: the full code of
// FullExtraLengths, read from the stream first.
BitWriter WithFullExtraSet() {
  BitWriter Bits;
  WriteSmallLengths(Bits, FullExtraLengths(), 5);
  return Bits;
}
const std::vector<Code> EXTRA_CODES = CanonicalCodes(FullExtraLengths());

UINT16 ReadBlockHeader(DECODER_SCRATCH* Scratch) {
  StartBlock(Scratch);
  return Scratch->BadTable;
}

UINT16 ReadExtraThenChar(DECODER_SCRATCH* Scratch) {
  EXPECT_EQ(ReadExtra(Scratch), 0);
  return ReadCharLengths(Scratch);
}

TEST(ReadCharLengths, CountAbove510StopsAt510) {
  BitWriter Bits = WithFullExtraSet();
  Bits.Bits(511, 9);
  const std::vector<unsigned> Lengths = AllCharLengths();
  for (unsigned Length : Lengths)
    WriteCode(Bits, EXTRA_CODES, Length + 2);
  PrimedScratch Scratch = Over(Bits);
  EXPECT_EQ(ReadThenExpectMarker(Scratch, ReadExtraThenChar), 0);
  for (size_t Index = 0; Index < 510; Index++)
    ASSERT_EQ(Scratch->CharLengths[Index], Lengths[Index]);
}

TEST(ReadCharLengths, ZeroRuns) {
  struct Case {
    const char* Name;
    unsigned Count;
    std::vector<std::pair<unsigned, int>> Items;  // Extra symbol, run bits (-1: none)
    UINT16 Result;
    std::vector<unsigned> Lengths;  // expected prefix; the rest is 0
  };
  const Case Cases[] = {
      // A run of 531 at position 0 fills all 510 positions and ends reading.
      {"symbol 2 with 511", 5, {{2, 511}}, 0, {}},
      // Runs that pass the count fill all of their positions.
      {"run past the count", 3, {{3, -1}, {3, -1}, {1, 2}}, 0, {1, 1, 0, 0, 0, 0, 0}},
      {"single zeros", 4, {{0, -1}, {3, -1}, {0, -1}, {3, -1}}, 0, {0, 1, 0, 1}},
      {"run of 20", 22, {{3, -1}, {2, 0}, {3, -1}}, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"one code is unusable", 2, {{3, -1}, {0, -1}}, TABLE_INVALID, {1, 0}},
  };
  for (const Case& Entry : Cases) {
    SCOPED_TRACE(Entry.Name);
    BitWriter Bits = WithFullExtraSet();
    Bits.Bits(Entry.Count, 9);
    for (const auto& [Symbol, Run] : Entry.Items) {
      WriteCode(Bits, EXTRA_CODES, Symbol);
      if (Symbol == 1)
        Bits.Bits(static_cast<unsigned>(Run), 4);
      if (Symbol == 2)
        Bits.Bits(static_cast<unsigned>(Run), 9);
    }
    PrimedScratch Scratch = Over(Bits);
    std::memset(Scratch->CharLengths, 0xEE, sizeof(Scratch->CharLengths));
    EXPECT_EQ(ReadThenExpectMarker(Scratch, ReadExtraThenChar), Entry.Result);
    const std::vector<unsigned>& Expected = Entry.Lengths;
    for (size_t Index = 0; Index < 510; Index++) {
      ASSERT_EQ(Scratch->CharLengths[Index], Index < Expected.size() ? Expected[Index] : 0)
          << Index;
    }
  }
}

// Whole Char&Len sets of random items, single lengths and zeros and both
// kinds of run, over a short Extra code and over one with codes up to 16
// bits (longer than its table): the lengths come out as written, and the
// reader stops in front of the marker, wherever the bitstream's end makes
// the decoder change readers on the way.
TEST(ReadCharLengths, LongRandomSetsOverEitherExtraCode) {
  std::vector<unsigned> DeepExtra(19, 0);
  for (unsigned Symbol = 0; Symbol < 17; Symbol++)
    DeepExtra[Symbol] = Symbol < 15 ? Symbol + 1 : 16;
  TestSupport::Random32 Random(20251224);  // mt19937, with 32-bit results
  for (const std::vector<unsigned>& Extra : {FullExtraLengths(), DeepExtra}) {
    const std::vector<Code> Codes = CanonicalCodes(Extra);
    for (int Round = 0; Round < 40; Round++) {
      SCOPED_TRACE(Round);
      BitWriter Bits;
      WriteSmallLengths(Bits, Extra, 5);
      Bits.Bits(510, 9);
      std::vector<unsigned> Expected;
      while (Expected.size() < 510) {
        unsigned Item = static_cast<unsigned>(Random() % 19);
        while (Extra[Item] == 0)
          Item = static_cast<unsigned>(Random() % 19);
        WriteCode(Bits, Codes, Item);
        size_t Count = 1;
        unsigned Length = Item >= 3 ? Item - 2 : 0;
        if (Item == 1 || Item == 2) {
          const unsigned RunBits = Item == 1 ? 4 : 9;
          const unsigned Run = static_cast<unsigned>(Random() % (1u << RunBits));
          Bits.Bits(Run, RunBits);
          Count = Run + (Item == 1 ? 3 : 20);
        }
        Expected.insert(Expected.end(), Count, Length);
      }
      Expected.resize(510);
      PrimedScratch Scratch = Over(Bits);
      std::memset(Scratch->CharLengths, 0xEE, sizeof(Scratch->CharLengths));
      // An incomplete random set is refused by the table build, after the lengths.
      ReadThenExpectMarker(Scratch, ReadExtraThenChar);
      for (size_t Index = 0; Index < 510; Index++)
        ASSERT_EQ(Scratch->CharLengths[Index], Expected[Index]) << Index;
    }
  }
}

// Complete Char&Len codes written as items, single lengths and runs of
// zeros, with the bitstream ending right behind the set, so that the
// decoder changes readers at a different item each time: the reader
// accepts the set and leaves the same table and tree as a build of its
// lengths on a fresh record.
TEST(ReadCharLengths, CompleteSetsBuildTheTableOfTheirLengths) {
  TestSupport::Random32 Random(20270102);
  const std::vector<Code> Codes = CanonicalCodes(FullExtraLengths());
  for (int Round = 0; Round < 60; Round++) {
    SCOPED_TRACE(Round);
    // A random complete code over 2 to 400 symbols, spread over the 510
    // positions with zeros between them.
    std::vector<unsigned> Leaves = {0};
    const size_t Wanted = 2 + Random() % 399;
    while (Leaves.size() < Wanted) {
      const size_t Split = Random() % Leaves.size();
      if (Leaves[Split] == 16)
        continue;
      Leaves[Split]++;
      Leaves.push_back(Leaves[Split]);
    }
    std::vector<unsigned> Lengths(510, 0);
    std::vector<size_t> Positions(510);
    for (size_t Index = 0; Index < 510; Index++)
      Positions[Index] = Index;
    std::shuffle(Positions.begin(), Positions.end(), Random);
    for (size_t Index = 0; Index < Leaves.size(); Index++)
      Lengths[Positions[Index]] = Leaves[Index];
    size_t Last = 510;
    while (Lengths[Last - 1] == 0)
      Last--;

    BitWriter Bits = WithFullExtraSet();
    Bits.Bits(static_cast<unsigned>(Last), 9);
    for (size_t Index = 0; Index < Last;) {
      size_t Zeros = 0;
      while (Index + Zeros < Last && Lengths[Index + Zeros] == 0)
        Zeros++;
      if (Zeros >= 20) {
        const size_t Run = std::min<size_t>(Zeros, 20 + 511);
        WriteCode(Bits, Codes, 2);
        Bits.Bits(static_cast<unsigned>(Run - 20), 9);
        Index += Run;
      } else if (Zeros >= 3) {
        const size_t Run = std::min<size_t>(Zeros, 18);
        WriteCode(Bits, Codes, 1);
        Bits.Bits(static_cast<unsigned>(Run - 3), 4);
        Index += Run;
      } else {
        WriteCode(Bits, Codes, Lengths[Index] == 0 ? 0 : Lengths[Index] + 2);
        Index++;
      }
    }
    PrimedScratch Scratch = Over(Bits);
    ASSERT_EQ(ReadThenExpectMarker(Scratch, ReadExtraThenChar), 0);

    PrimedScratch Fresh({});
    std::vector<UINT8> Bytes(Lengths.begin(), Lengths.end());
    ASSERT_EQ(BuildDecodeTable(Fresh.get(), 510, Bytes.data(), 12, Fresh->CharTable), 0);
    for (size_t Index = 0; Index < 510; Index++)
      ASSERT_EQ(Scratch->CharLengths[Index], Lengths[Index]) << Index;
    for (size_t Index = 0; Index < 4096; Index++)
      ASSERT_EQ(Scratch->CharTable[Index], Fresh->CharTable[Index]) << Index;
    for (size_t Node = 510; Node < NODE_LIMIT; Node++) {
      ASSERT_EQ(Scratch->LeftChild[Node], Fresh->LeftChild[Node]) << Node;
      ASSERT_EQ(Scratch->RightChild[Node], Fresh->RightChild[Node]) << Node;
    }
  }
}

TEST(ReadCharLengths, SingleSymbolForm) {
  for (unsigned Value : {0u, 65u, 300u, 509u, 510u, 511u}) {
    BitWriter Bits = WithFullExtraSet();
    Bits.Bits(0, 9).Bits(Value, 9);
    PrimedScratch Scratch = Over(Bits);
    std::memset(Scratch->CharLengths, 3, sizeof(Scratch->CharLengths));
    EXPECT_EQ(ReadThenExpectMarker(Scratch, ReadExtraThenChar), 0);
    for (UINT16 Entry : Scratch->CharTable)
      ASSERT_EQ(Entry, TableEntry(Value, 0));
    for (UINT8 Length : Scratch->CharLengths)
      ASSERT_EQ(Length, 0);
  }
}

// A block header whose Char&Len set is unusable stops before the Position
// set; one whose Extra set is unusable stops before the Char&Len set.
TEST(StartBlock, StopsAtTheFirstUnusableSet) {
  {
    BitWriter Bits;
    Bits.Bits(77, 16).Bits(1, 5).LengthCode(1);  // Extra set with a single code
    PrimedScratch Scratch = Over(Bits);
    ReadThenExpectMarker(Scratch, ReadBlockHeader);
    EXPECT_EQ(Scratch->BadTable, TABLE_INVALID);
    EXPECT_EQ(Scratch->BlockSymbolsLeft, 77);
  }
  {
    BitWriter Bits;
    Bits.Bits(5, 16);
    WriteSmallLengths(Bits, FullExtraLengths(), 5);
    Bits.Bits(1, 9);
    WriteCode(Bits, EXTRA_CODES, 3);  // one Char&Len code of length 1
    PrimedScratch Scratch = Over(Bits);
    ReadThenExpectMarker(Scratch, ReadBlockHeader);
    EXPECT_EQ(Scratch->BadTable, TABLE_INVALID);
  }
  {
    BitWriter Bits;
    WriteBlockHeader(Bits, {9, AllCharLengths(), {1, 2}});  // Position lengths 1, 2: incomplete
    PrimedScratch Scratch = Over(Bits);
    ReadThenExpectMarker(Scratch, ReadBlockHeader);
    EXPECT_EQ(Scratch->BadTable, TABLE_INVALID);
  }
  {
    BitWriter Bits;
    WriteBlockHeader(Bits, {0, AllCharLengths(), AllPositionLengths()});
    PrimedScratch Scratch = Over(Bits);
    ReadThenExpectMarker(Scratch, ReadBlockHeader);
    EXPECT_EQ(Scratch->BadTable, 0);
    EXPECT_EQ(Scratch->BlockSymbolsLeft, 0);
  }
}

}  // namespace
