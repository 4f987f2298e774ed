// SPDX-License-Identifier: BSD-2-Clause-Patent
// Symbol decoding and the output loop: literals are stored, matches copy
// earlier output, until DecodedSize bytes are written or the stream is bad.
//
// RunDecoder has two paths that give the same result bit for bit:
//
//  - the fast path (RunFastSymbols) decodes the symbols of a block whose
//    Char&Len and Position tables are fresh (FreshTables), while
//    FAST_INPUT_MARGIN bitstream bytes lie ahead and the output and the
//    block have room for a pass. Then no end test can fire in a pass and
//    no bit past the end of the bitstream is needed, so it keeps the bit
//    position in a local word-wide bit buffer fed a word at a time, takes
//    symbol and code length from one table entry, walks the trees of long
//    codes itself, copies matches a word at a time, and writes the record
//    back when it leaves;
//  - the careful path (DecodeNextSymbol) takes one symbol through
//    DecodeCharSymbol and DecodePosition with every end test: it opens the
//    blocks, decodes blocks over leftover tables, and decodes near the end
//    of the bitstream, of the output and of each block.
#include "decompress/DecoderRoutines.h"
#include "memory/ByteOrder.h"
#include "memory/MemoryHelpers.h"

namespace {

constexpr UINT32 FIRST_MATCH_SYMBOL = 256;
constexpr UINT32 MATCH_LENGTH_BIAS = 253;  // symbol 256 copies 3 bytes, 509 copies 256
constexpr UINT32 INITIAL_POSITION_COUNT_BITS = 4;

// The fast path's helpers are inlined wherever they are used, and the few
// routines of its entry, exit and rare paths never, whatever the compiler
// would choose by itself for speed or size.
#define FAST_INLINE inline __attribute__((always_inline))
#define NOT_INLINE __attribute__((noinline))

typedef UINT32 __attribute__((may_alias, aligned(1))) UNALIGNED_UINT32;
typedef UINTN __attribute__((may_alias, aligned(1))) UNALIGNED_UINTN;

// The word at Bytes, its first byte most significant.
FAST_INLINE UINTN LoadBigEndianWord(const UINT8* Bytes) {
  const UINTN Word = *reinterpret_cast<const UNALIGNED_UINTN*>(Bytes);
  return sizeof(UINTN) == 8 ? static_cast<UINTN>(__builtin_bswap64(Word))
                            : static_cast<UINTN>(__builtin_bswap32(static_cast<UINT32>(Word)));
}

FAST_INLINE void CopyWord(UINT8* To, const UINT8* From) {
  *reinterpret_cast<UNALIGNED_UINTN*>(To) = *reinterpret_cast<const UNALIGNED_UINTN*>(From);
}

// Bytes behind a match that CopyFarMatch may write over and then restores.
constexpr UINTN FAR_COPY_SLACK = 2 * sizeof(UINTN);

// Copies a match of Length bytes (0 to 256) from Distance bytes back, when
// Distance is a word or more and FAR_COPY_SLACK bytes of output follow the
// match: two whole words, then more words while the match goes on, each
// reading bytes that lie before it. The words may pass the end of the
// match; the bytes there are loaded first and stored back last, so that no
// byte behind the match changes.
FAST_INLINE void CopyFarMatch(UINT8* To, UINTN Distance, UINT32 Length) {
  UINT8* const End = To + Length;
  const UINTN Behind = *reinterpret_cast<const UNALIGNED_UINTN*>(End);
  const UINTN FurtherBehind = *reinterpret_cast<const UNALIGNED_UINTN*>(End + sizeof(UINTN));
  const UINT8* From = To - Distance;
  CopyWord(To, From);
  CopyWord(To + sizeof(UINTN), From + sizeof(UINTN));
  if (Length > FAR_COPY_SLACK) {
    To += FAR_COPY_SLACK;
    From += FAR_COPY_SLACK;
    do {
      CopyWord(To, From);
      To += sizeof(UINTN);
      From += sizeof(UINTN);
    } while (To < End);
  }
  *reinterpret_cast<UNALIGNED_UINTN*>(End) = Behind;
  *reinterpret_cast<UNALIGNED_UINTN*>(End + sizeof(UINTN)) = FurtherBehind;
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
  if (Length + FAR_COPY_SLACK <= Room) {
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
NOT_INLINE UINT32 CopyMatch(UINT8* To, UINT32 Position, UINT32 Length, UINTN Room) {
  return CopyMatchInline(To, Position, Length, Room);
}

// The fast path's bit input: the bitstream from the current bit on, the
// next bit in the top bit of Bits. The top Available bits are valid, and
// Next is the byte right after them.
constexpr UINT32 WORD_BITS = sizeof(UINTN) * 8;
constexpr UINT32 WINDOW_BITS = 32;  // the record's BitBuffer
// Valid bits right after a refill, at least.
constexpr UINT32 REFILLED_BITS = WORD_BITS - 8;
// How far a refill moves Next on, at most (from 0 valid bits).
constexpr UINTN REFILL_ADVANCE = (WORD_BITS - 1) / 8;
struct FAST_BITS {
  UINTN Bits;
  UINT32 Available;
  const UINT8* Next;

  // Tops Bits up to REFILLED_BITS or more valid bits with whole bytes; it
  // reads the word at Next. The bits that it loads below those are stream
  // bits too (the next refill ORs them in again), so right after a refill
  // every bit of Bits is exact.
  FAST_INLINE void Refill() {
    Bits |= LoadBigEndianWord(Next) >> Available;
    Next += (WORD_BITS - 1u - Available) >> 3;
    Available |= REFILLED_BITS;
  }
  FAST_INLINE void Drop(UINT32 Count) {
    Bits <<= Count;
    Available -= Count;
  }
  // The first Count valid bits as a number; Count may be 0.
  FAST_INLINE UINT32 Peek(UINT32 Count) const {
    return static_cast<UINT32>((Bits >> 1) >> (WORD_BITS - 1u - Count));
  }
};

// The longest code (16 bits) and the most extra bits (14) of the codes of a
// block whose tables are fresh (FreshTables): those are
// the only blocks the fast path decodes.
constexpr UINT32 LONGEST_CODE = 16;
constexpr UINT32 LONGEST_EXTRA = 14;
// On a 64-bit buffer a pass takes a literal (of any code length) and up to
// two more of table-sized codes between refills, looking the next entry up
// behind each; or one match, whose codes and extra bits leave room to look
// up the next entry. A 32-bit buffer refills after every Char&Len code, and
// before extra bits that it has not got.
constexpr bool WIDE = WORD_BITS == 64;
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
// LoadBits leaves Next at most this far past the record's InputIndex (the
// word it loads starts 4 bytes before, and is refilled from its last byte).
constexpr UINTN LOAD_AHEAD = sizeof(UINTN) - 1u + REFILL_ADVANCE - 4u;
// Bitstream bytes that must lie ahead for the fast path to start.
constexpr UINTN FAST_INPUT_MARGIN = LOAD_AHEAD + PASS_INPUT;
// LoadBits's own reads: two words from 4 bytes before InputIndex.
static_assert(2 * sizeof(UINTN) - 1u - 4u <= FAST_INPUT_MARGIN, "");

// The record's bit input as a FAST_BITS, refilled. The window ends BitCount
// bits before the end of the InputIndex bytes fetched (while bytes are left
// no fetch has gone past the end), so it starts at bit (8 - BitCount) % 8
// of the byte 4 or 5 before. A word loaded there is valid but for its last
// byte, which the refill then takes again.
NOT_INLINE FAST_BITS LoadBits(const DECODER_SCRATCH* Scratch) {
  const UINT8* const First =
      Scratch->SourceBase + Scratch->InputIndex - 4u - (Scratch->BitCount != 0 ? 1u : 0u);
  const UINT32 FirstBit = (8u - Scratch->BitCount) & 7u;
  FAST_BITS In = {LoadBigEndianWord(First) << FirstBit, WORD_BITS - 8u - FirstBit,
                  First + sizeof(UINTN) - 1u};
  In.Refill();
  return In;
}

// Writes the bit position of In back to the record, as the bit input would
// have left it there. After a refill the top 32 bits of Bits are the
// window. The bit input fetches bytes only as the window needs them, so the
// byte fetched last holds the window's bit 0: the window ends at bit
// 8 * Next + WINDOW_BITS - Available, in the byte before FetchEnd. Rounding
// up to whole bytes is done on a count kept positive by SAVE_BIAS bytes.
constexpr UINT32 SAVE_BIAS = sizeof(UINTN);
static_assert(8 * SAVE_BIAS + WINDOW_BITS >= WORD_BITS, "the count below stays positive");
NOT_INLINE void SaveBits(DECODER_SCRATCH* Scratch, FAST_BITS In) {
  In.Refill();
  const UINT8* const FetchEnd =
      In.Next + (8u * SAVE_BIAS + WINDOW_BITS + 7u - In.Available) / 8u - SAVE_BIAS;
  const UINT32 Fetched = static_cast<UINT32>(FetchEnd - Scratch->SourceBase);
  Scratch->BitBuffer = static_cast<UINT32>(In.Bits >> (WORD_BITS - WINDOW_BITS));
  Scratch->BitCount = static_cast<UINT16>(In.Available % 8u);
  Scratch->CompressedLeft -= Fetched - Scratch->InputIndex;
  Scratch->InputIndex = Fetched;
  Scratch->ByteBuffer = FetchEnd[-1];
}

// The symbol that a walk from tree node Node reaches, taking one bit of
// Bits per node from the one behind a table's index on (bits past the end
// of Bits read as 0); the walk ends at the first value below Limit, the
// set's symbol count. Node numbers grow along every path, so it ends even
// over leftovers of earlier builds. Out of line: codes longer than the
// tables are rare.
NOT_INLINE UINT32 WalkTree(const DECODER_SCRATCH* Scratch, UINT32 Node, UINT32 Limit,
                           UINT32 TableBits, UINTN Bits) {
  UINTN Mask = (static_cast<UINTN>(1) << (WORD_BITS - 1u)) >> TableBits;
  do {
    Node = (Bits & Mask) != 0 ? Scratch->RightChild[Node] : Scratch->LeftChild[Node];
    Mask >>= 1;
  } while (Node >= Limit);
  return Node;
}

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

// The fast path, see the top of the file. Returns true when decoding ended
// in it (output complete or a match before the output start), false when a
// condition for it no longer holds; the record is up to date either way.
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
  FAST_BITS In = LoadBits(Scratch);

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

// The careful path: one symbol with every end test. Returns false when
// decoding has ended.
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
  Scratch->OutputIndex +=
      WIDE ? CopyMatchInline(To, Position, Length, Room) : CopyMatch(To, Position, Length, Room);
  return Length < Room;  // a match that reaches the end of the output ends decoding
}

}  // namespace

UINT32 DecodeTableSymbol(DECODER_SCRATCH* Scratch, const UINT16* Table, UINT32 TableBits,
                         UINT32 Limit, const UINT8* Lengths) {
  const UINT32 Window = Scratch->BitBuffer;
  UINT32 Symbol = Table[Window >> (32 - TableBits)] >> TABLE_VALUE_SHIFT;
  if (Symbol >= Limit) {
    Symbol = WalkTree(Scratch, Symbol, Limit, TableBits,
                      static_cast<UINTN>(Window) << (WORD_BITS - WINDOW_BITS));
  }
  RefillBits(Scratch, Lengths[Symbol]);
  return Symbol;
}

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

void RunDecoder(DECODER_SCRATCH* Scratch) {
  while (!RunFastSymbols(Scratch) && DecodeNextSymbol(Scratch)) {
  }
}

EFI_STATUS DecompressStream(const VOID* Source, VOID* Destination, VOID* Scratch) {
  const auto* Stream = static_cast<const UINT8*>(Source);
  const UINT32 CompressedSize = ReadLittleEndian32(Stream);
  const UINT32 DecodedSize = ReadLittleEndian32(Stream + 4);
  if (DecodedSize == 0) {
    return EFI_SUCCESS;
  }
  auto* Record = static_cast<DECODER_SCRATCH*>(Scratch);
  FillBuffer(Record, sizeof(*Record), 0);
  Record->DestinationBase = static_cast<UINT8*>(Destination);
  Record->DecodedSize = DecodedSize;
  Record->PositionCountBits = INITIAL_POSITION_COUNT_BITS;
  Record->SourceBase = Stream + STREAM_HEADER_SIZE;
  Record->CompressedLeft = CompressedSize;
  RefillBits(Record, 32);
  RunDecoder(Record);
  return Record->BadTable != 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
