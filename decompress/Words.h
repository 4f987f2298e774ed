// SPDX-License-Identifier: BSD-2-Clause-Patent
// Native-word loads and stores at any alignment, for the fast path's bit
// buffer and match copies.
#ifndef TOVAN_DECOMPRESS_WORDS_H_
#define TOVAN_DECOMPRESS_WORDS_H_

#include "decompress/DecoderRoutines.h"

typedef UINTN __attribute__((may_alias, aligned(1))) UNALIGNED_UINTN;

constexpr UINT32 WORD_BITS = sizeof(UINTN) * 8;
// A 64-bit word holds several codes between refills; a 32-bit one refills
// after each.
constexpr bool WIDE = WORD_BITS == 64;

FAST_INLINE UINTN LoadWord(const UINT8* Bytes) {
  return *reinterpret_cast<const UNALIGNED_UINTN*>(Bytes);
}

FAST_INLINE void StoreWord(UINT8* Bytes, UINTN Word) {
  *reinterpret_cast<UNALIGNED_UINTN*>(Bytes) = Word;
}

// The word at Bytes, its first byte most significant.
FAST_INLINE UINTN LoadBigEndianWord(const UINT8* Bytes) {
  const UINTN Word = LoadWord(Bytes);
  return sizeof(UINTN) == 8 ? static_cast<UINTN>(__builtin_bswap64(Word))
                            : static_cast<UINTN>(__builtin_bswap32(static_cast<UINT32>(Word)));
}

// Sixteen bytes at any alignment: one vector store where the target has
// vector registers, and plain word stores where it has not.
// (Two steps: an alignment given with the vector size is not lowered.)
typedef UINT64 __attribute__((vector_size(16))) VECTOR_16_BYTES;
typedef VECTOR_16_BYTES __attribute__((may_alias, aligned(1))) UNALIGNED_16_BYTES;

// Sets Length bytes at Bytes to 0 for the speed build, where the record's
// set-up and the tables' clears dominate small sections: 64 bytes a step in
// 16-byte stores, then 16-byte stores, then a word and single bytes for what
// is left. The stores may be unaligned; Bytes and Length need not be.
FAST_INLINE void ZeroWide(void* Bytes, UINTN Length) {
  auto* To = static_cast<UINT8*>(Bytes);
  UINT8* const End = To + Length;
  const UNALIGNED_16_BYTES Zero = {0, 0};
  for (; End - To >= 64; To += 64) {
    *reinterpret_cast<UNALIGNED_16_BYTES*>(To) = Zero;
    *reinterpret_cast<UNALIGNED_16_BYTES*>(To + 16) = Zero;
    *reinterpret_cast<UNALIGNED_16_BYTES*>(To + 32) = Zero;
    *reinterpret_cast<UNALIGNED_16_BYTES*>(To + 48) = Zero;
  }
  for (; End - To >= 16; To += 16) {
    *reinterpret_cast<UNALIGNED_16_BYTES*>(To) = Zero;
  }
  if (End - To >= static_cast<ptrdiff_t>(sizeof(UINTN))) {
    StoreWord(To, 0);
    To += sizeof(UINTN);
  }
  for (; To != End; To++) {
    *To = 0;
  }
}

// Sets Count 16-bit table entries at Entries to Value for the speed build:
// 32 entries a step in 16-byte stores, then single entries.
FAST_INLINE void FillEntriesWide(UINT16* Entries, UINTN Count, UINT16 Value) {
  const UINT64 Lanes = Value * (~static_cast<UINT64>(0) / 0xFFFFu);
  const UNALIGNED_16_BYTES Vector = {Lanes, Lanes};
  UINT16* const End = Entries + Count;
  for (; End - Entries >= 32; Entries += 32) {
    auto* Bytes = reinterpret_cast<UINT8*>(Entries);
    *reinterpret_cast<UNALIGNED_16_BYTES*>(Bytes) = Vector;
    *reinterpret_cast<UNALIGNED_16_BYTES*>(Bytes + 16) = Vector;
    *reinterpret_cast<UNALIGNED_16_BYTES*>(Bytes + 32) = Vector;
    *reinterpret_cast<UNALIGNED_16_BYTES*>(Bytes + 48) = Vector;
  }
  for (; Entries != End; Entries++) {
    *Entries = Value;
  }
}

#endif  // TOVAN_DECOMPRESS_WORDS_H_
