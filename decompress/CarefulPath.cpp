// SPDX-License-Identifier: BSD-2-Clause-Patent
// The output loop and its careful path: one symbol at a time through
// DecodeCharSymbol and DecodePosition, with every end test. It opens the
// blocks, decodes blocks over leftover tables, and decodes near the end of
// the bitstream, of the output and of each block, where the fast path
// (FastPath.cpp) does not go.
#include "decompress/DecoderRoutines.h"
#include "decompress/MatchCopy.h"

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

void RunDecoder(DECODER_SCRATCH* Scratch) {
  while (!RunFastSymbols(Scratch) && DecodeNextSymbol(Scratch)) {
  }
}
