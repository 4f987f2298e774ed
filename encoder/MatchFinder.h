// LZ77 match finders over the standard window (distances 1 to 8191).
#ifndef TOVAN_ENCODER_MATCH_FINDER_H_
#define TOVAN_ENCODER_MATCH_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Format.h"

namespace TovanEncoder {

struct MatchCandidate {
  uint16_t Length;
  uint16_t Distance;  // bytes back: Position + 1
};

// The window as a ring of this many slots; every distance fits in it.
constexpr uint32_t WINDOW_SLOTS = 8192;
static_assert(MAX_DISTANCE < WINDOW_SLOTS, "a slot is reused only after it left the window");

constexpr uint32_t NO_POSITION = 0xFFFFFFFFu;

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
