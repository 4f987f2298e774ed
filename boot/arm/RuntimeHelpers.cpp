// SPDX-License-Identifier: BSD-2-Clause-Patent
// The run-time helpers clang calls for block copies and clears on ARM EABI
// targets, on top of the core's memcpy and memset (CompilerSupport.cpp).
#include <stddef.h>

extern "C" {

void* memcpy(void* Destination, const void* Source, size_t Count);
void* memset(void* Destination, int Value, size_t Count);

void __aeabi_memcpy(void* Destination, const void* Source, size_t Count) {
  memcpy(Destination, Source, Count);
}
void __aeabi_memcpy4(void* Destination, const void* Source, size_t Count) {
  memcpy(Destination, Source, Count);
}
void __aeabi_memcpy8(void* Destination, const void* Source, size_t Count) {
  memcpy(Destination, Source, Count);
}
void __aeabi_memset(void* Destination, size_t Count, int Value) {
  memset(Destination, Value, Count);
}
void __aeabi_memclr(void* Destination, size_t Count) { memset(Destination, 0, Count); }
void __aeabi_memclr4(void* Destination, size_t Count) { memset(Destination, 0, Count); }
void __aeabi_memclr8(void* Destination, size_t Count) { memset(Destination, 0, Count); }

}  // extern "C"
