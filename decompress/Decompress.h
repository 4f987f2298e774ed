// SPDX-License-Identifier: BSD-2-Clause-Patent
// The standard decoder: one compressed stream in, its decoded bytes out,
// working entirely inside a record in caller-supplied scratch memory.
//
// A stream is an 8-byte header (Format.h) and a bitstream read most
// significant bit first: a run of blocks, each a header with three
// code-length sets followed by its symbols.
#ifndef TOVAN_DECOMPRESS_H_
#define TOVAN_DECOMPRESS_H_

#include "decompress/Format.h"

// Tree node numbers run from a set's symbol count up to NODE_LIMIT - 1.
constexpr UINT16 NODE_LIMIT = 1019;
// A Char&Len build with all 510 symbols needs at most 508 nodes.
static_assert(CHAR_SYMBOLS + (CHAR_SYMBOLS - 2) <= NODE_LIMIT, "Char&Len nodes fit the tree");

constexpr UINT16 CHAR_TABLE_BITS = 12;
constexpr UINT16 SMALL_TABLE_BITS = 8;

// CharTable and SmallTable entries: a value (symbol or tree node) shifted
// up by TABLE_VALUE_SHIFT, over the code length of a symbol whose code the
// table holds whole (0 for a node, and for a single-symbol fill), so that
// one lookup gives both. LeftChild and RightChild hold plain values.
constexpr UINT16 TABLE_VALUE_SHIFT = 6;
constexpr UINT16 TABLE_LENGTH_MASK = (1u << TABLE_VALUE_SHIFT) - 1;
static_assert(CHAR_TABLE_BITS <= TABLE_LENGTH_MASK, "a table's code lengths fit the entry");
static_assert(((NODE_LIMIT - 1u) << TABLE_VALUE_SHIFT | TABLE_LENGTH_MASK) <= 0xFFFFu,
              "every value fits an entry");
constexpr UINT16 TableEntry(UINT32 Value, UINT32 Length) {
  return static_cast<UINT16>(Value << TABLE_VALUE_SHIFT | Length);
}

// Result of a table build or length reader for an unusable set.
constexpr UINT16 TABLE_INVALID = 0xFFFF;
// What the record's BadTable holds for a match that reaches before the
// first output byte.
constexpr UINT16 BAD_MATCH_POSITION = 0xFFFE;

// The record: the decoder's whole working state, cleared at the start of
// each decode (InitDecoderRecord). The small fields and arrays come first,
// where the image's code reaches them with one-byte offsets.
struct DECODER_SCRATCH {
  const UINT8* SourceBase;  // first bitstream byte (stream start + 8)
  UINT8* DestinationBase;   // first output byte
  UINT32 OutputIndex;       // bytes written so far
  UINT32 InputIndex;        // bitstream bytes fetched so far
  UINT16 BitCount;          // low bits of ByteBuffer not yet moved into BitBuffer (0 to 8)
  UINT32 BitBuffer;         // next 32 unconsumed bits, the next one in bit 31
  UINT32 ByteBuffer;        // byte fetched last, 0 once the bitstream is exhausted
  UINT16 BlockSymbolsLeft;  // Char&Len symbols left in the block; 0 opens a new block
  UINT32 CompressedLeft;    // bitstream bytes not yet fetched
  UINT32 DecodedSize;       // decoding ends when OutputIndex reaches it
  // Nonzero ends decoding as a bad stream: TABLE_INVALID from the block
  // header when a code-length set is unusable, or BAD_MATCH_POSITION when a
  // match reaches before the first output byte. The decoder has no other
  // error.
  UINT16 BadTable;
  // Width of the Position set's count field: POSITION_COUNT_BITS for every
  // stream, set once with the record.
  UINT8 PositionCountBits;
  // Nonzero when the block's Char&Len set and Position set both wrote their
  // tables (a build with codes, or a fill with a symbol): then the lengths
  // in the entries are those in CharLengths and SmallLengths, and every
  // tree walk ends within 16 code bits, as the fast path needs. A set
  // without any code leaves an older table whose entries need not agree.
  UINT8 FreshTables;
  UINT8 SmallLengths[SMALL_SYMBOLS];                   // Extra set, then Position set, of the block
  alignas(8) UINT16 CharTable[1u << CHAR_TABLE_BITS];  // entries as TableEntry
  alignas(8) UINT16 SmallTable[1u << SMALL_TABLE_BITS];
  UINT8 CharLengths[CHAR_SYMBOLS];
  UINT16 LeftChild[NODE_LIMIT];   // tree branch taken on a 0 bit
  UINT16 RightChild[NODE_LIMIT];  // tree branch taken on a 1 bit
};

// How far past the bytes it has decoded a failed decode may have stored:
// a match copy writes whole words, inside the output. The record's
// OutputIndex then counts the bytes decoded, and no byte at or past
// OutputIndex + DECODER_WRITE_AHEAD was written, so that a caller can clear
// exactly what a failed decode left in its output.
constexpr UINT32 DECODER_WRITE_AHEAD = 16;

// Decodes the stream at Source (its 8-byte header first) into Destination.
// The caller has read the header once and checked its sizes against the
// memory it gives: CompressedSize bitstream bytes lie behind the header,
// and Destination has room for DecodedSize bytes. Those two are all the
// decoder reads and writes; the header itself is never read here, so a
// header that changes during the call cannot move either bound. Scratch is
// memory for one DECODER_SCRATCH, suitably aligned. Returns EFI_SUCCESS with
// exactly DecodedSize bytes written, or EFI_INVALID_PARAMETER for a bad
// stream (the bytes decoded before the fault stay in the output); for a
// DecodedSize of 0 it returns at once and touches neither Scratch nor
// Destination.
EFI_STATUS DecompressStream(const VOID* Source, UINT32 CompressedSize, VOID* Destination,
                            UINT32 DecodedSize, VOID* Scratch);

#endif  // TOVAN_DECOMPRESS_H_
