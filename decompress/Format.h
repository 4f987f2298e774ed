// SPDX-License-Identifier: BSD-2-Clause-Patent
// The compressed format in numbers: the stream header's layout, the sizes of
// the three code sets, the widths of the block header's fields and the
// mapping of symbols to literals and match lengths. The decoder, the
// encoder, the library and the tool all take them from here.
#ifndef TOVAN_DECOMPRESS_FORMAT_H_
#define TOVAN_DECOMPRESS_FORMAT_H_

#include "TovanPiTypes.h"
#include "memory/ByteOrder.h"

// ---------------------------------------------------------------------------
// Stream header: two unsigned 32-bit little-endian sizes, then the bitstream.
constexpr UINT32 STREAM_HEADER_SIZE = 8;
constexpr UINT32 COMPRESSED_SIZE_OFFSET = 0;  // bitstream bytes after the header
constexpr UINT32 DECODED_SIZE_OFFSET = 4;     // bytes the stream decodes to
static_assert(DECODED_SIZE_OFFSET + sizeof(UINT32) == STREAM_HEADER_SIZE, "");

// Both sizes of a stream header, read once: whoever reads them checks them
// and passes them on, and nothing reads the header again.
struct STREAM_SIZES {
  UINT32 CompressedSize;
  UINT32 DecodedSize;
};

// The sizes of the header at Stream, which must hold STREAM_HEADER_SIZE bytes.
inline STREAM_SIZES ReadStreamSizes(const UINT8* Stream) {
  return {ReadLittleEndian32(Stream + COMPRESSED_SIZE_OFFSET),
          ReadLittleEndian32(Stream + DECODED_SIZE_OFFSET)};
}

// ---------------------------------------------------------------------------
// Symbol counts of the three code sets of a block.
constexpr UINT16 EXTRA_SYMBOLS = 19;  // Extra set: codes the Char&Len lengths
constexpr UINT16 CHAR_SYMBOLS = 510;  // Char&Len set: 256 literals, 254 match lengths
constexpr UINT16 SMALL_SYMBOLS = 31;  // capacity of SmallLengths; Position-set table size

// Codes are 1 to 16 bits long; a length of 0 (or above 16) gives no code.
constexpr UINT32 MAX_CODE_LENGTH = 16;

// Char&Len symbols below FIRST_MATCH_SYMBOL are literal bytes; symbol s from
// there on is a match of s - MATCH_LENGTH_BIAS bytes.
constexpr UINT32 FIRST_MATCH_SYMBOL = 256;
constexpr UINT32 MATCH_LENGTH_BIAS = 253;
constexpr UINT32 MIN_MATCH = FIRST_MATCH_SYMBOL - MATCH_LENGTH_BIAS;  // 3
constexpr UINT32 MAX_MATCH = CHAR_SYMBOLS - 1u - MATCH_LENGTH_BIAS;   // 256
static_assert(MIN_MATCH == 3 && MAX_MATCH == 256, "");

// ---------------------------------------------------------------------------
// Block header fields, in stream order: the Char&Len symbol count, then the
// Extra, Char&Len and Position sets, each a count field (0: one value of the
// same width follows) and its lengths.
constexpr UINT32 BLOCK_COUNT_BITS = 16;  // a count of 0 means 2^16 symbols
constexpr UINT32 EXTRA_COUNT_BITS = 5;
constexpr UINT32 CHAR_COUNT_BITS = 9;
constexpr UINT32 POSITION_COUNT_BITS = 4;
static_assert(EXTRA_SYMBOLS < (1u << EXTRA_COUNT_BITS), "the Extra count fits its field");
static_assert(CHAR_SYMBOLS < (1u << CHAR_COUNT_BITS), "the Char&Len count fits its field");
static_assert((1u << EXTRA_COUNT_BITS) - 1u == SMALL_SYMBOLS, "a small set's count reaches 31");

// Small-set length code: a 3-bit prefix c is the length when below
// LENGTH_PREFIX_ESCAPE; c = 7 goes on with k one-bits and a zero-bit, for
// length 7 + k.
constexpr UINT32 LENGTH_PREFIX_BITS = 3;
constexpr UINT32 LENGTH_PREFIX_ESCAPE = 7;

// The Extra set's lengths have a zero-run field after the third length:
// ZERO_RUN_BITS bits, that many more lengths of 0.
constexpr UINT32 EXTRA_ZERO_RUN_INDEX = 3;
constexpr UINT32 ZERO_RUN_BITS = 2;

// Extra symbols, the items of the Char&Len lengths: 0 is one zero length,
// 1 and 2 runs of zero lengths (a count field follows), and 3 to 18 one
// length of symbol - 2 (1 to 16).
constexpr UINT32 EXTRA_ONE_ZERO = 0;
constexpr UINT32 EXTRA_SHORT_RUN = 1;
constexpr UINT32 SHORT_RUN_BITS = 4;
constexpr UINT32 SHORT_RUN_MIN = 3;
constexpr UINT32 SHORT_RUN_MAX = SHORT_RUN_MIN + (1u << SHORT_RUN_BITS) - 1u;  // 18
constexpr UINT32 EXTRA_LONG_RUN = 2;
constexpr UINT32 LONG_RUN_BITS = 9;
constexpr UINT32 LONG_RUN_MIN = 20;
constexpr UINT32 LONG_RUN_MAX = LONG_RUN_MIN + (1u << LONG_RUN_BITS) - 1u;  // 531
constexpr UINT32 EXTRA_FIRST_LENGTH = 3;
constexpr UINT32 EXTRA_LENGTH_BIAS = EXTRA_FIRST_LENGTH - 1u;
static_assert(EXTRA_SYMBOLS - 1u - EXTRA_LENGTH_BIAS == MAX_CODE_LENGTH, "");

#endif  // TOVAN_DECOMPRESS_FORMAT_H_
