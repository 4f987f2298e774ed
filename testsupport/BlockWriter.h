// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writes whole blocks for decoder tests from explicit code lengths, so that a
// test names the lengths and symbols it wants and nothing else.
//
// The Extra set is always the same complete code (symbols 0 to 12 of length
// 4, 13 to 18 of length 5), the Char&Len lengths are written one item per
// position (Extra symbol 0 for no code, length + 2 otherwise), and the
// Position set is written as plain length codes.
#ifndef TOVAN_TESTSUPPORT_BLOCK_WRITER_H_
#define TOVAN_TESTSUPPORT_BLOCK_WRITER_H_

#include <vector>

#include "testsupport/BitWriter.h"

namespace TestSupport {

struct Item {
  unsigned Symbol;        // Char&Len symbol: 0-255 literal, 256-509 match of Symbol - 253 bytes
  uint32_t Position = 0;  // matches only: the copy starts Position + 1 bytes back
};

inline Item Literal(unsigned Byte) { return {Byte, 0}; }
inline Item Match(unsigned Length, uint32_t Position) { return {Length + 253, Position}; }

inline std::vector<unsigned> FullExtraLengths() {
  std::vector<unsigned> Lengths(19, 4);
  for (size_t Symbol = 13; Symbol < 19; Symbol++) {
    Lengths[Symbol] = 5;
  }
  return Lengths;
}

// Position-set symbol of a position: its bit length (extra bits follow from 2 on).
inline unsigned PositionSymbol(uint32_t Position) {
  unsigned Symbol = 0;
  while ((Position >> Symbol) != 0) {
    Symbol++;
  }
  return Symbol;  // 0 -> 0, 1 -> 1, 2..3 -> 2, 4..7 -> 3, ...
}

// Small-set lengths as plain length codes: count, then one code per
// position; the Extra set (5-bit count) also gets its zero-run field of 0.
inline void WriteSmallLengths(BitWriter& Writer, const std::vector<unsigned>& Lengths,
                              unsigned CountBits) {
  Writer.Bits(Lengths.size(), CountBits);
  for (size_t Index = 0; Index < Lengths.size(); Index++) {
    Writer.LengthCode(Lengths[Index]);
    if (CountBits == 5 && Index == 2) {
      Writer.Bits(0, 2);
    }
  }
}

struct BlockSpec {
  unsigned Count;                         // header field: 0 stands for 2^16
  std::vector<unsigned> CharLengths;      // up to 510 entries; missing ones have no code
  std::vector<unsigned> PositionLengths;  // up to 15 entries
};

inline void WriteBlockHeader(BitWriter& Writer, const BlockSpec& Block) {
  Writer.Bits(Block.Count, 16);
  const std::vector<unsigned> Extra = FullExtraLengths();
  WriteSmallLengths(Writer, Extra, 5);
  const std::vector<Code> ExtraCodes = CanonicalCodes(Extra);
  Writer.Bits(Block.CharLengths.size(), 9);
  for (unsigned Length : Block.CharLengths) {
    WriteCode(Writer, ExtraCodes, Length == 0 ? 0 : Length + 2);
  }
  WriteSmallLengths(Writer, Block.PositionLengths, 4);
}

inline void WriteItems(BitWriter& Writer, const BlockSpec& Block, const std::vector<Item>& Items) {
  const std::vector<Code> CharCodes = CanonicalCodes(Block.CharLengths);
  const std::vector<Code> PositionCodes = CanonicalCodes(Block.PositionLengths);
  for (const Item& Entry : Items) {
    WriteCode(Writer, CharCodes, Entry.Symbol);
    if (Entry.Symbol >= 256) {
      const unsigned Symbol = PositionSymbol(Entry.Position);
      WriteCode(Writer, PositionCodes, Symbol);
      if (Symbol >= 2) {
        Writer.Bits(Entry.Position - (1u << (Symbol - 1)), Symbol - 1);
      }
    }
  }
}

inline void WriteBlock(BitWriter& Writer, const BlockSpec& Block, const std::vector<Item>& Items) {
  WriteBlockHeader(Writer, Block);
  WriteItems(Writer, Block, Items);
}

// Char&Len lengths giving every literal and every match symbol a 9-bit code
// (510 symbols: two of length 8 for literals 0 and 1, 508 of length 9).
inline std::vector<unsigned> AllCharLengths() {
  std::vector<unsigned> Lengths(510, 9);
  Lengths[0] = 8;
  Lengths[1] = 8;
  return Lengths;
}

// Position lengths giving symbols 0 to 14 codes (one of length 1 ... a
// complete code: 14 symbols from length 1 to 14 plus the last at 14).
inline std::vector<unsigned> AllPositionLengths() {
  std::vector<unsigned> Lengths;
  for (unsigned Length = 1; Length <= 14; Length++) {
    Lengths.push_back(Length);
  }
  Lengths.push_back(14);
  return Lengths;
}

}  // namespace TestSupport

#endif  // TOVAN_TESTSUPPORT_BLOCK_WRITER_H_
