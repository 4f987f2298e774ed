// SPDX-License-Identifier: BSD-2-Clause-Patent
// A small compressor for the standard format with fixed code lengths, for
// tests that must not depend on the real encoder: what they check against is
// the input itself, never this writer's view of it.
//
// Every block carries the same three sets:
//   Extra set     symbols 10 and 11 with 1-bit codes (they stand for the
//                 Char&Len lengths 8 and 9);
//   Char&Len set  symbols 0 and 1 with 8-bit codes, the other 508 with 9 bits;
//   Position set  value 0 with a 3-bit code, values 1 to 14 with 4 bits,
//                 so that a match reaches at most 16384 bytes back.
// Matches are found greedily through a hash of the next 3 bytes.
#ifndef TOVAN_TESTSUPPORT_FIXED_CODE_STREAM_H_
#define TOVAN_TESTSUPPORT_FIXED_CODE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "testsupport/BitWriter.h"
#include "testsupport/SectionWriter.h"

namespace FixedCode {

using TestSupport::BitWriter;

constexpr uint32_t MIN_MATCH = 3;
constexpr uint32_t MAX_MATCH = 256;
constexpr uint32_t WINDOW = 16384;          // largest position value 14: 2^13 + 2^13 - 1, plus 1
constexpr uint32_t BLOCK_SYMBOLS = 0xFFFF;  // the largest count that is not 0

// Canonical code of a Char&Len symbol: lengths 8 for symbols 0 and 1, else 9.
inline void PutCharSymbol(BitWriter& Out, uint32_t Symbol) {
  if (Symbol < 2) {
    Out.Bits(Symbol, 8);  // codes 00000000 and 00000001
  } else {
    Out.Bits((2u << 1) + (Symbol - 2), 9);  // 9-bit codes start at 000000100
  }
}

// Position value 0 has code 000; values 1 to 14 have 0010 to 1111.
inline void PutPosition(BitWriter& Out, uint32_t Position) {
  uint32_t Value = Position;
  if (Position >= 2) {
    Value = 1;
    while ((Position >> Value) != 0) {
      Value++;
    }
  }
  if (Value == 0) {
    Out.Bits(0, 3);
  } else {
    Out.Bits(2 + (Value - 1), 4);
  }
  if (Value >= 2) {
    Out.Bits(Position - (1u << (Value - 1)), Value - 1);
  }
}

// Extra set: 12 positions; three zero lengths, a zero run of 3, four more
// zeros, then length 1 for symbols 10 and 11.
inline void PutExtraSet(BitWriter& Out) {
  Out.Bits(12, 5);
  for (int Index = 0; Index < 3; Index++) {
    Out.Bits(0, 3);
  }
  Out.Bits(3, 2);
  for (int Index = 6; Index < 10; Index++) {
    Out.Bits(0, 3);
  }
  Out.Bits(1, 3);
  Out.Bits(1, 3);
}

inline void PutBlockHeader(BitWriter& Out, uint32_t SymbolCount) {
  Out.Bits(SymbolCount, 16);
  PutExtraSet(Out);
  // Char&Len set: 510 items, Extra symbol 10 (bit 0) for length 8, 11 (bit 1) for 9.
  Out.Bits(510, 9);
  for (uint32_t Symbol = 0; Symbol < 510; Symbol++) {
    Out.Bits(Symbol < 2 ? 0 : 1, 1);
  }
  // Position set: 15 positions, length 3 then fourteen times length 4.
  Out.Bits(15, 4);
  Out.Bits(3, 3);
  for (int Index = 1; Index < 15; Index++) {
    Out.Bits(4, 3);
  }
}

struct Symbol {
  uint16_t Char;      // literal byte, or 253 + match length
  uint16_t Position;  // match: the copy starts Position + 1 bytes back
};

// The 8-byte stream header, then the bitstream.
inline std::vector<uint8_t> CompressStream(const uint8_t* Data, size_t Size) {
  std::vector<Symbol> Symbols;
  std::vector<int64_t> Head(1u << 15, -1);
  std::vector<int64_t> Previous(Size, -1);
  const auto Hash = [Data](size_t At) -> size_t {
    return ((size_t{Data[At]} << 10) ^ (size_t{Data[At + 1]} << 5) ^ Data[At + 2]) & 0x7FFF;
  };
  const auto Insert = [&](size_t At) {
    if (At + MIN_MATCH <= Size) {
      const size_t Key = Hash(At);
      Previous[At] = Head[Key];
      Head[Key] = static_cast<int64_t>(At);
    }
  };
  size_t At = 0;
  while (At < Size) {
    uint32_t BestLength = 0;
    size_t BestFrom = 0;
    if (At + MIN_MATCH <= Size) {
      int Chain = 64;
      for (int64_t From = Head[Hash(At)];
           From >= 0 && At - static_cast<size_t>(From) <= WINDOW && Chain > 0;
           From = Previous[static_cast<size_t>(From)], Chain--) {
        uint32_t Length = 0;
        while (Length < MAX_MATCH && At + Length < Size &&
               Data[static_cast<size_t>(From) + Length] == Data[At + Length]) {
          Length++;
        }
        if (Length > BestLength) {
          BestLength = Length;
          BestFrom = static_cast<size_t>(From);
        }
      }
    }
    if (BestLength >= MIN_MATCH) {
      Symbols.push_back(
          {static_cast<uint16_t>(253 + BestLength), static_cast<uint16_t>(At - BestFrom - 1)});
      for (uint32_t Index = 0; Index < BestLength; Index++) {
        Insert(At + Index);
      }
      At += BestLength;
    } else {
      Symbols.push_back({Data[At], 0});
      Insert(At);
      At++;
    }
  }

  BitWriter Out;
  for (size_t Start = 0; Start < Symbols.size(); Start += BLOCK_SYMBOLS) {
    const size_t Count =
        Symbols.size() - Start < BLOCK_SYMBOLS ? Symbols.size() - Start : BLOCK_SYMBOLS;
    PutBlockHeader(Out, static_cast<uint32_t>(Count));
    for (size_t Index = Start; Index < Start + Count; Index++) {
      PutCharSymbol(Out, Symbols[Index].Char);
      if (Symbols[Index].Char >= 256) {
        PutPosition(Out, Symbols[Index].Position);
      }
    }
  }
  return TestSupport::MakeStream(Out.Data(), static_cast<uint32_t>(Size));
}

}  // namespace FixedCode

#endif  // TOVAN_TESTSUPPORT_FIXED_CODE_STREAM_H_
