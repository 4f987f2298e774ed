// SPDX-License-Identifier: BSD-2-Clause-Patent
// A plain model of the standard decoder, written for checking rather than
// speed: it reads the bitstream through an explicit bit position instead of
// a refilled BitBuffer, and keeps its tables in its own arrays. Fuzz targets and
// regression tests compare the module's output and status with it. It is
// independent of the decoder on purpose: it includes none of the decoder's
// headers and spells out every constant of the format itself, so that a
// mistake in the shared ones cannot hide by being in both.
//
// It models the same state a real decode carries from block to block (the
// direct tables, the overflow tree and both length arrays), because sets
// without codes and single-symbol values of 510 or 511 read what earlier
// blocks left there.
#ifndef TOVAN_FUZZ_REFERENCE_DECODER_H_
#define TOVAN_FUZZ_REFERENCE_DECODER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace FuzzSupport {

enum class ReferenceEnd {
  Complete,          // DecodedSize bytes written
  UnusableSet,       // a code-length set could not be built
  MatchBeforeStart,  // a match reached before the first output byte
};

struct ReferenceResult {
  ReferenceEnd End = ReferenceEnd::Complete;
  std::vector<uint8_t> Output;  // the bytes written, in order
  uint64_t BlocksStarted = 0;
  uint64_t LastBlockBit = 0;  // where the last block header started, in bits of the bitstream
  uint64_t SymbolsDecoded = 0;
  uint64_t WalkSteps = 0;  // tree steps over all lookups
  std::string Anomaly;     // set when the model met a state it deems impossible
};

class ReferenceDecoder {
 public:
  static constexpr unsigned CHAR_COUNT = 510;
  static constexpr unsigned EXTRA_COUNT = 19;
  static constexpr unsigned SMALL_COUNT = 31;
  static constexpr unsigned NODES = 1019;

  // Stream: the 8-byte header and at least CompressedSize bytes after it.
  static ReferenceResult Decode(const uint8_t* Stream) {
    ReferenceDecoder Decoder(Stream);
    Decoder.Run();
    return std::move(Decoder.Result);
  }

 private:
  explicit ReferenceDecoder(const uint8_t* Stream)
      : Bitstream(Stream + 8),
        CompressedBits(uint64_t{Le32(Stream)} * 8),
        DecodedSize(Le32(Stream + 4)) {
    CharTable.fill(0);
    SmallTable.fill(0);
    Left.fill(0);
    Right.fill(0);
    CharLengths.fill(0);
    SmallLengths.fill(0);
  }

  static uint32_t Le32(const uint8_t* Bytes) {
    return uint32_t{Bytes[0]} | uint32_t{Bytes[1]} << 8 | uint32_t{Bytes[2]} << 16 |
           uint32_t{Bytes[3]} << 24;
  }

  // The 32 bits from Offset bits after the current position on, first bit
  // most significant; bits past the bitstream's end are 0.
  uint32_t BitsAt(uint64_t Offset) const {
    const uint64_t Index = Position + Offset;
    uint64_t Gathered = 0;
    for (uint64_t Byte = Index / 8; Byte < Index / 8 + 5; Byte++) {
      Gathered = Gathered << 8 | (Byte < CompressedBits / 8 ? Bitstream[Byte] : 0u);
    }
    return static_cast<uint32_t>(Gathered >> (8 - Index % 8));
  }
  unsigned StreamBit(uint64_t Offset) const { return BitsAt(Offset) >> 31; }
  // A bit of the 32-bit look-ahead window; what lies behind it is not visible
  // to a look-ahead and reads as 0.
  unsigned WindowBit(unsigned Offset) const { return Offset < 32 ? StreamBit(Offset) : 0; }
  uint32_t Peek(unsigned Count) const { return Count == 0 ? 0 : BitsAt(0) >> (32 - Count); }
  uint32_t Take(unsigned Count) {
    const uint32_t Value = Peek(Count);
    Position += Count;
    return Value;
  }
  void Drop(unsigned Count) { Position += Count; }

  void Fail(const std::string& What) {
    if (Result.Anomaly.empty()) {
      Result.Anomaly = What;
    }
  }

  // Follows tree nodes from Value until it falls below Limit, the window bit
  // at FirstBit choosing the first branch.
  uint32_t Walk(uint32_t Value, unsigned Limit, unsigned FirstBit) {
    unsigned Bit = FirstBit;
    unsigned Steps = 0;
    while (Value >= Limit) {
      if (Value >= NODES) {
        Fail("walk reached a value beyond the tree");
        return 0;
      }
      if (++Steps > NODES) {
        Fail("walk does not end");
        return 0;
      }
      Value = WindowBit(Bit) != 0 ? Right[Value] : Left[Value];
      Bit++;
    }
    Result.WalkSteps += Steps;
    return Value;
  }

  // Canonical table and tree for one set; false for an unusable set.
  bool Build(unsigned SymbolCount, const uint8_t* Lengths, unsigned TableBits, uint16_t* Table) {
    uint64_t Count[17] = {};
    for (unsigned Symbol = 0; Symbol < SymbolCount; Symbol++) {
      if (Lengths[Symbol] >= 1 && Lengths[Symbol] <= 16) {
        Count[Lengths[Symbol]]++;
      }
    }
    uint64_t Next[18] = {};
    for (unsigned Length = 1; Length <= 16; Length++) {
      Next[Length + 1] = Next[Length] + (Count[Length] << (16 - Length));
    }
    if (Next[17] == 0) {
      return true;  // no code: the table keeps what it holds
    }
    if (Next[17] != 65536) {
      return false;
    }
    const unsigned TableSize = 1u << TableBits;
    // Entries that no short code takes start out empty.
    for (uint64_t Entry = Next[TableBits + 1] >> (16 - TableBits); Entry < TableSize; Entry++) {
      Table[Entry] = 0;
    }
    unsigned NextNode = SymbolCount;
    for (unsigned Symbol = 0; Symbol < SymbolCount; Symbol++) {
      const unsigned Length = Lengths[Symbol];
      if (Length == 0 || Length > 16) {
        continue;
      }
      const uint64_t Code = Next[Length];  // left-aligned in 16 bits
      Next[Length] += uint64_t{1} << (16 - Length);
      if (Length <= TableBits) {
        const uint64_t First = Code >> (16 - TableBits);
        for (uint64_t Entry = First; Entry < First + (uint64_t{1} << (TableBits - Length));
             Entry++) {
          Table[Entry] = static_cast<uint16_t>(Symbol);
        }
        continue;
      }
      uint16_t* Slot = &Table[Code >> (16 - TableBits)];
      for (unsigned Depth = TableBits; Depth < Length; Depth++) {
        if (*Slot == 0) {
          if (NextNode >= NODES) {
            Fail("table build ran out of nodes");
            return true;
          }
          Left[NextNode] = 0;
          Right[NextNode] = 0;
          *Slot = static_cast<uint16_t>(NextNode++);
        }
        const unsigned Node = *Slot;
        if (Node < SymbolCount || Node >= NODES) {
          Fail("table build met a foreign entry on a code path");
          return true;
        }
        const unsigned BitOfCode = (Code >> (15 - Depth)) & 1u;
        Slot = BitOfCode != 0 ? &Right[Node] : &Left[Node];
      }
      *Slot = static_cast<uint16_t>(Symbol);
    }
    return true;
  }

  unsigned LengthCode() {
    const unsigned Prefix = Peek(3);
    if (Prefix < 7) {
      Drop(3);
      return Prefix;
    }
    unsigned Ones = 0;
    while (Ones < 29 && WindowBit(3 + Ones) != 0) {
      Ones++;
    }
    Drop(4 + Ones);
    return 7 + Ones;
  }

  bool ReadSmall(unsigned SymbolCount, unsigned CountBits, unsigned ZeroRunAt) {
    const unsigned Count = Take(CountBits);
    if (Count == 0) {
      const uint16_t Value = static_cast<uint16_t>(Take(CountBits));
      SmallTable.fill(Value);
      for (unsigned Index = 0; Index < SymbolCount; Index++) {
        SmallLengths[Index] = 0;
      }
      return true;
    }
    unsigned Filled = 0;
    while (Filled < Count && Filled < SMALL_COUNT) {
      SmallLengths[Filled++] = static_cast<uint8_t>(LengthCode());
      if (Filled == ZeroRunAt) {
        unsigned Zeros = Take(2);
        while (Zeros-- > 0 && Filled < SMALL_COUNT) {
          SmallLengths[Filled++] = 0;
        }
      }
    }
    while (Filled < SymbolCount) {
      SmallLengths[Filled++] = 0;
    }
    return Build(SymbolCount, SmallLengths.data(), 8, SmallTable.data());
  }

  bool ReadChar() {
    const unsigned Count = Take(9);
    if (Count == 0) {
      const uint16_t Value = static_cast<uint16_t>(Take(9));
      CharLengths.fill(0);
      CharTable.fill(Value);
      return true;
    }
    unsigned Filled = 0;
    while (Filled < Count && Filled < CHAR_COUNT) {
      const uint32_t Item = Walk(SmallTable[Peek(8)], EXTRA_COUNT, 8);
      Drop(SmallLengths[Item]);
      if (Item >= 3) {
        CharLengths[Filled++] = static_cast<uint8_t>(Item - 2);
        continue;
      }
      unsigned Zeros = Item == 0 ? 1 : Item == 1 ? Take(4) + 3 : Take(9) + 20;
      while (Zeros-- > 0 && Filled < CHAR_COUNT) {
        CharLengths[Filled++] = 0;
      }
    }
    while (Filled < CHAR_COUNT) {
      CharLengths[Filled++] = 0;
    }
    return Build(CHAR_COUNT, CharLengths.data(), 12, CharTable.data());
  }

  bool StartBlock() {
    Result.BlocksStarted++;
    Result.LastBlockBit = Position;
    BlockLeft = Take(16);
    if (BlockLeft == 0) {
      BlockLeft = 65536;
    }
    return ReadSmall(EXTRA_COUNT, 5, 3) && ReadChar() && ReadSmall(SMALL_COUNT, 4, 0xFFFF);
  }

  void Run() {
    if (DecodedSize == 0) {
      return;
    }
    for (;;) {
      if (!Result.Anomaly.empty()) {
        return;
      }
      if (BlockLeft == 0 && !StartBlock()) {
        Result.End = ReferenceEnd::UnusableSet;
        return;
      }
      BlockLeft--;
      Result.SymbolsDecoded++;
      const uint32_t Symbol = Walk(CharTable[Peek(12)], CHAR_COUNT, 12);
      Drop(CharLengths[Symbol]);
      std::vector<uint8_t>& Out = Result.Output;
      if (Symbol < 256) {
        if (Out.size() >= DecodedSize) {
          return;
        }
        Out.push_back(static_cast<uint8_t>(Symbol));
        continue;
      }
      uint32_t Value = Walk(SmallTable[Peek(8)], SMALL_COUNT, 8);
      Drop(SmallLengths[Value]);
      uint64_t Distance = Value;
      if (Value >= 2) {
        Distance = (uint64_t{1} << (Value - 1)) + Take(Value - 1);
      }
      if (Out.size() >= DecodedSize) {
        return;
      }
      if (Distance + 1 > Out.size()) {
        Result.End = ReferenceEnd::MatchBeforeStart;
        return;
      }
      for (unsigned Copied = 0; Copied < Symbol - 253; Copied++) {
        Out.push_back(Out[Out.size() - 1 - static_cast<size_t>(Distance)]);
        if (Out.size() >= DecodedSize) {
          return;
        }
      }
    }
  }

  const uint8_t* Bitstream;
  uint64_t CompressedBits;
  uint32_t DecodedSize;
  uint64_t Position = 0;
  uint32_t BlockLeft = 0;
  std::array<uint16_t, 4096> CharTable;
  std::array<uint16_t, 256> SmallTable;
  std::array<uint16_t, NODES> Left;
  std::array<uint16_t, NODES> Right;
  std::array<uint8_t, CHAR_COUNT> CharLengths;
  std::array<uint8_t, SMALL_COUNT> SmallLengths;
  ReferenceResult Result;
};

}  // namespace FuzzSupport

#endif  // TOVAN_FUZZ_REFERENCE_DECODER_H_
