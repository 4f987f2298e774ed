// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fast path: the symbols of a block whose Char&Len and Position tables
// are fresh (FreshTables), while FAST_INPUT_MARGIN bitstream bytes lie ahead
// and the output and the block have room for a pass. Then no end test can
// fire in a pass and no bit past the end of the bitstream is needed, so it
// keeps the bit position in a word-wide bit buffer (FastBits.h), takes
// symbol and code length from one table entry, walks the trees of long
// codes itself, copies matches a word at a time, and writes the record
// back when it leaves. It gives the same result as the careful path bit
// for bit.
#include "decompress/FastBits.h"
#include "decompress/MatchCopy.h"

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
// before extra bits that it has not got.
constexpr UINT32 FAST_LITERALS = WIDE ? 3 : 1;
static_assert(!WIDE || LONGEST_CODE + FAST_LITERALS * CHAR_TABLE_BITS <= REFILLED_BITS, "");
static_assert(!WIDE || 2 * LONGEST_CODE + LONGEST_EXTRA <= REFILLED_BITS, "");
static_assert(LONGEST_CODE <= REFILLED_BITS && LONGEST_EXTRA <= REFILLED_BITS,
              "after a refill, any one code or the extra bits of a position");

// Refills of one pass, at most: a literal run or a 64-bit match refills
// once; a 32-bit match after its Char&Len code, before its extra bits and
// after them.
constexpr UINTN PASS_REFILLS = WIDE ? 1 : 3;
// A pass starts with Next at most this many bytes before the end of the
// bitstream: each refill reads a word at Next, and SaveBits refills once
// more, so that no read passes the end.
constexpr UINTN PASS_INPUT = PASS_REFILLS * REFILL_ADVANCE + sizeof(UINTN);
// Bitstream bytes that must lie ahead for the fast path to start.
constexpr UINTN FAST_INPUT_MARGIN = LOAD_AHEAD + PASS_INPUT;
// LoadBits's own reads: two words from 4 bytes before InputIndex.
static_assert(2 * sizeof(UINTN) - 1u - 4u <= FAST_INPUT_MARGIN, "");

// Table entries below this are literals of table-sized codes; from
// NODE_ENTRY on they are tree nodes.
constexpr UINT32 LITERAL_ENTRY_END = FIRST_MATCH_SYMBOL << TABLE_VALUE_SHIFT;
constexpr UINT32 NODE_ENTRY = CHAR_SYMBOLS << TABLE_VALUE_SHIFT;

// Refills In and looks up the entry of the next Char&Len symbol: the
// lookup first while the window holds its bits (all but after the longest
// codes), so that it does not wait for the refill's load.
FAST_INLINE UINT32 NextEntry(const DECODER_SCRATCH* Scratch, FAST_BITS& In) {
  if (In.Available >= CHAR_TABLE_BITS) {
    const UINT32 Entry = Scratch->CharTable[In.Peek(CHAR_TABLE_BITS)];
    In.Refill();
    return Entry;
  }
  In.Refill();
  return Scratch->CharTable[In.Peek(CHAR_TABLE_BITS)];
}

// A match of the fast path, after its Char&Len code: its position (v,
// then v - 1 extra bits for v >= 2) and its copy. Returns false when
// decoding ends with it: a position before the first output byte, or a
// match that completes the output.
FAST_INLINE bool DecodeFastMatch(DECODER_SCRATCH* Scratch, FAST_BITS& In, UINT32 Symbol,
                                 UINT8*& Out, UINT8* OutputEnd, UINT32& Entry) {
  if (!WIDE) {
    In.Refill();
  }
  UINT32 Value = Scratch->SmallTable[In.Peek(SMALL_TABLE_BITS)];
  UINT32 CodeLength = Value & TABLE_LENGTH_MASK;
  Value >>= TABLE_VALUE_SHIFT;
  if (Value >= SMALL_SYMBOLS) {
    Value = WalkTree(Scratch, Value, SMALL_SYMBOLS, SMALL_TABLE_BITS, In.Bits);
    CodeLength = Scratch->SmallLengths[Value];
  }
  In.Drop(CodeLength);
  const UINT32 ExtraBits = Value != 0 ? Value - 1u : 0u;
  if (!WIDE && In.Available < ExtraBits) {
    In.Refill();
  }
  // v = 0 gives 0 (1 - 1), v = 1 gives 1, v >= 2 gives 2^(v-1) + extra.
  const UINT32 Position = ((1u << ExtraBits) | In.Peek(ExtraBits)) - (Value == 0 ? 1u : 0u);
  In.Drop(ExtraBits);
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
  if (Position >= sizeof(UINTN) - 1u && MatchLength + FAR_COPY_SLACK <= Room) {
    CopyFarMatch(Out, Position + 1u, MatchLength);
    Out += MatchLength;
    return true;
  }
  Out += CopyMatch(Out, Position, MatchLength, Room);
  return MatchLength < Room;
}

}  // namespace

bool RunFastSymbols(DECODER_SCRATCH* Scratch) {
  UINT32 SymbolsLeft = Scratch->BlockSymbolsLeft;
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
  UINT32 Entry = Scratch->CharTable[In.Peek(CHAR_TABLE_BITS)];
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
        Entry = Scratch->CharTable[In.Peek(CHAR_TABLE_BITS)];
        *Out++ = static_cast<UINT8>(Symbol);
        if (FAST_LITERALS >= 2 && Entry < LITERAL_ENTRY_END) {
          In.Drop(Entry & TABLE_LENGTH_MASK);
          Symbol = Entry >> TABLE_VALUE_SHIFT;
          Entry = Scratch->CharTable[In.Peek(CHAR_TABLE_BITS)];
          *Out++ = static_cast<UINT8>(Symbol);
          SymbolsLeft--;
          if (FAST_LITERALS >= 3 && Entry < LITERAL_ENTRY_END) {
            In.Drop(Entry & TABLE_LENGTH_MASK);
            Symbol = Entry >> TABLE_VALUE_SHIFT;
            Entry = Scratch->CharTable[In.Peek(CHAR_TABLE_BITS)];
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
