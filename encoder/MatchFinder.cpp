// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "encoder/MatchFinder.h"

#include <cstring>

namespace TovanEncoder {

// Sets up the tables of both match finders and holds the tree search of the second. Heads are
// indexed by hash and links by position modulo the window size, so the tables keep their size
// however long the input is. Search and Skip share one walk, which also inserts the position, so
// each position goes through just one of them.
HashChainFinder::HashChainFinder(const uint8_t* Bytes, size_t Length)
    : Data(Bytes),
      Size(Length),
      Head(size_t{1} << HASH_BITS, NO_POSITION),
      Chain(WINDOW_SLOTS, NO_POSITION),
      Head3(size_t{1} << HASH3_BITS, NO_POSITION) {}

BinaryTreeFinder::BinaryTreeFinder(const uint8_t* PaddedData)
    : Data(PaddedData),
      Head(size_t{1} << HASH_BITS, NO_POSITION),
      Children(2 * WINDOW_SLOTS, NO_POSITION) {}

// Splits the old tree around the current string while descending it: smaller nodes go to one side,
// greater ones to the other, and the current position becomes the root. Nodes are therefore always
// older than their parent.
template <bool RECORD>
unsigned BinaryTreeFinder::Walk(uint32_t Position, unsigned NiceLength, unsigned Depth,
                                MatchCandidate* Out) {
  const uint8_t* Current = Data + Position;
  const uint32_t Oldest = WindowStart(Position);
  uint32_t& Root = Head[Hash3(Current, HASH_BITS)];
  uint32_t Node = Root;
  Root = Position;
  // Where the next node smaller (greater) than the current string goes.
  uint32_t* PendingSmaller = &Children[2 * (Position % WINDOW_SLOTS)];
  uint32_t* PendingGreater = &Children[2 * (Position % WINDOW_SLOTS) + 1];
  unsigned Found = 0;
  if (Node == NO_POSITION || Node < Oldest) {
    *PendingSmaller = NO_POSITION;
    *PendingGreater = NO_POSITION;
    return 0;
  }
  // Every string in the subtree still to be walked shares at least
  // min(SmallerLength, GreaterLength) bytes with the current one.
  unsigned SmallerLength = 0;
  unsigned GreaterLength = 0;
  unsigned Length = 0;
  unsigned Best = MIN_MATCH - 1;
  for (;;) {
    const uint8_t* Earlier = Data + Node;
    if (Earlier[Length] == Current[Length]) {
      Length = CommonLength(Earlier, Current, Length + 1, NiceLength);
      if (RECORD && Length > Best) {
        Best = Length;
        Out[Found++] = {static_cast<uint16_t>(Length), static_cast<uint16_t>(Position - Node)};
      }
      if (Length >= NiceLength) {
        // Equal as far as the trees look: the current string takes the
        // node's place.
        *PendingSmaller = Children[2 * (Node % WINDOW_SLOTS)];
        *PendingGreater = Children[2 * (Node % WINDOW_SLOTS) + 1];
        return Found;
      }
    }
    if (Earlier[Length] < Current[Length]) {
      *PendingSmaller = Node;
      // The node keeps its smaller subtree; only its greater one can still hold strings on either
      // side of the current one.
      PendingSmaller = &Children[2 * (Node % WINDOW_SLOTS) + 1];
      Node = *PendingSmaller;
      SmallerLength = Length;
      // With 5 bytes shared here and GreaterLength 3, the next node is only sure to share 3, so
      // comparing resumes there.
      if (GreaterLength < Length) {
        Length = GreaterLength;
      }
    } else {
      *PendingGreater = Node;
      PendingGreater = &Children[2 * (Node % WINDOW_SLOTS)];
      Node = *PendingGreater;
      GreaterLength = Length;
      if (SmallerLength < Length) {
        Length = SmallerLength;
      }
    }
    // Since children are older than their parent, a node outside the window ends the whole branch.
    // Depth must start at 1 or more, as 0 would wrap.
    if (Node == NO_POSITION || Node < Oldest || --Depth == 0) {
      *PendingSmaller = NO_POSITION;
      *PendingGreater = NO_POSITION;
      return Found;
    }
  }
}

unsigned BinaryTreeFinder::Search(uint32_t Position, unsigned NiceLength, unsigned Depth,
                                  MatchCandidate* Out) {
  return Walk<true>(Position, NiceLength, Depth, Out);
}

void BinaryTreeFinder::Skip(uint32_t Position, unsigned NiceLength, unsigned Depth) {
  Walk<false>(Position, NiceLength, Depth, nullptr);
}

}  // namespace TovanEncoder
