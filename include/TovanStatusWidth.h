// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_STATUS words of either width. A status is as wide as the machine's
// UINTN (32 bits on IA-32, 64 on X64, AArch64 and the host); an error has the
// top bit of its word set, and the code is the bits below it. The library
// reports statuses, and the emulated Foundations take them, in the 64-bit
// form; the IA-32 image returns them in the 32-bit one. Freestanding.
#ifndef TOVAN_STATUS_WIDTH_H_
#define TOVAN_STATUS_WIDTH_H_

#include <stdint.h>

// The error bit of a status word of Bits bits (32 or 64).
constexpr uint64_t StatusErrorBit(unsigned Bits) { return uint64_t{1} << (Bits - 1); }

constexpr bool StatusIsError(uint64_t Status, unsigned Bits) {
  return (Status & StatusErrorBit(Bits)) != 0;
}

// A status word of FromBits bits as the word of ToBits bits with the same
// meaning: the error bit moves to the top, the code stays (narrowed to the
// bits below the new error bit).
constexpr uint64_t StatusInWidth(uint64_t Status, unsigned FromBits, unsigned ToBits) {
  const uint64_t Code = Status & (StatusErrorBit(FromBits) - 1) & (StatusErrorBit(ToBits) - 1);
  return StatusIsError(Status, FromBits) ? StatusErrorBit(ToBits) | Code : Code;
}

static_assert(StatusInWidth(0x8000000000000009u, 64, 32) == 0x80000009u, "an error narrows");
static_assert(StatusInWidth(0x8000000Eu, 32, 64) == 0x800000000000000Eu, "an error widens");
static_assert(StatusInWidth(0x3, 64, 32) == 0x3 && StatusInWidth(0x3, 32, 64) == 0x3,
              "a warning keeps its code");
static_assert(StatusInWidth(0x80000009u, 32, 32) == 0x80000009u, "the same width is the same word");

#endif  // TOVAN_STATUS_WIDTH_H_
