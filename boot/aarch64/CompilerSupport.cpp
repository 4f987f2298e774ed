// SPDX-License-Identifier: BSD-2-Clause-Patent
// memset and memcpy, which the compiler may call for local arrays and
// structure copies even in freestanding code.
#include <stddef.h>

extern "C" void* memset(void* Destination, int Value, size_t Length) {
  auto* Byte = static_cast<volatile unsigned char*>(Destination);
  for (size_t Index = 0; Index < Length; Index++) {
    Byte[Index] = static_cast<unsigned char>(Value);
  }
  return Destination;
}

extern "C" void* memcpy(void* Destination, const void* Source, size_t Length) {
  auto* To = static_cast<volatile unsigned char*>(Destination);
  const auto* From = static_cast<const unsigned char*>(Source);
  for (size_t Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}
