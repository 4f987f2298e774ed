// SPDX-License-Identifier: BSD-2-Clause-Patent
// Little-endian loads of header fields and of the bitstream's words, which
// need not be aligned, and the one place that chooses how they are made.
//
// Where the machine takes a load at any address (x86, and every host
// build), a field is assembled byte by byte, which the compiler may merge
// into one load, and a word is one unaligned load. Where an unaligned
// access may fault (the ARM, AArch64 and RISC-V images, which a platform
// may run with alignment checking on or with the MMU off, are built with
// TOVAN_STRICT_ALIGNMENT: STRICT_ALIGNMENT in cmake/Architectures.cmake),
// every load reads the aligned words that hold the wanted bytes, whatever
// the compiler would make of byte or unaligned loads.
#ifndef TOVAN_BYTE_ORDER_H_
#define TOVAN_BYTE_ORDER_H_

#include <stddef.h>
#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the module's machines are little-endian");

#if defined(TOVAN_STRICT_ALIGNMENT) && TOVAN_STRICT_ALIGNMENT
constexpr bool STRICT_ALIGNMENT = true;
#else
constexpr bool STRICT_ALIGNMENT = false;
#endif

// The Size bytes (1 to the native word's size) at Bytes as a little-endian
// number, read as the one or two aligned native words that hold them: no
// unaligned access, and no byte read outside those words, so none on
// another page than the wanted bytes. One routine (MemoryHelpers.cpp) for
// every load of a strict-alignment build.
uintptr_t LoadFromAlignedWords(const uint8_t* Bytes, size_t Size);

// The native word at Bytes, its first byte least significant.
inline uintptr_t LoadNativeWord(const uint8_t* Bytes) {
  typedef uintptr_t __attribute__((may_alias, aligned(1))) UNALIGNED_WORD;
  if (STRICT_ALIGNMENT) {
    return LoadFromAlignedWords(Bytes, sizeof(uintptr_t));
  }
  return *reinterpret_cast<const UNALIGNED_WORD*>(Bytes);
}

inline uint32_t ReadLittleEndian16(const uint8_t* Bytes) {
  if (STRICT_ALIGNMENT) {
    return static_cast<uint32_t>(LoadFromAlignedWords(Bytes, 2));
  }
  return static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8;
}

inline uint32_t ReadLittleEndian24(const uint8_t* Bytes) {
  if (STRICT_ALIGNMENT) {
    return static_cast<uint32_t>(LoadFromAlignedWords(Bytes, 3));
  }
  return ReadLittleEndian16(Bytes) | static_cast<uint32_t>(Bytes[2]) << 16;
}

inline uint32_t ReadLittleEndian32(const uint8_t* Bytes) {
  if (STRICT_ALIGNMENT) {
    return static_cast<uint32_t>(LoadFromAlignedWords(Bytes, 4));
  }
  return ReadLittleEndian24(Bytes) | static_cast<uint32_t>(Bytes[3]) << 24;
}

inline uint64_t ReadLittleEndian64(const uint8_t* Bytes) {
  return ReadLittleEndian32(Bytes) | static_cast<uint64_t>(ReadLittleEndian32(Bytes + 4)) << 32;
}

#endif  // TOVAN_BYTE_ORDER_H_
