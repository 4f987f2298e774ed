// SPDX-License-Identifier: BSD-2-Clause-Patent
// Appends bit fields to a byte vector, most significant bit first, the order
// in which the decoder reads them.
#ifndef TOVAN_ENCODER_BIT_SINK_H_
#define TOVAN_ENCODER_BIT_SINK_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TovanEncoder {

class BitSink {
 public:
  explicit BitSink(std::vector<uint8_t>& Output) : Out(Output) {}

  // The low Count bits of Value (Count 0 to 32), first bit most significant.
  void Put(uint32_t Value, unsigned Count) {
    Pending = (Pending << Count) | (Value & ((uint64_t{1} << Count) - 1));
    PendingCount += Count;
    if (PendingCount >= 32) {
      PendingCount -= 32;
      const uint32_t Word = static_cast<uint32_t>(Pending >> PendingCount);
      Out.push_back(static_cast<uint8_t>(Word >> 24));
      Out.push_back(static_cast<uint8_t>(Word >> 16));
      Out.push_back(static_cast<uint8_t>(Word >> 8));
      Out.push_back(static_cast<uint8_t>(Word));
    }
  }

  // Completes the last byte with 0 bits.
  void Flush() {
    WholeBytes();
    if (PendingCount > 0) {
      Out.push_back(static_cast<uint8_t>(Pending << (8 - PendingCount)));
      PendingCount = 0;
    }
  }

  // Whole bytes of another bitstream, at the current bit position.
  void PutBytes(const uint8_t* Bytes, size_t Count) {
    WholeBytes();
    if (PendingCount == 0) {
      Out.insert(Out.end(), Bytes, Bytes + Count);
      return;
    }
    Out.reserve(Out.size() + Count + 4);
    size_t Index = 0;
    for (; Index + 4 <= Count; Index += 4) {
      Put(uint32_t{Bytes[Index]} << 24 | uint32_t{Bytes[Index + 1]} << 16 |
              uint32_t{Bytes[Index + 2]} << 8 | Bytes[Index + 3],
          32);
    }
    for (; Index < Count; Index++) {
      Put(Bytes[Index], 8);
    }
  }

  // The bits not yet in a byte after WholeBytes: the low PendingBitCount()
  // bits of PendingBits().
  uint32_t PendingBits() const {
    return static_cast<uint32_t>(Pending & ((uint64_t{1} << PendingCount) - 1));
  }
  unsigned PendingBitCount() const { return PendingCount; }

  // Moves the whole bytes of the pending bits to the output.
  void WholeBytes() {
    while (PendingCount >= 8) {
      PendingCount -= 8;
      Out.push_back(static_cast<uint8_t>(Pending >> PendingCount));
    }
  }

  uint64_t BitsWritten() const { return (Out.size() * uint64_t{8}) + PendingCount; }

 private:
  std::vector<uint8_t>& Out;
  uint64_t Pending = 0;       // only the low PendingCount bits are still unwritten
  unsigned PendingCount = 0;  // 0 to 31 between calls
};

}  // namespace TovanEncoder

#endif  // TOVAN_ENCODER_BIT_SINK_H_
