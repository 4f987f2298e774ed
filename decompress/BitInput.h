// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bit input: a 32-bit window over the bitstream, the next bit in bit 31,
// refilled one byte at a time. Past the last bitstream byte it reads zeros.
#ifndef TOVAN_BIT_INPUT_H_
#define TOVAN_BIT_INPUT_H_

#include "decompress/Decompress.h"

// Shifts of a 32-bit value that give 0 for a count of 32 or more, as the
// window arithmetic needs; plain C++ shifts would be undefined there.
constexpr UINT32 ShiftLeft32(UINT32 Value, UINT32 Count) {
  return Count >= 32 ? 0 : Value << Count;
}
constexpr UINT32 ShiftRight32(UINT32 Value, UINT32 Count) {
  return Count >= 32 ? 0 : Value >> Count;
}
static_assert(ShiftLeft32(1, 31) == 0x80000000u && ShiftLeft32(1, 32) == 0, "");
static_assert(ShiftRight32(0x80000000u, 31) == 1 && ShiftRight32(0xFFFFFFFFu, 33) == 0, "");

// Drops the first NumberOfBits bits of the window and fetches what follows.
// Callers drop 0 to 33 bits; larger counts also work (the loop fetches as
// many bytes as the drop needs), which keeps codes of leftover lengths exact.
inline void RefillBits(DECODER_SCRATCH* Scratch, UINT32 NumberOfBits) {
  UINT32 Remaining = NumberOfBits;
  UINT32 Window = ShiftLeft32(Scratch->BitBuffer, Remaining);
  UINT32 Count = Scratch->BitCount;
  UINT32 Byte = Scratch->ByteBuffer;
  while (Remaining > Count) {
    Remaining -= Count;
    // The old byte's unused low bits land right under the surviving window bits.
    Window |= ShiftLeft32(Byte, Remaining);
    Byte = 0;  // past the end the stream reads as zeros
    if (Scratch->CompressedLeft > 0) {
      Scratch->CompressedLeft--;
      Byte = Scratch->SourceBase[Scratch->InputIndex];
      Scratch->InputIndex++;
    }
    Count = 8;
  }
  Count -= Remaining;
  Scratch->BitCount = static_cast<UINT16>(Count);
  Scratch->ByteBuffer = Byte;
  Scratch->BitBuffer = Window | Byte >> Count;
}

// The first NumberOfBits bits of the window as a number, first bit most
// significant, then dropped.
inline UINT32 TakeBits(DECODER_SCRATCH* Scratch, UINT32 NumberOfBits) {
  const UINT32 Value = ShiftRight32(Scratch->BitBuffer, 32 - NumberOfBits);
  RefillBits(Scratch, NumberOfBits);
  return Value;
}

#endif  // TOVAN_BIT_INPUT_H_
