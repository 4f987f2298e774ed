// SPDX-License-Identifier: BSD-2-Clause-Patent
// The encoder's own constants of the compressed format as it writes it, and
// the small symbol mappings that every part of the encoder shares.
#ifndef TOVAN_ENCODER_SYMBOLS_H_
#define TOVAN_ENCODER_SYMBOLS_H_

#include <cstddef>
#include <cstdint>

#include "decompress/Format.h"

namespace TovanEncoder {

// The shared format constants (decompress/Format.h) plus what only the
// encoder decides: how many Position symbols it writes, its window, and how
// it counts a block.
constexpr unsigned POSITION_SYMBOL_COUNT = 14;  // Position symbols written: 0 to 13

// The standard window: a match copies from OutputIndex - p - 1, p <= 8190.
constexpr uint32_t MAX_POSITION = 8190;
constexpr uint32_t MAX_DISTANCE = MAX_POSITION + 1;  // bytes back from the current byte

// A block's 16-bit symbol count reads 0 as 2^16.
constexpr uint32_t MAX_BLOCK_SYMBOLS = 1u << BLOCK_COUNT_BITS;

static_assert(POSITION_SYMBOL_COUNT < (1u << POSITION_COUNT_BITS),
              "the Position count fits its field");

constexpr unsigned MatchSymbol(unsigned Length) { return Length + MATCH_LENGTH_BIAS; }
constexpr unsigned MatchLength(unsigned Symbol) { return Symbol - MATCH_LENGTH_BIAS; }

// Position symbol v of p: the bit length of p (0 for 0, 1 for 1, v for
// 2^(v-1) <= p < 2^v); v - 1 extra bits follow for v >= 2.
inline unsigned PositionSymbol(uint32_t Position) {
  return Position == 0 ? 0u : 32u - static_cast<unsigned>(__builtin_clz(Position));
}
constexpr unsigned PositionExtraBits(unsigned Symbol) { return Symbol >= 2 ? Symbol - 1 : 0; }
static_assert(POSITION_SYMBOL_COUNT - 1 == 13, "p = 8190 has 13 bits");

// One LZ77 item: a literal byte (Symbol < 256) or a match (Symbol 256 to
// 509, copying MatchLength(Symbol) bytes from Position + 1 bytes back).
struct LzItem {
  uint16_t Symbol;
  uint16_t Position;
};

inline LzItem Literal(uint8_t Byte) { return {Byte, 0}; }
inline LzItem Match(unsigned Length, uint32_t Distance) {
  return {static_cast<uint16_t>(MatchSymbol(Length)), static_cast<uint16_t>(Distance - 1)};
}
inline bool IsMatch(const LzItem& Item) { return Item.Symbol >= FIRST_MATCH_SYMBOL; }
inline size_t ItemBytes(const LzItem& Item) { return IsMatch(Item) ? MatchLength(Item.Symbol) : 1; }

}  // namespace TovanEncoder

#endif  // TOVAN_ENCODER_SYMBOLS_H_
