// Symbol decoding and the output loop: literals are stored, matches copy
// earlier output, until DecodedSize bytes are written or the stream is bad.
//
// RunDecoder has two paths that give the same result bit for bit:
//
//  - the fast path (RunFastSymbols) decodes the symbols of a block while at
//    least FAST_INPUT_MARGIN bitstream bytes lie ahead and more than
//    FAST_OUTPUT_MARGIN bytes of output are still to come. Then no end test
//    can fire and no bit past the end of the bitstream is needed, so it
//    keeps the bit position in a local word-wide bit buffer fed a word at a
//    time, looks Char&Len symbols up in a per-block cache that gives symbol
//    and code length at once, stores and copies matches a word at a time
//    without end tests, and writes the record back when it leaves. A lookup
//    that it does not cover (a long code, a tree walk, odd lengths) goes
//    through the record to DecodeCharSymbol or DecodePosition;
//  - the careful path (DecodeNextSymbol) takes one symbol through
//    DecodeCharSymbol and DecodePosition with every end test: it opens the
//    blocks and decodes near the end of the bitstream and of the output.
#include "decompress/DecoderRoutines.h"
#include "memory/ByteOrder.h"
#include "memory/MemoryHelpers.h"

namespace {

constexpr UINT32 FIRST_MATCH_SYMBOL = 256;
constexpr UINT32 MATCH_LENGTH_BIAS = 253;  // symbol 256 copies 3 bytes, 509 copies 256
constexpr UINT32 LONGEST_MATCH = 256;
constexpr UINT32 INITIAL_POSITION_COUNT_BITS = 4;

// A pass of the fast path refills at most four times, each time reading a
// word and moving on by seven bytes at most; a lookup handed to the record
// moves on by eleven bytes at most (16 + 36 + 29 bits).
constexpr UINTN FAST_INPUT_MARGIN = 48;
// More than a longest match of room: no store of the fast path reaches DecodedSize.
constexpr UINTN FAST_OUTPUT_MARGIN = LONGEST_MATCH;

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

FAST_INLINE void Copy4(UINT8* To, const UINT8* From) {
  *reinterpret_cast<UNALIGNED_UINT32*>(To) = *reinterpret_cast<const UNALIGNED_UINT32*>(From);
}

FAST_INLINE void CopyWord(UINT8* To, const UINT8* From) {
  *reinterpret_cast<UNALIGNED_UINTN*>(To) = *reinterpret_cast<const UNALIGNED_UINTN*>(From);
}

// Copies a match of Length bytes (3 to 256) from Distance bytes back
// (Distance >= 1) to To, with the result of a copy one byte at a time.
// The byte at To + Length must lie inside the output: it may be read and
// written back with the value it holds, but no byte behind the match
// changes.
void CopyMatch(UINT8* To, UINTN Distance, UINT32 Length) {
  const UINT8* From = To - Distance;
  if (Distance >= 4 && Length <= 8) {
    // The common short match: one 4-byte move at its start and one ending at
    // its end (at its start, too, for 3 bytes). Each reads bytes that lie
    // before the match or that the first move has written. For 3 bytes the
    // moves also write the byte behind the match, which gets its value back.
    const UINT8 Behind = To[Length];
    const UINTN Second = Length > 4 ? Length - 4 : 0;
    Copy4(To, From);
    Copy4(To + Second, From + Second);
    To[Length] = Behind;
    return;
  }
  UINT8* const End = To + Length;
  if (Distance < sizeof(UINTN)) {
    // The match repeats its last Distance bytes. Byte by byte until Stride,
    // the smallest multiple of Distance that is a word or more, lies behind:
    // from there on, copying from Stride bytes back gives the same bytes
    // and whole words never read what they write.
    UINTN Stride = Distance;
    while (Stride < sizeof(UINTN)) {
      Stride += Distance;
    }
    // (A match shorter than that is byte by byte all through.)
    UINT8* const WordsFrom = Stride - Distance < Length ? To + (Stride - Distance) : End;
    while (To != WordsFrom) {
      *To++ = *From++;
    }
    From = To - Stride;
  }
  // Whole words, each reading bytes at least a word behind it, all final
  // already. A last part word is moved back to end exactly at End: it
  // rewrites bytes of this match with the values they already hold.
  UINT8* const WordsStart = To;
  while (static_cast<UINTN>(End - To) >= sizeof(UINTN)) {
    CopyWord(To, From);
    To += sizeof(UINTN);
    From += sizeof(UINTN);
  }
  if (To == End) {
    return;
  }
  if (To != WordsStart) {
    const UINTN Back = sizeof(UINTN) - static_cast<UINTN>(End - To);
    CopyWord(To - Back, From - Back);
    return;
  }
  // Less than a word after a byte-wise start: the rest byte by byte too;
  // each byte may be one this match has just written.
  do {
    *To++ = *From++;
  } while (To != End);
}

// The fast path's bit input: the bitstream from the current bit on, the
// next bit in the top bit of Bits. The top Available bits are valid, and
// Next is the byte right after them.
constexpr UINT32 WORD_BITS = sizeof(UINTN) * 8;
struct FAST_BITS {
  UINTN Bits;
  UINT32 Available;
  const UINT8* Next;

  // Tops Bits up to WORD_BITS - 8 or more valid bits with whole bytes. The
  // bits that it loads below those are stream bits too (the next refill ORs
  // them in again), so right after a refill every bit of Bits is exact.
  FAST_INLINE void Refill() {
    Bits |= LoadBigEndianWord(Next) >> Available;
    Next += (WORD_BITS - 1u - Available) >> 3;
    Available |= WORD_BITS - 8u;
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

// What the fast path needs of a block's codes, whatever the bit buffer's
// width: after a Char&Len code, 8 bits for the Position lookup (on a 64-bit
// buffer without a refill); after a Position code, room for its extra bits;
// after those, 10 bits for the next lookup.
constexpr UINT32 LONGEST_FAST_CODE = 16;
constexpr UINT32 LONGEST_FAST_EXTRA = 14;
static_assert(64 - 8 - 2 * LONGEST_FAST_CODE - LONGEST_FAST_EXTRA >= FAST_CHAR_BITS, "");
static_assert(32 - 8 - LONGEST_FAST_CODE >= SMALL_TABLE_BITS, "");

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
// 8 * Next + 32 - Available.
NOT_INLINE void SaveBits(DECODER_SCRATCH* Scratch, FAST_BITS In) {
  In.Refill();
  const UINT8* const FetchEnd = In.Next + (71u - In.Available) / 8u - 4u;
  const UINT32 Fetched = static_cast<UINT32>(FetchEnd - Scratch->SourceBase);
  Scratch->BitBuffer = static_cast<UINT32>(In.Bits >> (WORD_BITS - 32u));
  Scratch->BitCount = static_cast<UINT16>(In.Available % 8u);
  Scratch->CompressedLeft -= Fetched - Scratch->InputIndex;
  Scratch->InputIndex = Fetched;
  Scratch->ByteBuffer = FetchEnd[-1];
}

// Fast-path cache entries: symbol << 6 | code length, or FAST_SLOW when the
// lookup is not the fast path's own: a code longer than the cache's index,
// a tree node, or a code longer than 16 bits.
constexpr UINT32 FAST_LENGTH_BITS = 6;
constexpr UINT32 FAST_LENGTH_MASK = (1u << FAST_LENGTH_BITS) - 1;
constexpr UINT16 FAST_SLOW = 0x8000;
static_assert(((CHAR_SYMBOLS - 1u) << FAST_LENGTH_BITS | FAST_LENGTH_MASK) < FAST_SLOW, "");

// Builds the cache from CharTable and CharLengths as they are. A 10-bit
// prefix gives a cache entry only when the four CharTable entries that it
// covers agree on one symbol, so that the lookup cannot depend on the two
// bits the cache does not see.
void BuildFastTables(DECODER_SCRATCH* Scratch) {
  constexpr UINT32 SPAN = 1u << (CHAR_TABLE_BITS - FAST_CHAR_BITS);
  for (UINT32 Prefix = 0; Prefix < (1u << FAST_CHAR_BITS); Prefix++) {
    // The four entries as two 32-bit pairs, equal when all four are.
    const auto* Pairs =
        reinterpret_cast<const UNALIGNED_UINT32*>(&Scratch->CharTable[Prefix * SPAN]);
    const UINT32 Symbol = Pairs[0] & 0xFFFFu;
    UINT16 Entry = FAST_SLOW;
    if (Pairs[0] == Symbol * 0x10001u && Pairs[1] == Pairs[0] && Symbol < CHAR_SYMBOLS &&
        Scratch->CharLengths[Symbol] <= LONGEST_FAST_CODE) {
      Entry = static_cast<UINT16>(Symbol << FAST_LENGTH_BITS | Scratch->CharLengths[Symbol]);
    }
    Scratch->FastCharTable[Prefix] = Entry;
  }
  static_assert(SPAN == 4, "the test above compares four entries");
}

// The fast path, see the top of the file. Returns true when decoding ended
// in it (a match before the output start), false when a condition for it
// no longer holds; the record is up to date either way.
bool RunFastSymbols(DECODER_SCRATCH* Scratch) {
  UINT8* Out = Scratch->DestinationBase + Scratch->OutputIndex;
  UINT32 SymbolsLeft = Scratch->BlockSymbolsLeft;
  // (RunDecoder ends once OutputIndex reaches DecodedSize, so the room
  // left is never negative.) The window must lie wholly inside the
  // bitstream, as it does once the record is primed, for LoadBits to read
  // it from there.
  if (SymbolsLeft == 0 || Scratch->CompressedLeft < FAST_INPUT_MARGIN ||
      Scratch->DecodedSize - Scratch->OutputIndex <= FAST_OUTPUT_MARGIN ||
      Scratch->InputIndex < 4u + (Scratch->BitCount != 0 ? 1u : 0u)) {
    return false;
  }
  // The loop goes on while the bit input and Out are at or below these.
  const UINT8* const InputLimit =
      Scratch->SourceBase + Scratch->InputIndex + (Scratch->CompressedLeft - FAST_INPUT_MARGIN);
  UINT8* const OutputLimit =
      Scratch->DestinationBase + (Scratch->DecodedSize - FAST_OUTPUT_MARGIN - 1u);
  BuildFastTables(Scratch);
  FAST_BITS In = LoadBits(Scratch);

  // Each pass decodes one symbol. It starts right after a refill, with
  // Entry, the symbol's cache entry, already looked up. On a 64-bit buffer
  // the next entry is looked up before the refill, so that the lookup does
  // not wait for the refill's load; a 32-bit one refills first.
  const bool Wide = WORD_BITS == 64;
  UINT32 Entry = Scratch->FastCharTable[In.Peek(FAST_CHAR_BITS)];
  bool Ended = false;
  do {
    SymbolsLeft--;
    UINT32 Symbol = Entry >> FAST_LENGTH_BITS;
    if (Entry < FAST_SLOW) {
      In.Drop(Entry & FAST_LENGTH_MASK);
    } else if ((Symbol = Scratch->CharTable[In.Peek(CHAR_TABLE_BITS)]) < CHAR_SYMBOLS &&
               Scratch->CharLengths[Symbol] <= LONGEST_FAST_CODE) {
      // A code of 11 or 12 bits: the full table gives it.
      In.Drop(Scratch->CharLengths[Symbol]);
    } else {
      // A tree walk (or a length the fast path does not drop): the
      // record's routine decodes it, and its count of symbols left takes
      // the decrement again.
      Scratch->BlockSymbolsLeft = static_cast<UINT16>(SymbolsLeft + 1u);
      SaveBits(Scratch, In);
      Symbol = DecodeCharSymbol(Scratch);
      In = LoadBits(Scratch);
    }
    if (!Wide) {
      In.Refill();
    }
    if (Symbol < FIRST_MATCH_SYMBOL) {
      *Out++ = static_cast<UINT8>(Symbol);
      Entry = Scratch->FastCharTable[In.Peek(FAST_CHAR_BITS)];
      if (Wide) {
        In.Refill();
      }
      continue;
    }
    // A match: its position's code and extra bits, directly from the
    // Position table when that gives a value of up to 14 extra bits whose
    // code is 16 bits or shorter.
    const UINT32 Value = Scratch->SmallTable[In.Peek(SMALL_TABLE_BITS)];
    UINT32 Position;
    if (Value <= LONGEST_FAST_EXTRA + 1u && Scratch->SmallLengths[Value] <= LONGEST_FAST_CODE) {
      In.Drop(Scratch->SmallLengths[Value]);
      const UINT32 ExtraBits = Value >= 2 ? Value - 1u : 0u;
      if (In.Available < ExtraBits) {
        In.Refill();
      }
      Position = (Value >= 2 ? 1u << ExtraBits : Value) + In.Peek(ExtraBits);
      In.Drop(ExtraBits);
    } else {
      SaveBits(Scratch, In);
      Position = DecodePosition(Scratch);
      In = LoadBits(Scratch);
    }
    if (!Wide) {
      In.Refill();
    }
    Entry = Scratch->FastCharTable[In.Peek(FAST_CHAR_BITS)];
    if (Wide) {
      In.Refill();
    }
    // The copy would start before the first output byte.
    if (Position >= static_cast<UINTN>(Out - Scratch->DestinationBase)) {
      Scratch->BadTable = BAD_MATCH_POSITION;
      Ended = true;
      break;
    }
    const UINT32 MatchLength = Symbol - MATCH_LENGTH_BIAS;
    CopyMatch(Out, Position + 1u, MatchLength);
    Out += MatchLength;
  } while (SymbolsLeft != 0 && In.Next <= InputLimit && Out <= OutputLimit);

  SaveBits(Scratch, In);
  Scratch->OutputIndex = static_cast<UINT32>(Out - Scratch->DestinationBase);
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
  UINT32 Length = Symbol - MATCH_LENGTH_BIAS;
  if (Scratch->OutputIndex >= Scratch->DecodedSize) {
    return false;
  }
  // The copy would start before the first output byte.
  if (Position >= Scratch->OutputIndex) {
    Scratch->BadTable = BAD_MATCH_POSITION;
    return false;
  }
  if (Scratch->DecodedSize - Scratch->OutputIndex > Length) {
    // The whole match fits and leaves room: no end test can fire in it.
    CopyMatch(Output + Scratch->OutputIndex, Position + 1u, Length);
    Scratch->OutputIndex += Length;
    return true;
  }
  // Byte by byte up to the end of the output; the rest of the match is dropped.
  UINT32 From = Scratch->OutputIndex - Position - 1;
  do {
    Output[Scratch->OutputIndex] = Output[From];
    Scratch->OutputIndex++;
    From++;
    if (Scratch->OutputIndex >= Scratch->DecodedSize) {
      return false;  // the rest of the match is dropped
    }
    Length--;
  } while (Length > 0);
  return true;
}

}  // namespace

UINT32 DecodeTableSymbol(DECODER_SCRATCH* Scratch, const UINT16* Table, UINT32 TableBits,
                         UINT32 Limit, const UINT8* Lengths) {
  const UINT32 Window = Scratch->BitBuffer;
  UINT32 Symbol = Table[Window >> (32 - TableBits)];
  for (UINT32 Mask = 1u << (31 - TableBits); Symbol >= Limit; Mask >>= 1) {
    Symbol = (Window & Mask) != 0 ? Scratch->RightChild[Symbol] : Scratch->LeftChild[Symbol];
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
