// SPDX-License-Identifier: BSD-2-Clause-Patent
// Loading the fast path's bit buffer from the record's bit input and saving
// it back.
#include "decompress/FastBits.h"

// The window ends BitCount bits before the end of the InputIndex bytes
// fetched (while bytes are left no fetch has gone past the end), so it
// starts at bit (8 - BitCount) % 8 of the byte 4 or 5 before. A word loaded
// there is valid but for its last byte, which the refill then takes again.
NOT_INLINE FAST_BITS LoadBits(const DECODER_SCRATCH* Scratch) {
  const UINT8* const First =
      Scratch->SourceBase + Scratch->InputIndex - 4u - (Scratch->BitCount != 0 ? 1u : 0u);
  const UINT32 FirstBit = (8u - Scratch->BitCount) & 7u;
  FAST_BITS In = {LoadBigEndianWord(First) << FirstBit, WORD_BITS - 8u - FirstBit,
                  First + sizeof(UINTN) - 1u};
  In.Refill();
  return In;
}

// After a refill the top 32 bits of Bits are the window. The bit input
// fetches bytes only as the window needs them, so the byte fetched last
// holds the window's bit 0: the window ends at bit 8 * Next + WINDOW_BITS -
// Available, in the byte before FetchEnd. Rounding up to whole bytes is
// done on a count kept positive by SAVE_BIAS bytes.
constexpr UINT32 SAVE_BIAS = sizeof(UINTN);
static_assert(8 * SAVE_BIAS + WINDOW_BITS >= WORD_BITS, "the count below stays positive");
NOT_INLINE void SaveBits(DECODER_SCRATCH* Scratch, FAST_BITS In) {
  In.Refill();
  const UINT8* const FetchEnd =
      In.Next + (8u * SAVE_BIAS + WINDOW_BITS + 7u - In.Available) / 8u - SAVE_BIAS;
  const UINT32 Fetched = static_cast<UINT32>(FetchEnd - Scratch->SourceBase);
  Scratch->BitBuffer = static_cast<UINT32>(In.Bits >> (WORD_BITS - WINDOW_BITS));
  Scratch->BitCount = static_cast<UINT16>(In.Available % 8u);
  Scratch->CompressedLeft -= Fetched - Scratch->InputIndex;
  Scratch->InputIndex = Fetched;
  Scratch->ByteBuffer = FetchEnd[-1];
}
