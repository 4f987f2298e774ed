// SPDX-License-Identifier: BSD-2-Clause-Patent
// Appends bit fields to a byte output, most significant bit first, the order
// in which the decoder reads them. The output is a byte vector that grows,
// or a caller's buffer of fixed capacity: there the bytes that do not fit
// are counted but not stored, and Overflowed() says so.
#ifndef TOVAN_ENCODER_BIT_SINK_H_
#define TOVAN_ENCODER_BIT_SINK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace TovanEncoder {

class BitSink {
 public:
  explicit BitSink(std::vector<uint8_t>& Output) : Grown(&Output) {}
  // Bytes go to Output from Start on; nothing is stored at or past Capacity.
  BitSink(uint8_t* Output, size_t Capacity, size_t Start)
      : Base(Output), Room(Capacity), Begin(Start), Used(Start) {}

  // The low Count bits of Value (Count 0 to 32), first bit most significant.
  void Put(uint32_t Value, unsigned Count) {
    Pending = (Pending << Count) | (Value & ((uint64_t{1} << Count) - 1));
    PendingCount += Count;
    if (PendingCount >= 32) {
      PendingCount -= 32;
      PutWord(static_cast<uint32_t>(Pending >> PendingCount));
    }
  }

  // Completes the last byte with 0 bits.
  void Flush() {
    WholeBytes();
    if (PendingCount > 0) {
      PutByte(static_cast<uint8_t>(Pending << (8 - PendingCount)));
      PendingCount = 0;
    }
  }

  // Whole bytes of another bitstream, at the current bit position.
  void PutBytes(const uint8_t* Bytes, size_t Count) {
    WholeBytes();
    if (PendingCount == 0) {
      PutAligned(Bytes, Count);
      return;
    }
    if (Grown != nullptr) {
      Grown->reserve(Grown->size() + Count + 4);
    }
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
      PutByte(static_cast<uint8_t>(Pending >> PendingCount));
    }
  }

  uint64_t BitsWritten() const { return (ByteCount() * uint64_t{8}) + PendingCount; }

  // Bytes of the output so far, stored or (in a full buffer) only counted.
  size_t ByteCount() const { return Grown != nullptr ? Grown->size() : Used; }
  // A fixed buffer that was too small: bytes were counted and not stored.
  bool Overflowed() const { return Grown == nullptr && Used > Room; }
  // The output's first byte; its first min(ByteCount(), capacity) bytes
  // are stored.
  uint8_t* Data() const { return Grown != nullptr ? Grown->data() : Base; }
  // Bytes of a fixed buffer from its start to the last one stored; 0 when
  // none was.
  size_t StoredEnd() const {
    if (Used == Begin || Begin >= Room) {
      return 0;
    }
    return Used < Room ? Used : Room;
  }

 private:
  void PutWord(uint32_t Word) {
    if (Grown != nullptr) {
      Grown->push_back(static_cast<uint8_t>(Word >> 24));
      Grown->push_back(static_cast<uint8_t>(Word >> 16));
      Grown->push_back(static_cast<uint8_t>(Word >> 8));
      Grown->push_back(static_cast<uint8_t>(Word));
      return;
    }
    if (Used + 4 <= Room) {
      Base[Used] = static_cast<uint8_t>(Word >> 24);
      Base[Used + 1] = static_cast<uint8_t>(Word >> 16);
      Base[Used + 2] = static_cast<uint8_t>(Word >> 8);
      Base[Used + 3] = static_cast<uint8_t>(Word);
      Used += 4;
      return;
    }
    PutByte(static_cast<uint8_t>(Word >> 24));
    PutByte(static_cast<uint8_t>(Word >> 16));
    PutByte(static_cast<uint8_t>(Word >> 8));
    PutByte(static_cast<uint8_t>(Word));
  }

  void PutByte(uint8_t Byte) {
    if (Grown != nullptr) {
      Grown->push_back(Byte);
      return;
    }
    if (Used < Room) {
      Base[Used] = Byte;
    }
    Used++;
  }

  void PutAligned(const uint8_t* Bytes, size_t Count) {
    if (Grown != nullptr) {
      Grown->insert(Grown->end(), Bytes, Bytes + Count);
      return;
    }
    if (Count > 0 && Used < Room) {
      std::memcpy(Base + Used, Bytes, Count < Room - Used ? Count : Room - Used);
    }
    Used += Count;
  }

  std::vector<uint8_t>* Grown = nullptr;  // the growing output, or null
  uint8_t* Base = nullptr;                // the fixed buffer
  size_t Room = 0;                        // its capacity
  size_t Begin = 0;                       // where the sink started in it
  size_t Used = 0;                        // its bytes so far, stored or not
  uint64_t Pending = 0;                   // only the low PendingCount bits are still unwritten
  unsigned PendingCount = 0;              // 0 to 31 between calls
};

}  // namespace TovanEncoder

#endif  // TOVAN_ENCODER_BIT_SINK_H_
