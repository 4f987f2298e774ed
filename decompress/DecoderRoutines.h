// SPDX-License-Identifier: BSD-2-Clause-Patent
// The decoder's routines below DecompressStream that its files call in one
// another, by layer. Each takes the record first and keeps all of its state
// there. Declared here for the decoder's own files and for tests that drive
// one step at a time. The bit input (BitInput.h) is included with them.
#ifndef TOVAN_DECODER_ROUTINES_H_
#define TOVAN_DECODER_ROUTINES_H_

#include "decompress/BitInput.h"
#include "decompress/DecoderBuild.h"
#include "decompress/Decompress.h"

// The entry (DecompressStream.cpp).

// Sets up the record for a decode of CompressedSize bitstream bytes from
// Bitstream into DecodedSize bytes at Destination: every byte cleared, then
// the bases, the sizes and the Position count width stored. The window is
// still empty; RefillBits(Scratch, 32) primes it.
DECODER_CALL void InitDecoderRecord(DECODER_SCRATCH* Scratch, const UINT8* Bitstream,
                                    UINT32 CompressedSize, UINT8* Destination, UINT32 DecodedSize);

// The block header and the table builder (BlockHeader.cpp).

// Turns a code-length set into a direct table and overflow-tree nodes.
// Returns 0 when built or when no symbol has a code (then nothing is
// written), TABLE_INVALID for any other incomplete or over-subscribed set
// (also nothing written). Lengths above 16 mean "no code". A caller that
// knows the lengths from LengthCount on to be 0 says so, and they are not
// looked at; tree nodes are numbered from SymbolCount all the same. A
// caller that has counted the lengths of each size from 1 to 16 among them
// may hand in those counts (LengthCounts[Length]); the speed build then
// takes them rather than count again.
DECODER_CALL UINT16 BuildDecodeTable(DECODER_SCRATCH* Scratch, UINT16 SymbolCount,
                                     const UINT8* Lengths, UINT16 TableBits, UINT16* Table,
                                     UINT16 LengthCount = 0xFFFF,
                                     const UINT32* LengthCounts = nullptr);

// Reads a small set: SymbolCount lengths behind a CountBits-wide count, with
// a 2-bit zero run after the ZeroRunIndex-th length. The Extra set is
// (EXTRA_SYMBOLS, 5, 3); the Position set (SMALL_SYMBOLS, its count bits,
// 0xFFFF), a ZeroRunIndex that no count reaches.
DECODER_CALL UINT16 ReadSmallLengths(DECODER_SCRATCH* Scratch, UINT16 SymbolCount, UINT16 CountBits,
                                     UINT16 ZeroRunIndex);

// Reads the Char&Len set, coded with the Extra set just read.
DECODER_CALL UINT16 ReadCharLengths(DECODER_SCRATCH* Scratch);

// Reads a block header: symbol count and the three sets, each result in BadTable.
DECODER_CALL void StartBlock(DECODER_SCRATCH* Scratch);

// The symbol loops and the table lookups (SymbolLoops.cpp).

// The symbol that a walk from tree node Node reaches, taking one bit of
// Bits (the window, its next bit in the top bit) per node from the one
// behind a table's first TableBits bits on; bits past the end of Bits read
// as 0. The walk ends at the first value below Limit, the set's symbol
// count. Node numbers grow along every path, so it ends even over
// leftovers of earlier builds.
DECODER_CALL UINT32 WalkTree(const DECODER_SCRATCH* Scratch, UINT32 Node, UINT32 Limit,
                             UINT32 TableBits, UINTN Bits);

// One symbol of a set through its direct table and the tree: the value of
// the entry at the window's first TableBits bits, walked on while it is
// Limit or more; then the symbol's code, Lengths[symbol] bits, is dropped.
DECODER_CALL UINT32 DecodeTableSymbol(DECODER_SCRATCH* Scratch, const UINT16* Table,
                                      UINT32 TableBits, UINT32 Limit, const UINT8* Lengths);

// Next Char&Len symbol, opening a block first when the last is used up.
// Returns 0 (no symbol) when that block start left BadTable nonzero.
DECODER_CALL UINT16 DecodeCharSymbol(DECODER_SCRATCH* Scratch);

// Next match position p (the copy starts p + 1 bytes back).
DECODER_CALL UINT32 DecodePosition(DECODER_SCRATCH* Scratch);

// The fast path: symbols of a block whose tables are fresh, while input,
// output and block have room for a whole pass. Returns true
// when decoding ended in it, false when it can go no further; the record is
// up to date either way, and so is the output before OutputIndex. Behind
// it, a match copy may have stored up to WRITE_AHEAD bytes inside the
// output, which the symbols that follow overwrite.
constexpr UINTN WRITE_AHEAD = 2 * sizeof(UINTN);
static_assert(WRITE_AHEAD <= DECODER_WRITE_AHEAD,
              "a failed decode's caller clears only DECODER_WRITE_AHEAD bytes "
              "past OutputIndex");
DECODER_CALL bool RunFastSymbols(DECODER_SCRATCH* Scratch);

// The output loop: symbols until DecodedSize bytes are written or BadTable
// is nonzero, the fast path while it can go on, one symbol of the careful
// path otherwise.
DECODER_CALL void RunDecoder(DECODER_SCRATCH* Scratch);

#endif  // TOVAN_DECODER_ROUTINES_H_
