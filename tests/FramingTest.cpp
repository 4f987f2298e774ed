// SPDX-License-Identifier: BSD-2-Clause-Patent
// The framing library's own rules: what may follow a section, and how the
// contents of a section are judged as a CRC32 section.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framing/Crc32Section.h"
#include "framing/Framing.h"

namespace {

using namespace TovanFraming;

// A section of Length bytes (any bytes but the type) followed by After.
std::vector<uint8_t> SectionThen(size_t Length, const std::vector<uint8_t>& After) {
  std::vector<uint8_t> Bytes(Length, 0x5A);
  Bytes[3] = EFI_SECTION_COMPRESSION;
  Bytes.insert(Bytes.end(), After.begin(), After.end());
  return Bytes;
}

TEST(Framing, WhatFollowsASection) {
  const std::vector<uint8_t> NextHeader = {13, 0, 0, EFI_SECTION_COMPRESSION, 0, 0, 0, 0, 0};
  auto Padded = [&](std::vector<uint8_t> Padding) {
    Padding.insert(Padding.end(), NextHeader.begin(), NextHeader.end());
    return Padding;
  };
  struct Case {
    const char* Name;
    size_t Length;
    std::vector<uint8_t> After;
    Following What;
    size_t Next;  // from the section's end
  };
  const Case Cases[] = {
      {"nothing", 9, {}, Following::Nothing, 0},
      {"zero padding to the boundary", 9, {0, 0, 0}, Following::Nothing, 3},
      {"0xFF padding, cut short by the end", 9, {0xFF, 0xFF}, Following::Nothing, 2},
      {"padding, then a section on the boundary", 9, Padded({0, 0xFF, 0}),
       Following::AnotherSection, 3},
      {"a section right after an aligned one", 12, NextHeader, Following::AnotherSection, 0},
      {"a text byte", 9, {'x'}, Following::Garbage, 0},
      {"a text byte within the padding", 9, {0, 'x', 0}, Following::Garbage, 1},
      {"zeros past the boundary", 12, {0, 0, 0, 0}, Following::Garbage, 0},
      {"a section off the boundary", 9, NextHeader, Following::Garbage, 0},
      {"another type on the boundary", 12, {4, 0, 0, 0x19}, Following::Garbage, 0},
      {"too short for a header", 12, {4, 0, 0}, Following::Garbage, 0},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    const std::vector<uint8_t> Bytes = SectionThen(Each.Length, Each.After);
    const AfterSection After = WhatFollows(Bytes.data(), Bytes.size(), Each.Length);
    EXPECT_EQ(After.What, Each.What);
    EXPECT_EQ(After.Next, Each.Length + Each.Next);
  }
}

std::vector<uint8_t> Crc32Wrapped(const std::vector<uint8_t>& Data) {
  std::vector<uint8_t> Section;
  EXPECT_TRUE(WrapInCrc32Section(Data.data(), Data.size(), Section));
  return Section;
}

TEST(Framing, Crc32SectionsJudgedStrictly) {
  const std::vector<uint8_t> Data = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const std::vector<uint8_t> Good = Crc32Wrapped(Data);
  // 0xCBF43926 is the CRC32 check value of "123456789".
  ASSERT_EQ(Crc32(Data.data(), Data.size()), 0xCBF43926u);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Present;
    const char* Refusal;  // a part of it; empty when delivered
  };
  auto Changed = [&Good](size_t At, uint8_t Value) {
    std::vector<uint8_t> Bytes = Good;
    Bytes[At] = Value;
    return Bytes;
  };
  std::vector<uint8_t> Trailing = Good;
  Trailing.push_back(0);
  std::vector<uint8_t> ForeignGuid = Good;
  for (size_t At = 4; At < 20; At++) {
    ForeignGuid[At] = static_cast<uint8_t>(At);
  }
  const Case Cases[] = {
      {"good", Good, true, ""},
      {"a data byte flipped", Changed(30, '0'), true, "CRC32 mismatch"},
      {"the CRC32 flipped", Changed(24, 0x27), true, "CRC32 mismatch"},
      {"DataOffset 0xFF1C", Changed(21, 0xFF), true, "DataOffset 65308 lies beyond"},
      {"DataOffset 4", Changed(20, 4), true, "DataOffset 4 lies inside its 28-byte header"},
      {"Size one short", Changed(0, 36), true, "declares 36 bytes, and 1 byte more"},
      {"Size one long", Changed(0, 38), true, "declares 38 bytes but the contents hold only 37"},
      {"a trailing byte", Trailing, true, "declares 37 bytes, and 1 byte more"},
      {"a GUID byte flipped", Changed(9, 0x7C), true, "GUID differs from the CRC32 GUID in 1 byte"},
      {"the type byte flipped", Changed(3, 0x12), true, "type byte is 0x12"},
      {"another GUID-defined section", ForeignGuid, false, ""},
      {"plain data", Data, false, ""},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    const Crc32Contents Contents = ReadCrc32Section(Each.Bytes.data(), Each.Bytes.size());
    EXPECT_EQ(Contents.Present, Each.Present);
    const std::string Refusal = Crc32Refusal(Contents);
    if (*Each.Refusal == '\0') {
      EXPECT_EQ(Refusal, "");
    } else {
      EXPECT_NE(Refusal.find(Each.Refusal), std::string::npos) << Refusal;
    }
  }
  const Crc32Contents Contents = ReadCrc32Section(Good.data(), Good.size());
  EXPECT_EQ(std::vector<uint8_t>(Good.begin() + static_cast<long>(Contents.DataOffset), Good.end()),
            Data);
}

// From 16 MiB on, the CRC32 section takes the extended header, and its
// fields move by four bytes.
TEST(Framing, Crc32SectionExtendedForm) {
  std::vector<uint8_t> Data(EFI_SECTION_SIZE_EXTENDED, 'a');
  Data[12345] = 'b';
  const std::vector<uint8_t> Section = Crc32Wrapped(Data);
  ASSERT_EQ(Section.size(), Data.size() + 32);
  const Crc32Contents Contents = ReadCrc32Section(Section.data(), Section.size());
  EXPECT_TRUE(Contents.Matches);
  EXPECT_EQ(Contents.DataOffset, 32u);
  std::vector<uint8_t> Damaged = Section;
  Damaged[32 + 12345] = 'a';
  EXPECT_NE(Crc32Refusal(ReadCrc32Section(Damaged.data(), Damaged.size())).find("CRC32 mismatch"),
            std::string::npos);
}

}  // namespace
