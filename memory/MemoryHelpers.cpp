#include "MemoryHelpers.h"

namespace {

// True when Destination lies strictly inside the source run, the one case in
// which a forward copy would overwrite source bytes before reading them.
bool DestinationInsideSource(uintptr_t Destination, uintptr_t Source, size_t Length) {
  return Destination > Source && Destination - Source < Length;
}

typedef uintptr_t __attribute__((may_alias)) ALIASED_WORD;

// True when Address lies on a word boundary.
bool WordAligned(const void* Address) {
  return reinterpret_cast<uintptr_t>(Address) % sizeof(uintptr_t) == 0;
}

// Stores Pattern to the whole words of [To, To + WordCount words).
void FillWords(void* To, size_t WordCount, uintptr_t Pattern) {
  auto* Word = static_cast<ALIASED_WORD*>(To);
  for (size_t Index = 0; Index < WordCount; Index++) {
    Word[Index] = Pattern;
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

// The fills store single units up to the first word boundary, then whole
// words of the repeated value, then the units after the last whole word.

void FillBuffer(void* Buffer, size_t Length, uint8_t Value) {
  auto* To = static_cast<uint8_t*>(Buffer);
  uint8_t* const End = To + Length;
  for (; To != End && !WordAligned(To); To++) {
    *To = Value;
  }
  const size_t Words = static_cast<size_t>(End - To) / sizeof(uintptr_t);
  FillWords(To, Words, static_cast<uintptr_t>(Value) * (~static_cast<uintptr_t>(0) / 0xFF));
  for (To += Words * sizeof(uintptr_t); To != End; To++) {
    *To = Value;
  }
}

void FillBuffer16(uint16_t* Buffer, size_t Count, uint16_t Value) {
  uint16_t* To = Buffer;
  uint16_t* const End = To + Count;
  for (; To != End && !WordAligned(To); To++) {
    *To = Value;
  }
  // Every 16-bit lane of the word is Value: its entries in memory order on
  // these little-endian targets, as the buffer is 2-byte aligned.
  const size_t Words = static_cast<size_t>(End - To) * 2 / sizeof(uintptr_t);
  FillWords(To, Words, static_cast<uintptr_t>(Value) * (~static_cast<uintptr_t>(0) / 0xFFFF));
  for (To += Words * sizeof(uintptr_t) / 2; To != End; To++) {
    *To = Value;
  }
}

void ZeroBuffer(void* Buffer, size_t Length) { FillBuffer(Buffer, Length, 0); }
