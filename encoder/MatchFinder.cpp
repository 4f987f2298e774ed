#include "MatchFinder.h"

#include <algorithm>
#include <cstring>

namespace TovanEncoder {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "word compares assume little-endian loads");

// The first byte from Start on at which A and B differ, at most Limit;
// both runs must be readable up to Limit.
inline unsigned CommonLength(const uint8_t* A, const uint8_t* B, unsigned Start, unsigned Limit) {
  // Eight bytes at a time while eight remain.
  while (Start + 8 <= Limit) {
    uint64_t WordA;
    uint64_t WordB;
    std::memcpy(&WordA, A + Start, 8);
    std::memcpy(&WordB, B + Start, 8);
    const uint64_t Difference = WordA ^ WordB;
    if (Difference != 0) {
      // Little-endian loads: the lowest set bit is in the first differing byte.
      return Start + static_cast<unsigned>(__builtin_ctzll(Difference)) / 8;
    }
    Start += 8;
  }
  while (Start < Limit && A[Start] == B[Start]) {
    Start++;
  }
  return Start;
}

inline uint16_t Load16(const uint8_t* Bytes) {
  uint16_t Value;
  std::memcpy(&Value, Bytes, 2);
  return Value;
}

// The oldest position still inside the window of Position.
inline uint32_t WindowStart(uint32_t Position) {
  return Position > MAX_DISTANCE ? Position - MAX_DISTANCE : 0;
}

}  // namespace

HashChainFinder::HashChainFinder(const uint8_t* Bytes, size_t Length)
    : Data(Bytes),
      Size(Length),
      Head(size_t{1} << HASH_BITS, NO_POSITION),
      Chain(WINDOW_SLOTS, NO_POSITION),
      Head3(size_t{1} << HASH3_BITS, NO_POSITION) {}

unsigned HashChainFinder::Longest(uint32_t Position, unsigned MaxLength, unsigned Depth,
                                  unsigned NiceLength, uint32_t& Distance) const {
  if (MaxLength < MIN_MATCH || size_t{Position} + MaxLength > Size) {
    return 0;
  }
  const uint8_t* Current = Data + Position;
  const uint32_t Oldest = WindowStart(Position);
  unsigned Best = MIN_MATCH - 1;
  int BestScore = 0;
  // The nearest string of the same three bytes, whatever its fourth.
  const uint32_t Nearest = Head3[Hash3(Current, HASH3_BITS)];
  if (Nearest < Position && Nearest >= Oldest) {
    const unsigned Length = CommonLength(Data + Nearest, Current, 0, MaxLength);
    if (Length >= MIN_MATCH) {
      Best = Length;
      BestScore = MatchScore(Length, Position - Nearest);
      Distance = Position - Nearest;
      if (Length >= NiceLength || Length == MaxLength) {
        return Best;
      }
    }
  }
  uint32_t Candidate = Head[Hash4Of(LoadFour(Current), HASH_BITS)];
  // Chain entries only get older; an entry outside the window ends the walk
  // (its slot may already hold a newer position's link).
  // (NO_POSITION is above every position.) Entries come nearest first, so
  // only a longer match can score higher than the best so far.
  while (Candidate < Position && Candidate >= Oldest && Depth-- > 0) {
    const uint8_t* Earlier = Data + Candidate;
    // Only a string that also matches at Best - 1 and Best can be longer.
    if (Load16(Earlier + Best - 1) == Load16(Current + Best - 1) && Earlier[0] == Current[0]) {
      const unsigned Length = CommonLength(Earlier, Current, 0, MaxLength);
      const int Score = MatchScore(Length, Position - Candidate);
      if (Length > Best && (Best < MIN_MATCH || Score > BestScore)) {
        Best = Length;
        BestScore = Score;
        Distance = Position - Candidate;
        if (Length >= NiceLength || Length == MaxLength) {
          break;
        }
      }
    }
    Candidate = Chain[Candidate % WINDOW_SLOTS];
  }
  return Best >= MIN_MATCH ? Best : 0;
}

BinaryTreeFinder::BinaryTreeFinder(const uint8_t* PaddedData)
    : Data(PaddedData),
      Head(size_t{1} << HASH_BITS, NO_POSITION),
      Children(2 * WINDOW_SLOTS, NO_POSITION) {}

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
      PendingSmaller = &Children[2 * (Node % WINDOW_SLOTS) + 1];
      Node = *PendingSmaller;
      SmallerLength = Length;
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
