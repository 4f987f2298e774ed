#include "MemoryHelpers.h"

namespace {

// True when Destination lies strictly inside the source run, the one case in
// which a forward copy would overwrite source bytes before reading them.
bool DestinationInsideSource(uintptr_t Destination, uintptr_t Source, size_t Length) {
  return Destination > Source && Destination - Source < Length;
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
  for (size_t Index = 0; Index < Length; Index++) {
    To[Index] = Value;
  }
}

void FillBuffer16(uint16_t* Buffer, size_t Count, uint16_t Value) {
  for (size_t Index = 0; Index < Count; Index++) {
    Buffer[Index] = Value;
  }
}

void ZeroBuffer(void* Buffer, size_t Length) { FillBuffer(Buffer, Length, 0); }
