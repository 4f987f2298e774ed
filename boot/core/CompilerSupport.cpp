// SPDX-License-Identifier: BSD-2-Clause-Patent
// The memory functions a freestanding compiler may call on its own for
// copies and zeroing of structures.
#include <stddef.h>

extern "C" {

void* memset(void* Destination, int Value, size_t Count) {
  auto* Byte = static_cast<volatile unsigned char*>(Destination);
  for (size_t Index = 0; Index < Count; Index++) {
    Byte[Index] = static_cast<unsigned char>(Value);
  }
  return Destination;
}

void* memcpy(void* Destination, const void* Source, size_t Count) {
  auto* To = static_cast<volatile unsigned char*>(Destination);
  const auto* From = static_cast<const unsigned char*>(Source);
  for (size_t Index = 0; Index < Count; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

int memcmp(const void* Left, const void* Right, size_t Count) {
  const auto* A = static_cast<const unsigned char*>(Left);
  const auto* B = static_cast<const unsigned char*>(Right);
  for (size_t Index = 0; Index < Count; Index++) {
    if (A[Index] != B[Index]) {
      return A[Index] < B[Index] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
