// SPDX-License-Identifier: BSD-2-Clause-Patent
// Canonical decode tables: a direct table indexed by the window's first
// TableBits bits, plus overflow-tree nodes for longer codes.
//
// Values (in Table as TableEntry, in LeftChild and RightChild plain):
//
//   0 .. SymbolCount-1            a symbol; its code is Lengths[symbol] bits
//   SymbolCount .. NODE_LIMIT-1   a tree node n: the next code bit picks
//                                 LeftChild[n] (0) or RightChild[n] (1)
//
// A table entry of a symbol also holds its code length; a node's holds 0.
// Codes are handed out shortest first and, within a length, in symbol order.
#include "decompress/DecoderRoutines.h"
#include "decompress/Words.h"
#include "memory/MemoryHelpers.h"

namespace {

constexpr UINT32 CODE_SPACE = 1u << MAX_CODE_LENGTH;  // total weight of a complete code

typedef UINTN __attribute__((may_alias)) ALIASED_UINTN;
constexpr UINT32 ENTRIES_PER_WORD = sizeof(UINTN) / sizeof(UINT16);
static_assert(ENTRIES_PER_WORD <= 4, "a run shorter than a word has 1 or 2 entries");
static_assert(8 * sizeof(UINTN) >= 32, "a run of 8 words or more is 32 bytes or a multiple of 64");

}  // namespace

UINT16 BuildDecodeTable(DECODER_SCRATCH* Scratch, UINT16 SymbolCount, const UINT8* Lengths,
                        UINT16 TableBits, UINT16* Table, UINT16 LengthCount) {
  UINT32 Count[MAX_CODE_LENGTH + 1] = {};
  UINT32 Start[MAX_CODE_LENGTH + 2] = {};
  const UINT32 Coded = LengthCount < SymbolCount ? LengthCount : SymbolCount;

  for (UINT32 Symbol = 0; Symbol < Coded; Symbol++) {
    const UINT32 Length = Lengths[Symbol];
    if (Length >= 1 && Length <= MAX_CODE_LENGTH) {
      Count[Length]++;
    }
  }

  // First code of each length, left-aligned in 16 bits; Start[17] is the
  // total weight, exact in 32 bits (at most 510 * 2^15).
  for (UINT32 Length = 1; Length <= MAX_CODE_LENGTH; Length++) {
    Start[Length + 1] = Start[Length] + (Count[Length] << (MAX_CODE_LENGTH - Length));
  }
  if (Start[MAX_CODE_LENGTH + 1] == 0) {
    return 0;  // no code at all: the table keeps what it held
  }
  if (Start[MAX_CODE_LENGTH + 1] != CODE_SPACE) {
    return TABLE_INVALID;  // incomplete or over-subscribed; nothing written yet
  }

  // A left-aligned code's first TableBits bits are its table index.
  const UINT32 IndexShift = MAX_CODE_LENGTH - TableBits;
  const UINT32 TableSize = 1u << TableBits;

  // Entries from FirstLong on are the starts of longer codes' paths and must
  // read 0 until a node is created there. Entries below are all rewritten by
  // the short codes.
  const UINT32 FirstLong = Start[TableBits + 1u] >> IndexShift;
  if (FirstLong < TableSize) {
    if (SPEED_BUILD) {
      FillWide(Table + FirstLong, (TableSize - FirstLong) * sizeof(*Table), 0);
    } else {
      FillBuffer16(Table + FirstLong, TableSize - FirstLong, 0);
    }
  }

  // Codes longer than TableBits continue below the table at this bit of the
  // left-aligned code.
  const UINT32 FirstTreeBit = 1u << (MAX_CODE_LENGTH - 1 - TableBits);
  UINT32 NextNode = SymbolCount;
  for (UINT32 Symbol = 0; Symbol < Coded; Symbol++) {
    const UINT32 Length = Lengths[Symbol];
    if (Length == 0 || Length > MAX_CODE_LENGTH) {
      continue;
    }
    UINT32 Code = Start[Length];
    Start[Length] += 1u << (MAX_CODE_LENGTH - Length);
    UINT16* const First = &Table[Code >> IndexShift];
    if (Length <= TableBits) {
      // A short code fills the run of entries that begin with it: a word
      // at a time (a run starts at a multiple of its size, and the tables
      // are aligned), but for a run shorter than a word (1 or 2 entries).
      const UINT32 RunLength = 1u << (TableBits - Length);
      const UINT16 Value = TableEntry(Symbol, Length);
      if (RunLength < ENTRIES_PER_WORD) {
        First[0] = Value;
        First[RunLength - 1] = Value;
        continue;
      }
      const UINTN Pattern = Value * (~static_cast<UINTN>(0) / 0xFFFFu);
      auto* Word = reinterpret_cast<ALIASED_UINTN*>(First);
      const UINT32 Words = RunLength / ENTRIES_PER_WORD;
      if (Words <= 4) {
        // Runs of 1, 2 or 4 words, the most common, as four stores that
        // cover each of them: no loop, and none of the set-up a compiler
        // puts around a vector loop of unknown length. (A stream that
        // rebuilds a table for every few symbols spends most of its time
        // here.)
        Word[0] = Pattern;
        Word[Words - 1] = Pattern;
        Word[Words / 2] = Pattern;
        Word[Words / 2 - Words / 4] = Pattern;
        continue;
      }
      if (SPEED_BUILD) {
        // Longer runs (8 words or more: 32 bytes, or a multiple of 64) in
        // 16-byte stores, four a step.
        const UINT64 Entries = EntryPattern(Value);
        const UNALIGNED_16_BYTES Vector = {Entries, Entries};
        auto* Bytes = reinterpret_cast<UINT8*>(First);
        UINT8* const End = Bytes + RunLength * sizeof(*Table);
        for (; End - Bytes >= 64; Bytes += 64) {
          *reinterpret_cast<UNALIGNED_16_BYTES*>(Bytes) = Vector;
          *reinterpret_cast<UNALIGNED_16_BYTES*>(Bytes + 16) = Vector;
          *reinterpret_cast<UNALIGNED_16_BYTES*>(Bytes + 32) = Vector;
          *reinterpret_cast<UNALIGNED_16_BYTES*>(Bytes + 48) = Vector;
        }
        if (Bytes != End) {
          *reinterpret_cast<UNALIGNED_16_BYTES*>(Bytes) = Vector;
          *reinterpret_cast<UNALIGNED_16_BYTES*>(Bytes + 16) = Vector;
        }
        continue;
      }
      for (auto* const End = Word + Words; Word != End; Word++) {
        *Word = Pattern;
      }
      continue;
    }
    // The path starts at a table entry (a TableEntry), then goes through
    // LeftChild and RightChild (plain values); a 0 on it is a node not yet
    // created.
    UINT16* Entry = First;
    UINT32 ValueShift = TABLE_VALUE_SHIFT;
    for (UINT32 Depth = TableBits; Depth < Length; Depth++) {
      if (*Entry == 0 && NextNode < NODE_LIMIT) {
        Scratch->LeftChild[NextNode] = 0;
        Scratch->RightChild[NextNode] = 0;
        *Entry = static_cast<UINT16>(NextNode << ValueShift);
        NextNode++;
      }
      const UINT32 Node = *Entry >> ValueShift;
      // Only a node of this build can lie on a path of a complete prefix
      // code; anything else would index outside the tree, so stop there.
      if (Node < SymbolCount || Node >= NODE_LIMIT) {
        Entry = nullptr;
        break;
      }
      Entry = (Code & FirstTreeBit) != 0 ? &Scratch->RightChild[Node] : &Scratch->LeftChild[Node];
      Code <<= 1;
      ValueShift = 0;
    }
    if (Entry != nullptr) {
      *Entry = static_cast<UINT16>(Symbol);
    }
  }
  return 0;
}
