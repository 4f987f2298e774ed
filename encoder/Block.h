// SPDX-License-Identifier: BSD-2-Clause-Patent
// One block of the bitstream: the statistics of its items, the choice of its
// three code sets (lengths, forms, header items) with its exact size in
// bits, and the writer that puts it into the bitstream.
#ifndef TOVAN_ENCODER_BLOCK_H_
#define TOVAN_ENCODER_BLOCK_H_

#include <cstddef>
#include <cstdint>

#include "encoder/BitSink.h"
#include "encoder/Symbols.h"

namespace TovanEncoder {

struct BlockHistogram {
  uint32_t Char[CHAR_SYMBOLS] = {};
  uint32_t Position[POSITION_SYMBOL_COUNT] = {};
  uint32_t Symbols = 0;

  void Add(const LzItem& Item) {
    Char[Item.Symbol]++;
    if (IsMatch(Item)) {
      Position[PositionSymbol(Item.Position)]++;
    }
    Symbols++;
  }
  void Add(const LzItem* Items, size_t Count) {
    for (size_t Index = 0; Index < Count; Index++) {
      Add(Items[Index]);
    }
  }
  void Add(const BlockHistogram& Other);
};

// An item of the Char&Len length list: an Extra symbol and the bits that
// follow it (a zero-run length for symbols 1 and 2).
struct LengthItem {
  uint8_t Symbol;
  uint16_t Bits;
};

// One of the two small sets (Extra, Position) as it is written.
struct SmallSetPlan {
  bool Single = true;  // single-symbol form: count 0, then Value
  uint8_t Value = 0;
  uint8_t Count = 0;    // the count field: positions that the lengths fill
  uint8_t ZeroRun = 0;  // Extra set: zero lengths given by the zero-run field
  uint8_t Lengths[EXTRA_SYMBOLS] = {};
  uint64_t HeaderBits = 0;  // count field, value or length codes, zero-run field
  uint64_t SymbolBits = 0;  // the codes of the symbols that this set codes
};

struct BlockPlan {
  uint32_t Symbols = 0;
  SmallSetPlan Extra;
  bool CharSingle = true;
  uint16_t CharValue = 0;
  uint16_t CharCount = 0;  // the Char&Len count field
  uint8_t CharLengths[CHAR_SYMBOLS] = {};
  uint16_t CharItemCount = 0;
  LengthItem CharItems[CHAR_SYMBOLS] = {};
  SmallSetPlan Position;
  uint64_t HeaderBits = 0;  // symbol count and the three sets
  uint64_t DataBits = 0;    // symbol codes, position codes and extra bits

  uint64_t TotalBits() const { return HeaderBits + DataBits; }
};

// Chooses the cheapest way to write a block of these statistics (1 to 2^16
// symbols): code lengths, forms, the Char&Len length items and the Extra and
// Position code lengths.
void PlanBlock(const BlockHistogram& Histogram, BlockPlan& Plan);

// The size in bits of the block that PlanBlock would choose.
uint64_t BlockBits(const BlockHistogram& Histogram);

// A quick estimate of BlockBits for comparing splits: symbols at their
// entropy, extra bits, and a header of a fixed part plus a few bits per
// symbol in use.
uint64_t EstimateBlockBits(const BlockHistogram& Histogram);

// Writes the block header of Plan and then Items, whose statistics Plan was
// made from.
void WriteBlock(BitSink& Sink, const BlockPlan& Plan, const LzItem* Items, size_t Count);

}  // namespace TovanEncoder

#endif  // TOVAN_ENCODER_BLOCK_H_
