// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "encoder/BlockSplit.h"

#include <cstdint>
#include <memory>

#include "encoder/Block.h"

namespace TovanEncoder {

// Cuts the items into fixed-size pieces, then joins neighbours greedily, keeping the pieces, their
// pairwise savings and their merged sizes in arrays that share one index. Pieces are joined but
// never cut, so UnitSymbols must lie between 1 and MAX_BLOCK_SYMBOLS; with 0 the first loop would
// not advance.
std::vector<size_t> SplitIntoBlocks(const LzItem* Items, size_t Count, size_t UnitSymbols,
                                    SplitCost Cost) {
  auto Bits = [Cost](const BlockHistogram& Histogram) {
    return Cost == SplitCost::Exact ? BlockBits(Histogram) : EstimateBlockBits(Histogram);
  };
  std::vector<size_t> Bounds{0};
  // No items give the lone bound 0, so a caller walking pairs of bounds finds no block.
  if (Count == 0) {
    return Bounds;
  }
  struct Piece {
    size_t Start;
    std::unique_ptr<BlockHistogram> Histogram;
    uint64_t Bits;
  };
  std::vector<Piece> Pieces;
  // With 1200 items and units of 512, pieces start at 0, 512 and 1024, the last holding 176.
  for (size_t Start = 0; Start < Count; Start += UnitSymbols) {
    const size_t End = std::min(Count, Start + UnitSymbols);
    auto Histogram = std::make_unique<BlockHistogram>();
    Histogram->Add(Items + Start, End - Start);
    const uint64_t PieceBits = Bits(*Histogram);
    Pieces.push_back({Start, std::move(Histogram), PieceBits});
  }
  // Saving[i]: bits saved by merging pieces i and i + 1 (0 when not allowed
  // or not worth it), with the merged histogram's size.
  std::vector<int64_t> Saving(Pieces.size(), 0);
  std::vector<uint64_t> MergedBits(Pieces.size(), 0);
  auto Evaluate = [&](size_t Index) {
    Saving[Index] = 0;
    if (Index + 1 >= Pieces.size()) {
      return;
    }
    const BlockHistogram& Left = *Pieces[Index].Histogram;
    const BlockHistogram& Right = *Pieces[Index + 1].Histogram;
    // A block holds at most 2^16 symbols.
    if (uint64_t{Left.Symbols} + Right.Symbols > MAX_BLOCK_SYMBOLS) {
      return;
    }
    BlockHistogram Merged = Left;
    Merged.Add(Right);
    MergedBits[Index] = Bits(Merged);
    // Signed, since merging can cost bits: 900 + 700 against 1650 gives -50.
    Saving[Index] = static_cast<int64_t>(Pieces[Index].Bits + Pieces[Index + 1].Bits) -
                    static_cast<int64_t>(MergedBits[Index]);
  };
  for (size_t Index = 0; Index + 1 < Pieces.size(); Index++) {
    Evaluate(Index);
  }
  for (;;) {
    size_t Best = 0;
    int64_t BestSaving = 0;
    for (size_t Index = 0; Index + 1 < Pieces.size(); Index++) {
      // Strictly greater, so the leftmost of equal savings wins.
      if (Saving[Index] > BestSaving) {
        BestSaving = Saving[Index];
        Best = Index;
      }
    }
    if (BestSaving <= 0) {
      break;
    }
    Pieces[Best].Histogram->Add(*Pieces[Best + 1].Histogram);
    Pieces[Best].Bits = MergedBits[Best];
    Pieces.erase(Pieces.begin() + static_cast<std::ptrdiff_t>(Best) + 1);
    // Slot Best + 1 paired the absorbed piece with its right neighbour, a pair that is gone.
    Saving.erase(Saving.begin() + static_cast<std::ptrdiff_t>(Best) + 1);
    MergedBits.erase(MergedBits.begin() + static_cast<std::ptrdiff_t>(Best) + 1);
    Evaluate(Best);
    // Only pairs touching the grown piece change; other savings stay valid.
    if (Best > 0) {
      Evaluate(Best - 1);
    }
  }
  for (size_t Index = 1; Index < Pieces.size(); Index++) {
    Bounds.push_back(Pieces[Index].Start);
  }
  Bounds.push_back(Count);
  return Bounds;
}

}  // namespace TovanEncoder
