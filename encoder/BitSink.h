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
      const uint8_t Bytes[4] = {static_cast<uint8_t>(Word >> 24), static_cast<uint8_t>(Word >> 16),
                                static_cast<uint8_t>(Word >> 8), static_cast<uint8_t>(Word)};
      Out.insert(Out.end(), Bytes, Bytes + 4);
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
    Out.reserve(Out.size() + Count);
    for (size_t Index = 0; Index < Count; Index++) {
      Pending = (Pending << 8) | Bytes[Index];
      Out.push_back(static_cast<uint8_t>(Pending >> PendingCount));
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
