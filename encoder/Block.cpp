// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "encoder/Block.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "encoder/Huffman.h"

namespace TovanEncoder {
namespace {

// Bits of a small-set length code: 3 for 0 to 6, then 111, ones and a zero.
constexpr unsigned LengthCodeBits(unsigned Length) { return Length < 7 ? 3 : Length - 3; }

unsigned UsedSymbols(const uint32_t* Frequencies, unsigned Count, unsigned* LastUsed) {
  unsigned Used = 0;
  for (unsigned Symbol = 0; Symbol < Count; Symbol++) {
    if (Frequencies[Symbol] != 0) {
      Used++;
      *LastUsed = Symbol;
    }
  }
  return Used;
}

// Header bits of a small set given by Lengths, with its count field and, for
// the Extra set, the zero-run field; sets Count and ZeroRun.
uint64_t SmallSetHeaderBits(SmallSetPlan& Set, unsigned Symbols, unsigned CountBits,
                            bool HasZeroRun) {
  unsigned Count = 0;
  for (unsigned Symbol = 0; Symbol < Symbols; Symbol++) {
    if (Set.Lengths[Symbol] != 0) {
      Count = Symbol + 1;
    }
  }
  Set.Count = static_cast<uint8_t>(Count);
  Set.ZeroRun = 0;
  uint64_t Bits = CountBits;
  for (unsigned Symbol = 0; Symbol < Count; Symbol++) {
    Bits += LengthCodeBits(Set.Lengths[Symbol]);
  }
  if (HasZeroRun && Count >= EXTRA_ZERO_RUN_INDEX) {
    Bits += 2;
    // Zero lengths right after the third one come from the field instead.
    unsigned Run = 0;
    while (Run < 3 && EXTRA_ZERO_RUN_INDEX + Run < Count &&
           Set.Lengths[EXTRA_ZERO_RUN_INDEX + Run] == 0) {
      Run++;
    }
    Set.ZeroRun = static_cast<uint8_t>(Run);
    Bits -= 3u * Run;
  }
  return Bits;
}

// The cheapest form of a small set for these symbol frequencies: the
// single-symbol form for one symbol or none, otherwise the code lengths under
// whichever length limit gives the fewest header and symbol bits together.
void PlanSmallSet(const uint32_t* Frequencies, unsigned Symbols, unsigned CountBits,
                  bool HasZeroRun, SmallSetPlan& Set) {
  unsigned LastUsed = 0;
  const unsigned Used = UsedSymbols(Frequencies, Symbols, &LastUsed);
  Set = SmallSetPlan();
  if (Used <= 1) {
    Set.Single = true;
    Set.Value = static_cast<uint8_t>(Used == 1 ? LastUsed : 0);
    Set.HeaderBits = 2u * CountBits;
    Set.SymbolBits = 0;
    return;
  }
  // The unlimited code first; a limit only changes the code when it is
  // below the code's longest length.
  static constexpr unsigned LIMITS[] = {MAX_CODE_LENGTH, 8, 7, 6, 5, 4};
  uint64_t BestBits = std::numeric_limits<uint64_t>::max();
  unsigned Longest = MAX_CODE_LENGTH + 1;
  for (unsigned Limit : LIMITS) {
    if ((1u << Limit) < Used || Limit >= Longest) {
      continue;
    }
    SmallSetPlan Candidate;
    Candidate.Single = false;
    BuildCodeLengths(Frequencies, Symbols, Limit, Candidate.Lengths);
    if (Limit == MAX_CODE_LENGTH) {
      Longest = *std::max_element(Candidate.Lengths, Candidate.Lengths + Symbols);
    }
    Candidate.HeaderBits = SmallSetHeaderBits(Candidate, Symbols, CountBits, HasZeroRun);
    for (unsigned Symbol = 0; Symbol < Symbols; Symbol++) {
      Candidate.SymbolBits += uint64_t{Frequencies[Symbol]} * Candidate.Lengths[Symbol];
    }
    if (Candidate.HeaderBits + Candidate.SymbolBits < BestBits) {
      BestBits = Candidate.HeaderBits + Candidate.SymbolBits;
      Set = Candidate;
    }
  }
}

// Splits a run of zero lengths into Extra items by fixed rules.
void AppendRunByRules(unsigned Run, LengthItem* Items, uint16_t& ItemCount) {
  while (Run > 0) {
    if (Run >= LONG_RUN_MIN) {
      const unsigned Take = std::min(Run, LONG_RUN_MAX);
      Items[ItemCount++] = {EXTRA_LONG_RUN, static_cast<uint16_t>(Take - LONG_RUN_MIN)};
      Run -= Take;
    } else if (Run >= SHORT_RUN_MIN) {
      const unsigned Take = std::min(Run, SHORT_RUN_MAX);
      Items[ItemCount++] = {EXTRA_SHORT_RUN, static_cast<uint16_t>(Take - SHORT_RUN_MIN)};
      Run -= Take;
    } else {
      Items[ItemCount++] = {EXTRA_ONE_ZERO, 0};
      Run--;
    }
  }
}

// Cheapest splitting of every zero-run length up to MaxRun for the given
// costs of the three run items (their Extra code plus their extra bits).
struct RunSplitter {
  uint32_t Cost[CHAR_SYMBOLS + 1];
  uint16_t Step[CHAR_SYMBOLS + 1];  // zeros that the last item of the best split covers

  void Prepare(unsigned MaxRun, uint32_t OneZeroCost, uint32_t ShortRunCost, uint32_t LongRunCost) {
    Cost[0] = 0;
    uint32_t PrefixMinimum = 0;  // least Cost[0 .. Run - LONG_RUN_MIN]
    unsigned PrefixArgument = 0;
    for (unsigned Run = 1; Run <= MaxRun; Run++) {
      uint32_t Best = Cost[Run - 1] + OneZeroCost;
      unsigned BestStep = 1;
      for (unsigned Take = SHORT_RUN_MIN; Take <= SHORT_RUN_MAX && Take <= Run; Take++) {
        if (Cost[Run - Take] + ShortRunCost < Best) {
          Best = Cost[Run - Take] + ShortRunCost;
          BestStep = Take;
        }
      }
      if (Run >= LONG_RUN_MIN) {
        const unsigned Newest = Run - LONG_RUN_MIN;
        if (Newest == 0 || Cost[Newest] < PrefixMinimum) {
          PrefixMinimum = Cost[Newest];
          PrefixArgument = Newest;
        }
        // Runs within one block stay below LONG_RUN_MAX, so every start counts.
        if (PrefixMinimum + LongRunCost < Best) {
          Best = PrefixMinimum + LongRunCost;
          BestStep = Run - PrefixArgument;
        }
      }
      Cost[Run] = Best;
      Step[Run] = static_cast<uint16_t>(BestStep);
    }
  }

  void Append(unsigned Run, LengthItem* Items, uint16_t& ItemCount) const {
    const uint16_t First = ItemCount;
    while (Run > 0) {
      const unsigned Take = Step[Run];
      if (Take == 1) {
        Items[ItemCount++] = {EXTRA_ONE_ZERO, 0};
      } else if (Take <= SHORT_RUN_MAX) {
        Items[ItemCount++] = {EXTRA_SHORT_RUN, static_cast<uint16_t>(Take - SHORT_RUN_MIN)};
      } else {
        Items[ItemCount++] = {EXTRA_LONG_RUN, static_cast<uint16_t>(Take - LONG_RUN_MIN)};
      }
      Run -= Take;
    }
    std::reverse(Items + First, Items + ItemCount);
  }
};
static_assert(CHAR_SYMBOLS < LONG_RUN_MAX, "a run inside one set needs one long-run item at most");

constexpr unsigned ItemExtraBits(unsigned Symbol) {
  return Symbol == EXTRA_SHORT_RUN ? 4 : Symbol == EXTRA_LONG_RUN ? 9 : 0;
}

// Turns Plan.CharLengths into items with the given run splitting (null: the
// fixed rules) and plans the Extra set for them; returns the header bits of
// the Extra and Char&Len sets together.
uint64_t PlanCharItems(BlockPlan& Plan, const RunSplitter* Splitter) {
  Plan.CharItemCount = 0;
  unsigned Index = 0;
  while (Index < Plan.CharCount) {
    if (Plan.CharLengths[Index] != 0) {
      Plan.CharItems[Plan.CharItemCount++] = {
          static_cast<uint8_t>(EXTRA_FIRST_LENGTH - 1 + Plan.CharLengths[Index]), 0};
      Index++;
      continue;
    }
    unsigned Run = 0;
    while (Index + Run < Plan.CharCount && Plan.CharLengths[Index + Run] == 0) {
      Run++;
    }
    if (Splitter != nullptr) {
      Splitter->Append(Run, Plan.CharItems, Plan.CharItemCount);
    } else {
      AppendRunByRules(Run, Plan.CharItems, Plan.CharItemCount);
    }
    Index += Run;
  }
  uint32_t Frequencies[EXTRA_SYMBOLS] = {};
  uint64_t ExtraBits = 0;
  for (unsigned Item = 0; Item < Plan.CharItemCount; Item++) {
    Frequencies[Plan.CharItems[Item].Symbol]++;
    ExtraBits += ItemExtraBits(Plan.CharItems[Item].Symbol);
  }
  PlanSmallSet(Frequencies, EXTRA_SYMBOLS, EXTRA_COUNT_BITS, true, Plan.Extra);
  return Plan.Extra.HeaderBits + Plan.Extra.SymbolBits + CHAR_COUNT_BITS + ExtraBits;
}

}  // namespace

void BlockHistogram::Add(const BlockHistogram& Other) {
  for (unsigned Symbol = 0; Symbol < CHAR_SYMBOLS; Symbol++) {
    Char[Symbol] += Other.Char[Symbol];
  }
  for (unsigned Symbol = 0; Symbol < POSITION_SYMBOL_COUNT; Symbol++) {
    Position[Symbol] += Other.Position[Symbol];
  }
  Symbols += Other.Symbols;
}

void PlanBlock(const BlockHistogram& Histogram, BlockPlan& Plan) {
  // The count field reads 0 as 2^16; an empty block cannot be written.
  if (Histogram.Symbols == 0 || Histogram.Symbols > MAX_BLOCK_SYMBOLS) {
    throw std::invalid_argument("a block holds 1 to 65536 symbols");
  }
  Plan.Symbols = Histogram.Symbols;
  Plan.DataBits = 0;
  uint64_t SetBits = 0;

  unsigned LastChar = 0;
  const unsigned UsedChars = UsedSymbols(Histogram.Char, CHAR_SYMBOLS, &LastChar);
  if (UsedChars <= 1) {
    // One symbol: single-symbol form, each symbol taking no bits. The Extra
    // set is not needed and takes its own single-symbol form.
    Plan.CharSingle = true;
    Plan.CharValue = static_cast<uint16_t>(LastChar);
    Plan.CharCount = 0;
    Plan.CharItemCount = 0;
    std::fill(std::begin(Plan.CharLengths), std::end(Plan.CharLengths), 0);
    Plan.Extra = SmallSetPlan();
    Plan.Extra.HeaderBits = 2 * EXTRA_COUNT_BITS;
    SetBits += Plan.Extra.HeaderBits + 2 * CHAR_COUNT_BITS;
  } else {
    Plan.CharSingle = false;
    BuildCodeLengths(Histogram.Char, CHAR_SYMBOLS, MAX_CODE_LENGTH, Plan.CharLengths);
    Plan.CharCount = static_cast<uint16_t>(LastChar + 1);
    for (unsigned Symbol = 0; Symbol < CHAR_SYMBOLS; Symbol++) {
      Plan.DataBits += uint64_t{Histogram.Char[Symbol]} * Plan.CharLengths[Symbol];
    }
    // First the fixed run rules; then runs split for the Extra code that
    // those rules gave, kept when that is cheaper.
    const uint64_t RuleBits = PlanCharItems(Plan, nullptr);
    unsigned MaxRun = 0;
    for (unsigned Index = 0, Run = 0; Index < Plan.CharCount; Index++) {
      Run = Plan.CharLengths[Index] == 0 ? Run + 1 : 0;
      MaxRun = std::max(MaxRun, Run);
    }
    uint64_t Bits = RuleBits;
    if (MaxRun >= 2) {
      uint32_t ItemCost[3];
      for (unsigned Symbol = 0; Symbol < 3; Symbol++) {
        unsigned CodeBits;
        if (Plan.Extra.Single) {
          CodeBits = Plan.Extra.Value == Symbol ? 0 : 8;
        } else {
          CodeBits = Plan.Extra.Lengths[Symbol] != 0 ? Plan.Extra.Lengths[Symbol] : 8;
        }
        ItemCost[Symbol] = CodeBits + ItemExtraBits(Symbol);
      }
      RunSplitter Splitter;
      Splitter.Prepare(MaxRun, ItemCost[0], ItemCost[1], ItemCost[2]);
      BlockPlan Trial = Plan;
      const uint64_t SplitBits = PlanCharItems(Trial, &Splitter);
      if (SplitBits < RuleBits) {
        Plan = Trial;
        Bits = SplitBits;
      }
    }
    SetBits += Bits;
  }

  PlanSmallSet(Histogram.Position, POSITION_SYMBOL_COUNT, POSITION_COUNT_BITS, false,
               Plan.Position);
  SetBits += Plan.Position.HeaderBits;
  Plan.DataBits += Plan.Position.SymbolBits;
  for (unsigned Symbol = 0; Symbol < POSITION_SYMBOL_COUNT; Symbol++) {
    Plan.DataBits += uint64_t{Histogram.Position[Symbol]} * PositionExtraBits(Symbol);
  }
  Plan.HeaderBits = BLOCK_COUNT_BITS + SetBits;
}

uint64_t BlockBits(const BlockHistogram& Histogram) {
  BlockPlan Plan;
  PlanBlock(Histogram, Plan);
  return Plan.TotalBits();
}

namespace {

// Header bits beyond the symbol count for a block's sets, by what the
// encoder writes on code-like data: about 110 bits of fixed cost, 4.5 bits
// per Char&Len symbol in use, 3.5 per position symbol in use.
constexpr double FIXED_HEADER_BITS = 110;
constexpr double CHAR_HEADER_BITS = 4.5;
constexpr double POSITION_HEADER_BITS = 3.5;

// Per frequency of one block, 0 to 2^16: f log2 f, and what a Char&Len
// symbol of that frequency adds to the estimate (its header bits less
// f log2 f), in 1/TERM_SCALE bit and 0 for an unused symbol: the symbols'
// terms are summed as integers, with no branch and no chain of
// floating-point additions.
constexpr double TERM_SCALE = 1u << 20;
struct FrequencyTables {
  std::vector<double> Logs;
  std::vector<int64_t> CharTerms;  // in 1/TERM_SCALE bit
};

const FrequencyTables& Frequencies() {
  static const FrequencyTables Tables = [] {
    FrequencyTables Values;
    Values.Logs.assign(MAX_BLOCK_SYMBOLS + 1, 0.0);
    Values.CharTerms.assign(MAX_BLOCK_SYMBOLS + 1, 0);
    for (size_t Frequency = 1; Frequency < Values.Logs.size(); Frequency++) {
      const double Value = static_cast<double>(Frequency);
      Values.Logs[Frequency] = Value * std::log2(Value);
      Values.CharTerms[Frequency] =
          std::llround((CHAR_HEADER_BITS - Values.Logs[Frequency]) * TERM_SCALE);
    }
    return Values;
  }();
  return Tables;
}

}  // namespace

uint64_t EstimateBlockBits(const BlockHistogram& Histogram) {
  if (Histogram.Symbols == 0 || Histogram.Symbols > MAX_BLOCK_SYMBOLS) {
    throw std::invalid_argument("a block holds 1 to 65536 symbols");
  }
  const FrequencyTables& Tables = Frequencies();
  const double* Logs = Tables.Logs.data();
  const int64_t* CharTerms = Tables.CharTerms.data();
  int64_t CharSum = 0;
  for (unsigned Symbol = 0; Symbol < CHAR_SYMBOLS; Symbol++) {
    CharSum += CharTerms[Histogram.Char[Symbol]];
  }
  double Bits = Logs[Histogram.Symbols] + FIXED_HEADER_BITS + BLOCK_COUNT_BITS +
                static_cast<double>(CharSum) / TERM_SCALE;
  uint32_t Matches = 0;
  for (unsigned Symbol = 0; Symbol < POSITION_SYMBOL_COUNT; Symbol++) {
    const uint32_t Frequency = Histogram.Position[Symbol];
    if (Frequency != 0) {
      Matches += Frequency;
      Bits += POSITION_HEADER_BITS - Logs[Frequency] +
              static_cast<double>(uint64_t{Frequency} * PositionExtraBits(Symbol));
    }
  }
  Bits += Logs[Matches];
  return static_cast<uint64_t>(Bits + 0.5);
}

namespace {

void PutLengthCode(BitSink& Sink, unsigned Length) {
  if (Length < 7) {
    Sink.Put(Length, 3);
    return;
  }
  Sink.Put(7, 3);
  // Length - 7 one-bits, then a zero-bit.
  const unsigned Ones = Length - 7;
  Sink.Put(((1u << Ones) - 1) << 1, Ones + 1);
}

void PutSmallSet(BitSink& Sink, const SmallSetPlan& Set, unsigned CountBits) {
  if (Set.Single) {
    Sink.Put(0, CountBits);
    Sink.Put(Set.Value, CountBits);
    return;
  }
  Sink.Put(Set.Count, CountBits);
  for (unsigned Position = 0; Position < Set.Count; Position++) {
    PutLengthCode(Sink, Set.Lengths[Position]);
    if (CountBits == EXTRA_COUNT_BITS && Position + 1 == EXTRA_ZERO_RUN_INDEX) {
      Sink.Put(Set.ZeroRun, 2);
      Position += Set.ZeroRun;
    }
  }
}

}  // namespace

void WriteBlock(BitSink& Sink, const BlockPlan& Plan, const LzItem* Items, size_t Count) {
  if (Count != Plan.Symbols) {
    throw std::logic_error("block plan made for other items");
  }
  // 2^16 is written as 0.
  Sink.Put(Plan.Symbols & 0xFFFFu, BLOCK_COUNT_BITS);

  PutSmallSet(Sink, Plan.Extra, EXTRA_COUNT_BITS);
  uint16_t ExtraCodes[EXTRA_SYMBOLS] = {};
  if (!Plan.Extra.Single) {
    AssignCanonicalCodes(Plan.Extra.Lengths, EXTRA_SYMBOLS, ExtraCodes);
  }

  if (Plan.CharSingle) {
    Sink.Put(0, CHAR_COUNT_BITS);
    Sink.Put(Plan.CharValue, CHAR_COUNT_BITS);
  } else {
    Sink.Put(Plan.CharCount, CHAR_COUNT_BITS);
    for (unsigned Item = 0; Item < Plan.CharItemCount; Item++) {
      const LengthItem& Length = Plan.CharItems[Item];
      if (!Plan.Extra.Single) {
        Sink.Put(ExtraCodes[Length.Symbol], Plan.Extra.Lengths[Length.Symbol]);
      } else if (Plan.Extra.Value != Length.Symbol) {
        throw std::logic_error("length item outside a single-symbol Extra set");
      }
      Sink.Put(Length.Bits, ItemExtraBits(Length.Symbol));
    }
  }

  PutSmallSet(Sink, Plan.Position, POSITION_COUNT_BITS);

  uint16_t CharCodes[CHAR_SYMBOLS] = {};
  AssignCanonicalCodes(Plan.CharLengths, CHAR_SYMBOLS, CharCodes);
  uint16_t PositionCodes[POSITION_SYMBOL_COUNT] = {};
  AssignCanonicalCodes(Plan.Position.Lengths, POSITION_SYMBOL_COUNT, PositionCodes);
  for (size_t Index = 0; Index < Count; Index++) {
    const LzItem& Item = Items[Index];
    Sink.Put(CharCodes[Item.Symbol], Plan.CharLengths[Item.Symbol]);
    if (IsMatch(Item)) {
      const unsigned Symbol = PositionSymbol(Item.Position);
      Sink.Put(PositionCodes[Symbol], Plan.Position.Lengths[Symbol]);
      Sink.Put(Item.Position - (Symbol >= 2 ? (1u << (Symbol - 1)) : Item.Position),
               PositionExtraBits(Symbol));
    }
  }
}

}  // namespace TovanEncoder
