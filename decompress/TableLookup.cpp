// SPDX-License-Identifier: BSD-2-Clause-Patent
// Looking a symbol up in a built table: the direct table, then the overflow
// tree for codes longer than the table's index. Shared by the block
// header's Extra symbols and both symbol paths.
#include "decompress/DecoderRoutines.h"
#include "decompress/Words.h"

// Out of line: codes longer than the tables are rare.
NOT_INLINE UINT32 WalkTree(const DECODER_SCRATCH* Scratch, UINT32 Node, UINT32 Limit,
                           UINT32 TableBits, UINTN Bits) {
  UINTN Mask = (static_cast<UINTN>(1) << (WORD_BITS - 1u)) >> TableBits;
  do {
    Node = (Bits & Mask) != 0 ? Scratch->RightChild[Node] : Scratch->LeftChild[Node];
    Mask >>= 1;
  } while (Node >= Limit);
  return Node;
}

UINT32 DecodeTableSymbol(DECODER_SCRATCH* Scratch, const UINT16* Table, UINT32 TableBits,
                         UINT32 Limit, const UINT8* Lengths) {
  const UINT32 Window = Scratch->BitBuffer;
  UINT32 Symbol = Table[Window >> (32 - TableBits)] >> TABLE_VALUE_SHIFT;
  if (Symbol >= Limit) {
    Symbol = WalkTree(Scratch, Symbol, Limit, TableBits,
                      static_cast<UINTN>(Window) << (WORD_BITS - 32u));
  }
  RefillBits(Scratch, Lengths[Symbol]);
  return Symbol;
}
