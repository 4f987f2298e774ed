// SPDX-License-Identifier: BSD-2-Clause-Patent
// The block header: the block's symbol count and its three code-length sets
// (Extra, Char&Len, Position), read by StartBlock and the length readers,
// and the table builder that turns each set into a decode table
// (BuildDecodeTable). Symbols are looked up in the tables by the symbol
// loops' DecodeTableSymbol and WalkTree (SymbolLoops.cpp), which read the
// Extra set's items here too.
#include "decompress/BitInput.h"
#include "decompress/DecoderRoutines.h"

// Decode tables: a direct table indexed by the window's first TableBits
// bits, plus overflow-tree nodes for longer codes.
//
// Values (in Table as TableEntry, in LeftChild and RightChild plain):
//
//   0 .. SymbolCount-1            a symbol; its code is Lengths[symbol] bits
//   SymbolCount .. NODE_LIMIT-1   a tree node n: the next code bit picks
//                                 LeftChild[n] (0) or RightChild[n] (1)
//
// A table entry of a symbol also holds its code length; a node's holds 0.
// Codes are handed out shortest first and, within a length, in symbol order.

namespace {

constexpr UINT32 CODE_SPACE = 1u << MAX_CODE_LENGTH;  // total weight of a complete code

typedef UINTN __attribute__((may_alias)) ALIASED_UINTN;
constexpr UINT32 ENTRIES_PER_WORD = sizeof(UINTN) / sizeof(UINT16);
static_assert(ENTRIES_PER_WORD <= 4, "a run shorter than a word has 1 or 2 entries");
static_assert(8 * sizeof(UINTN) >= 32, "a run of 8 words or more is 32 bytes or a multiple of 64");

// Calls Visit(Symbol, Length) for each symbol below Coded whose length is
// not 0. The speed build passes over runs of zero lengths a word at a time
// (sets of a few codes leave most symbols without one).
template <typename VISIT>
FAST_INLINE void ForEachLength(const UINT8* Lengths, UINT32 Coded, VISIT Visit) {
  UINT32 Symbol = 0;
  if (SPEED_BUILD) {
    for (; Coded - Symbol >= sizeof(UINTN); Symbol += sizeof(UINTN)) {
      // The lengths of a word of symbols from its low byte up, as these
      // little-endian targets store them.
      UINTN Word = LoadWord(Lengths + Symbol);
      for (UINT32 Byte = 0; Word != 0; Byte++, Word >>= 8) {
        const UINT32 Length = static_cast<UINT32>(Word & 0xFFu);
        if (Length != 0) {
          Visit(Symbol + Byte, Length);
        }
      }
    }
  }
  for (; Symbol < Coded; Symbol++) {
    if (Lengths[Symbol] != 0) {
      Visit(Symbol, Lengths[Symbol]);
    }
  }
}

// Writes the tree path of Symbol's code, Length (more than TableBits) bits
// left-aligned in Code, below its table entry: nodes from NextNode on where
// the path has none yet, then the symbol at its end.
FAST_INLINE void PlaceLongCode(DECODER_SCRATCH* Scratch, UINT16 SymbolCount, UINT32 TableBits,
                               UINT16* Table, UINT32 Symbol, UINT32 Length, UINT32 Code,
                               UINT32& NextNode) {
  // Codes longer than TableBits continue below the table at this bit of the
  // left-aligned code.
  const UINT32 FirstTreeBit = 1u << (MAX_CODE_LENGTH - 1 - TableBits);
  // The path starts at a table entry (a TableEntry), then goes through
  // LeftChild and RightChild (plain values); a 0 on it is a node not yet
  // created.
  UINT16* Entry = &Table[Code >> (MAX_CODE_LENGTH - TableBits)];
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
      return;
    }
    Entry = (Code & FirstTreeBit) != 0 ? &Scratch->RightChild[Node] : &Scratch->LeftChild[Node];
    Code <<= 1;
    ValueShift = 0;
  }
  *Entry = static_cast<UINT16>(Symbol);
}

// The speed build's table of short codes (TableBits bits or fewer), filled
// in code order: Count[Length] codes of each length, whose symbols, in
// code order, are the ListLength entries just below FirstLong. Each code's
// run follows the one before and is at least one entry long, so that it
// never reaches the list entries not yet read.
FAST_INLINE void FillShortCodes(UINT16* Table, UINT32 TableBits, const UINT32* Count,
                                UINT32 FirstLong, UINT32 ListLength) {
  UINT16* Run = Table;
  const UINT16* Listed = Table + FirstLong - ListLength;
  for (UINT32 Length = 1; Length <= TableBits; Length++) {
    const UINT32 RunLength = 1u << (TableBits - Length);
    const UINT16* const LengthEnd = Listed + Count[Length];
    // One way of storing for all the runs of a length. A run starts at a
    // multiple of its size, and the tables are aligned.
    if (RunLength < ENTRIES_PER_WORD) {
      for (; Listed != LengthEnd; Listed++, Run += RunLength) {
        const UINT16 Value = TableEntry(*Listed, Length);
        Run[0] = Value;
        Run[RunLength - 1] = Value;
      }
    } else if (RunLength * sizeof(*Table) < 16) {
      for (; Listed != LengthEnd; Listed++, Run += RunLength) {
        const UINTN Pattern = TableEntry(*Listed, Length) * (~static_cast<UINTN>(0) / 0xFFFFu);
        auto* Word = reinterpret_cast<ALIASED_UINTN*>(Run);
        Word[0] = Pattern;
        Word[RunLength / ENTRIES_PER_WORD - 1] = Pattern;
      }
    } else {
      // 16 bytes, 32, or a multiple of 64: in 16-byte stores, or under strict
      // alignment (memory/ByteOrder.h) in aligned word stores.
      const UINTN Bytes = RunLength * sizeof(*Table);
      for (; Listed != LengthEnd; Listed++, Run += RunLength) {
        if (STRICT_ALIGNMENT) {
          const UINTN Pattern = TableEntry(*Listed, Length) * (~static_cast<UINTN>(0) / 0xFFFFu);
          auto* Word = reinterpret_cast<ALIASED_UINTN*>(Run);
          for (UINTN Index = 0; Index < Bytes / sizeof(UINTN); Index++) {
            Word[Index] = Pattern;
          }
          continue;
        }
        const UINT64 Entries = EntryPattern(TableEntry(*Listed, Length));
        const UNALIGNED_16_BYTES Vector = {Entries, Entries};
        auto* To = reinterpret_cast<UINT8*>(Run);
        if (Bytes < 64) {
          *reinterpret_cast<UNALIGNED_16_BYTES*>(To) = Vector;
          *reinterpret_cast<UNALIGNED_16_BYTES*>(To + Bytes - 16) = Vector;
          continue;
        }
        for (UINT8* const End = To + Bytes; To != End; To += 64) {
          *reinterpret_cast<UNALIGNED_16_BYTES*>(To) = Vector;
          *reinterpret_cast<UNALIGNED_16_BYTES*>(To + 16) = Vector;
          *reinterpret_cast<UNALIGNED_16_BYTES*>(To + 32) = Vector;
          *reinterpret_cast<UNALIGNED_16_BYTES*>(To + 48) = Vector;
        }
      }
    }
  }
}

}  // namespace

UINT16 BuildDecodeTable(DECODER_SCRATCH* Scratch, UINT16 SymbolCount, const UINT8* Lengths,
                        UINT16 TableBits, UINT16* Table, UINT16 LengthCount,
                        const UINT32* LengthCounts) {
  // Cleared by a loop rather than an initialiser, which compilers may turn
  // into a call of memset; entry 0 of both is never used. Where stores must
  // be aligned and the clear is two 32-byte vector stores (64-bit machines),
  // the counts of lengths 1 to 16, the ones cleared, start at a 16-byte
  // boundary: for a clear it cannot align, the compiler copies a cleared
  // block instead, at twice the code.
  constexpr size_t COUNT_ALIGNMENT = STRICT_ALIGNMENT && sizeof(UINTN) == 8 ? 16 : sizeof(UINT32);
  constexpr size_t COUNT_OFFSET = COUNT_ALIGNMENT / sizeof(UINT32) - 1;
  alignas(COUNT_ALIGNMENT) UINT32 CountStore[MAX_CODE_LENGTH + 1 + COUNT_OFFSET];
  UINT32* const Count = CountStore + COUNT_OFFSET;
  UINT32 Start[MAX_CODE_LENGTH + 2];
  for (UINT32 Length = 1; Length <= MAX_CODE_LENGTH; Length++) {
    Count[Length] = 0;
  }
  Start[1] = 0;
  const UINT32 Coded = LengthCount < SymbolCount ? LengthCount : SymbolCount;

  if (SPEED_BUILD && LengthCounts != nullptr) {
    for (UINT32 Length = 1; Length <= MAX_CODE_LENGTH; Length++) {
      Count[Length] = LengthCounts[Length];
    }
  } else {
    ForEachLength(Lengths, Coded, [&](UINT32, UINT32 Length) {
      if (Length <= MAX_CODE_LENGTH) {
        Count[Length]++;
      }
    });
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
    FillEntries(Table + FirstLong, TableSize - FirstLong, 0);
  }

  UINT32 NextNode = SymbolCount;
  if (SPEED_BUILD) {
    // The short codes' symbols listed in code order, by length and within
    // a length by symbol, in the entries just below FirstLong, which their
    // runs overwrite last (there are no more short codes than entries
    // below FirstLong); the long codes' paths as they come.
    UINT32 Slot[MAX_CODE_LENGTH + 1];
    UINT32 ListLength = 0;
    for (UINT32 Length = 1; Length <= TableBits; Length++) {
      ListLength += Count[Length];
    }
    Slot[1] = FirstLong - ListLength;
    for (UINT32 Length = 1; Length < TableBits; Length++) {
      Slot[Length + 1] = Slot[Length] + Count[Length];
    }
    ForEachLength(Lengths, Coded, [&](UINT32 Symbol, UINT32 Length) {
      if (Length <= TableBits) {
        Table[Slot[Length]] = static_cast<UINT16>(Symbol);
        Slot[Length]++;
      } else if (Length <= MAX_CODE_LENGTH) {
        const UINT32 Code = Start[Length];
        Start[Length] += 1u << (MAX_CODE_LENGTH - Length);
        PlaceLongCode(Scratch, SymbolCount, TableBits, Table, Symbol, Length, Code, NextNode);
      }
    });
    FillShortCodes(Table, TableBits, Count, FirstLong, ListLength);
    return 0;
  }

  for (UINT32 Symbol = 0; Symbol < Coded; Symbol++) {
    const UINT32 Length = Lengths[Symbol];
    if (Length == 0 || Length > MAX_CODE_LENGTH) {
      continue;
    }
    UINT32 Code = Start[Length];
    Start[Length] += 1u << (MAX_CODE_LENGTH - Length);
    if (Length > TableBits) {
      PlaceLongCode(Scratch, SymbolCount, TableBits, Table, Symbol, Length, Code, NextNode);
      continue;
    }
    // A short code fills the run of entries that begin with it: a word at a
    // time (a run starts at a multiple of its size, and the tables are
    // aligned), but for a run shorter than a word (1 or 2 entries).
    UINT16* const First = &Table[Code >> IndexShift];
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
    for (auto* const End = Word + Words; Word != End; Word++) {
      *Word = Pattern;
    }
  }
  return 0;
}

// The block header and its code-length sets.

namespace {

constexpr UINT16 NO_ZERO_RUN = 0xFFFF;  // never reached by a count of positions

// Single-symbol values are stored straight into tables. Even the widest
// (9 bits) stays below NODE_LIMIT, so every table entry indexes the tree safely.
static_assert((1u << CHAR_COUNT_BITS) - 1 < NODE_LIMIT, "");

// Small-set length code: 3 bits c; c = 7 continues with k one-bits and a
// zero-bit, for length 7 + k. The ones are counted inside the window only
// (bits 28 to 0), so k <= 29 and the longest code is 33 bits, whose final
// bit lies behind the window and is dropped unseen.
UINT32 ReadLengthCode(DECODER_SCRATCH* Scratch) {
  const UINT32 Prefix = Scratch->BitBuffer >> (32 - LENGTH_PREFIX_BITS);
  if (Prefix < LENGTH_PREFIX_ESCAPE) {
    RefillBits(Scratch, LENGTH_PREFIX_BITS);
    return Prefix;
  }
  UINT32 Ones = 0;
  for (UINT32 Mask = 1u << 28; Mask != 0 && (Scratch->BitBuffer & Mask) != 0; Mask >>= 1) {
    Ones++;
  }
  RefillBits(Scratch, LENGTH_PREFIX_BITS + 1 + Ones);
  return LENGTH_PREFIX_ESCAPE + Ones;
}

// One Extra symbol through SmallTable and the tree. Also over a table
// that this set left as it was (leftovers of earlier sets).
UINT32 DecodeExtraSymbol(DECODER_SCRATCH* Scratch) {
  return DecodeTableSymbol(Scratch, Scratch->SmallTable, SMALL_TABLE_BITS, EXTRA_SYMBOLS,
                           Scratch->SmallLengths);
}

// Writes Count positions of code length Length at Run, Room positions
// being left there (Count at most Room): in word stores while a word fits
// before the end, the first covering the item (and positions after it,
// which the next items or the clear behind the last one write again), the
// last of a longer run overlapping the one before.
FAST_INLINE void WriteLengthRun(UINT8* Run, UINT32 Count, UINT32 Length, UINT32 Room) {
  if (Room < sizeof(UINTN)) {
    for (UINT32 Done = 0; Done < Count; Done++) {
      Run[Done] = static_cast<UINT8>(Length);
    }
    return;
  }
  const UINTN Pattern = Length * (~static_cast<UINTN>(0) / 0xFFu);
  StoreWord(Run, Pattern);
  if (Count > sizeof(UINTN)) {
    for (UINT32 Done = sizeof(UINTN); Done < Count - sizeof(UINTN); Done += sizeof(UINTN)) {
      StoreWord(Run + Done, Pattern);
    }
    StoreWord(Run + Count - sizeof(UINTN), Pattern);
  }
}

// The Char&Len set's items in the speed build: the same items as the loop
// of ReadCharLengths, read through a word-wide bit buffer while enough
// bitstream bytes lie ahead, from Filled on; Filled and AnyCode as that
// loop leaves them, and the record's bit input as its reads would. Only
// over an Extra set that built its table with codes, whose lengths are 16
// at most; otherwise, and near the end of the bitstream, it leaves the
// items to that loop.
//
// An item takes its code (16 bits at most) and up to 9 run bits: one
// refill before each on a 64-bit buffer, one more before the run bits on
// a 32-bit one.
constexpr UINT32 LONGEST_ITEM_CODE = MAX_CODE_LENGTH;
static_assert(!WIDE || LONGEST_ITEM_CODE + LONG_RUN_BITS <= REFILLED_BITS, "");
static_assert(LONGEST_ITEM_CODE <= REFILLED_BITS && LONG_RUN_BITS <= REFILLED_BITS, "");
constexpr UINTN ITEM_INPUT = (WIDE ? 1 : 2) * REFILL_ADVANCE + sizeof(UINTN);
constexpr UINTN ITEM_INPUT_MARGIN = LOAD_AHEAD + ITEM_INPUT;

NOT_INLINE void ReadCharItemsFast(DECODER_SCRATCH* Scratch, UINT32 DeclaredLengths, UINT32& Filled,
                                  UINT8& AnyCode, UINT32* LengthCounts) {
  bool FreshExtra = false;
  for (UINT32 Symbol = 0; Symbol < EXTRA_SYMBOLS; Symbol++) {
    FreshExtra |= Scratch->SmallLengths[Symbol] - 1u < MAX_CODE_LENGTH;
  }
  if (!FreshExtra || Scratch->CompressedLeft < ITEM_INPUT_MARGIN ||
      Scratch->InputIndex < 4u + (Scratch->BitCount != 0 ? 1u : 0u)) {
    return;
  }
  const UINT8* const InputLimit =
      Scratch->SourceBase + Scratch->InputIndex + (Scratch->CompressedLeft - ITEM_INPUT);
  // A count of 511 still stops at the 510 positions there are.
  const UINT32 End = DeclaredLengths < CHAR_SYMBOLS ? DeclaredLengths : CHAR_SYMBOLS;
  UINT32 Position = Filled;
  // Assigned, not initialised: LoadBits writes its result through a
  // pointer, and a variable whose address has left the file stays in
  // memory, where every shift of the buffer would wait on a store.
  FAST_BITS In;
  In = LoadBits(Scratch);
  while (Position < End) {
    // Each item waits only for the table entry before it, which holds its
    // code length but for codes longer than the table. Only a refill reads
    // the bitstream, and it goes on only while the bit input is at or below
    // InputLimit.
    if (!WIDE || In.ValidBits() < LONGEST_ITEM_CODE + LONG_RUN_BITS) {
      if (In.Next > InputLimit) {
        break;
      }
      In.Refill();
    }
    const UINT32 Entry = Scratch->SmallTable[In.Peek(SMALL_TABLE_BITS)];
    UINT32 Symbol = Entry >> TABLE_VALUE_SHIFT;
    UINT32 CodeLength = Entry & TABLE_LENGTH_MASK;
    if (Symbol >= EXTRA_SYMBOLS) {
      Symbol = WalkTree(Scratch, Symbol, EXTRA_SYMBOLS, SMALL_TABLE_BITS, In.Bits);
      CodeLength = Scratch->SmallLengths[Symbol];
    }
    In.Drop(CodeLength);
    if (Symbol >= EXTRA_FIRST_LENGTH) {
      // One length of 1 to 16, by far the most common item: one store.
      const UINT32 Length = Symbol - EXTRA_LENGTH_BIAS;
      Scratch->CharLengths[Position] = static_cast<UINT8>(Length);
      LengthCounts[Length]++;
      Position++;
      continue;
    }
    // One zero, or a run of zeros.
    UINT32 Count = 1;
    if (Symbol != EXTRA_ONE_ZERO) {
      const bool Short = Symbol == EXTRA_SHORT_RUN;
      const UINT32 RunBits = Short ? SHORT_RUN_BITS : LONG_RUN_BITS;
      if (!WIDE) {
        In.Refill();
      }
      Count = In.Peek(RunBits) + (Short ? SHORT_RUN_MIN : LONG_RUN_MIN);
      In.Drop(RunBits);
    }
    // A run that passes the last position is cut there.
    const UINT32 Room = CHAR_SYMBOLS - Position;
    Count = Count < Room ? Count : Room;
    WriteLengthRun(Scratch->CharLengths + Position, Count, 0, Room);
    Position += Count;
  }
  Filled = Position;
  UINT32 Codes = 0;
  for (UINT32 Length = 1; Length <= MAX_CODE_LENGTH; Length++) {
    Codes |= LengthCounts[Length];
  }
  AnyCode = Codes != 0 ? 1 : AnyCode;
  SaveBits(Scratch, In);
}

}  // namespace

UINT16 ReadSmallLengths(DECODER_SCRATCH* Scratch, UINT16 SymbolCount, UINT16 CountBits,
                        UINT16 ZeroRunIndex) {
  const UINT32 DeclaredLengths = TakeFieldBits(Scratch, CountBits);
  if (DeclaredLengths == 0) {
    // Single-symbol form: every lookup yields the value and takes no bits.
    // (The Position set's values are below 16, always a symbol: the table
    // is fresh, and FreshTables stays as the Char&Len set left it.)
    const UINT32 Value = TakeFieldBits(Scratch, CountBits);
    FillEntries(Scratch->SmallTable, 1u << SMALL_TABLE_BITS, TableEntry(Value, 0));
    ClearBytes(Scratch->SmallLengths, SymbolCount);
    return 0;
  }
  UINT32 Filled = 0;
  UINT32 AnyCode = 0;
  // Never more positions than SmallLengths holds, whatever the count says.
  while (Filled < DeclaredLengths && Filled < SMALL_SYMBOLS) {
    const UINT32 Length = ReadLengthCode(Scratch);
    AnyCode |= Length - 1u < 16u ? 1u : 0u;  // 1 to 16: a code
    Scratch->SmallLengths[Filled] = static_cast<UINT8>(Length);
    Filled++;
    if (Filled == ZeroRunIndex) {
      UINT32 Zeros = TakeFieldBits(Scratch, ZERO_RUN_BITS);
      for (; Zeros > 0 && Filled < SMALL_SYMBOLS; Zeros--) {
        Scratch->SmallLengths[Filled] = 0;
        Filled++;
      }
    }
  }
  for (; Filled < SymbolCount; Filled++) {
    Scratch->SmallLengths[Filled] = 0;
  }
  // The Position set reads after the Char&Len set; what the Extra set
  // leaves here is replaced by that.
  Scratch->FreshTables &= static_cast<UINT8>(AnyCode);
  return BuildDecodeTable(Scratch, SymbolCount, Scratch->SmallLengths, SMALL_TABLE_BITS,
                          Scratch->SmallTable);
}

UINT16 ReadCharLengths(DECODER_SCRATCH* Scratch) {
  const UINT32 DeclaredLengths = TakeFieldBits(Scratch, CHAR_COUNT_BITS);
  if (DeclaredLengths == 0) {
    const UINT32 Value = TakeFieldBits(Scratch, CHAR_COUNT_BITS);
    ClearBytes(Scratch->CharLengths, CHAR_SYMBOLS);
    FillEntries(Scratch->CharTable, 1u << CHAR_TABLE_BITS, TableEntry(Value, 0));
    // 510 and 511 are taken for tree nodes and walk what older builds left.
    Scratch->FreshTables = Value < CHAR_SYMBOLS ? 1 : 0;
    return 0;
  }
  UINT32 Filled = 0;
  UINT8 AnyCode = 0;
  // The speed build counts the lengths of each size as it writes them, so
  // that the table builder need not.
  // (Cleared by a loop, not an initialiser that may become a call of memset.)
  UINT32 LengthCounts[MAX_CODE_LENGTH + 1];
  for (UINT32 Length = 0; Length <= MAX_CODE_LENGTH; Length++) {
    LengthCounts[Length] = 0;
  }
  if (SPEED_BUILD) {
    ReadCharItemsFast(Scratch, DeclaredLengths, Filled, AnyCode, LengthCounts);
  }
  // A count of 511 still stops at the 510 positions there are.
  while (Filled < DeclaredLengths && Filled < CHAR_SYMBOLS) {
    const UINT32 Item = DecodeExtraSymbol(Scratch);
    // The item fills Count positions with Length.
    UINT32 Length = 0;
    UINT32 Count = 1;
    if (Item == EXTRA_SHORT_RUN || Item == EXTRA_LONG_RUN) {
      const bool Short = Item == EXTRA_SHORT_RUN;
      Count = TakeFieldBits(Scratch, Short ? SHORT_RUN_BITS : LONG_RUN_BITS) +
              (Short ? SHORT_RUN_MIN : LONG_RUN_MIN);
    } else {
      // One zero, or one length of 1 to 16.
      if (Item != EXTRA_ONE_ZERO) {
        Length = Item - EXTRA_LENGTH_BIAS;
        AnyCode = 1;
      }
      // An item that took no bits left the window as it was, so every item
      // up to the count is this one again: all of them at once.
      if (Scratch->SmallLengths[Item] == 0) {
        Count = DeclaredLengths - Filled;
      }
    }
    // A run that passes the last position is cut there.
    if (SPEED_BUILD) {
      const UINT32 Room = CHAR_SYMBOLS - Filled;
      Count = Count < Room ? Count : Room;
      LengthCounts[Length] += Count;
      WriteLengthRun(Scratch->CharLengths + Filled, Count, Length, Room);
      Filled += Count;
      continue;
    }
    for (; Count > 0 && Filled < CHAR_SYMBOLS; Count--) {
      Scratch->CharLengths[Filled] = static_cast<UINT8>(Length);
      Filled++;
    }
  }
  ClearBytes(Scratch->CharLengths + Filled, CHAR_SYMBOLS - Filled);
  Scratch->FreshTables = AnyCode;
  return BuildDecodeTable(Scratch, CHAR_SYMBOLS, Scratch->CharLengths, CHAR_TABLE_BITS,
                          Scratch->CharTable, static_cast<UINT16>(Filled),
                          SPEED_BUILD ? LengthCounts : nullptr);
}

void StartBlock(DECODER_SCRATCH* Scratch) {
  Scratch->BlockSymbolsLeft = static_cast<UINT16>(TakeFieldBits(Scratch, BLOCK_COUNT_BITS));
  Scratch->BadTable =
      ReadSmallLengths(Scratch, EXTRA_SYMBOLS, static_cast<UINT16>(EXTRA_COUNT_BITS),
                       static_cast<UINT16>(EXTRA_ZERO_RUN_INDEX));
  if (Scratch->BadTable != 0) {
    return;
  }
  Scratch->BadTable = ReadCharLengths(Scratch);
  if (Scratch->BadTable != 0) {
    return;  // the Position set is not read
  }
  Scratch->BadTable =
      ReadSmallLengths(Scratch, SMALL_SYMBOLS, Scratch->PositionCountBits, NO_ZERO_RUN);
}
