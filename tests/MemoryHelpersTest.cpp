// SPDX-License-Identifier: BSD-2-Clause-Patent
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "memory/MemoryHelpers.h"

namespace {

// Every overlap of source and destination within a small arena, for every
// length up to a few dozen bytes: the result must equal memmove's.
TEST(CopyBuffer, MatchesMemmoveAcrossSizesAndOverlaps) {
  constexpr size_t ARENA = 96;
  for (size_t Length = 0; Length <= 40; Length++) {
    for (size_t From = 0; From + Length <= ARENA; From += 3) {
      for (size_t To = 0; To + Length <= ARENA; To++) {
        std::vector<uint8_t> Expected(ARENA), Actual(ARENA);
        std::iota(Expected.begin(), Expected.end(), 1);
        Actual = Expected;
        std::memmove(Expected.data() + To, Expected.data() + From, Length);
        CopyBuffer(Actual.data() + To, Actual.data() + From, Length);
        ASSERT_EQ(Expected, Actual) << "length " << Length << " from " << From << " to " << To;
      }
    }
  }
}

TEST(CopyBuffer, ZeroLengthTouchesNothing) {
  // Null pointers are fine for a length of 0: nothing is dereferenced.
  CopyBuffer(nullptr, nullptr, 0);
  uint8_t Byte = 7;
  CopyBuffer(&Byte, nullptr, 0);
  EXPECT_EQ(Byte, 7);
}

TEST(FillBuffer, SetsExactlyTheRun) {
  for (size_t Length : {0u, 1u, 7u, 8u, 33u}) {
    std::vector<uint8_t> Bytes(Length + 2, 0x11);
    FillBuffer(Bytes.data() + 1, Length, 0xC3);
    EXPECT_EQ(Bytes.front(), 0x11);
    EXPECT_EQ(Bytes.back(), 0x11);
    for (size_t Index = 1; Index <= Length; Index++) {
      EXPECT_EQ(Bytes[Index], 0xC3);
    }
    ZeroBuffer(Bytes.data() + 1, Length);
    EXPECT_EQ(std::count(Bytes.begin(), Bytes.end(), 0), static_cast<long>(Length));
  }
}

TEST(FillBuffer16, SetsCountEntries) {
  for (size_t Count : {0u, 1u, 5u, 256u}) {
    std::vector<uint16_t> Entries(Count + 2, 0x1111);
    FillBuffer16(Entries.data() + 1, Count, 0xBEEF);
    EXPECT_EQ(Entries.front(), 0x1111);
    EXPECT_EQ(Entries.back(), 0x1111);
    EXPECT_EQ(std::count(Entries.begin(), Entries.end(), 0xBEEF), static_cast<long>(Count));
  }
}

}  // namespace
