// SPDX-License-Identifier: BSD-2-Clause-Patent
// Turning bytes into LZ77 items: lazy matching for the fast level, and for
// the best level a cache of all matches with an optimal parse under a cost
// model of bit prices.
#ifndef TOVAN_ENCODER_PARSER_H_
#define TOVAN_ENCODER_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/Block.h"
#include "encoder/Symbols.h"
#include "encoder/MatchFinder.h"

namespace TovanEncoder {

// Lazy matching on hash chains: at each position the best-scoring match is
// taken unless the next position has a clearly better one.
class LazyParser {
 public:
  struct Settings {
    unsigned Depth;       // chain entries looked at per search
    unsigned NiceLength;  // a match this long is taken at once
    unsigned LazyLimit;   // a match this long is not checked against the next position
  };

  // Data must be readable one byte past Size.
  LazyParser(const uint8_t* Data, size_t Size, const Settings& Parameters);

  // Appends the items of bytes [Start, End); calls must follow one another
  // in the input's order. Matches stay inside [0, End).
  void Parse(size_t Start, size_t End, std::vector<LzItem>& Items);
  // Makes the bytes before End (history that is not parsed) available to
  // the matches of later calls.
  void LinkUpTo(size_t End);

 private:
  const uint8_t* Data;
  Settings Parameters;
  HashChainFinder Finder;
  size_t NextToLink = 0;
};

// Every match that the binary trees report for each position of a region.
struct MatchCache {
  size_t Start = 0;
  size_t End = 0;
  std::vector<uint32_t> Offsets;  // per position, then one more: where its matches begin
  std::vector<MatchCandidate> Matches;

  const MatchCandidate* Begin(size_t Position) const {
    return Matches.data() + Offsets[Position - Start];
  }
  const MatchCandidate* Finish(size_t Position) const {
    return Matches.data() + Offsets[Position - Start + 1];
  }
};

struct SearchSettings {
  unsigned NiceLength;  // a match this long ends the search, and its bytes are not searched
  unsigned Depth;       // tree nodes looked at per search
};

// Fills Cache with the matches of [Start, End), cut to End; Padded is the
// input followed by at least MAX_MATCH readable bytes, Size the input's
// length. Regions must follow one another from 0 with the same Finder.
void FindRegionMatches(BinaryTreeFinder& Finder, const uint8_t* Padded, size_t Start, size_t End,
                       const SearchSettings& Settings, MatchCache& Cache);

// Prices in 1/16 bit of each literal, each match length and each position
// symbol (its extra bits included).
constexpr uint32_t COST_SCALE = 16;
struct CostModel {
  uint32_t Literal[256];
  uint32_t Length[MAX_MATCH + 1];
  uint32_t Position[POSITION_SYMBOL_COUNT];

  uint32_t DistanceCost(uint32_t Distance) const { return Position[PositionSymbol(Distance - 1)]; }
};

// Prices from the statistics of a parse.
void ModelFromHistogram(const BlockHistogram& Histogram, CostModel& Model);

// The longest cached match at each position, else a literal.
void GreedyParse(const uint8_t* Data, const MatchCache& Cache, size_t Start, size_t End,
                 std::vector<LzItem>& Items);

// The items of [Start, End) (inside the cache's region) of least total price
// under Model, from the cached matches cut to End; of parses of equal price,
// one with the fewest items.
class OptimalParser {
 public:
  void Parse(const uint8_t* Data, const MatchCache& Cache, size_t Start, size_t End,
             const CostModel& Model, std::vector<LzItem>& Items);

 private:
  std::vector<uint32_t> Cost;      // least price from each position to End
  std::vector<uint32_t> Symbols;   // items of that parse
  std::vector<uint16_t> Step;      // bytes that the best item at each position covers
  std::vector<uint16_t> Distance;  // its distance, for a match
};

}  // namespace TovanEncoder

#endif  // TOVAN_ENCODER_PARSER_H_
