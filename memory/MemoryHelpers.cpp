// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "MemoryHelpers.h"

#include "ByteOrder.h"

namespace {

// True when Destination lies strictly inside the source run, the one case in
// which a forward copy would overwrite source bytes before reading them.
bool DestinationInsideSource(uintptr_t Destination, uintptr_t Source, size_t Length) {
  return Destination > Source && Destination - Source < Length;
}

// Stores Pattern over [To, End): a word whose bytes in memory order repeat
// with a period that divides the word size (1 or 2 bytes) and start at To.
// Single bytes up to the first word boundary, whole words, then single
// bytes again; each byte stored moves the pattern on by one byte, so that
// the words land in step with it.
__attribute__((noinline)) void FillPattern(uint8_t* To, uint8_t* End, uintptr_t Pattern) {
  typedef uintptr_t __attribute__((may_alias)) ALIASED_WORD;
  constexpr unsigned WORD_BITS = sizeof(uintptr_t) * 8;
  for (; To != End; To++) {
    if (reinterpret_cast<uintptr_t>(To) % sizeof(uintptr_t) == 0) {
      for (; static_cast<size_t>(End - To) >= sizeof(uintptr_t); To += sizeof(uintptr_t)) {
        *reinterpret_cast<ALIASED_WORD*>(To) = Pattern;
      }
      if (To == End) {
        break;
      }
    }
    *To = static_cast<uint8_t>(Pattern);
    Pattern = Pattern >> 8 | Pattern << (WORD_BITS - 8);  // little-endian: the next byte
  }
}

}  // namespace

void CopyBuffer(void* Destination, const void* Source, size_t Length) {
  auto* To = static_cast<uint8_t*>(Destination);
  const auto* From = static_cast<const uint8_t*>(Source);
  if (Length == 0 || To == From) {
    return;
  }
  if (DestinationInsideSource(reinterpret_cast<uintptr_t>(To), reinterpret_cast<uintptr_t>(From),
                              Length)) {
    for (size_t Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
    return;
  }
  for (size_t Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
}

void FillBuffer(void* Buffer, size_t Length, uint8_t Value) {
  auto* To = static_cast<uint8_t*>(Buffer);
  FillPattern(To, To + Length, static_cast<uintptr_t>(Value) * (~static_cast<uintptr_t>(0) / 0xFF));
}

void FillBuffer16(uint16_t* Buffer, size_t Count, uint16_t Value) {
  // Every 16-bit lane is Value: its bytes in memory order on these
  // little-endian targets, from the first byte of an entry on.
  auto* To = reinterpret_cast<uint8_t*>(Buffer);
  FillPattern(To, To + Count * 2,
              static_cast<uintptr_t>(Value) * (~static_cast<uintptr_t>(0) / 0xFFFF));
}

void ZeroBuffer(void* Buffer, size_t Length) { FillBuffer(Buffer, Length, 0); }

uintptr_t LoadFromAlignedWords(const uint8_t* Bytes, size_t Size) {
  typedef uintptr_t __attribute__((may_alias)) ALIASED_WORD;
  const uintptr_t Offset = reinterpret_cast<uintptr_t>(Bytes) % sizeof(uintptr_t);
  const auto* Aligned = reinterpret_cast<const ALIASED_WORD*>(Bytes - Offset);
  uintptr_t Value = Aligned[0] >> (8 * Offset);
  // The wanted bytes run into the next word only from an unaligned start.
  if (Offset + Size > sizeof(uintptr_t)) {
    Value |= Aligned[1] << (8 * (sizeof(uintptr_t) - Offset));
  }
  return Size < sizeof(uintptr_t) ? Value & ((static_cast<uintptr_t>(1) << (8 * Size)) - 1) : Value;
}
