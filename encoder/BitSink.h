// Appends bit fields to a byte vector, most significant bit first, the order
// in which the decoder reads them.
#ifndef TOVAN_ENCODER_BIT_SINK_H_
#define TOVAN_ENCODER_BIT_SINK_H_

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
    while (PendingCount >= 8) {
      PendingCount -= 8;
      Out.push_back(static_cast<uint8_t>(Pending >> PendingCount));
    }
  }

  // Completes the last byte with 0 bits.
  void Flush() {
    if (PendingCount > 0) {
      Out.push_back(static_cast<uint8_t>(Pending << (8 - PendingCount)));
      PendingCount = 0;
    }
  }

  uint64_t BitsWritten() const { return (Out.size() * uint64_t{8}) + PendingCount; }

 private:
  std::vector<uint8_t>& Out;
  uint64_t Pending = 0;       // only the low PendingCount bits are still unwritten
  unsigned PendingCount = 0;  // 0 to 7 between calls
};

}  // namespace TovanEncoder

#endif  // TOVAN_ENCODER_BIT_SINK_H_
