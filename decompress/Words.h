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

// A 64-bit pattern of 16-bit entries all Value, for FillWide.
constexpr UINT64 EntryPattern(UINT16 Value) { return Value * (~static_cast<UINT64>(0) / 0xFFFFu); }

#endif  // TOVAN_DECOMPRESS_WORDS_H_
