// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builds bitstreams most significant bit first, the way the decoder reads
// them, with the format's small-set length codes and canonical codes. The one
// bit writer of tests, fuzz targets and tools; the encoder keeps its own
// (encoder/BitSink.h), since the encoder is what these streams check.
#ifndef TOVAN_TESTSUPPORT_BIT_WRITER_H_
#define TOVAN_TESTSUPPORT_BIT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace TestSupport {

class BitWriter {
 public:
  // Appends the low Count bits of Value, most significant first.
  BitWriter& Bits(uint64_t Value, unsigned Count) {
    for (unsigned Index = Count; Index > 0; Index--) {
      Bit(static_cast<unsigned>((Value >> (Index - 1)) & 1));
    }
    return *this;
  }

  BitWriter& Bit(unsigned Value) {
    if (BitsUsed % 8 == 0) {
      Bytes.push_back(0);
    }
    if (Value != 0) {
      Bytes.back() = static_cast<uint8_t>(Bytes.back() | (0x80u >> (BitsUsed % 8)));
    }
    BitsUsed++;
    return *this;
  }

  // A small-set length code: 3 bits for 0 to 6; 111, then Length - 7 ones
  // and a zero for 7 and above.
  BitWriter& LengthCode(unsigned Length) {
    if (Length < 7) {
      return Bits(Length, 3);
    }
    Bits(7, 3);
    for (unsigned Index = 7; Index < Length; Index++) {
      Bit(1);
    }
    return Bit(0);
  }

  size_t BitCount() const { return BitsUsed; }
  const std::vector<uint8_t>& Data() const { return Bytes; }

 private:
  std::vector<uint8_t> Bytes;
  size_t BitsUsed = 0;
};

struct Code {
  uint32_t Bits = 0;    // right-aligned code value
  unsigned Length = 0;  // 0: the symbol has no code
};

// Canonical codes from a list of lengths: shortest first, then in symbol
// order. Lengths of 0 or above 16 get no code.
inline std::vector<Code> CanonicalCodes(const std::vector<unsigned>& Lengths) {
  std::vector<Code> Codes(Lengths.size());
  uint32_t Next = 0;
  for (unsigned Length = 1; Length <= 16; Length++) {
    for (size_t Symbol = 0; Symbol < Lengths.size(); Symbol++) {
      if (Lengths[Symbol] == Length) {
        Codes[Symbol] = {Next, Length};
        Next++;
      }
    }
    Next <<= 1;
  }
  return Codes;
}

inline void WriteCode(BitWriter& Writer, const std::vector<Code>& Codes, size_t Symbol) {
  if (Symbol >= Codes.size() || Codes[Symbol].Length == 0) {
    throw std::logic_error("symbol has no code");
  }
  Writer.Bits(Codes[Symbol].Bits, Codes[Symbol].Length);
}

}  // namespace TestSupport

#endif  // TOVAN_TESTSUPPORT_BIT_WRITER_H_
