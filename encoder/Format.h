// SPDX-License-Identifier: BSD-2-Clause-Patent
// Constants of the compressed format as the encoder writes it, and the small
// symbol mappings that every part of the encoder shares.
#ifndef TOVAN_ENCODER_FORMAT_H_
#define TOVAN_ENCODER_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace TovanEncoder {

// The stream header: CompressedSize, then DecodedSize, 32-bit little-endian.
constexpr uint32_t STREAM_HEADER_BYTES = 8;
constexpr size_t DECODED_SIZE_OFFSET = 4;

constexpr unsigned CHAR_SYMBOL_COUNT = 510;     // 256 literals, then match lengths 3 to 256
constexpr unsigned EXTRA_SYMBOL_COUNT = 19;     // codes the Char&Len lengths
constexpr unsigned POSITION_SYMBOL_COUNT = 14;  // Position symbols written: 0 to 13
constexpr unsigned MAX_CODE_LENGTH = 16;

constexpr unsigned MIN_MATCH = 3;
constexpr unsigned MAX_MATCH = 256;
constexpr unsigned FIRST_MATCH_SYMBOL = 256;

// The standard window: a match copies from OutputIndex - p - 1, p <= 8190.
constexpr uint32_t MAX_POSITION = 8190;
constexpr uint32_t MAX_DISTANCE = MAX_POSITION + 1;  // bytes back from the current byte

// A block's 16-bit symbol count reads 0 as 2^16.
constexpr uint32_t MAX_BLOCK_SYMBOLS = 1u << 16;

// Widths of the header fields.
constexpr unsigned BLOCK_COUNT_BITS = 16;
constexpr unsigned EXTRA_COUNT_BITS = 5;
constexpr unsigned CHAR_COUNT_BITS = 9;
constexpr unsigned POSITION_COUNT_BITS = 4;
constexpr unsigned EXTRA_ZERO_RUN_INDEX = 3;  // the 2-bit zero-run field follows the third length

// Extra symbols of the Char&Len length items.
constexpr unsigned EXTRA_ONE_ZERO = 0;      // one zero length
constexpr unsigned EXTRA_SHORT_RUN = 1;     // + 4 bits: 3 to 18 zero lengths
constexpr unsigned EXTRA_LONG_RUN = 2;      // + 9 bits: 20 to 531 zero lengths
constexpr unsigned EXTRA_FIRST_LENGTH = 3;  // 3 to 18: length 1 to 16
constexpr unsigned SHORT_RUN_MIN = 3, SHORT_RUN_MAX = 18;
constexpr unsigned LONG_RUN_MIN = 20, LONG_RUN_MAX = 531;

static_assert(MAX_MATCH + 253 == CHAR_SYMBOL_COUNT - 1, "the last match symbol is 509");
static_assert(POSITION_SYMBOL_COUNT < (1u << POSITION_COUNT_BITS),
              "the Position count fits its field");
static_assert(EXTRA_SYMBOL_COUNT < (1u << EXTRA_COUNT_BITS), "the Extra count fits its field");
static_assert(CHAR_SYMBOL_COUNT < (1u << CHAR_COUNT_BITS), "the Char&Len count fits its field");

constexpr unsigned MatchSymbol(unsigned Length) { return Length + 253; }
constexpr unsigned MatchLength(unsigned Symbol) { return Symbol - 253; }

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

#endif  // TOVAN_ENCODER_FORMAT_H_
