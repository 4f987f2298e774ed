// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fills store whole words between a byte-wise head and tail; every
// start alignment and length must give exactly the run, nothing around it.
#include <gtest/gtest.h>

#include <vector>

#include "memory/MemoryHelpers.h"

namespace {

// Sweeps FillBuffer and FillBuffer16 over small arrays painted with a background value, then
// compares each element, inside the run and outside it, with the expected one. The array is
// repainted for each combination, so no result carries over to the next.
constexpr uint8_t AROUND = 0x3C;

TEST(FillWords, ByteFillAtEveryAlignmentAndLength) {
  for (uint8_t Value : {uint8_t{0x00}, uint8_t{0xA5}}) {
    for (size_t Offset = 0; Offset < 16; Offset++) {
      for (size_t Length = 0; Length <= 48; Length++) {
        // The 16-byte alignment makes Offset the true misalignment. The farthest run ends at 15 +
        // 48 = 63, leaving 33 painted bytes to reveal an overrun.
        alignas(16) uint8_t Bytes[96];
        std::fill(std::begin(Bytes), std::end(Bytes), AROUND);
        FillBuffer(Bytes + Offset, Length, Value);
        for (size_t Index = 0; Index < sizeof(Bytes); Index++) {
          const bool Inside = Index >= Offset && Index < Offset + Length;
          ASSERT_EQ(Bytes[Index], Inside ? Value : AROUND)
              << "offset " << Offset << " length " << Length << " index " << Index;
        }
      }
    }
  }
}

TEST(FillWords, EntryFillAtEveryAlignmentAndCount) {
  for (size_t Offset = 0; Offset < 8; Offset++) {
    for (size_t Count = 0; Count <= 24; Count++) {
      alignas(16) uint16_t Entries[48];
      std::fill(std::begin(Entries), std::end(Entries), 0x1111);
      // The two bytes of 0xBEEF differ, so entries written with swapped or shifted halves fail the
      // comparison.
      FillBuffer16(Entries + Offset, Count, 0xBEEF);
      for (size_t Index = 0; Index < 48; Index++) {
        const bool Inside = Index >= Offset && Index < Offset + Count;
        ASSERT_EQ(Entries[Index], Inside ? 0xBEEF : 0x1111)
            << "offset " << Offset << " count " << Count << " index " << Index;
      }
    }
  }
}

}  // namespace
