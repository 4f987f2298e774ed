// SPDX-License-Identifier: BSD-2-Clause-Patent
// The copy and fill helpers: the copy must equal memmove for every overlap,
// and the fills, which store whole words between a byte-wise head and tail,
// must give exactly the run at every start alignment and length, nothing
// around it. The strict-alignment images' one load, from aligned words, must
// give the little-endian number of exactly the wanted bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "memory/ByteOrder.h"
#include "memory/MemoryHelpers.h"
#include "testsupport/GuardedMemory.h"

namespace {

constexpr uint8_t AROUND = 0x3C;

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

void Fill(uint8_t* At, size_t Length, uint8_t Value) { FillBuffer(At, Length, Value); }
void Zero(uint8_t* At, size_t Length, uint8_t) { ZeroBuffer(At, Length); }

// FillBuffer with each value, and ZeroBuffer, at every offset and length.
TEST(FillBuffer, ByteFillAtEveryAlignmentAndLength) {
  const struct {
    const char* Name;
    void (*Run)(uint8_t* At, size_t Length, uint8_t Value);
    uint8_t Value;
  } Fills[] = {{"FillBuffer", Fill, 0x00},
               {"FillBuffer", Fill, 0xA5},
               {"FillBuffer", Fill, 0xC3},
               {"ZeroBuffer", Zero, 0x00}};
  for (const auto& With : Fills) {
    for (size_t Offset = 0; Offset < 16; Offset++) {
      for (size_t Length = 0; Length <= 48; Length++) {
        alignas(16) uint8_t Bytes[96];
        std::fill(std::begin(Bytes), std::end(Bytes), AROUND);
        With.Run(Bytes + Offset, Length, With.Value);
        for (size_t Index = 0; Index < sizeof(Bytes); Index++) {
          const bool Inside = Index >= Offset && Index < Offset + Length;
          ASSERT_EQ(Bytes[Index], Inside ? With.Value : AROUND)
              << With.Name << " offset " << Offset << " length " << Length << " index " << Index;
        }
      }
    }
  }
}

// Short counts at every alignment, and one long enough for many words.
TEST(FillBuffer16, EntryFillAtEveryAlignmentAndCount) {
  std::vector<size_t> Counts(25);
  std::iota(Counts.begin(), Counts.end(), 0);
  Counts.push_back(256);
  for (size_t Offset = 0; Offset < 8; Offset++) {
    for (size_t Count : Counts) {
      alignas(16) uint16_t Entries[280];
      std::fill(std::begin(Entries), std::end(Entries), 0x1111);
      FillBuffer16(Entries + Offset, Count, 0xBEEF);
      for (size_t Index = 0; Index < std::size(Entries); Index++) {
        const bool Inside = Index >= Offset && Index < Offset + Count;
        ASSERT_EQ(Entries[Index], Inside ? 0xBEEF : 0x1111)
            << "offset " << Offset << " count " << Count << " index " << Index;
      }
    }
  }
}

// Every start offset in a word and every size: the wanted bytes' value,
// whatever lies around them.
TEST(LoadFromAlignedWords, GivesTheWantedBytesAtEveryOffsetAndSize) {
  alignas(sizeof(uintptr_t)) uint8_t Bytes[3 * sizeof(uintptr_t)];
  std::iota(std::begin(Bytes), std::end(Bytes), 0xA1);
  for (size_t Offset = 0; Offset < sizeof(uintptr_t); Offset++) {
    for (size_t Size = 1; Size <= sizeof(uintptr_t); Size++) {
      uintptr_t Expected = 0;
      for (size_t Index = Size; Index-- > 0;) {
        Expected = Expected << 8 | Bytes[Offset + Index];
      }
      EXPECT_EQ(LoadFromAlignedWords(Bytes + Offset, Size), Expected)
          << "offset " << Offset << ", " << Size << " bytes";
    }
  }
}

// Bytes that end at an inaccessible page: no word beyond the one holding
// the last wanted byte is read (this would fault).
TEST(LoadFromAlignedWords, ReadsNothingPastTheWordOfTheLastWantedByte) {
  TestSupport::GuardedRun Run(3 * sizeof(uintptr_t), 0);
  std::iota(Run.Data(), Run.Data() + Run.Size(), 1);
  const uint8_t* const End = Run.Data() + Run.Size();
  for (size_t Size = 1; Size <= sizeof(uintptr_t); Size++) {
    const uint8_t* const First = End - Size;
    uintptr_t Expected = 0;
    for (size_t Index = Size; Index-- > 0;) {
      Expected = Expected << 8 | First[Index];
    }
    EXPECT_EQ(LoadFromAlignedWords(First, Size), Expected) << Size << " bytes";
  }
}

}  // namespace
