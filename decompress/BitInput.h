// SPDX-License-Identifier: BSD-2-Clause-Patent
// The decoder's bit input, all of it: the record's 32-bit window over the
// bitstream (RefillBits, TakeBits, and TakeFieldBits, its out-of-line form),
// the next bit in bit 31, refilled one byte at a time, reading zeros past
// the last bitstream byte; and the word-wide bit buffer of the fast paths
// (FAST_BITS), loaded from the window and saved back to it.
#ifndef TOVAN_BIT_INPUT_H_
#define TOVAN_BIT_INPUT_H_

#include "decompress/DecoderBuild.h"
#include "decompress/Decompress.h"
#include "decompress/Words.h"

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

// TakeBits as one out-of-line routine, for the fields of block headers and
// positions outside the fast path: a call at each of those places keeps
// the image small where speed does not matter.
inline NOT_INLINE DECODER_CALL UINT32 TakeFieldBits(DECODER_SCRATCH* Scratch, UINT32 NumberOfBits) {
  return TakeBits(Scratch, NumberOfBits);
}

// The fast paths' bit input: a word-wide bit buffer fed a word at a time,
// loaded from the record's window when a fast path starts and saved back
// to it, exactly as the record's own bit input would have left it, when it
// ends.
constexpr UINT32 WINDOW_BITS = 32;  // the record's BitBuffer
// Valid bits right after a refill, at least.
constexpr UINT32 REFILLED_BITS = WORD_BITS - 8;
// How far a refill moves Next on, at most (from 0 valid bits).
constexpr UINTN REFILL_ADVANCE = (WORD_BITS - 1) / 8;

// Mask of a shift count: the machine's shift instructions take only these
// low bits of the count, so that a count masked with it costs nothing.
constexpr UINT32 SHIFT_MASK = WORD_BITS - 1u;

// The bitstream from the current bit on, the next bit in the top bit of
// Bits. The top ValidBits() bits are valid, and Next is the byte right after
// them. Available holds that count in its low bits (SHIFT_MASK); the speed
// build's symbol loop lets it carry garbage above them: it subtracts a
// whole table entry, whose low bits are its code length, and shifts Bits by
// the entry as it stands.
struct FAST_BITS {
  UINTN Bits;
  UINTN Available;
  const UINT8* Next;

  FAST_INLINE UINT32 ValidBits() const {
    return static_cast<UINT32>(Available) & (SPEED_BUILD ? SHIFT_MASK : ~0u);
  }
  // Tops Bits up to REFILLED_BITS or more valid bits with whole bytes; it
  // reads the word at Next. The bits that it loads below those are stream
  // bits too (the next refill ORs them in again), so right after a refill
  // every bit of Bits is exact.
  FAST_INLINE void Refill() {
    Bits |= LoadBigEndianWord(Next) >> (Available & SHIFT_MASK);
    Next += (SHIFT_MASK - ValidBits()) >> 3;
    Available |= REFILLED_BITS;
  }
  FAST_INLINE void Drop(UINT32 Count) {
    Bits <<= Count;
    Available -= Count;
  }
  // Drops the code of a table entry whose low bits are its length (fresh
  // tables hold codes of at most 12 bits there).
  FAST_INLINE void DropEntry(UINT32 Entry) {
    Bits <<= Entry & SHIFT_MASK;
    Available -= Entry;
  }
  // The first Count valid bits as a number; Count may be 0.
  FAST_INLINE UINT32 Peek(UINT32 Count) const {
    return static_cast<UINT32>((Bits >> 1) >> (WORD_BITS - 1u - Count));
  }
  // The first TableBits bits, a table index.
  FAST_INLINE UINT32 Index(UINT32 TableBits) const {
    return static_cast<UINT32>(Bits >> (WORD_BITS - TableBits));
  }
};

// LoadBits leaves Next at most this far past the record's InputIndex (the
// word it loads starts 4 bytes before, and is refilled from its last byte).
constexpr UINTN LOAD_AHEAD = sizeof(UINTN) - 1u + REFILL_ADVANCE - 4u;

// The record's bit input as a FAST_BITS, refilled. The window must lie
// wholly inside the bitstream (InputIndex at least 4, 5 while BitCount is
// not 0), and LOAD_AHEAD + a word of bitstream bytes must lie ahead.
//
// The window ends BitCount bits before the end of the InputIndex bytes
// fetched (while bytes are left no fetch has gone past the end), so it
// starts at bit (8 - BitCount) % 8 of the byte 4 or 5 before. A word loaded
// there is valid but for its last byte, which the refill then takes again.
inline NOT_INLINE DECODER_CALL FAST_BITS LoadBits(const DECODER_SCRATCH* Scratch) {
  const UINT8* const First =
      Scratch->SourceBase + Scratch->InputIndex - 4u - (Scratch->BitCount != 0 ? 1u : 0u);
  const UINT32 FirstBit = (8u - Scratch->BitCount) & 7u;
  FAST_BITS In = {LoadBigEndianWord(First) << FirstBit, WORD_BITS - 8u - FirstBit,
                  First + sizeof(UINTN) - 1u};
  In.Refill();
  return In;
}

// Writes the bit position of In back to the record, as the bit input would
// have left it there. It refills In once more, reading the word at Next.
//
// After a refill the top 32 bits of Bits are the window. The bit input
// fetches bytes only as the window needs them, so the byte fetched last
// holds the window's bit 0: the window ends at bit 8 * Next + WINDOW_BITS -
// Available, in the byte before FetchEnd. Rounding up to whole bytes is
// done on a count kept positive by SAVE_BIAS bytes.
constexpr UINT32 SAVE_BIAS = sizeof(UINTN);
static_assert(8 * SAVE_BIAS + WINDOW_BITS >= WORD_BITS, "the count below stays positive");
inline NOT_INLINE DECODER_CALL void SaveBits(DECODER_SCRATCH* Scratch, FAST_BITS In) {
  In.Refill();
  const UINT32 Available = In.ValidBits();
  const UINT8* const FetchEnd =
      In.Next + (8u * SAVE_BIAS + WINDOW_BITS + 7u - Available) / 8u - SAVE_BIAS;
  const UINT32 Fetched = static_cast<UINT32>(FetchEnd - Scratch->SourceBase);
  Scratch->BitBuffer = static_cast<UINT32>(In.Bits >> (WORD_BITS - WINDOW_BITS));
  Scratch->BitCount = static_cast<UINT16>(Available % 8u);
  Scratch->CompressedLeft -= Fetched - Scratch->InputIndex;
  Scratch->InputIndex = Fetched;
  Scratch->ByteBuffer = FetchEnd[-1];
}

#endif  // TOVAN_BIT_INPUT_H_
