// SPDX-License-Identifier: BSD-2-Clause-Patent
// Native-word and 16-byte loads, stores and fills at any alignment, for the
// bit buffer of the fast paths, match copies and table runs; and the two
// fills through which the decoder clears its record and fills its tables
// in either build.
#ifndef TOVAN_DECOMPRESS_WORDS_H_
#define TOVAN_DECOMPRESS_WORDS_H_

#include "TovanPiTypes.h"
#include "decompress/DecoderBuild.h"
#include "memory/ByteOrder.h"
#include "memory/MemoryHelpers.h"

typedef UINTN __attribute__((may_alias, aligned(1))) UNALIGNED_UINTN;
typedef UINTN __attribute__((may_alias)) ALIGNED_UINTN;

constexpr UINT32 WORD_BITS = sizeof(UINTN) * 8;
// A 64-bit word holds several codes between refills; a 32-bit one refills
// after each.
constexpr bool WIDE = WORD_BITS == 64;

// The word at Bytes, its first byte least significant: the one load the
// choice of memory/ByteOrder.h makes for the machine.
FAST_INLINE UINTN LoadWord(const UINT8* Bytes) { return LoadNativeWord(Bytes); }

// Stores Word at Bytes, its least significant byte first. Under strict
// alignment (memory/ByteOrder.h) an unaligned word goes byte by byte: a
// store may touch nothing but its own bytes.
FAST_INLINE void StoreWord(UINT8* Bytes, UINTN Word) {
  if (!STRICT_ALIGNMENT) {
    *reinterpret_cast<UNALIGNED_UINTN*>(Bytes) = Word;
  } else if (reinterpret_cast<UINTN>(Bytes) % sizeof(UINTN) == 0) {
    *reinterpret_cast<ALIGNED_UINTN*>(Bytes) = Word;
  } else {
    for (UINTN Index = 0; Index < sizeof(UINTN); Index++) {
      Bytes[Index] = static_cast<UINT8>(Word >> (8 * Index));
    }
  }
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
typedef VECTOR_16_BYTES __attribute__((may_alias)) ALIGNED_16_BYTES;

// A 64-bit pattern of 16-bit entries all Value, for FillWide.
constexpr UINT64 EntryPattern(UINT16 Value) { return Value * (~static_cast<UINT64>(0) / 0xFFFFu); }

// Sets Length bytes at Bytes to the bytes of Pattern, in memory order from
// its first byte and over again every 8 bytes, 64 bytes a step in 16-byte
// stores. Bytes and Length need no alignment; under strict alignment
// (memory/ByteOrder.h) single bytes go first up to a 16-byte boundary, so
// that every 16-byte store is aligned. One routine for the whole image (it
// is emitted once wherever it is used).
inline NOT_INLINE DECODER_CALL void FillWide(void* Bytes, UINTN Length, UINT64 Pattern) {
  auto* To = static_cast<UINT8*>(Bytes);
  UINT8* const End = To + Length;
  if (STRICT_ALIGNMENT) {
    for (; To != End && reinterpret_cast<UINTN>(To) % 16 != 0; To++) {
      *To = static_cast<UINT8>(Pattern);
      Pattern = Pattern >> 8 | Pattern << 56;
    }
    const ALIGNED_16_BYTES Aligned = {Pattern, Pattern};
    for (; End - To >= 16; To += 16) {
      *reinterpret_cast<ALIGNED_16_BYTES*>(To) = Aligned;
    }
  }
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

// The decoder's two fills, the only places that choose between the
// builds' ways of filling: the speed build stores 16 bytes at a time
// (FillWide), where the record's set-up and the block headers' clears
// dominate small sections; the size build calls the memory helpers.

// Clears Length bytes: the record at its set-up, and code lengths.
FAST_INLINE void ClearBytes(void* Bytes, UINTN Length) {
  if (SPEED_BUILD) {
    FillWide(Bytes, Length, 0);
  } else {
    ZeroBuffer(Bytes, Length);
  }
}

// Sets Count 16-bit table entries to Value.
FAST_INLINE void FillEntries(UINT16* Entries, UINTN Count, UINT16 Value) {
  if (SPEED_BUILD) {
    FillWide(Entries, Count * sizeof(*Entries), EntryPattern(Value));
  } else {
    FillBuffer16(Entries, Count, Value);
  }
}

#endif  // TOVAN_DECOMPRESS_WORDS_H_
