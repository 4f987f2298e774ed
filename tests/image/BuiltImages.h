// SPDX-License-Identifier: BSD-2-Clause-Patent
// The three images the build makes, for tests that run over all of them.
#ifndef TOVAN_TESTS_IMAGE_BUILT_IMAGES_H_
#define TOVAN_TESTS_IMAGE_BUILT_IMAGES_H_

#include <cstdint>
#include <ostream>

namespace ImageTests {

struct BuiltImage {
  const char* Arch;  // as in test names
  uint16_t Machine;
  unsigned WordBits;
  uint32_t ByteBudget;   // the most bytes the TE image may have
  uint32_t StackBudget;  // the most stack one call into it may use
  const char* Te;
  const char* Pe;
  const char* Map;
  const char* Ffs;
};

inline void PrintTo(const BuiltImage& Image, std::ostream* Out) { *Out << Image.Arch; }

inline const BuiltImage BUILT_IMAGES[] = {
    {"Ia32", 0x014C, 32, 4096, 512, TOVAN_IMAGE_TE_PATH_IA32, TOVAN_IMAGE_PE_PATH_IA32,
     TOVAN_IMAGE_MAP_PATH_IA32, TOVAN_IMAGE_FFS_PATH_IA32},
    {"X64", 0x8664, 64, 5120, 1024, TOVAN_IMAGE_TE_PATH_X64, TOVAN_IMAGE_PE_PATH_X64,
     TOVAN_IMAGE_MAP_PATH_X64, TOVAN_IMAGE_FFS_PATH_X64},
    {"AArch64", 0xAA64, 64, 5120, 1024, TOVAN_IMAGE_TE_PATH_AARCH64, TOVAN_IMAGE_PE_PATH_AARCH64,
     TOVAN_IMAGE_MAP_PATH_AARCH64, TOVAN_IMAGE_FFS_PATH_AARCH64},
};

}  // namespace ImageTests

#endif  // TOVAN_TESTS_IMAGE_BUILT_IMAGES_H_
