// Symbol decoding and the output loop: literals are stored, matches copy
// earlier output, until DecodedSize bytes are written or the stream is bad.
//
// RunDecoder has two paths that give the same result bit for bit:
//
//  - the fast path (RunFastSymbols) decodes the symbols of a block while
//    at least FAST_INPUT_MARGIN bitstream bytes lie ahead and more than
//    FAST_OUTPUT_MARGIN bytes of output are still to come. Then no end test
//    can fire and no bit past the end of the bitstream is needed, so it keeps
//    the bit position in a local 64-bit buffer fed eight bytes at a time,
//    stores and copies matches a word at a time without end tests, and
//    writes the record back when it leaves;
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

// A pass of the fast path refills at most three times, each time reading
// eight bytes and moving on by seven at most.
constexpr UINTN FAST_INPUT_MARGIN = 32;
// More than a longest match of room: no store of the fast path reaches DecodedSize.
constexpr UINTN FAST_OUTPUT_MARGIN = LONGEST_MATCH;

// The image inlines only what is marked so; the fast path's helpers must be.
#define FAST_INLINE inline __attribute__((always_inline))

typedef UINT64 __attribute__((may_alias, aligned(1))) UNALIGNED_UINT64;
typedef UINT32 __attribute__((may_alias, aligned(1))) UNALIGNED_UINT32;
typedef UINTN __attribute__((may_alias, aligned(1))) UNALIGNED_UINTN;

FAST_INLINE UINT64 LoadBigEndian64(const UINT8* Bytes) {
  return __builtin_bswap64(*reinterpret_cast<const UNALIGNED_UINT64*>(Bytes));
}

FAST_INLINE void Copy4(UINT8* To, const UINT8* From) {
  *reinterpret_cast<UNALIGNED_UINT32*>(To) = *reinterpret_cast<const UNALIGNED_UINT32*>(From);
}

FAST_INLINE void CopyWord(UINT8* To, const UINT8* From) {
  *reinterpret_cast<UNALIGNED_UINTN*>(To) = *reinterpret_cast<const UNALIGNED_UINTN*>(From);
}

// Follows tree nodes from Entry while it is Limit or more: Mask selects the
// window bit of the first step, one bit lower at each further step; bits
// below the window's bit 0 read as 0. Node numbers grow along every path,
// so the walk ends even over leftovers of earlier blocks.
UINT32 WalkTree(const DECODER_SCRATCH* Scratch, UINT32 Entry, UINT32 Window, UINT32 Mask,
                UINT32 Limit) {
  for (; Entry >= Limit; Mask >>= 1) {
    Entry = (Window & Mask) != 0 ? Scratch->RightChild[Entry] : Scratch->LeftChild[Entry];
  }
  return Entry;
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
  if (Length < sizeof(UINTN)) {
    // Too short for a word: each byte may be one this match has just written.
    do {
      *To++ = *From++;
    } while (To != End);
    return;
  }
  if (Distance < sizeof(UINTN)) {
    // The match repeats its last Distance bytes. Byte by byte until Stride,
    // the smallest multiple of Distance that is a word or more, lies behind:
    // from there on, copying from Stride bytes back gives the same bytes
    // and whole words never read what they write.
    UINTN Stride = Distance;
    while (Stride < sizeof(UINTN)) {
      Stride += Distance;
    }
    UINT8* const WordsFrom = To + (Stride - Distance);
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
  // Less than a word after a byte-wise start: the rest byte by byte too.
  do {
    *To++ = *From++;
  } while (To != End);
}

// The fast path's bit input: the bitstream from the current bit on, the
// next bit in bit 63 of Bits. The top Available bits are valid, and Next is
// the byte right after them.
struct FAST_BITS {
  UINT64 Bits;
  UINT32 Available;
  const UINT8* Next;

  // Tops Bits up to 56 to 63 valid bits with whole bytes. The bits that it
  // loads below those are stream bits too; the next refill ORs them in again.
  FAST_INLINE void Refill() {
    Bits |= LoadBigEndian64(Next) >> Available;
    Next += (63u - Available) >> 3;
    Available |= 56u;
  }
  FAST_INLINE void Drop(UINT32 Count) {
    Bits <<= Count;
    Available -= Count;
  }
  // The record's 32-bit window; exact while Available >= 32.
  FAST_INLINE UINT32 Window() const { return static_cast<UINT32>(Bits >> 32); }
};

// Fast-path cache entries: symbol << 6 | code length, or FAST_SLOW when the
// lookup needs the full table: a code longer than the cache's index, or a
// tree node.
constexpr UINT32 FAST_LENGTH_BITS = 6;
constexpr UINT32 FAST_LENGTH_MASK = (1u << FAST_LENGTH_BITS) - 1;
constexpr UINT16 FAST_SLOW = 0x8000;
static_assert((NODE_LIMIT << FAST_LENGTH_BITS) > FAST_SLOW, "nodes never look like entries");
static_assert(((CHAR_SYMBOLS - 1u) << FAST_LENGTH_BITS | FAST_LENGTH_MASK) < FAST_SLOW, "");
constexpr UINT32 LONGEST_CHAR_CODE = 16;   // the most the fast path drops for a Char&Len code
constexpr UINT32 LONGEST_SMALL_CODE = 36;  // and for a Position code

// Builds the caches from CharTable, CharLengths, SmallTable and
// SmallLengths as they are. A 10-bit prefix gives a cache entry only when
// the four CharTable entries that it covers agree on one symbol, so that
// the lookup cannot depend on the two bits the cache does not see.
void BuildFastTables(DECODER_SCRATCH* Scratch) {
  constexpr UINT32 SPAN = 1u << (CHAR_TABLE_BITS - FAST_CHAR_BITS);
  for (UINT32 Prefix = 0; Prefix < (1u << FAST_CHAR_BITS); Prefix++) {
    const UINT16* Run = &Scratch->CharTable[Prefix * SPAN];
    UINT32 Same = 1;
    for (UINT32 Index = 1; Index < SPAN; Index++) {
      Same &= Run[Index] == Run[0] ? 1u : 0u;
    }
    const UINT32 Symbol = Run[0];
    UINT16 Entry = FAST_SLOW;
    if (Same != 0 && Symbol < CHAR_SYMBOLS) {
      Entry = static_cast<UINT16>(Symbol << FAST_LENGTH_BITS | Scratch->CharLengths[Symbol]);
    }
    Scratch->FastCharTable[Prefix] = Entry;
  }
  for (UINT32 Prefix = 0; Prefix < (1u << SMALL_TABLE_BITS); Prefix++) {
    const UINT32 Value = Scratch->SmallTable[Prefix];
    UINT16 Entry = FAST_SLOW;
    if (Value < SMALL_SYMBOLS) {
      Entry = static_cast<UINT16>(Value << FAST_LENGTH_BITS | Scratch->SmallLengths[Value]);
    }
    Scratch->FastSmallTable[Prefix] = Entry;
  }
}

// True when no code length is longer than the fast path drops in one go.
// The length readers never write longer ones, but the fast path checks
// rather than assumes what the record holds.
bool LengthsFitFastPath(const DECODER_SCRATCH* Scratch) {
  bool Fit = true;
  for (UINT32 Symbol = 0; Symbol < CHAR_SYMBOLS; Symbol++) {
    Fit &= Scratch->CharLengths[Symbol] <= LONGEST_CHAR_CODE;
  }
  for (UINT32 Symbol = 0; Symbol < SMALL_SYMBOLS; Symbol++) {
    Fit &= Scratch->SmallLengths[Symbol] <= LONGEST_SMALL_CODE;
  }
  return Fit;
}

// The fast path, see the top of the file. Returns true when decoding ended
// in it (a match before the output start), false when a condition for it
// no longer holds; the record is up to date either way.
bool RunFastSymbols(DECODER_SCRATCH* Scratch) {
  UINT8* const OutputStart = Scratch->DestinationBase;
  UINT8* Out = OutputStart + Scratch->OutputIndex;
  UINT32 SymbolsLeft = Scratch->BlockSymbolsLeft;
  if (SymbolsLeft == 0 || Scratch->CompressedLeft < FAST_INPUT_MARGIN + 8u ||
      Scratch->OutputIndex >= Scratch->DecodedSize ||
      Scratch->DecodedSize - Scratch->OutputIndex <= FAST_OUTPUT_MARGIN) {
    return false;
  }
  // The loop goes on while Out and the bit input are at or below these.
  const UINT8* const InputLimit =
      Scratch->SourceBase + Scratch->InputIndex + (Scratch->CompressedLeft - FAST_INPUT_MARGIN);
  const UINT8* const OutputLimit = OutputStart + (Scratch->DecodedSize - FAST_OUTPUT_MARGIN - 1u);
  if (!LengthsFitFastPath(Scratch)) {
    return false;
  }
  BuildFastTables(Scratch);

  // The record's window, then the BitCount bits of ByteBuffer not yet in
  // it; the next byte is SourceBase[InputIndex].
  const UINT32 Pending = Scratch->ByteBuffer & ((1u << Scratch->BitCount) - 1u);
  FAST_BITS In = {static_cast<UINT64>(Scratch->BitBuffer) << 32 |
                      static_cast<UINT64>(Pending) << (32u - Scratch->BitCount),
                  32u + Scratch->BitCount, Scratch->SourceBase + Scratch->InputIndex};
  In.Refill();

  // Each pass decodes one symbol. It starts with 32 or more valid bits, so
  // that the window is exact, and with Entry, the symbol's cache entry,
  // already looked up; it looks up the next entry before it refills, so
  // that the lookup does not wait for the refill's load.
  UINT32 Entry = Scratch->FastCharTable[In.Bits >> (64 - FAST_CHAR_BITS)];
  bool Ended = false;
  do {
    SymbolsLeft--;
    UINT32 Symbol = Entry >> FAST_LENGTH_BITS;
    UINT32 Length = Entry & FAST_LENGTH_MASK;
    if (Entry >= FAST_SLOW) {
      Symbol = Scratch->CharTable[In.Window() >> (32 - CHAR_TABLE_BITS)];
      if (Symbol >= CHAR_SYMBOLS) {
        Symbol = WalkTree(Scratch, Symbol, In.Window(), 1u << (31 - CHAR_TABLE_BITS), CHAR_SYMBOLS);
      }
      Length = Scratch->CharLengths[Symbol];
    }
    In.Drop(Length);  // at most 16: 40 or more bits stay
    if (Symbol < FIRST_MATCH_SYMBOL) {
      *Out++ = static_cast<UINT8>(Symbol);
      Entry = Scratch->FastCharTable[In.Bits >> (64 - FAST_CHAR_BITS)];
      In.Refill();
      continue;
    }
    // A match: its position's code (40 or more bits are valid here), then
    // the extra bits, leaving 12 or more for the next lookup.
    const UINT32 SmallEntry = Scratch->FastSmallTable[In.Window() >> (32 - SMALL_TABLE_BITS)];
    UINT32 Value = SmallEntry >> FAST_LENGTH_BITS;
    UINT32 CodeLength = SmallEntry & FAST_LENGTH_MASK;
    if (SmallEntry >= FAST_SLOW) {
      Value = WalkTree(Scratch, Scratch->SmallTable[In.Window() >> (32 - SMALL_TABLE_BITS)],
                       In.Window(), 1u << (31 - SMALL_TABLE_BITS), SMALL_SYMBOLS);
      CodeLength = Scratch->SmallLengths[Value];
    }
    In.Drop(CodeLength);  // at most 36: 4 or more bits stay
    const UINT32 ExtraBits = Value >= 2 ? Value - 1 : 0;  // at most 29
    if (In.Available < ExtraBits + CHAR_TABLE_BITS) {
      In.Refill();
    }
    // The top ExtraBits bits of the buffer (none for 0).
    const UINT32 Extra = static_cast<UINT32>((In.Bits >> 1) >> (63u - ExtraBits));
    const UINT32 Position = (Value >= 2 ? 1u << ExtraBits : Value) + Extra;
    In.Drop(ExtraBits);
    Entry = Scratch->FastCharTable[In.Bits >> (64 - FAST_CHAR_BITS)];
    In.Refill();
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

  // The record as the bit input would have left it: every pass ends with a
  // refill, so the window is the top 32 valid bits. The bit input fetches
  // bytes only as the window needs them, so the byte fetched last holds the
  // window's bit 0, and the other Available - 32 bits are its BitCount bits
  // and whole bytes not yet fetched.
  const UINT8* const FetchEnd = In.Next - (In.Available - 32u) / 8u;
  const UINT32 Fetched = static_cast<UINT32>(FetchEnd - Scratch->SourceBase);
  Scratch->BitBuffer = In.Window();
  Scratch->BitCount = static_cast<UINT16>(In.Available % 8u);
  Scratch->CompressedLeft -= Fetched - Scratch->InputIndex;
  Scratch->InputIndex = Fetched;
  Scratch->ByteBuffer = FetchEnd[-1];
  Scratch->OutputIndex = static_cast<UINT32>(Out - OutputStart);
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

UINT16 DecodeCharSymbol(DECODER_SCRATCH* Scratch) {
  if (Scratch->BlockSymbolsLeft == 0) {
    StartBlock(Scratch);
    if (Scratch->BadTable != 0) {
      return 0;
    }
  }
  // A count of 0 wraps here, so that such a block delivers 2^16 symbols.
  Scratch->BlockSymbolsLeft = static_cast<UINT16>(Scratch->BlockSymbolsLeft - 1);

  // Codes longer than 12 bits go on in the tree, one window bit per node.
  const UINT32 Symbol =
      WalkTree(Scratch, Scratch->CharTable[Scratch->BitBuffer >> (32 - CHAR_TABLE_BITS)],
               Scratch->BitBuffer, 1u << (31 - CHAR_TABLE_BITS), CHAR_SYMBOLS);
  RefillBits(Scratch, Scratch->CharLengths[Symbol]);
  return static_cast<UINT16>(Symbol);
}

UINT32 DecodePosition(DECODER_SCRATCH* Scratch) {
  const UINT32 Value =
      WalkTree(Scratch, Scratch->SmallTable[Scratch->BitBuffer >> (32 - SMALL_TABLE_BITS)],
               Scratch->BitBuffer, 1u << (31 - SMALL_TABLE_BITS), SMALL_SYMBOLS);
  RefillBits(Scratch, Scratch->SmallLengths[Value]);
  if (Value < 2) {
    return Value;
  }
  // Value is at most 30 here, so the extra bits number at most 29.
  return (1u << (Value - 1)) + TakeBits(Scratch, Value - 1);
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
