// SPDX-License-Identifier: BSD-2-Clause-Patent
// Building a set's decode table and tree from its code lengths: accepted
// and refused shapes, deep paths, and no dependence on what earlier builds
// left.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "testsupport/BitWriter.h"
#include "testsupport/RandomInputs.h"
#include "testsupport/Scratch.h"

namespace {

using TestSupport::CanonicalCodes;
using TestSupport::Code;
using TestSupport::PrimedScratch;

// An entry packs two numbers: the length in the bits of TABLE_LENGTH_MASK and the value above
// them. A value below the symbol count is a symbol; any other is the number of a tree node.
unsigned ValueOf(UINT16 Entry) { return Entry >> TABLE_VALUE_SHIFT; }

// Table keeps only the values, so that tests can compare them with symbol and node numbers; Build
// has already checked the lengths.
struct Built {
  UINT16 Result;
  std::vector<UINT16> Table;  // the values of the entries
};

// Builds, and checks the code length that each built entry carries: a
// symbol's own, 0 for a node.
Built Build(DECODER_SCRATCH* Scratch, const std::vector<unsigned>& Lengths, UINT16 TableBits) {
  std::vector<UINT8> Bytes(Lengths.begin(), Lengths.end());
  // An empty vector may return a null data(), so at least one byte is kept; the symbol count
  // passed on still comes from Lengths.
  Bytes.resize(std::max<size_t>(Bytes.size(), 1));
  // The width picks the table: 12 bits for the Char&Len set, 8 bits for the Extra and Position
  // sets. ExpectEveryCodeDecodes must choose the same way.
  UINT16* Table = TableBits == 12 ? Scratch->CharTable : Scratch->SmallTable;
  const UINT16 Result = BuildDecodeTable(Scratch, static_cast<UINT16>(Lengths.size()), Bytes.data(),
                                         TableBits, Table);
  // A set whose lengths are all 0 or above 16 returns 0 as well but leaves the table alone. Its
  // entries then belong to an earlier build or a fill pattern, and their lengths say nothing about
  // this set.
  const bool Written =
      Result == 0 && std::any_of(Lengths.begin(), Lengths.end(),
                                 [](unsigned Length) { return Length >= 1 && Length <= 16; });
  Built Out = {Result, {}};
  for (unsigned Index = 0; Index < (1u << TableBits); Index++) {
    const unsigned Value = ValueOf(Table[Index]);
    Out.Table.push_back(static_cast<UINT16>(Value));
    if (Written) {
      EXPECT_EQ(Table[Index] & TABLE_LENGTH_MASK, Value < Lengths.size() ? Lengths[Value] : 0)
          << Index;
    }
  }
  return Out;
}

// Decodes one symbol from the left-aligned code Bits the way the symbol
// decoders do: table by the top bits, then one bit per node.
unsigned Lookup(DECODER_SCRATCH* Scratch, const UINT16* Table, unsigned SymbolCount,
                unsigned TableBits, uint32_t Window) {
  unsigned Value = ValueOf(Table[Window >> (32 - TableBits)]);
  // The first mask is the bit just below those used as the index: bit 23 for 8 table bits, bit 19
  // for 12. The walk ends at the first value below SymbolCount, which needs no step at all when
  // the code fits the table.
  for (uint32_t Mask = 1u << (31 - TableBits); Value >= SymbolCount; Mask >>= 1) {
    EXPECT_LT(Value, NODE_LIMIT);
    Value = (Window & Mask) != 0 ? Scratch->RightChild[Value] : Scratch->LeftChild[Value];
  }
  return Value;
}

// Every code of a built set decodes to its symbol, whatever bits follow it.
void ExpectEveryCodeDecodes(DECODER_SCRATCH* Scratch, const std::vector<unsigned>& Lengths,
                            unsigned TableBits) {
  const UINT16* Table = TableBits == 12 ? Scratch->CharTable : Scratch->SmallTable;
  const std::vector<Code> Codes = CanonicalCodes(Lengths);
  for (size_t Symbol = 0; Symbol < Lengths.size(); Symbol++) {
    if (Codes[Symbol].Length == 0) {
      continue;
    }
    // The code moves to the top of the window, as Lookup expects: a 3-bit code 101 becomes
    // 0xA0000000.
    const uint32_t Window = Codes[Symbol].Bits << (32 - Codes[Symbol].Length);
    for (uint32_t Tail : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au}) {
      // The tail fills only the bits below the code, so it must not change the result. A 32-bit
      // code would leave no room, and shifting by 32 is undefined.
      const uint32_t Filler = Codes[Symbol].Length == 32 ? 0 : Tail >> Codes[Symbol].Length;
      ASSERT_EQ(
          Lookup(Scratch, Table, static_cast<unsigned>(Lengths.size()), TableBits, Window | Filler),
          Symbol);
    }
  }
}

TEST(BuildDecodeTable, ExtraSetWithOneTreeNode) {
  PrimedScratch Scratch({});
  // Complete: lengths 1 to 8 once each leave 1/256 of the code space, which the two 9-bit codes of
  // symbols 0 and 10 fill.
  const std::vector<unsigned> Lengths = {9, 1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0};
  const Built Result = Build(Scratch.get(), Lengths, 8);
  ASSERT_EQ(Result.Result, 0);
  // An inclusive range of table indexes that share one value. A code of length L covers 2^(8-L)
  // entries, so length 1 takes 128 and length 8 takes one.
  struct Run {
    unsigned First, Last, Symbol;
  };
  for (const Run& Entry :
       {Run{0, 127, 1}, Run{128, 191, 3}, Run{192, 223, 4}, Run{224, 239, 5}, Run{240, 247, 6},
        Run{248, 251, 7}, Run{252, 253, 8}, Run{254, 254, 9}, Run{255, 255, 19}}) {
    for (unsigned Index = Entry.First; Index <= Entry.Last; Index++) {
      ASSERT_EQ(Result.Table[Index], Entry.Symbol) << Index;
    }
  }
  // Entry 255 is the 8-bit prefix shared by both 9-bit codes, so it holds node 19, the first
  // number after the 19 symbols. Equal lengths get codes in symbol order, hence 0 on the left and
  // 10 on the right.
  EXPECT_EQ(Scratch->LeftChild[19], 0);
  EXPECT_EQ(Scratch->RightChild[19], 10);
  EXPECT_EQ(Scratch->LeftChild[20], 0);  // no second node
  ExpectEveryCodeDecodes(Scratch.get(), Lengths, 8);
}

TEST(BuildDecodeTable, CharSetWithADeepPath) {
  PrimedScratch Scratch({});
  // Symbols 0 to 16 get lengths 16, 16, 15, ..., 2, 1; all others none.
  std::vector<unsigned> Lengths(510, 0);
  Lengths[0] = 16;
  for (unsigned Symbol = 1; Symbol <= 16; Symbol++) {
    Lengths[Symbol] = 17 - Symbol;
  }
  const Built Result = Build(Scratch.get(), Lengths, 12);
  ASSERT_EQ(Result.Result, 0);
  // Halves, quarters, ... of the table hold 16, 15, ..., 5.
  unsigned Index = 0;
  // Symbol 16 has length 1 and fills 2048 entries, and each next symbol is one bit longer and
  // fills half as many, down to symbol 5 with length 12 and one entry. Together that is 4095.
  for (unsigned Symbol = 16, Span = 2048; Symbol >= 5; Symbol--, Span /= 2) {
    for (unsigned Entry = 0; Entry < Span; Entry++, Index++) {
      ASSERT_EQ(Result.Table[Index], Symbol) << Index;
    }
  }
  ASSERT_EQ(Index, 4095u);
  EXPECT_EQ(Result.Table[4095], 510);
  // The last entry, twelve one bits, leads to symbols 4, 3, 2, 1 and 0 with lengths 13 to 16. Each
  // node has the next shorter code on its left and the next node on its right, until node 513
  // holds the two 16-bit codes.
  const UINT16 ExpectedLeft[] = {4, 3, 2, 0};
  const UINT16 ExpectedRight[] = {511, 512, 513, 1};
  for (unsigned Node = 0; Node < 4; Node++) {
    EXPECT_EQ(Scratch->LeftChild[510 + Node], ExpectedLeft[Node]) << Node;
    EXPECT_EQ(Scratch->RightChild[510 + Node], ExpectedRight[Node]) << Node;
  }
  ExpectEveryCodeDecodes(Scratch.get(), Lengths, 12);
}

TEST(BuildDecodeTable, AcceptedShapes) {
  struct Case {
    const char* Name;
    std::vector<unsigned> Lengths;
    unsigned TableBits;
  };
  std::vector<unsigned> TwoFar(510, 0);
  TwoFar[100] = 1;
  TwoFar[401] = 1;
  std::vector<unsigned> AllShort(510, 9);
  // 508 codes of 9 bits and two of 8 bits fill the space exactly: 508/512 + 4/512 = 1.
  AllShort[0] = AllShort[1] = 8;
  std::vector<unsigned> DeepLong(510, 0);
  // 7 short codes: lengths 1..6 (weight 65536 - 1024) and one of 7 (512),
  // 512 units left for 503 long codes: 9 of length 15 (18 units) and 494
  // of 16 (494 units) = 512.
  for (unsigned Symbol = 0; Symbol < 6; Symbol++)
    DeepLong[Symbol] = Symbol + 1;
  DeepLong[6] = 7;
  for (unsigned Symbol = 7; Symbol < 16; Symbol++)
    DeepLong[Symbol] = 15;
  for (unsigned Symbol = 16; Symbol < 510; Symbol++)
    DeepLong[Symbol] = 16;
  // Lengths above 16 get no code and take no space: in 1, 1 and 17 the two 1-bit codes are already
  // complete.
  const Case Cases[] = {
      {"two far-apart codes", TwoFar, 12},
      {"all 510 symbols short", AllShort, 12},
      {"503 codes longer than the table", DeepLong, 12},
      {"lengths 1, 1 and 17", {1, 1, 17}, 8},
      {"lengths 1, 1 and 36", {1, 1, 36}, 8},
      {"same length apart", {0, 3, 0, 0, 3, 2, 3, 0, 3, 2}, 8},
      {"Position set with 1, 1, 20", {1, 1, 20, 0, 0}, 8},
  };
  for (const Case& Entry : Cases) {
    SCOPED_TRACE(Entry.Name);
    PrimedScratch Scratch({});
    const Built Result = Build(Scratch.get(), Entry.Lengths, static_cast<UINT16>(Entry.TableBits));
    ASSERT_EQ(Result.Result, 0);
    ExpectEveryCodeDecodes(Scratch.get(), Entry.Lengths, Entry.TableBits);
  }
  PrimedScratch Scratch({});
  Build(Scratch.get(), TwoFar, 12);
  EXPECT_EQ(Scratch->CharTable[0], TableEntry(100, 1));
  EXPECT_EQ(Scratch->CharTable[2047], TableEntry(100, 1));
  EXPECT_EQ(Scratch->CharTable[2048], TableEntry(401, 1));
  EXPECT_EQ(Scratch->CharTable[4095], TableEntry(401, 1));
  // The short codes fill 4064 of the 4096 entries, so 32 entries hold nodes. With 503 leaves below
  // 32 roots there are 503 - 32 = 471 nodes, 510 to 980.
  Build(Scratch.get(), DeepLong, 12);
  // Its nodes are numbered consecutively from 510 and stay below the limit:
  // every node reachable from the table is one of 510 .. 510 + k - 1, and
  // each of those is reachable.
  std::vector<bool> Reached(NODE_LIMIT, false);
  std::vector<unsigned> Work;
  for (UINT16 Entry : Scratch->CharTable) {
    if (ValueOf(Entry) >= 510)
      Work.push_back(ValueOf(Entry));
  }
  while (!Work.empty()) {
    const unsigned Node = Work.back();
    Work.pop_back();
    ASSERT_LT(Node, NODE_LIMIT);
    // A node seen before is not expanded again, so the walk ends even if the children formed a
    // loop.
    if (Reached[Node])
      continue;
    Reached[Node] = true;
    for (UINT16 Child : {Scratch->LeftChild[Node], Scratch->RightChild[Node]}) {
      if (Child >= 510)
        Work.push_back(Child);
    }
  }
  // Climbs from the last symbol number through the reached nodes; a reached node above the first
  // gap would show that numbers were skipped.
  unsigned Highest = 509;
  while (Highest + 1 < NODE_LIMIT && Reached[Highest + 1])
    Highest++;
  for (unsigned Node = Highest + 1; Node < NODE_LIMIT; Node++)
    ASSERT_FALSE(Reached[Node]) << Node;
  EXPECT_GE(Highest, 510u + 503u / 2);  // 503 long codes need at least half as many nodes
}

TEST(BuildDecodeTable, RefusedAndEmptySetsWriteNothing) {
  struct Case {
    const char* Name;
    std::vector<unsigned> Lengths;
    UINT16 Expected;
  };
  std::vector<unsigned> OneEach;
  // One of each length from 1 to 16 sums to 65535 of 65536 units, a single 16-bit code short of
  // complete.
  for (unsigned Length = 1; Length <= 16; Length++)
    OneEach.push_back(Length);
  // Four codes of length 1 weigh 131072 units. In 16 bits that is 0, just like the 65536 of a
  // complete set, so a sum that wraps could not tell them apart.
  const Case Cases[] = {
      {"single code", {1}, TABLE_INVALID},
      {"single code among zeros", {0, 0, 5, 0}, TABLE_INVALID},
      {"1 and 2", {1, 2}, TABLE_INVALID},
      {"three of length 1", {1, 1, 1}, TABLE_INVALID},
      {"four of length 1 (twice the space)", {1, 1, 1, 1}, TABLE_INVALID},
      {"1 to 16 once each", OneEach, TABLE_INVALID},
      {"all zero", std::vector<unsigned>(19, 0), 0},
      {"only a length of 20", {0, 0, 20, 0}, 0},
  };
  for (const Case& Entry : Cases) {
    for (UINT16 TableBits : {UINT16(8), UINT16(12)}) {
      SCOPED_TRACE(std::string(Entry.Name) + (TableBits == 8 ? " (8-bit)" : " (12-bit)"));
      PrimedScratch Scratch({});
      // Nonzero patterns make a stray write of zero visible too. The copy taken afterwards covers
      // the whole record, not just these arrays.
      std::memset(Scratch->CharTable, 0x3C, sizeof(Scratch->CharTable));
      std::memset(Scratch->SmallTable, 0x3C, sizeof(Scratch->SmallTable));
      std::memset(Scratch->LeftChild, 0x7E, sizeof(Scratch->LeftChild));
      std::memset(Scratch->RightChild, 0x7E, sizeof(Scratch->RightChild));
      const DECODER_SCRATCH Before = *Scratch.get();
      EXPECT_EQ(Build(Scratch.get(), Entry.Lengths, TableBits).Result, Entry.Expected);
      EXPECT_EQ(std::memcmp(&Before, Scratch.get(), sizeof(DECODER_SCRATCH)), 0);
    }
  }
}

// Whatever earlier builds left in the table and the tree, a new build gives
// the same table and reachable nodes as one over zeroed arrays.
TEST(BuildDecodeTable, LeftoversMakeNoDifference) {
  TestSupport::Random32 Random(99);
  for (int Trial = 0; Trial < 100; Trial++) {
    // A random complete code: split code space at random.
    std::vector<unsigned> Lengths(510, 0);
    std::vector<unsigned> Pending = {0};
    std::vector<unsigned> Leaves;
    // Each split replaces one depth by two that are one deeper, so the code stays complete while
    // the total grows by one. Stopping at 500 keeps it within the 510 symbols.
    while (!Pending.empty() && Leaves.size() + Pending.size() < 500) {
      const unsigned Depth = Pending.back();
      Pending.pop_back();
      // The root is split every time, since a single code would be refused, and depth 16 never is,
      // since longer codes are not built.
      if (Depth < 16 && (Depth == 0 || Random() % 3 != 0)) {
        Pending.push_back(Depth + 1);
        Pending.push_back(Depth + 1);
      } else {
        Leaves.push_back(Depth);
      }
    }
    // Depths still open become leaves too; without them the code would be incomplete.
    for (unsigned Depth : Pending)
      Leaves.push_back(Depth);
    std::shuffle(Leaves.begin(), Leaves.end(), Random);
    // With at most 500 leaves the step is above one symbol, so no two leaves land on the same one:
    // two leaves go to symbols 0 and 255.
    for (size_t Index = 0; Index < Leaves.size(); Index++)
      Lengths[Index * 510 / Leaves.size()] = Leaves[Index];

    PrimedScratch Clean({});
    PrimedScratch Dirty({});
    // Random but well-formed leftovers: a build that read an old entry or child as its own would
    // find a plausible node there.
    for (UINT16& Entry : Dirty->CharTable)
      Entry = TableEntry(Random() % NODE_LIMIT, Random() % (TABLE_LENGTH_MASK + 1u));
    for (unsigned Node = 0; Node < NODE_LIMIT; Node++) {
      Dirty->LeftChild[Node] = static_cast<UINT16>(Random() % NODE_LIMIT);
      Dirty->RightChild[Node] = static_cast<UINT16>(Random() % NODE_LIMIT);
    }
    ASSERT_EQ(Build(Clean.get(), Lengths, 12).Result, 0);
    ASSERT_EQ(Build(Dirty.get(), Lengths, 12).Result, 0);
    // A complete code fills all 4096 entries, so the tables can be compared whole. The child
    // arrays cannot, because nodes the build did not create keep their leftovers.
    ASSERT_EQ(std::memcmp(Clean->CharTable, Dirty->CharTable, sizeof(Clean->CharTable)), 0);
    for (unsigned Node = 510; Node < NODE_LIMIT; Node++) {
      bool Created = false;
      for (UINT16 Entry : Clean->CharTable)
        Created |= ValueOf(Entry) == Node;
      // Nodes are numbered in order of creation, so a parent has a lower number than its child,
      // and the first number found neither in the table nor under an earlier node ends the
      // comparison.
      for (unsigned Parent = 510; Parent < Node; Parent++) {
        Created |= Clean->LeftChild[Parent] == Node || Clean->RightChild[Parent] == Node;
      }
      if (!Created)
        break;
      ASSERT_EQ(Clean->LeftChild[Node], Dirty->LeftChild[Node]);
      ASSERT_EQ(Clean->RightChild[Node], Dirty->RightChild[Node]);
    }
    ExpectEveryCodeDecodes(Dirty.get(), Lengths, 12);
  }
}

}  // namespace
