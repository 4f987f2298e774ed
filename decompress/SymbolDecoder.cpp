// Symbol decoding and the output loop: literals are stored, matches copy
// earlier output, until DecodedSize bytes are written or the stream is bad.
#include "decompress/DecoderRoutines.h"
#include "memory/ByteOrder.h"
#include "memory/MemoryHelpers.h"

namespace {

constexpr UINT32 FIRST_MATCH_SYMBOL = 256;
constexpr UINT32 MATCH_LENGTH_BIAS = 253;  // symbol 256 copies 3 bytes, 509 copies 256
constexpr UINT32 INITIAL_POSITION_COUNT_BITS = 4;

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

  UINT32 Symbol = Scratch->CharTable[Scratch->BitBuffer >> (32 - CHAR_TABLE_BITS)];
  // Codes longer than 12 bits go on in the tree, one window bit per node.
  // Node numbers grow along every path, so the walk ends even over leftovers
  // of earlier blocks; bits below the window's bit 0 read as 0.
  for (UINT32 Mask = 1u << (31 - CHAR_TABLE_BITS); Symbol >= CHAR_SYMBOLS; Mask >>= 1) {
    Symbol = (Scratch->BitBuffer & Mask) != 0 ? Scratch->RightChild[Symbol] : Scratch->LeftChild[Symbol];
  }
  RefillBits(Scratch, Scratch->CharLengths[Symbol]);
  return static_cast<UINT16>(Symbol);
}

UINT32 DecodePosition(DECODER_SCRATCH* Scratch) {
  UINT32 Value = Scratch->SmallTable[Scratch->BitBuffer >> (32 - SMALL_TABLE_BITS)];
  for (UINT32 Mask = 1u << (31 - SMALL_TABLE_BITS); Value >= SMALL_SYMBOLS; Mask >>= 1) {
    Value = (Scratch->BitBuffer & Mask) != 0 ? Scratch->RightChild[Value] : Scratch->LeftChild[Value];
  }
  RefillBits(Scratch, Scratch->SmallLengths[Value]);
  if (Value < 2) {
    return Value;
  }
  // Value is at most 30 here, so the extra bits number at most 29.
  return (1u << (Value - 1)) + TakeBits(Scratch, Value - 1);
}

void RunDecoder(DECODER_SCRATCH* Scratch) {
  UINT8* const Output = Scratch->DestinationBase;
  for (;;) {
    const UINT32 Symbol = DecodeCharSymbol(Scratch);
    if (Scratch->BadTable != 0) {
      return;
    }
    if (Symbol < FIRST_MATCH_SYMBOL) {
      // The output may already be full: a literal that filled it does not end
      // decoding by itself, the next symbol (and block header) is read first.
      if (Scratch->OutputIndex >= Scratch->DecodedSize) {
        return;
      }
      Output[Scratch->OutputIndex] = static_cast<UINT8>(Symbol);
      Scratch->OutputIndex++;
      continue;
    }
    const UINT32 Position = DecodePosition(Scratch);
    UINT32 Length = Symbol - MATCH_LENGTH_BIAS;
    if (Scratch->OutputIndex >= Scratch->DecodedSize) {
      return;
    }
    // The copy would start before the first output byte.
    if (Position >= Scratch->OutputIndex) {
      Scratch->BadTable = BAD_MATCH_POSITION;
      return;
    }
    // Byte by byte, so that a match may read bytes it has just written.
    UINT32 From = Scratch->OutputIndex - Position - 1;
    do {
      Output[Scratch->OutputIndex] = Output[From];
      Scratch->OutputIndex++;
      From++;
      if (Scratch->OutputIndex >= Scratch->DecodedSize) {
        return;  // the rest of the match is dropped
      }
      Length--;
    } while (Length > 0);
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
