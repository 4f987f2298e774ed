// SPDX-License-Identifier: BSD-2-Clause-Patent
// Choosing block boundaries: a fresh block where the statistics change
// enough to pay for another header, and never a block of more than 2^16
// symbols.
#ifndef TOVAN_ENCODER_BLOCK_SPLIT_H_
#define TOVAN_ENCODER_BLOCK_SPLIT_H_

#include <cstddef>
#include <vector>

#include "encoder/Symbols.h"

namespace TovanEncoder {

enum class SplitCost {
  Exact,     // the sizes PlanBlock gives
  Estimate,  // EstimateBlockBits, much quicker
};

// Block boundaries for Items[0, Count), as item indexes: 0, then the start
// of each further block, then Count. Starts from pieces of UnitSymbols
// items and merges neighbours, most saving first, while a merge makes the
// whole smaller by the chosen measure of size.
std::vector<size_t> SplitIntoBlocks(const LzItem* Items, size_t Count, size_t UnitSymbols,
                                    SplitCost Cost = SplitCost::Exact);

}  // namespace TovanEncoder

#endif  // TOVAN_ENCODER_BLOCK_SPLIT_H_
