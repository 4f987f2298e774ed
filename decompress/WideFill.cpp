// SPDX-License-Identifier: BSD-2-Clause-Patent
// The speed build's fills of the record and its tables, where the record's
// set-up and the block headers' clears dominate small sections.
#include "decompress/Words.h"

NOT_INLINE void FillWide(void* Bytes, UINTN Length, UINT64 Pattern) {
  auto* To = static_cast<UINT8*>(Bytes);
  UINT8* const End = To + Length;
  const UNALIGNED_16_BYTES Vector = {Pattern, Pattern};
  for (; End - To >= 64; To += 64) {
    *reinterpret_cast<UNALIGNED_16_BYTES*>(To) = Vector;
    *reinterpret_cast<UNALIGNED_16_BYTES*>(To + 16) = Vector;
    *reinterpret_cast<UNALIGNED_16_BYTES*>(To + 32) = Vector;
    *reinterpret_cast<UNALIGNED_16_BYTES*>(To + 48) = Vector;
  }
  for (; End - To >= 16; To += 16) {
    *reinterpret_cast<UNALIGNED_16_BYTES*>(To) = Vector;
  }
  // Single bytes, the pattern moving on by one byte with each (little-endian).
  for (; To != End; To++) {
    *To = static_cast<UINT8>(Pattern);
    Pattern = Pattern >> 8 | Pattern << 56;
  }
}
