// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "encoder/Parser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace TovanEncoder {
namespace {

// A 3-byte match from this far back costs more than its three literals.
constexpr uint32_t FAR_SHORT_MATCH = 4096;
// Score by which a match at the next position must beat the current one
// to be taken after a literal instead (about half a literal).
constexpr int LAZY_MARGIN = 3;
// What each item costs beyond its bits, in 1/16 bit: the decoder spends a
// step on every symbol, so a parse that saves a symbol is worth this much.
// At 3/8 bit a best-level stream of the benchmark corpus holds about 0.6%
// fewer symbols (3% fewer on text) and is at most 0.06% larger.
constexpr uint32_t SYMBOL_PRICE = 6;
// Positions of a run inserted right before the next search.
constexpr size_t RUN_NEIGHBOURS = 4;

}  // namespace

LazyParser::LazyParser(const uint8_t* Bytes, size_t Length, const Settings& Chosen)
    : Data(Bytes), Parameters(Chosen), Finder(Bytes, Length) {}

void LazyParser::LinkUpTo(size_t End) {
  if (NextToLink < End) {
    Finder.Insert(static_cast<uint32_t>(NextToLink), static_cast<uint32_t>(End));
    NextToLink = End;
  }
}

void LazyParser::Parse(size_t Start, size_t End, std::vector<LzItem>& Items) {
  // Best match at Position inside [0, End), 0 when none is worth taking.
  auto Find = [&](size_t Position, uint32_t& Distance) -> unsigned {
    LinkUpTo(Position);
    const size_t Left = End - Position;
    if (Left < MIN_MATCH) {
      return 0;
    }
    const unsigned MaxLength = static_cast<unsigned>(std::min<size_t>(MAX_MATCH, Left));
    const unsigned Length = Finder.Longest(static_cast<uint32_t>(Position), MaxLength,
                                           Parameters.Depth, Parameters.NiceLength, Distance);
    return Length == MIN_MATCH && Distance > FAR_SHORT_MATCH ? 0 : Length;
  };
  size_t Position = Start;
  while (Position < End) {
    uint32_t Distance = 0;
    unsigned Length = Find(Position, Distance);
    if (Length == 0) {
      Items.push_back(Literal(Data[Position]));
      Position++;
      continue;
    }
    while (Length < Parameters.LazyLimit && Position + 1 < End) {
      uint32_t NextDistance = 0;
      const unsigned NextLength = Find(Position + 1, NextDistance);
      // The next position must score clearly better to be worth a literal.
      if (NextLength == 0 ||
          MatchScore(NextLength, NextDistance) <= MatchScore(Length, Distance) + LAZY_MARGIN) {
        break;
      }
      Items.push_back(Literal(Data[Position]));
      Position++;
      Length = NextLength;
      Distance = NextDistance;
    }
    Items.push_back(Match(Length, Distance));
    Position += Length;
  }
}

void FindRegionMatches(BinaryTreeFinder& Finder, const uint8_t* Padded, size_t Start, size_t End,
                       const SearchSettings& Settings, MatchCache& Cache) {
  Cache.Start = Start;
  Cache.End = End;
  Cache.Offsets.clear();
  Cache.Offsets.reserve(End - Start + 1);
  Cache.Matches.clear();
  MatchCandidate Found[MAX_MATCH];
  size_t SkipUntil = Start;
  size_t RunEnd = Start;  // end of the run of one byte value that the last skipped position was in
  for (size_t Position = Start; Position < End; Position++) {
    Cache.Offsets.push_back(static_cast<uint32_t>(Cache.Matches.size()));
    if (Position < SkipUntil) {
      // Deep inside a run of one byte value every string is the same to
      // the trees; inserted are only the run's last MAX_MATCH positions and
      // the few right before the next search, which then finds them near.
      if (Position > 0 && Position >= RunEnd && Padded[Position] == Padded[Position - 1]) {
        RunEnd = Position;
        while (RunEnd < End && Padded[RunEnd] == Padded[Position - 1]) {
          RunEnd++;
        }
      }
      if (Position + MAX_MATCH >= RunEnd || Position + RUN_NEIGHBOURS >= SkipUntil) {
        Finder.Skip(static_cast<uint32_t>(Position), Settings.NiceLength, Settings.Depth);
      }
      continue;
    }
    const unsigned Count =
        Finder.Search(static_cast<uint32_t>(Position), Settings.NiceLength, Settings.Depth, Found);
    // Cut to the region; of equal cut lengths the first (nearest) stays.
    const size_t Left = End - Position;
    unsigned Longest = MIN_MATCH - 1;
    for (unsigned Index = 0; Index < Count; Index++) {
      const unsigned Length = static_cast<unsigned>(std::min<size_t>(Found[Index].Length, Left));
      if (Length > Longest) {
        Cache.Matches.push_back({static_cast<uint16_t>(Length), Found[Index].Distance});
        Longest = Length;
      }
    }
    // Inside a match this long the parse takes the match; its bytes are
    // only inserted into the trees.
    if (Count > 0 && Found[Count - 1].Length >= Settings.NiceLength) {
      SkipUntil = Position + Found[Count - 1].Length;
    }
  }
  Cache.Offsets.push_back(static_cast<uint32_t>(Cache.Matches.size()));
}

void ModelFromHistogram(const BlockHistogram& Histogram, CostModel& Model) {
  auto Prices = [](const uint32_t* Frequencies, unsigned Count, uint32_t* Out) {
    uint64_t Total = 0;
    for (unsigned Symbol = 0; Symbol < Count; Symbol++) {
      Total += Frequencies[Symbol];
    }
    const double TotalBits = std::log2(static_cast<double>(Total) + 1.0);
    for (unsigned Symbol = 0; Symbol < Count; Symbol++) {
      double Bits;
      if (Frequencies[Symbol] == 0) {
        Bits = TotalBits + 2.0;  // unused so far: dearer than the rarest used symbol
      } else {
        Bits = std::log2(static_cast<double>(Total) / Frequencies[Symbol]);
      }
      Bits = std::min(std::max(Bits, 0.5), 24.0);
      Out[Symbol] = static_cast<uint32_t>(Bits * COST_SCALE + 0.5);
    }
  };
  uint32_t CharPrices[CHAR_SYMBOLS];
  Prices(Histogram.Char, CHAR_SYMBOLS, CharPrices);
  for (uint32_t& Price : CharPrices) {
    Price += SYMBOL_PRICE;
  }
  std::copy(CharPrices, CharPrices + 256, Model.Literal);
  Model.Length[0] = Model.Length[1] = Model.Length[2] = std::numeric_limits<uint32_t>::max() / 4;
  for (unsigned Length = MIN_MATCH; Length <= MAX_MATCH; Length++) {
    Model.Length[Length] = CharPrices[MatchSymbol(Length)];
  }
  Prices(Histogram.Position, POSITION_SYMBOL_COUNT, Model.Position);
  for (unsigned Symbol = 0; Symbol < POSITION_SYMBOL_COUNT; Symbol++) {
    Model.Position[Symbol] += PositionExtraBits(Symbol) * COST_SCALE;
  }
}

void GreedyParse(const uint8_t* Data, const MatchCache& Cache, size_t Start, size_t End,
                 std::vector<LzItem>& Items) {
  size_t Position = Start;
  while (Position < End) {
    const MatchCandidate* First = Cache.Begin(Position);
    const MatchCandidate* Last = Cache.Finish(Position);
    unsigned Length = 0;
    uint32_t Distance = 0;
    for (const MatchCandidate* Candidate = First; Candidate < Last; Candidate++) {
      const unsigned Cut =
          static_cast<unsigned>(std::min<size_t>(Candidate->Length, End - Position));
      if (Cut > Length) {
        Length = Cut;
        Distance = Candidate->Distance;
      }
    }
    if (Length < MIN_MATCH || (Length == MIN_MATCH && Distance > FAR_SHORT_MATCH)) {
      Items.push_back(Literal(Data[Position]));
      Position++;
    } else {
      Items.push_back(Match(Length, Distance));
      Position += Length;
    }
  }
}

void OptimalParser::Parse(const uint8_t* Data, const MatchCache& Cache, size_t Start, size_t End,
                          const CostModel& Model, std::vector<LzItem>& Items) {
  const size_t Count = End - Start;
  Cost.resize(Count + 1);
  Symbols.resize(Count + 1);
  Step.resize(Count + 1);
  Distance.resize(Count + 1);
  Cost[Count] = 0;
  Symbols[Count] = 0;
  for (size_t Offset = Count; Offset-- > 0;) {
    const size_t Position = Start + Offset;
    uint32_t Best = Cost[Offset + 1] + Model.Literal[Data[Position]];
    uint32_t BestSymbols = Symbols[Offset + 1];
    uint16_t BestStep = 1;
    uint16_t BestDistance = 0;
    const size_t Left = Count - Offset;
    unsigned Shorter = MIN_MATCH - 1;  // lengths up to this one had a nearer match
    for (const MatchCandidate* Candidate = Cache.Begin(Position);
         Candidate < Cache.Finish(Position); Candidate++) {
      const unsigned Longest = static_cast<unsigned>(std::min<size_t>(Candidate->Length, Left));
      if (Longest <= Shorter) {
        continue;
      }
      const uint32_t DistanceCost = Model.DistanceCost(Candidate->Distance);
      // The least price over the lengths first (a plain reduction that the
      // compiler vectorises), the length that gives it only when it can win.
      const uint32_t* After = Cost.data() + Offset;
      uint32_t Least = UINT32_MAX;
      for (unsigned Length = Shorter + 1; Length <= Longest; Length++) {
        Least = std::min(Least, After[Length] + Model.Length[Length]);
      }
      if (Least + DistanceCost <= Best) {
        // Of the parses of least price the one of fewest symbols, so that
        // equal bits decode with fewer steps: among the lengths that give
        // the price, the one followed by the fewest symbols.
        const uint32_t* SymbolsAfter = Symbols.data() + Offset;
        unsigned Chosen = 0;
        uint32_t ChosenSymbols = UINT32_MAX;
        for (unsigned Length = Shorter + 1; Length <= Longest; Length++) {
          if (After[Length] + Model.Length[Length] == Least &&
              SymbolsAfter[Length] < ChosenSymbols) {
            Chosen = Length;
            ChosenSymbols = SymbolsAfter[Length];
          }
        }
        if (Least + DistanceCost < Best || ChosenSymbols < BestSymbols) {
          Best = Least + DistanceCost;
          BestSymbols = ChosenSymbols;
          BestStep = static_cast<uint16_t>(Chosen);
          BestDistance = Candidate->Distance;
        }
      }
      Shorter = Longest;
    }
    Cost[Offset] = Best;
    Symbols[Offset] = BestSymbols + 1;
    Step[Offset] = BestStep;
    Distance[Offset] = BestDistance;
  }
  for (size_t Offset = 0; Offset < Count;) {
    if (Step[Offset] == 1) {
      Items.push_back(Literal(Data[Start + Offset]));
    } else {
      Items.push_back(Match(Step[Offset], Distance[Offset]));
    }
    Offset += Step[Offset];
  }
}

}  // namespace TovanEncoder
