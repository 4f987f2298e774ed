// SPDX-License-Identifier: BSD-2-Clause-Patent
// LZ77 match finders over the standard window (distances 1 to 8191).
#ifndef TOVAN_ENCODER_MATCH_FINDER_H_
#define TOVAN_ENCODER_MATCH_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encoder/Symbols.h"

namespace TovanEncoder {

struct MatchCandidate {
  uint16_t Length;
  uint16_t Distance;  // bytes back: Position + 1
};

// The window as a ring of this many slots; every distance fits in it.
constexpr uint32_t WINDOW_SLOTS = 8192;
static_assert(MAX_DISTANCE < WINDOW_SLOTS, "a slot is reused only after it left the window");

constexpr uint32_t NO_POSITION = 0xFFFFFFFFu;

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

// The first four bytes at Bytes as one number, the first byte highest.
inline uint32_t LoadFour(const uint8_t* Bytes) {
  uint32_t Value;
  std::memcpy(&Value, Bytes, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  Value = __builtin_bswap32(Value);
#endif
  return Value;
}

// Hashes of the first three and the first four bytes of a string, from its
// first four bytes as LoadFour gives them.
inline uint32_t Hash3Of(uint32_t Four, unsigned Bits) {
  return ((Four >> 8) * 0x9E3779B1u) >> (32 - Bits);
}
inline uint32_t Hash4Of(uint32_t Four, unsigned Bits) {
  return (Four * 0x9E3779B1u) >> (32 - Bits);
}

// The hash of the first three bytes; reads four.
inline uint32_t Hash3(const uint8_t* Bytes, unsigned Bits) {
  return Hash3Of(LoadFour(Bytes), Bits);
}

// How much a match saves, in rough bits: a byte more spares about a
// literal's code, a Position symbol one higher costs about one bit more.
constexpr int SCORE_PER_BYTE = 6;
inline int MatchScore(unsigned Length, uint32_t Distance) {
  return SCORE_PER_BYTE * static_cast<int>(Length) - static_cast<int>(PositionSymbol(Distance - 1));
}

// Hash chains: every position is linked to the previous one with the same
// hash of its first four bytes; besides, the newest position of each hash
// of three bytes, for the nearest match of just three. Used by the fast
// level. Data must be readable one byte past Size.
class HashChainFinder {
 public:
  HashChainFinder(const uint8_t* Data, size_t Size);

  // Links the positions [From, To) into their chains; From must be the
  // next one not yet linked.
  void Insert(uint32_t From, uint32_t To);
  // The match of the highest MatchScore at Position among the last Depth
  // chain entries, at most MaxLength (3 to 256) bytes long; stops early at
  // NiceLength. All positions before Position must be linked. Returns the
  // length (0 when there is none of at least 3 bytes) and sets Distance.
  unsigned Longest(uint32_t Position, unsigned MaxLength, unsigned Depth, unsigned NiceLength,
                   uint32_t& Distance) const;

 private:
  static constexpr unsigned HASH_BITS = 15;
  static constexpr unsigned HASH3_BITS = 14;
  const uint8_t* Data;
  size_t Size;
  std::vector<uint32_t> Head;   // newest position of each four-byte hash, or NO_POSITION
  std::vector<uint32_t> Chain;  // per window slot: the previous position of the same hash
  std::vector<uint32_t> Head3;  // newest position of each three-byte hash, or NO_POSITION
};

// Inline: the lazy parser links a few positions before every search.
inline void HashChainFinder::Insert(uint32_t From, uint32_t To) {
  // The last two bytes have no three-byte string of their own.
  const uint32_t Last = Size >= MIN_MATCH ? static_cast<uint32_t>(Size - MIN_MATCH + 1) : 0;
  To = To < Last ? To : Last;
  // Raw pointers: stores through them cannot change the byte pointer or
  // the vectors, so nothing is reloaded per position.
  const uint8_t* const Bytes = Data;
  uint32_t* const Heads = Head.data();
  uint32_t* const Links = Chain.data();
  uint32_t* const Heads3 = Head3.data();
  for (uint32_t Position = From; Position < To; Position++) {
    // The four-byte hash of the last string of three reads the byte behind Size.
    const uint32_t Four = LoadFour(Bytes + Position);
    uint32_t& Newest = Heads[Hash4Of(Four, HASH_BITS)];
    Links[Position % WINDOW_SLOTS] = Newest;
    Newest = Position;
    Heads3[Hash3Of(Four, HASH3_BITS)] = Position;
  }
}

// Inline, as Insert: the lazy parser searches at most positions.
inline unsigned HashChainFinder::Longest(uint32_t Position, unsigned MaxLength, unsigned Depth,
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

// Binary trees of the window's strings, one per hash of the first three
// bytes, as used by the best level: a search walks the tree of the current
// position and reports matches of increasing length, then makes the current
// position the tree's root.
//
// Data must be readable MAX_MATCH bytes past the last position searched,
// so that every comparison can run to the full match length; the caller
// cuts the reported lengths to the bytes that really exist.
class BinaryTreeFinder {
 public:
  explicit BinaryTreeFinder(const uint8_t* PaddedData);

  // Positions must come in increasing order, each exactly once. Writes the
  // matches found for Position to Out (at most MAX_MATCH - 2 of them, of
  // strictly increasing length, each found before any longer one) and
  // returns their count. The walk stops at a match of NiceLength bytes or
  // after Depth nodes.
  unsigned Search(uint32_t Position, unsigned NiceLength, unsigned Depth, MatchCandidate* Out);
  // Inserts Position without reporting matches.
  void Skip(uint32_t Position, unsigned NiceLength, unsigned Depth);

 private:
  template <bool RECORD>
  unsigned Walk(uint32_t Position, unsigned NiceLength, unsigned Depth, MatchCandidate* Out);

  static constexpr unsigned HASH_BITS = 16;
  const uint8_t* Data;
  std::vector<uint32_t> Head;      // root of each hash's tree, or NO_POSITION
  std::vector<uint32_t> Children;  // per window slot: smaller subtree, then greater subtree
};

}  // namespace TovanEncoder

#endif  // TOVAN_ENCODER_MATCH_FINDER_H_
