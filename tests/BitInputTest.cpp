// SPDX-License-Identifier: BSD-2-Clause-Patent
// The decoder's bit input: priming, drops of 0 to 36 bits, and zeros (never
// a read) past the end of the bitstream.
#include <gtest/gtest.h>

#include <random>

#include "testsupport/RandomInputs.h"
#include "testsupport/Scratch.h"

namespace {

using TestSupport::PrimedScratch;

TEST(BitInput, PrimingAndTakesAcrossBytes) {
  PrimedScratch Scratch({0x12, 0x34, 0x56, 0x78, 0x9A});
  EXPECT_EQ(Scratch->BitBuffer, 0x12345678u);
  EXPECT_EQ(Scratch->InputIndex, 4u);
  EXPECT_EQ(Scratch->BitCount, 0u);
  EXPECT_EQ(Scratch->ByteBuffer, 0x78u);
  EXPECT_EQ(Scratch->CompressedLeft, 1u);

  EXPECT_EQ(TakeBits(Scratch.get(), 4), 0x1u);
  EXPECT_EQ(Scratch->BitBuffer, 0x23456789u);
  EXPECT_EQ(TakeBits(Scratch.get(), 16), 0x2345u);
  EXPECT_EQ(Scratch->BitBuffer, 0x6789A000u);
  EXPECT_EQ(Scratch->InputIndex, 5u);
  EXPECT_EQ(Scratch->CompressedLeft, 0u);
  EXPECT_EQ(Scratch->BitCount, 4u);
}

TEST(BitInput, ShortAndEmptyBitstreamsReadZerosBeyondTheEnd) {
  PrimedScratch Two({0xAB, 0xCD});
  EXPECT_EQ(Two->BitBuffer, 0xABCD0000u);
  EXPECT_EQ(Two->InputIndex, 2u);
  EXPECT_EQ(Two->CompressedLeft, 0u);

  PrimedScratch Empty({});
  EXPECT_EQ(Empty->BitBuffer, 0u);
  for (int Take = 0; Take < 10; Take++) {
    EXPECT_EQ(TakeBits(Empty.get(), 29), 0u);
  }
  EXPECT_EQ(Empty->InputIndex, 0u);
}

TEST(BitInput, DropOfZeroChangesNothingAndDropOf33SkipsAWholeWindowAndOneBit) {
  PrimedScratch Scratch({0xF0, 0x0F, 0xAA, 0x55, 0xC3, 0x3C, 0x81});
  const DECODER_SCRATCH Before = *Scratch.get();
  RefillBits(Scratch.get(), 0);
  EXPECT_EQ(std::memcmp(&Before, Scratch.get(), sizeof(DECODER_SCRATCH)), 0);

  // The window was F00FAA55; bit 32 is the top bit of C3. The new window
  // starts at bit 33: C3 3C 81 shifted left by one, then zeros.
  RefillBits(Scratch.get(), 33);
  EXPECT_EQ(Scratch->BitBuffer, 0x86790200u);
}

TEST(BitInput, FirstDropAfterPrimingFetchesAByte) {
  PrimedScratch Scratch({0, 0, 0, 0, 0xFF});
  RefillBits(Scratch.get(), 1);
  EXPECT_EQ(Scratch->InputIndex, 5u);
  EXPECT_EQ(Scratch->BitBuffer, 1u);
}

// Random drops of 0 to 36 bits against a reference that indexes the bits
// directly: the window always shows the next 32 bits (zeros past the end),
// each byte is fetched once and only as needed, and no byte beyond the
// bitstream is ever fetched.
TEST(BitInput, WindowMatchesReferenceForRandomDrops) {
  TestSupport::Random32 Random(1234);
  for (int Trial = 0; Trial < 200; Trial++) {
    std::vector<uint8_t> Bytes(Random() % 40);
    for (uint8_t& Byte : Bytes) {
      Byte = static_cast<uint8_t>(Random());
    }
    auto BitAt = [&](uint64_t Index) -> uint32_t {
      return Index / 8 < Bytes.size() ? (Bytes[Index / 8] >> (7 - Index % 8)) & 1 : 0;
    };
    PrimedScratch Scratch(Bytes);
    uint64_t Consumed = 0;
    for (int Step = 0; Step < 40; Step++) {
      uint32_t Expected = 0;
      for (int Bit = 0; Bit < 32; Bit++) {
        Expected = Expected << 1 | BitAt(Consumed + static_cast<uint64_t>(Bit));
      }
      ASSERT_EQ(Scratch->BitBuffer, Expected) << "trial " << Trial << " step " << Step;
      const uint64_t Needed = std::min<uint64_t>((Consumed + 32 + 7) / 8, Bytes.size());
      ASSERT_EQ(Scratch->InputIndex, Needed);
      ASSERT_EQ(Scratch->InputIndex + Scratch->CompressedLeft, Bytes.size());
      const uint32_t Drop = Random() % 37;
      if (Drop <= 29 && Drop > 0 && Random() % 2 == 0) {
        ASSERT_EQ(TakeBits(Scratch.get(), Drop), Expected >> (32 - Drop));
      } else {
        RefillBits(Scratch.get(), Drop);
      }
      Consumed += Drop;
    }
  }
}

}  // namespace
