// SPDX-License-Identifier: BSD-2-Clause-Patent
// The decoder's routines below DecompressStream. Each takes the record first
// and keeps all of its state there. Declared here for the decoder's own
// files and for tests that drive one step at a time.
#ifndef TOVAN_DECODER_ROUTINES_H_
#define TOVAN_DECODER_ROUTINES_H_

#include "decompress/BitInput.h"
#include "decompress/Decompress.h"

// Turns a code-length set into a direct table and overflow-tree nodes.
// Returns 0 when built or when no symbol has a code (then nothing is
// written), TABLE_INVALID for any other incomplete or over-subscribed set
// (also nothing written). Lengths above 16 mean "no code". A caller that
// knows the lengths from LengthCount on to be 0 says so, and they are not
// looked at; tree nodes are numbered from SymbolCount all the same.
UINT16 BuildDecodeTable(DECODER_SCRATCH* Scratch, UINT16 SymbolCount, const UINT8* Lengths,
                        UINT16 TableBits, UINT16* Table, UINT16 LengthCount = 0xFFFF);

// TakeBits as one out-of-line routine, for the fields of block headers and
// positions outside the fast path: a call at each of those places keeps
// the image small where speed does not matter.
UINT32 TakeFieldBits(DECODER_SCRATCH* Scratch, UINT32 NumberOfBits);

// Reads a small set: SymbolCount lengths behind a CountBits-wide count, with
// a 2-bit zero run after the ZeroRunIndex-th length. The Extra set is
// (EXTRA_SYMBOLS, 5, 3); the Position set (SMALL_SYMBOLS, its count bits,
// 0xFFFF), a ZeroRunIndex that no count reaches.
UINT16 ReadSmallLengths(DECODER_SCRATCH* Scratch, UINT16 SymbolCount, UINT16 CountBits,
                        UINT16 ZeroRunIndex);

// Reads the Char&Len set, coded with the Extra set just read.
UINT16 ReadCharLengths(DECODER_SCRATCH* Scratch);

// Reads a block header: symbol count and the three sets, each result in BadTable.
void StartBlock(DECODER_SCRATCH* Scratch);

// One symbol of a set through its direct table and the tree: the value of
// the entry at the window's first TableBits bits, then, while it is Limit (the
// set's symbol count) or more, one window bit per tree node (bits below the
// window's bit 0 read as 0); then the symbol's code, Lengths[symbol] bits,
// is dropped. Node numbers grow along every path, so the walk ends even
// over leftovers of earlier blocks.
UINT32 DecodeTableSymbol(DECODER_SCRATCH* Scratch, const UINT16* Table, UINT32 TableBits,
                         UINT32 Limit, const UINT8* Lengths);

// Next Char&Len symbol, opening a block first when the last is used up.
// Returns 0 (no symbol) when that block start left BadTable nonzero.
UINT16 DecodeCharSymbol(DECODER_SCRATCH* Scratch);

// Next match position p (the copy starts p + 1 bytes back).
UINT32 DecodePosition(DECODER_SCRATCH* Scratch);

// Symbols until DecodedSize bytes are written or BadTable is nonzero.
void RunDecoder(DECODER_SCRATCH* Scratch);

#endif  // TOVAN_DECODER_ROUTINES_H_
