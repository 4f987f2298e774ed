// SPDX-License-Identifier: BSD-2-Clause-Patent
// Turns fuzz bytes into compressed streams whose blocks are mostly well
// formed, so that byte-level mutations of the input become mutations of the
// structure: block counts, Extra, Char&Len and Position sets (complete codes
// of random shapes up to 16 bits, single-symbol forms including the values
// 19 to 31 and 510/511, sets without codes, over-long length codes, counts
// past 19 or 510, zero runs that pass the count, deliberately broken sets)
// and the symbols that use them (literals, overlapping matches, positions
// before the output start).
//
// When a stream uses only well-formed parts, the generator also knows what
// it must decode to; it says so in Known and gives the result, an oracle that
// does not share the reference model's view of the decoder. It therefore
// works that result out from its own items and never from a decoder; only
// the bit writing is shared with the tests.
#ifndef TOVAN_FUZZ_STREAM_GENERATOR_H_
#define TOVAN_FUZZ_STREAM_GENERATOR_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "testsupport/BitWriter.h"
#include "testsupport/SectionWriter.h"

namespace FuzzSupport {

using TestSupport::BitWriter;
using TestSupport::CanonicalCodes;

// Reads fuzz bytes; past the end every read is 0, so generation always ends.
class FuzzReader {
 public:
  FuzzReader(const uint8_t* Bytes, size_t Count) : Data(Bytes), Size(Count) {}
  uint8_t Byte() { return Position < Size ? Data[Position++] : 0; }
  uint32_t Word() {
    const uint32_t Low = Byte();
    return Low | uint32_t{Byte()} << 8;
  }
  // A value below Limit (Limit at least 1).
  uint32_t Below(uint32_t Limit) { return Limit <= 256 ? Byte() % Limit : Word() % Limit; }
  // True for roughly Percent of the byte values; false once the input is used up.
  bool Chance(unsigned Percent) { return !Empty() && Byte() * 100u < Percent * 256u; }
  bool Empty() const { return Position >= Size; }

 private:
  const uint8_t* Data;
  size_t Size;
  size_t Position = 0;
};

// Sum of 2^(16 - length) over the lengths 1 to 16: 0 (no code), 65536
// (usable) or anything else (unusable).
inline uint64_t CodeWeight(const std::vector<unsigned>& Lengths) {
  uint64_t Weight = 0;
  for (unsigned Length : Lengths) {
    if (Length >= 1 && Length <= 16) {
      Weight += uint64_t{1} << (16 - Length);
    }
  }
  return Weight;
}

struct GeneratedStream {
  std::vector<uint8_t> Stream;    // header and bitstream
  bool Known = true;              // the stream must decode with success to Expected
  std::vector<uint8_t> Expected;  // all DecodedSize bytes when Known
};

class StreamGenerator {
 public:
  static GeneratedStream Generate(const uint8_t* Data, size_t Size, uint32_t OutputLimit) {
    StreamGenerator Generator(Data, Size, OutputLimit);
    Generator.Run();
    return std::move(Generator.Result);
  }

 private:
  StreamGenerator(const uint8_t* Data, size_t Size, uint32_t OutputLimit)
      : In(Data, Size), MaxOutput(OutputLimit) {}

  // What one block holds, as far as the expectation needs it.
  struct Item {
    unsigned Symbol;
    uint32_t Distance;
  };

  // Lengths of a complete prefix code with Leaves leaves (at least 2), none
  // longer than MaxLength, grown by splitting leaves in a fuzz-chosen way.
  std::vector<unsigned> CompleteDepths(unsigned Leaves, unsigned MaxLength) {
    std::vector<unsigned> Depths = {1, 1};
    const unsigned Strategy = In.Below(4);
    while (Depths.size() < Leaves) {
      size_t Pick = 0;
      switch (Strategy) {
        case 0:  // anywhere
          Pick = In.Below(static_cast<uint32_t>(Depths.size()));
          break;
        case 1:  // the newest leaf: long chains, codes up to the limit
          Pick = Depths.size() - 1;
          break;
        case 2:  // the shallowest: nearly balanced
          Pick =
              static_cast<size_t>(std::min_element(Depths.begin(), Depths.end()) - Depths.begin());
          break;
        default:  // mostly deep, sometimes anywhere
          Pick = In.Chance(25) ? In.Below(static_cast<uint32_t>(Depths.size())) : Depths.size() - 1;
          break;
      }
      size_t Tries = 0;
      while (Depths[Pick] >= MaxLength && Tries++ < Depths.size()) {
        Pick = (Pick + 1) % Depths.size();
      }
      if (Depths[Pick] >= MaxLength) {
        break;
      }
      Depths[Pick]++;
      Depths.push_back(Depths[Pick]);
    }
    // Shuffle which leaf goes to which symbol.
    for (size_t Index = Depths.size(); Index > 1; Index--) {
      std::swap(Depths[Index - 1], Depths[In.Below(static_cast<uint32_t>(Index))]);
    }
    return Depths;
  }

  // Distinct symbols below Universe, Count of them, some always included.
  std::vector<unsigned> PickSymbols(unsigned Universe, unsigned Count,
                                    const std::vector<unsigned>& Required) {
    std::vector<unsigned> Pool(Universe);
    for (unsigned Symbol = 0; Symbol < Universe; Symbol++) {
      Pool[Symbol] = Symbol;
    }
    std::vector<unsigned> Picked;
    for (unsigned Symbol : Required) {
      if (Symbol < Universe && std::find(Picked.begin(), Picked.end(), Symbol) == Picked.end()) {
        Picked.push_back(Symbol);
      }
    }
    const unsigned Mode = In.Below(3);
    for (unsigned Symbol = 0; Picked.size() < Count && Symbol < Universe; Symbol++) {
      unsigned Candidate = Symbol;
      if (Mode != 0) {
        // Partial shuffle: a random symbol not yet drawn.
        const unsigned Swap = Symbol + In.Below(Universe - Symbol);
        std::swap(Pool[Symbol], Pool[Swap]);
        Candidate = Pool[Symbol];
      }
      if (std::find(Picked.begin(), Picked.end(), Candidate) == Picked.end()) {
        Picked.push_back(Candidate);
      }
    }
    return Picked;
  }

  // Lengths for Universe symbols: a complete code over at least the Required
  // symbols, or (Broken) one that is almost complete but not quite.
  std::vector<unsigned> CodeLengths(unsigned Universe, unsigned MinLeaves, unsigned MaxLeaves,
                                    const std::vector<unsigned>& Required, bool Broken) {
    const unsigned Floor =
        std::max<unsigned>({2u, MinLeaves, static_cast<unsigned>(Required.size())});
    const unsigned Ceiling = std::max(Floor, MaxLeaves);
    const unsigned Leaves = Floor + In.Below(Ceiling - Floor + 1);
    const std::vector<unsigned> Symbols = PickSymbols(Universe, Leaves, Required);
    const std::vector<unsigned> Depths = CompleteDepths(static_cast<unsigned>(Symbols.size()), 16);
    std::vector<unsigned> Lengths(Universe, 0);
    for (size_t Index = 0; Index < Symbols.size() && Index < Depths.size(); Index++) {
      Lengths[Symbols[Index]] = Depths[Index];
    }
    if (Broken) {
      const unsigned Victim = Symbols[In.Below(static_cast<uint32_t>(Symbols.size()))];
      switch (In.Below(4)) {
        case 0:
          Lengths[Victim] = 0;
          break;  // one code missing
        case 1:
          Lengths[Victim] = Lengths[Victim] > 1 ? Lengths[Victim] - 1 : 2;
          break;  // over-subscribed
        case 2:
          Lengths[Victim] = std::min(16u, Lengths[Victim] + 1);
          break;    // a gap
        default: {  // one code too many
          for (unsigned Symbol = 0; Symbol < Universe; Symbol++) {
            if (Lengths[Symbol] == 0) {
              Lengths[Symbol] = 1 + In.Below(16);
              break;
            }
          }
        }
      }
    }
    return Lengths;
  }

  // Over-long lengths (no code) on symbols that have none, for the small sets.
  void SprinkleLongLengths(std::vector<unsigned>& Lengths) {
    if (!In.Chance(30)) {
      return;
    }
    for (unsigned& Length : Lengths) {
      if (Length == 0 && In.Chance(20)) {
        Length = 17 + In.Below(20);  // 17 to 36
      }
    }
  }

  // A small set in list form: count, length codes, and for the Extra set the
  // zero-run field after the third length. Positions beyond the symbol count
  // (Extra counts 20 to 31) take the Tail lengths.
  void WriteSmallList(const std::vector<unsigned>& Lengths, unsigned CountBits, bool ZeroRun,
                      const std::vector<unsigned>& Tail) {
    unsigned Count = 0;
    for (unsigned Index = 0; Index < Lengths.size(); Index++) {
      if (Lengths[Index] != 0) {
        Count = Index + 1;
      }
    }
    const size_t Listed = Tail.empty() ? Count : Lengths.size();
    std::vector<unsigned> Positions(Lengths.begin(),
                                    Lengths.begin() + static_cast<std::ptrdiff_t>(Listed));
    Positions.insert(Positions.end(), Tail.begin(), Tail.end());
    const unsigned Limit = (1u << CountBits) - 1;
    // Trailing zeros written out, or not: both give the same set.
    while (Positions.size() < Limit && Positions.size() < Lengths.size() && In.Chance(15)) {
      Positions.push_back(0);
    }
    if (Positions.empty()) {
      Positions.push_back(0);  // a nonzero count with no code at all
    }
    Count = static_cast<unsigned>(std::min<size_t>(Positions.size(), Limit));
    Out.Bits(Count, CountBits);
    unsigned Filled = 0;
    while (Filled < Count) {
      Out.LengthCode(Positions[Filled]);
      Filled++;
      if (ZeroRun && Filled == 3) {
        // The run may cover zeros that follow, or pass the count.
        unsigned Run = 0;
        if (Filled == Count) {
          Run = In.Below(4);
        } else {
          while (Run < 3 && Filled + Run < Count && Positions[Filled + Run] == 0 && In.Chance(80)) {
            Run++;
          }
        }
        Out.Bits(Run, 2);
        Filled += Run;
      }
    }
  }

  enum class SetState { Usable, NoCode, Unusable, Single };

  // The Extra set for a block whose Char&Len items need Needed symbols.
  // Returns the codes (empty for a single-symbol form, whose symbol is *Single).
  SetState WriteExtraSet(const std::vector<unsigned>& Needed, std::vector<TestSupport::Code>* Codes,
                         std::vector<unsigned>* Lengths) {
    // 0: list form; 1: single-symbol form; 2: no code; 3: broken.
    unsigned Mode = 0;
    if (Needed.size() == 1 && In.Chance(50)) {
      Mode = 1;
    } else if (Odd()) {
      Mode = 1 + In.Below(3);
    }
    if (Mode == 1) {
      // Single-symbol form; values 19 to 31 name no symbol.
      const bool Exact = Needed.size() == 1 && !Odd();
      const unsigned Value = Exact ? Needed[0] : In.Below(32);
      Out.Bits(0, 5);
      Out.Bits(Value, 5);
      Lengths->assign(19, 0);
      SingleExtra = Value;
      return Needed.size() == 1 && Value == Needed[0] ? SetState::Single : SetState::NoCode;
    }
    if (Mode == 2) {
      // Nonzero count, no code.
      std::vector<unsigned> None(19, 0);
      SprinkleLongLengths(None);
      WriteSmallList(None, 5, true, {});
      Lengths->assign(19, 0);
      return SetState::NoCode;
    }
    const bool Broken = Mode == 3;
    *Lengths = CodeLengths(19, 2, 19, Needed, Broken);
    std::vector<unsigned> Written = *Lengths;
    SprinkleLongLengths(Written);
    std::vector<unsigned> Tail;
    if (In.Chance(10)) {
      // Positions 19 to 30 consume bits and take no part in the table.
      Written.resize(19);
      for (unsigned Index = 0, Extra = 1 + In.Below(12); Index < Extra; Index++) {
        Tail.push_back(In.Below(37));
      }
    }
    WriteSmallList(Written, 5, true, Tail);
    *Codes = CanonicalCodes(*Lengths);
    const uint64_t Weight = CodeWeight(*Lengths);
    return Weight == 65536 ? SetState::Usable : Weight == 0 ? SetState::NoCode : SetState::Unusable;
  }

  // One Char&Len item written with the Extra set.
  void WriteExtraSymbol(SetState Extra, const std::vector<TestSupport::Code>& Codes,
                        unsigned Symbol) {
    if (Extra == SetState::Usable && Symbol < Codes.size() && Codes[Symbol].Length != 0) {
      Out.Bits(Codes[Symbol].Bits, Codes[Symbol].Length);
    }
    // A single-symbol Extra set takes no bits per item.
  }

  // The Char&Len set: lengths as Extra items (zero runs in any of the three
  // forms), the count chosen anywhere from the start of the last item to its
  // end. Returns the state and fills the codes.
  SetState WriteCharSet(std::vector<unsigned>* CharLengths) {
    // 0: list form; 1: single-symbol form; 2: single 510 or 511; 3: no
    // code; 4: broken.
    unsigned Mode = 0;
    if (Odd()) {
      Mode = 1 + In.Below(4);
    } else if (In.Chance(6)) {
      Mode = 1;
    }
    if (Mode == 1 || Mode == 2) {
      // Single-symbol form; 510 and 511 are taken for tree nodes.
      unsigned Value = In.Below(510);
      if (Mode == 2) {
        Value = 510 + In.Below(2);
      }
      // The Extra set is still read first.
      std::vector<TestSupport::Code> Codes;
      std::vector<unsigned> Lengths;
      if (WriteExtraSet({}, &Codes, &Lengths) == SetState::Unusable) {
        return SetState::Unusable;
      }
      Out.Bits(0, 9);
      Out.Bits(Value, 9);
      SingleChar = Value;
      CharLengths->assign(510, 0);
      return Value < 510 ? SetState::Single : SetState::NoCode;
    }
    const bool NoCode = Mode == 3;
    const bool Broken = Mode == 4;
    unsigned MaxLeaves = 510;
    switch (In.Below(4)) {
      case 0:
        MaxLeaves = 4;
        break;
      case 1:
        MaxLeaves = 32;
        break;
      case 2:
        MaxLeaves = 300;
        break;
      default:
        break;
    }
    std::vector<unsigned> Required;
    if (In.Chance(50)) {
      Required.push_back(256 + In.Below(254));  // at least one match symbol
    }
    if (!Odd()) {
      Required.push_back(In.Below(256));  // and a literal
    }
    *CharLengths =
        NoCode ? std::vector<unsigned>(510, 0) : CodeLengths(510, 2, MaxLeaves, Required, Broken);

    // Items: one per nonzero length, zero runs split into Extra 0, 1 and 2.
    struct CharItem {
      unsigned Extra;
      unsigned ExtraBits;
      unsigned ExtraBitCount;
      unsigned Covers;
    };
    std::vector<CharItem> Items;
    unsigned Last = 0;
    for (unsigned Index = 0; Index < 510; Index++) {
      if ((*CharLengths)[Index] != 0) {
        Last = Index + 1;
      }
    }
    if (NoCode) {
      Last = 1 + In.Below(510);  // a run of zeros only
    }
    for (unsigned Index = 0; Index < Last;) {
      const unsigned Length = (*CharLengths)[Index];
      if (Length != 0) {
        Items.push_back({Length + 2, 0, 0, 1});
        Index++;
        continue;
      }
      unsigned Run = 0;
      while (Index + Run < Last && (*CharLengths)[Index + Run] == 0) {
        Run++;
      }
      const unsigned Form = In.Below(3);
      if (Form == 2 && Run >= 20) {
        unsigned Take = std::min(Run, 531u);
        if (Index + Run == Last && In.Chance(30)) {
          Take += In.Below(531 - Take + 1);  // a final run may pass position 510
        }
        Items.push_back({2, Take - 20, 9, std::min(Take, 510 - Index)});
        Index += std::min(Take, Run);
      } else if (Form >= 1 && Run >= 3) {
        const unsigned Take = std::min(Run, 18u);
        Items.push_back({1, Take - 3, 4, Take});
        Index += Take;
      } else {
        Items.push_back({0, 0, 0, 1});
        Index++;
      }
    }
    if (Items.empty()) {
      Items.push_back({0, 0, 0, 1});
    }

    std::vector<unsigned> Needed;
    for (const CharItem& Entry : Items) {
      if (std::find(Needed.begin(), Needed.end(), Entry.Extra) == Needed.end()) {
        Needed.push_back(Entry.Extra);
      }
    }
    std::vector<TestSupport::Code> ExtraCodes;
    std::vector<unsigned> ExtraLengths;
    SingleExtra = 0xFFFF;
    const SetState Extra = WriteExtraSet(Needed, &ExtraCodes, &ExtraLengths);
    if (Extra == SetState::Unusable) {
      return SetState::Unusable;
    }
    const bool ItemsExact = Extra == SetState::Usable || Extra == SetState::Single;

    // Count: anywhere from the last item's first position to its last one
    // (a run may pass the count), or 511 when the items reach 510.
    unsigned Start = 0;
    for (size_t Index = 0; Index + 1 < Items.size(); Index++) {
      Start += Items[Index].Covers;
    }
    const unsigned End = std::min(510u, Start + Items.back().Covers);
    unsigned Count = Start + 1 + In.Below(End - Start);
    if (End == 510 && In.Chance(30)) {
      Count = 511;
    }
    Out.Bits(Count, 9);
    for (const CharItem& Entry : Items) {
      WriteExtraSymbol(Extra, ExtraCodes, Entry.Extra);
      if (Entry.ExtraBitCount != 0) {
        Out.Bits(Entry.ExtraBits, Entry.ExtraBitCount);
      }
    }
    if (!ItemsExact) {
      Result.Known = false;
      return SetState::NoCode;
    }
    const uint64_t Weight = CodeWeight(*CharLengths);
    return Weight == 65536 ? SetState::Usable : Weight == 0 ? SetState::NoCode : SetState::Unusable;
  }

  // The Position set for matches whose distances need Needed values.
  SetState WritePositionSet(const std::vector<unsigned>& Needed, std::vector<unsigned>* Lengths) {
    // 0: list form; 1: single-symbol form; 2: no code; 3: broken.
    unsigned Mode = 0;
    if ((Needed.size() == 1 && In.Chance(40)) || (Needed.empty() && In.Chance(20))) {
      Mode = 1;
    } else if (Odd()) {
      Mode = 1 + In.Below(3);
    }
    if (Mode == 1) {
      const bool Exact = Needed.size() == 1 && !Odd();
      const unsigned Value = Exact ? Needed[0] : In.Below(16);
      Out.Bits(0, 4);
      Out.Bits(Value, 4);
      Lengths->assign(31, 0);
      SinglePosition = Value;
      return Needed.size() <= 1 && (Needed.empty() || Value == Needed[0]) ? SetState::Single
                                                                          : SetState::NoCode;
    }
    if (Mode == 2) {
      std::vector<unsigned> None(15, 0);
      SprinkleLongLengths(None);
      WriteSmallList(None, 4, false, {});
      Lengths->assign(31, 0);
      return SetState::NoCode;
    }
    std::vector<unsigned> Code = CodeLengths(15, 2, 15, Needed, Mode == 3);
    std::vector<unsigned> Written = Code;
    SprinkleLongLengths(Written);
    WriteSmallList(Written, 4, false, {});
    Code.resize(31, 0);
    *Lengths = Code;
    const uint64_t Weight = CodeWeight(*Lengths);
    return Weight == 65536 ? SetState::Usable : Weight == 0 ? SetState::NoCode : SetState::Unusable;
  }

  static unsigned PositionValue(uint32_t Distance) {
    unsigned Value = 0;
    while ((Distance >> Value) != 0) {
      Value++;
    }
    return Value;
  }

  // A distance whose value v is Value, at most Limit when possible.
  uint32_t DistanceFor(unsigned Value, uint32_t Limit) {
    if (Value < 2) {
      return Value;
    }
    const uint32_t Low = 1u << (Value - 1);
    const uint32_t High = (1u << Value) - 1;
    const uint32_t Top = std::min(High, std::max(Low, Limit));
    return Low + In.Below(Top - Low + 1);
  }

  // True now and then: how often is chosen per stream, from never (clean
  // streams) to often (chaotic ones).
  bool Odd() {
    static const uint8_t Rates[4] = {0, 8, 32, 96};  // out of 256
    return !In.Empty() && In.Byte() < Rates[Spice];
  }

  void Run() {
    Spice = In.Below(4);
    const uint32_t Blocks = 1 + In.Below(6);
    std::vector<uint8_t>& Expected = Result.Expected;
    bool Failed = false;
    size_t Planned = 0;  // bytes the blocks' items would give, failures aside

    for (uint32_t Block = 0; Block < Blocks && !Failed && Planned < MaxOutput; Block++) {
      SingleChar = SingleExtra = SinglePosition = 0xFFFF;
      const bool ZeroCount = In.Chance(3);  // a count of 0: 2^16 symbols
      const unsigned Count = ZeroCount ? 0 : 1 + In.Below(In.Chance(80) ? 24 : 2000);
      Out.Bits(Count, 16);
      std::vector<unsigned> CharLengths;
      const SetState Char = WriteCharSet(&CharLengths);
      if (Char == SetState::Unusable) {
        Failed = true;
        break;
      }

      // The symbols this block can use.
      std::vector<unsigned> Coded;
      if (Char == SetState::Single) {
        Coded.push_back(SingleChar);
      } else if (Char == SetState::Usable) {
        for (unsigned Symbol = 0; Symbol < 510; Symbol++) {
          if (CharLengths[Symbol] >= 1 && CharLengths[Symbol] <= 16) {
            Coded.push_back(Symbol);
          }
        }
      }
      std::vector<Item> Items;
      const unsigned Wanted = ZeroCount ? 65536 : Count;
      // At most one match per block that reaches before the output start.
      unsigned BadMatch = Odd() ? In.Below(Wanted) : Wanted;
      for (unsigned Index = 0; Index < Wanted && !Coded.empty(); Index++) {
        unsigned Symbol = Coded[In.Below(static_cast<uint32_t>(Coded.size()))];
        if (Planned == 0 && Coded[0] < 256) {
          Symbol = Coded[0];  // a match needs output before it
        }
        uint32_t Distance = 0;
        if (Symbol >= 256) {
          const uint32_t Limit = Planned == 0 ? 0 : static_cast<uint32_t>(Planned - 1);
          if (Index >= BadMatch && Planned + 64 <= 16384) {
            Distance = static_cast<uint32_t>(Planned) + In.Below(64);  // reaches before the start
            BadMatch = Wanted;
          } else {
            Distance =
                DistanceFor(In.Below(std::min<unsigned>(15, PositionValue(Limit) + 1)), Limit);
          }
          Planned += Symbol - 253;
        } else {
          Planned++;
        }
        Items.push_back({Symbol, Distance});
        if (Planned >= MaxOutput) {
          break;
        }
      }
      bool AnyMatch = false;
      std::vector<unsigned> PositionsNeeded;
      for (const Item& Entry : Items) {
        if (Entry.Symbol >= 256) {
          AnyMatch = true;
          const unsigned Value = PositionValue(Entry.Distance);
          if (std::find(PositionsNeeded.begin(), PositionsNeeded.end(), Value) ==
              PositionsNeeded.end()) {
            PositionsNeeded.push_back(Value);
          }
        }
      }
      std::vector<unsigned> PositionLengths;
      const SetState Position = WritePositionSet(PositionsNeeded, &PositionLengths);
      if (Position == SetState::Unusable) {
        Failed = true;
        break;
      }
      if (Char == SetState::NoCode || (AnyMatch && Position == SetState::NoCode) ||
          Items.size() != Wanted) {
        // Leftovers, or a block whose count runs past its items: what
        // follows decodes in ways only the reference model follows.
        Result.Known = false;
      }
      const std::vector<TestSupport::Code> CharCodes = CanonicalCodes(CharLengths);
      const std::vector<TestSupport::Code> PositionCodes = CanonicalCodes(PositionLengths);
      for (const Item& Entry : Items) {
        if (Char == SetState::Usable) {
          Out.Bits(CharCodes[Entry.Symbol].Bits, CharCodes[Entry.Symbol].Length);
        }
        if (Entry.Symbol >= 256) {
          const unsigned Value = PositionValue(Entry.Distance);
          if (Position == SetState::Usable && Value < PositionCodes.size() &&
              PositionCodes[Value].Length != 0) {
            Out.Bits(PositionCodes[Value].Bits, PositionCodes[Value].Length);
          } else if (Position != SetState::Single || Value != SinglePosition) {
            Result.Known = false;
          }
          if (Value >= 2) {
            Out.Bits(Entry.Distance - (1u << (Value - 1)), Value - 1);
          }
        }
        if (Failed) {
          continue;
        }
        if (Entry.Symbol < 256) {
          Expected.push_back(static_cast<uint8_t>(Entry.Symbol));
        } else if (Entry.Distance + 1 > Expected.size()) {
          Failed = true;  // reaches before the first output byte
        } else {
          for (unsigned Copied = 0; Copied < Entry.Symbol - 253; Copied++) {
            Expected.push_back(Expected[Expected.size() - 1 - Entry.Distance]);
          }
        }
      }
    }

    // DecodedSize: all the blocks give (a literal that fills the output at
    // the end of the last block makes the decoder read one more header, from
    // zero bits: a usable block), or a cut of it, or for a failure enough to
    // reach the failing part.
    uint32_t DecodedSize = static_cast<uint32_t>(std::min<size_t>(Planned, MaxOutput));
    if (Failed) {
      DecodedSize = static_cast<uint32_t>(std::min<size_t>(Planned + 1 + In.Below(64), MaxOutput));
      Result.Known = false;
    } else if (DecodedSize > 0 && In.Chance(20)) {
      // A cut: where it ends depends on details (a literal that fills the
      // output reads the next symbol or header first) that the reference
      // model follows exactly; the generator stays out of it.
      DecodedSize = 1 + In.Below(DecodedSize);
      Result.Known = Result.Known && DecodedSize == Planned;
    } else if (DecodedSize == 0 || In.Chance(3)) {
      DecodedSize += In.Below(3);  // bytes beyond the blocks decode from zero bits
      Result.Known = Result.Known && DecodedSize == Planned;
    }
    if (Planned > MaxOutput) {
      Result.Known = false;
    }
    Expected.resize(std::min<size_t>(Expected.size(), DecodedSize));

    if (In.Chance(10)) {
      Out.Bits(In.Word(), 16);  // junk behind the last block, never needed
    }
    Result.Stream = TestSupport::MakeStream(Out.Data(), DecodedSize);
  }

  FuzzReader In;
  uint32_t MaxOutput;
  BitWriter Out;
  unsigned Spice = 0;
  unsigned SingleChar = 0xFFFF;
  unsigned SingleExtra = 0xFFFF;
  unsigned SinglePosition = 0xFFFF;
  GeneratedStream Result;
};

}  // namespace FuzzSupport

#endif  // TOVAN_FUZZ_STREAM_GENERATOR_H_
