// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fast path's bit input: a word-wide bit buffer fed a word at a time,
// loaded from the record's bit input when the fast path starts and saved
// back to it, exactly as the record's own bit input would have left it,
// when the fast path ends.
#ifndef TOVAN_DECOMPRESS_FAST_BITS_H_
#define TOVAN_DECOMPRESS_FAST_BITS_H_

#include "decompress/Words.h"

constexpr UINT32 WINDOW_BITS = 32;  // the record's BitBuffer
// Valid bits right after a refill, at least.
constexpr UINT32 REFILLED_BITS = WORD_BITS - 8;
// How far a refill moves Next on, at most (from 0 valid bits).
constexpr UINTN REFILL_ADVANCE = (WORD_BITS - 1) / 8;

// The bitstream from the current bit on, the next bit in the top bit of
// Bits. The top Available bits are valid, and Next is the byte right after
// them.
struct FAST_BITS {
  UINTN Bits;
  UINT32 Available;
  const UINT8* Next;

  // Tops Bits up to REFILLED_BITS or more valid bits with whole bytes; it
  // reads the word at Next. The bits that it loads below those are stream
  // bits too (the next refill ORs them in again), so right after a refill
  // every bit of Bits is exact.
  FAST_INLINE void Refill() {
    Bits |= LoadBigEndianWord(Next) >> Available;
    Next += (WORD_BITS - 1u - Available) >> 3;
    Available |= REFILLED_BITS;
  }
  FAST_INLINE void Drop(UINT32 Count) {
    Bits <<= Count;
    Available -= Count;
  }
  // The first Count valid bits as a number; Count may be 0.
  FAST_INLINE UINT32 Peek(UINT32 Count) const {
    return static_cast<UINT32>((Bits >> 1) >> (WORD_BITS - 1u - Count));
  }
};

// LoadBits leaves Next at most this far past the record's InputIndex (the
// word it loads starts 4 bytes before, and is refilled from its last byte).
constexpr UINTN LOAD_AHEAD = sizeof(UINTN) - 1u + REFILL_ADVANCE - 4u;

// The record's bit input as a FAST_BITS, refilled. The window must lie
// wholly inside the bitstream (InputIndex at least 4, 5 while BitCount is
// not 0), and LOAD_AHEAD + a word of bitstream bytes must lie ahead.
DECODER_CALL FAST_BITS LoadBits(const DECODER_SCRATCH* Scratch);

// Writes the bit position of In back to the record, as the bit input would
// have left it there. It refills In once more, reading the word at Next.
DECODER_CALL void SaveBits(DECODER_SCRATCH* Scratch, FAST_BITS In);

#endif  // TOVAN_DECOMPRESS_FAST_BITS_H_
