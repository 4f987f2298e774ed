// SPDX-License-Identifier: BSD-2-Clause-Patent
// The symbol loops: RunDecoder, the output loop, which hands each stretch
// of symbols to the fast path while it can go on and takes one symbol of
// the careful path otherwise; the two paths; their match copies; and the
// lookup of one symbol in a decode table (DecodeTableSymbol, WalkTree),
// which the block header uses for the Extra set too. (The lookups live
// here rather than beside the table builder: where the Extra set's fast
// reader can see WalkTree's body, it compiles to more bytes.)
//
// The careful path decodes one symbol at a time through DecodeCharSymbol
// and DecodePosition, with every end test. It opens the blocks, decodes
// blocks over leftover tables, and decodes near the end of the bitstream,
// of the output and of each block, where the fast path does not go.
//
// The fast path: the symbols of a block whose Char&Len and Position tables
// are fresh (FreshTables), while FAST_INPUT_MARGIN bitstream bytes lie ahead
// and the output and the block have room for a pass. Then no end test can
// fire in a pass and no bit past the end of the bitstream is needed, so it
// keeps the bit position in a word-wide bit buffer (FAST_BITS), takes
// symbol and code length from one table entry, walks the trees of long
// codes itself, copies matches a word at a time, and writes the record
// back when it leaves. It gives the same result as the careful path bit
// for bit, and the same output before the output position; behind it, a
// match copy may have stored up to WRITE_AHEAD bytes of output that the
// symbols after it overwrite. Its two builds are two loops: the size
// build's, compact, with the three end tests in every pass; the speed
// build's, in rounds with one count and one output bound, its copies and
// (on 64-bit machines) tree walks inline.
#include "decompress/BitInput.h"
#include "decompress/DecoderRoutines.h"

// Match copies: Length bytes from earlier output, a word at a time where
// the output around the match allows, byte by byte otherwise, so that a
// match may repeat bytes it has just written itself. Under strict alignment
// (memory/ByteOrder.h) a match goes byte by byte: its words would lie at any
// offset in both the source and the destination.

namespace {

// Copies a match of Length bytes (up to 256) from Distance bytes back, a
// word or more, for the fast path when WRITE_AHEAD bytes of output follow
// the match: a word at a time, every word loaded lying before the one
// stored. The words that pass the match's end are left there, for the
// symbols after the match overwrite those bytes.
FAST_INLINE void CopyFarMatchAhead(UINT8* To, UINTN Distance, UINT32 Length) {
  UINT8* const End = To + Length;
  const UINT8* From = To - Distance;
  if (STRICT_ALIGNMENT) {
    for (; To != End; To++, From++) {
      *To = *From;
    }
    return;
  }
  StoreWord(To, LoadWord(From));
  StoreWord(To + sizeof(UINTN), LoadWord(From + sizeof(UINTN)));
  if (Length > WRITE_AHEAD) {
    To += WRITE_AHEAD;
    From += WRITE_AHEAD;
    do {
      StoreWord(To, LoadWord(From));
      To += sizeof(UINTN);
      From += sizeof(UINTN);
    } while (To < End);
  }
}

// Bytes behind a match that CopyFarMatch may write over and then restores.
constexpr UINTN FAR_COPY_SLACK = WRITE_AHEAD;

// Copies a match of Length bytes (0 to 256) from Distance bytes back, when
// Distance is a word or more and FAR_COPY_SLACK bytes of output follow the
// match, as CopyFarMatchAhead does; the bytes behind the match are loaded
// first and stored back last, so that none of them changes.
FAST_INLINE void CopyFarMatch(UINT8* To, UINTN Distance, UINT32 Length) {
  UINT8* const End = To + Length;
  const UINTN Behind = LoadWord(End);
  const UINTN FurtherBehind = LoadWord(End + sizeof(UINTN));
  CopyFarMatchAhead(To, Distance, Length);
  StoreWord(End, Behind);
  StoreWord(End + sizeof(UINTN), FurtherBehind);
}

// Copies a match of Length bytes from Position + 1 bytes back to To, with
// Room bytes of output left there, and returns the bytes copied: Length,
// or Room when the match reaches the end of the output (the rest of it is
// dropped). With FAR_COPY_SLACK bytes to spare the copy goes by words:
// Stride, the smallest multiple of the distance that is a word or more,
// repeats the same bytes, so after the first Stride - distance bytes (none
// for a far match), copied one at a time, the rest is a far match from
// Stride bytes back. Otherwise it copies byte by byte.
FAST_INLINE UINT32 CopyMatchInline(UINT8* To, UINT32 Position, UINT32 Length, UINTN Room) {
  const UINT8* const From = To - Position - 1u;
  UINT32 Bytes = Length < Room ? Length : static_cast<UINT32>(Room);
  UINT32 Lead = Bytes;
  UINTN Stride = Position + 1u;
  if (!STRICT_ALIGNMENT && Length + FAR_COPY_SLACK <= Room) {
    while (Stride < sizeof(UINTN)) {
      Stride += Position + 1u;
    }
    Lead = static_cast<UINT32>(Stride) - Position - 1u;
    Lead = Lead < Length ? Lead : Length;
  }
  for (UINT32 Index = 0; Index < Lead; Index++) {
    To[Index] = From[Index];
  }
  if (Lead != Bytes) {
    CopyFarMatch(To + Lead, Stride, Bytes - Lead);
  }
  return Bytes;
}

// CopyMatchInline as one routine, for the 32-bit builds and the rarer
// copies of the fast path.
NOT_INLINE DECODER_CALL UINT32 CopyMatch(UINT8* To, UINT32 Position, UINT32 Length, UINTN Room) {
  return CopyMatchInline(To, Position, Length, Room);
}

// The same from any distance (the speed build's). From nearer than a word,
// each word stored is right in its first Distance bytes, and the next
// store, Distance bytes on, puts the right bytes over the rest; once a
// word or more is written, the bytes repeat every Stride bytes (that many
// Distances), a word or more back, so the rest goes a word at a time.
FAST_INLINE void CopyMatchAhead(UINT8* To, UINTN Distance, UINT32 Length) {
  // Expected: without the hint GCC loads the far copy's first word before
  // the test, for both ways, and keeps it on the stack.
  if (__builtin_expect(STRICT_ALIGNMENT || Distance >= sizeof(UINTN), 1)) {
    CopyFarMatchAhead(To, Distance, Length);
    return;
  }
  UINT8* const End = To + Length;
  UINT8* const Start = To;
  do {
    StoreWord(To, LoadWord(To - Distance));
    To += Distance;
  } while (To < Start + sizeof(UINTN));
  const UINTN Stride = static_cast<UINTN>(To - Start);
  while (To < End) {
    StoreWord(To, LoadWord(To - Stride));
    To += sizeof(UINTN);
  }
}

}  // namespace

// Looking a symbol up in a decode table: the direct table, then the
// overflow tree for codes longer than the table's index. The walk, from
// Node on, takes one bit of Bits per step from the one after the first
// TableBits, until the value falls below Limit.
namespace {
FAST_INLINE UINT32 WalkTreeInline(const DECODER_SCRATCH* Scratch, UINT32 Node, UINT32 Limit,
                                  UINT32 TableBits, UINTN Bits) {
  UINTN Mask = (static_cast<UINTN>(1) << (WORD_BITS - 1u)) >> TableBits;
  do {
    Node = (Bits & Mask) != 0 ? Scratch->RightChild[Node] : Scratch->LeftChild[Node];
    Mask >>= 1;
  } while (Node >= Limit);
  return Node;
}
}  // namespace

// Out of line: such codes are rare.
NOT_INLINE UINT32 WalkTree(const DECODER_SCRATCH* Scratch, UINT32 Node, UINT32 Limit,
                           UINT32 TableBits, UINTN Bits) {
  return WalkTreeInline(Scratch, Node, Limit, TableBits, Bits);
}

UINT32 DecodeTableSymbol(DECODER_SCRATCH* Scratch, const UINT16* Table, UINT32 TableBits,
                         UINT32 Limit, const UINT8* Lengths) {
  const UINT32 Window = Scratch->BitBuffer;
  UINT32 Symbol = Table[Window >> (32 - TableBits)] >> TABLE_VALUE_SHIFT;
  if (Symbol >= Limit) {
    Symbol = WalkTree(Scratch, Symbol, Limit, TableBits,
                      static_cast<UINTN>(Window) << (WORD_BITS - 32u));
  }
  RefillBits(Scratch, Lengths[Symbol]);
  return Symbol;
}

// The careful path.

namespace {

// One symbol with every end test. Returns false when decoding has ended.
bool DecodeNextSymbol(DECODER_SCRATCH* Scratch) {
  UINT8* const Output = Scratch->DestinationBase;
  const UINT32 Symbol = DecodeCharSymbol(Scratch);
  if (Scratch->BadTable != 0) {
    return false;
  }
  if (Symbol < FIRST_MATCH_SYMBOL) {
    // The output may already be full: a literal that filled it does not end
    // decoding by itself, the next symbol (and block header) is read first.
    if (Scratch->OutputIndex >= Scratch->DecodedSize) {
      return false;
    }
    Output[Scratch->OutputIndex] = static_cast<UINT8>(Symbol);
    Scratch->OutputIndex++;
    return true;
  }
  const UINT32 Position = DecodePosition(Scratch);
  const UINT32 Length = Symbol - MATCH_LENGTH_BIAS;
  if (Scratch->OutputIndex >= Scratch->DecodedSize) {
    return false;
  }
  // The copy would start before the first output byte.
  if (Position >= Scratch->OutputIndex) {
    Scratch->BadTable = BAD_MATCH_POSITION;
    return false;
  }
  const UINT32 Room = Scratch->DecodedSize - Scratch->OutputIndex;
  UINT8* const To = Output + Scratch->OutputIndex;
  Scratch->OutputIndex += CopyMatch(To, Position, Length, Room);
  return Length < Room;  // a match that reaches the end of the output ends decoding
}

}  // namespace

UINT16 DecodeCharSymbol(DECODER_SCRATCH* Scratch) {
  if (Scratch->BlockSymbolsLeft == 0) {
    StartBlock(Scratch);
    if (Scratch->BadTable != 0) {
      return 0;
    }
  }
  // A count of 0 wraps here, so that such a block delivers 2^16 symbols.
  Scratch->BlockSymbolsLeft = static_cast<UINT16>(Scratch->BlockSymbolsLeft - 1);
  return static_cast<UINT16>(DecodeTableSymbol(Scratch, Scratch->CharTable, CHAR_TABLE_BITS,
                                               CHAR_SYMBOLS, Scratch->CharLengths));
}

UINT32 DecodePosition(DECODER_SCRATCH* Scratch) {
  const UINT32 Value = DecodeTableSymbol(Scratch, Scratch->SmallTable, SMALL_TABLE_BITS,
                                         SMALL_SYMBOLS, Scratch->SmallLengths);
  if (Value < 2) {
    return Value;
  }
  // Value is at most 30 here, so the extra bits number at most 29.
  return (1u << (Value - 1)) + TakeFieldBits(Scratch, Value - 1);
}

// The fast path.

namespace {

// The longest code (16 bits) and the most extra bits (14) of the codes of a
// block whose tables are fresh (FreshTables): those are
// the only blocks the fast path decodes.
constexpr UINT32 LONGEST_CODE = MAX_CODE_LENGTH;
constexpr UINT32 LONGEST_EXTRA = 14;
// On a 64-bit buffer a pass takes a literal (of any code length) and up to
// two more of table-sized codes between refills, looking the next entry up
// behind each; or one match, whose codes and extra bits leave room to look
// up the next entry. A 32-bit buffer refills after every Char&Len code, and
// before a position whose code and extra bits it has not got.
// In the speed build a 32-bit buffer takes a pair of table-sized literals
// between refills (24 bits hold both), saving a refill for every second
// literal of a run.
constexpr bool LITERAL_PAIRS = !WIDE && SPEED_BUILD;
constexpr UINT32 FAST_LITERALS = WIDE ? 3 : LITERAL_PAIRS ? 2 : 1;
static_assert(!LITERAL_PAIRS || 2 * CHAR_TABLE_BITS <= REFILLED_BITS, "");
static_assert(!WIDE || LONGEST_CODE + FAST_LITERALS * CHAR_TABLE_BITS <= REFILLED_BITS, "");
static_assert(!WIDE || 2 * LONGEST_CODE + LONGEST_EXTRA <= REFILLED_BITS, "");
static_assert(CHAR_TABLE_BITS + CHAR_TABLE_BITS <= REFILLED_BITS,
              "after a refill, a table-sized literal and the next lookup");
static_assert(LONGEST_CODE <= REFILLED_BITS && LONGEST_EXTRA <= REFILLED_BITS,
              "after a refill, any one code or the extra bits of a position");

// Refills of one pass, at most: a literal run or a 64-bit match refills
// once; a 32-bit match after its Char&Len code, between its position's code
// and extra bits, and after them.
constexpr UINTN PASS_REFILLS = WIDE ? 1 : 3;
// How far one pass moves the bit input on, at most.
constexpr UINTN PASS_ADVANCE = PASS_REFILLS * REFILL_ADVANCE;
// A pass starts with Next at most this many bytes before the end of the
// bitstream: each refill reads a word at Next, and SaveBits refills once
// more, so that no read passes the end.
constexpr UINTN PASS_INPUT = PASS_ADVANCE + sizeof(UINTN);
// Bitstream bytes that must lie ahead for the fast path to start.
constexpr UINTN FAST_INPUT_MARGIN = LOAD_AHEAD + PASS_INPUT;
// LoadBits's own reads: two words from 4 bytes before InputIndex.
static_assert(2 * sizeof(UINTN) - 1u - 4u <= FAST_INPUT_MARGIN, "");

// Table entries below this are literals of table-sized codes; from
// NODE_ENTRY on they are tree nodes.
constexpr UINT32 LITERAL_ENTRY_END = FIRST_MATCH_SYMBOL << TABLE_VALUE_SHIFT;
constexpr UINT32 NODE_ENTRY = CHAR_SYMBOLS << TABLE_VALUE_SHIFT;
static_assert(TABLE_VALUE_SHIFT >= 6 && CHAR_TABLE_BITS <= 31,
              "an entry's low bits, masked as a shift count, are its code length");

// Refills In and looks up the entry of the next Char&Len symbol: the
// lookup first while the buffer holds its bits (all but after the longest
// codes), so that it does not wait for the refill's load.
FAST_INLINE UINT32 NextEntry(const DECODER_SCRATCH* Scratch, FAST_BITS& In) {
  if (In.ValidBits() >= CHAR_TABLE_BITS) {
    const UINT32 Entry = Scratch->CharTable[In.Index(CHAR_TABLE_BITS)];
    In.Refill();
    return Entry;
  }
  In.Refill();
  return Scratch->CharTable[In.Index(CHAR_TABLE_BITS)];
}

// A walk of the trees of long codes: in the speed build inline on a 64-bit
// machine, whose registers hold the passes' state across it; else a call,
// which needs fewer registers and bytes.
FAST_INLINE UINT32 Walk(const DECODER_SCRATCH* Scratch, UINT32 Node, UINT32 Limit, UINT32 TableBits,
                        UINTN Bits) {
  return SPEED_BUILD && WIDE ? WalkTreeInline(Scratch, Node, Limit, TableBits, Bits)
                             : WalkTree(Scratch, Node, Limit, TableBits, Bits);
}

// The top bit of the word, set below a position's extra bits.
constexpr UINTN TOP_BIT = static_cast<UINTN>(1) << (WORD_BITS - 1u);

// The position of a match whose Position-set value is Value, with its
// extra bits at the top of Extra: v = 0 gives 0, v = 1 gives 1, v >= 2
// gives 2^(v-1) + the v - 1 bits. The bit set above the extra bits gives
// 2^(v-1), and the two shifts together move by 64 - v (32 - v), which for
// v = 0 drops that bit too.
FAST_INLINE UINT32 PositionOf(UINT32 Value, UINTN Extra) {
  return static_cast<UINT32>((((Extra >> 1) | TOP_BIT) >> (SHIFT_MASK - Value)) >> 1);
}

// The position of a match, after its Char&Len code (and, on a 32-bit
// buffer, a refill): the Position-set value v from the table or the tree,
// then its code and its v - 1 extra bits dropped in one step where the
// buffer holds them both.
FAST_INLINE UINT32 DecodeFastPosition(const DECODER_SCRATCH* Scratch, FAST_BITS& In) {
  UINT32 Value = Scratch->SmallTable[In.Index(SMALL_TABLE_BITS)];
  UINT32 CodeLength = Value & TABLE_LENGTH_MASK;
  Value >>= TABLE_VALUE_SHIFT;
  if (Value >= SMALL_SYMBOLS) {
    Value = Walk(Scratch, Value, SMALL_SYMBOLS, SMALL_TABLE_BITS, In.Bits);
    CodeLength = Scratch->SmallLengths[Value];
  }
  const UINT32 ExtraBits = Value != 0 ? Value - 1u : 0u;
  if (!WIDE && In.ValidBits() < CodeLength + ExtraBits) {
    In.Drop(CodeLength);
    In.Refill();
    CodeLength = 0;
  }
  const UINTN Extra = In.Bits << CodeLength;
  In.Drop(CodeLength + ExtraBits);
  return PositionOf(Value, Extra);
}

// The same for the size build on a 32-bit buffer, in fewer bytes: the
// code dropped first, then the extra bits, with a refill between when the
// buffer has not got them.
FAST_INLINE UINT32 DecodeCompactPosition(const DECODER_SCRATCH* Scratch, FAST_BITS& In) {
  UINT32 Value = Scratch->SmallTable[In.Index(SMALL_TABLE_BITS)];
  UINT32 CodeLength = Value & TABLE_LENGTH_MASK;
  Value >>= TABLE_VALUE_SHIFT;
  if (Value >= SMALL_SYMBOLS) {
    Value = WalkTree(Scratch, Value, SMALL_SYMBOLS, SMALL_TABLE_BITS, In.Bits);
    CodeLength = Scratch->SmallLengths[Value];
  }
  In.Drop(CodeLength);
  const UINT32 ExtraBits = Value != 0 ? Value - 1u : 0u;
  if (In.ValidBits() < ExtraBits) {
    In.Refill();
  }
  // v = 0 gives 0 (1 - 1), v = 1 gives 1, v >= 2 gives 2^(v-1) + extra.
  const UINT32 Position = ((1u << ExtraBits) | In.Peek(ExtraBits)) - (Value == 0 ? 1u : 0u);
  In.Drop(ExtraBits);
  return Position;
}

// The size build's loop: one pass at a time with the three end tests
// (block, output, input), and every copy but a far match's a call.
// A match of it, after its Char&Len code: its position and its copy.
// Returns false when decoding ends with it: a position before the first
// output byte, or a match that completes the output.
FAST_INLINE bool DecodeFastMatch(DECODER_SCRATCH* Scratch, FAST_BITS& In, UINT32 Symbol,
                                 UINT8*& Out, UINT8* OutputEnd, UINT32& Entry) {
  if (!WIDE) {
    In.Refill();
  }
  const UINT32 Position =
      WIDE ? DecodeFastPosition(Scratch, In) : DecodeCompactPosition(Scratch, In);
  if (WIDE) {
    Entry = NextEntry(Scratch, In);  // the next symbol's lookup goes on during the copy
  }
  // The copy would start before the first output byte.
  if (Position >= static_cast<UINTN>(Out - Scratch->DestinationBase)) {
    Scratch->BadTable = BAD_MATCH_POSITION;
    return false;
  }
  const UINT32 MatchLength = Symbol - MATCH_LENGTH_BIAS;
  const UINTN Room = static_cast<UINTN>(OutputEnd - Out);
  if (Position >= sizeof(UINTN) - 1u && MatchLength + WRITE_AHEAD <= Room) {
    CopyFarMatchAhead(Out, Position + 1u, MatchLength);
    Out += MatchLength;
    return true;
  }
  Out += CopyMatch(Out, Position, MatchLength, Room);
  return MatchLength < Room;
}

FAST_INLINE bool RunCompactSymbols(DECODER_SCRATCH* Scratch, UINT32 SymbolsLeft) {
  UINT8* const Output = Scratch->DestinationBase;
  UINT8* Out = Output + Scratch->OutputIndex;
  UINT8* const OutputEnd = Output + Scratch->DecodedSize;
  // The loop goes on while the bit input is at or below this.
  const UINT8* const InputLimit =
      Scratch->SourceBase + Scratch->InputIndex + (Scratch->CompressedLeft - PASS_INPUT);
  // Assigned, not initialised: LoadBits writes its result through a
  // pointer, and a variable whose address has left the file stays in
  // memory, where every shift of the buffer would wait on a store.
  FAST_BITS In;
  In = LoadBits(Scratch);

  // Each pass starts right after a refill, with Entry, the next symbol's
  // table entry, already looked up.
  UINT32 Entry = Scratch->CharTable[In.Index(CHAR_TABLE_BITS)];
  bool Ended = false;
  do {
    UINT32 Symbol = Entry >> TABLE_VALUE_SHIFT;
    UINT32 CodeLength = Entry & TABLE_LENGTH_MASK;
    if (Entry >= NODE_ENTRY) {
      Symbol = WalkTree(Scratch, Symbol, CHAR_SYMBOLS, CHAR_TABLE_BITS, In.Bits);
      CodeLength = Scratch->CharLengths[Symbol];
    }
    In.Drop(CodeLength);
    SymbolsLeft--;
    if (Symbol < FIRST_MATCH_SYMBOL) {
      if (WIDE) {
        // Up to two more literals of table-sized codes, each looking the
        // next entry up before its byte is stored.
        Entry = Scratch->CharTable[In.Index(CHAR_TABLE_BITS)];
        *Out++ = static_cast<UINT8>(Symbol);
        if (FAST_LITERALS >= 2 && Entry < LITERAL_ENTRY_END) {
          In.Drop(Entry & TABLE_LENGTH_MASK);
          Symbol = Entry >> TABLE_VALUE_SHIFT;
          Entry = Scratch->CharTable[In.Index(CHAR_TABLE_BITS)];
          *Out++ = static_cast<UINT8>(Symbol);
          SymbolsLeft--;
          if (FAST_LITERALS >= 3 && Entry < LITERAL_ENTRY_END) {
            In.Drop(Entry & TABLE_LENGTH_MASK);
            Symbol = Entry >> TABLE_VALUE_SHIFT;
            Entry = Scratch->CharTable[In.Index(CHAR_TABLE_BITS)];
            *Out++ = static_cast<UINT8>(Symbol);
            SymbolsLeft--;
          }
        }
        In.Refill();
        continue;
      }
      *Out++ = static_cast<UINT8>(Symbol);
    } else if (!DecodeFastMatch(Scratch, In, Symbol, Out, OutputEnd, Entry)) {
      Ended = true;
      break;
    }
    if (!WIDE) {
      Entry = NextEntry(Scratch, In);
    }
  } while (SymbolsLeft >= FAST_LITERALS && static_cast<UINTN>(OutputEnd - Out) >= FAST_LITERALS &&
           In.Next <= InputLimit);

  SaveBits(Scratch, In);
  Scratch->OutputIndex = static_cast<UINT32>(Out - Output);
  Scratch->BlockSymbolsLeft = static_cast<UINT16>(SymbolsLeft);
  return Ended;
}

// What ended a round of passes.
enum class ROUND_END {
  Bound,     // the budget or the output bound: the next round decides
  NearEnd,   // a match without WRITE_AHEAD bytes of room behind it, not copied yet
  BadMatch,  // a match from before the first output byte
};

// One round of the speed build's passes over the bit input In, the output
// position Out, the round's Budget and Entry (the table entry of the next
// Char&Len symbol, looked up behind each refill), while the budget lasts
// and Out stays at or below PassEnd. A far round (Far) runs only where no
// match can fail its two tests: more output lies before Out than any
// position reaches back, and PassEnd leaves room for the longest match and
// WRITE_AHEAD bytes more. Its passes make neither test, so that the
// output's first byte and its end need no registers there. The passes
// call nothing, so that their state stays in registers. A match left to
// copy (NearEnd) is in Position and NearEndLength.
template <bool Far>
FAST_INLINE ROUND_END RunPasses(const DECODER_SCRATCH* Scratch, FAST_BITS& In, UINT8*& Out,
                                INTN& Budget, UINT32& Entry, UINT8* PassEnd, UINT8* Output,
                                UINT8* OutputEnd, UINT32& Position, UINT32& NearEndLength) {
  for (;;) {
    // The pass's two tests: symbols and input, and output.
    if (Budget < 0 || Out > PassEnd) {
      return ROUND_END::Bound;
    }
    if (Entry < LITERAL_ENTRY_END) {
      // A literal of a table-sized code; on a 64-bit buffer up to two
      // more, each looking the next entry up before its byte is stored.
      In.DropEntry(Entry);
      UINT32 Following = Scratch->CharTable[In.Index(CHAR_TABLE_BITS)];
      *Out++ = static_cast<UINT8>(Entry >> TABLE_VALUE_SHIFT);
      Budget--;
      if (LITERAL_PAIRS && Following < LITERAL_ENTRY_END) {
        In.DropEntry(Following);
        *Out++ = static_cast<UINT8>(Following >> TABLE_VALUE_SHIFT);
        Budget--;
        In.Refill();
        Entry = Scratch->CharTable[In.Index(CHAR_TABLE_BITS)];
        continue;
      }
      if (WIDE && Following < LITERAL_ENTRY_END) {
        In.DropEntry(Following);
        Entry = Scratch->CharTable[In.Index(CHAR_TABLE_BITS)];
        *Out++ = static_cast<UINT8>(Following >> TABLE_VALUE_SHIFT);
        Budget--;
        Following = Entry;
        if (Entry < LITERAL_ENTRY_END) {
          In.DropEntry(Entry);
          Following = Scratch->CharTable[In.Index(CHAR_TABLE_BITS)];
          *Out++ = static_cast<UINT8>(Entry >> TABLE_VALUE_SHIFT);
          Budget--;
        }
      }
      In.Refill();
      Entry = Following;
      continue;
    }
    UINT32 Symbol = Entry >> TABLE_VALUE_SHIFT;
    if (Entry >= NODE_ENTRY) {
      // A code longer than the table: the tree, then a literal or a match.
      Symbol = Walk(Scratch, Symbol, CHAR_SYMBOLS, CHAR_TABLE_BITS, In.Bits);
      In.Drop(Scratch->CharLengths[Symbol]);
      Budget--;
      if (Symbol < FIRST_MATCH_SYMBOL) {
        *Out++ = static_cast<UINT8>(Symbol);
        In.Refill();
        Entry = Scratch->CharTable[In.Index(CHAR_TABLE_BITS)];
        continue;
      }
    } else {
      In.DropEntry(Entry);
      Budget--;
    }
    // A match: its position's code and extra bits taken in one step.
    if (!WIDE) {
      In.Refill();
    }
    Position = DecodeFastPosition(Scratch, In);
    // The next symbol's lookup goes on during the copy.
    Entry = NextEntry(Scratch, In);
    // The copy would start before the first output byte.
    if (!Far && Position >= static_cast<UINTN>(Out - Output)) {
      return ROUND_END::BadMatch;
    }
    const UINT32 MatchLength = Symbol - MATCH_LENGTH_BIAS;
    if (!Far && MatchLength + WRITE_AHEAD > static_cast<UINTN>(OutputEnd - Out)) {
      NearEndLength = MatchLength;
      return ROUND_END::NearEnd;
    }
    CopyMatchAhead(Out, Position + 1u, MatchLength);
    Out += MatchLength;
  }
}

// The speed build's loop: rounds of passes whose end tests are one count
// and one output bound, and whose copies and tree walks (on a 64-bit
// buffer) are inline.
FAST_INLINE bool RunWideSymbols(DECODER_SCRATCH* Scratch, UINT32 SymbolsLeft) {
  UINT8* const Output = Scratch->DestinationBase;
  UINT8* const OutputEnd = Output + Scratch->DecodedSize;
  // A pass starts only while room for FAST_LITERALS bytes is left; a far
  // round's pass while room for the longest match and its write-ahead is.
  UINT8* const PassOutputEnd = OutputEnd - FAST_LITERALS;
  static_assert(MAX_MATCH + WRITE_AHEAD >= FAST_LITERALS, "");
  const UINTN FarRoom = MAX_MATCH + WRITE_AHEAD;
  // (Where the output is shorter, FarPassEnd lies before FarStart, and no
  // round is far.)
  UINT8* const FarPassEnd = Scratch->DecodedSize >= FarRoom ? OutputEnd - FarRoom : Output;
  // A position value v gives positions below 2^v. The values a block can
  // code are below 2^(count bits) and below SMALL_SYMBOLS, so from FarStart
  // on no match reaches before the first output byte.
  UINT32 MaxValue = (1u << Scratch->PositionCountBits) - 1u;
  MaxValue = MaxValue < SMALL_SYMBOLS - 1u ? MaxValue : SMALL_SYMBOLS - 1u;
  const UINTN MaxDistance = static_cast<UINTN>(1) << MaxValue;
  UINT8* const FarStart = Scratch->DecodedSize >= MaxDistance ? Output + MaxDistance : OutputEnd;
  // The loop goes on while the bit input is at or below this.
  const UINT8* const InputLimit =
      Scratch->SourceBase + Scratch->InputIndex + (Scratch->CompressedLeft - PASS_INPUT);
  // Assigned, not initialised: LoadBits writes its result through a
  // pointer, and a variable whose address has left the file stays in
  // memory, where every shift of the buffer would wait on a store.
  FAST_BITS In;
  In = LoadBits(Scratch);
  UINT8* Out = Output + Scratch->OutputIndex;

  bool Ended = false;
  // Rounds of passes: each takes as many passes as the block's symbols and
  // the bitstream allow, counted down in one register (Budget, in symbols:
  // a pass takes at least one symbol and moves Next by PASS_ADVANCE at
  // most), so that a pass ends with one test of the count and one of the
  // output. The last rounds near the end of the input grow short. Far
  // rounds run from FarStart to FarPassEnd, near rounds before and after;
  // a near round ends at FarStart, so that the far rounds take over there.
  // A match without WRITE_AHEAD bytes of room behind it ends the round and
  // is copied between rounds.
  for (;;) {
    const INTN InputPasses =
        In.Next <= InputLimit ? (InputLimit - In.Next) / static_cast<INTN>(PASS_ADVANCE) : -1;
    const INTN SymbolPasses = static_cast<INTN>(SymbolsLeft) - static_cast<INTN>(FAST_LITERALS);
    const INTN RoundStart = InputPasses < SymbolPasses ? InputPasses : SymbolPasses;
    if (RoundStart < 0 || Out > PassOutputEnd) {
      break;
    }
    INTN Budget = RoundStart;
    // Each pass starts right after a refill, with Entry already looked up.
    UINT32 Entry = Scratch->CharTable[In.Index(CHAR_TABLE_BITS)];
    UINT32 Position = 0;
    UINT32 NearEndLength = 0;
    ROUND_END End;
    if (WIDE && Out >= FarStart && Out <= FarPassEnd) {
      End = RunPasses<true>(Scratch, In, Out, Budget, Entry, FarPassEnd, Output, OutputEnd,
                            Position, NearEndLength);
    } else {
      UINT8* const NearPassEnd =
          WIDE && Out < FarStart && FarStart <= PassOutputEnd ? FarStart : PassOutputEnd;
      End = RunPasses<false>(Scratch, In, Out, Budget, Entry, NearPassEnd, Output, OutputEnd,
                             Position, NearEndLength);
    }
    SymbolsLeft -= static_cast<UINT32>(RoundStart - Budget);
    if (End == ROUND_END::BadMatch) {
      Scratch->BadTable = BAD_MATCH_POSITION;
      Ended = true;
      break;
    }
    if (End == ROUND_END::NearEnd) {
      const UINTN Room = static_cast<UINTN>(OutputEnd - Out);
      Out += CopyMatch(Out, Position, NearEndLength, Room);
      if (NearEndLength >= Room) {
        Ended = true;  // the match completes the output
        break;
      }
    }
  }

  SaveBits(Scratch, In);
  Scratch->OutputIndex = static_cast<UINT32>(Out - Output);
  Scratch->BlockSymbolsLeft = static_cast<UINT16>(SymbolsLeft);
  return Ended;
}

}  // namespace

FAST_PATH_CLONES bool RunFastSymbols(DECODER_SCRATCH* Scratch) {
  const UINT32 SymbolsLeft = Scratch->BlockSymbolsLeft;
  // (RunDecoder ends once OutputIndex reaches DecodedSize, so the room
  // left is never negative.) The window must lie wholly inside the
  // bitstream, as it does once the record is primed, for LoadBits to read
  // it from there.
  if (SymbolsLeft < FAST_LITERALS || Scratch->FreshTables == 0 ||
      Scratch->CompressedLeft < FAST_INPUT_MARGIN ||
      Scratch->DecodedSize - Scratch->OutputIndex < FAST_LITERALS ||
      Scratch->InputIndex < 4u + (Scratch->BitCount != 0 ? 1u : 0u)) {
    return false;
  }
  return SPEED_BUILD ? RunWideSymbols(Scratch, SymbolsLeft)
                     : RunCompactSymbols(Scratch, SymbolsLeft);
}

// The output loop: symbols until DecodedSize bytes are written or BadTable
// is nonzero.
void RunDecoder(DECODER_SCRATCH* Scratch) {
  while (!RunFastSymbols(Scratch) && DecodeNextSymbol(Scratch)) {
  }
}
