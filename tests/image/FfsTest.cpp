// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware file of each image, read back as a volume build would.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "teformat/TeImage.h"
#include "hostutil/Files.h"
#include "BuiltImages.h"
#include "memory/ByteOrder.h"
#include "tools/ffs/Ffs.h"

namespace {

class FfsOfImage : public testing::TestWithParam<ImageTests::BuiltImage> {};

TEST_P(FfsOfImage, PeimFileHoldsDepexTeAndName) {
  std::vector<uint8_t> File, Te;
  std::string Error;
  ASSERT_TRUE(TovanUtil::ReadWholeFile(GetParam().Ffs, File, Error)) << Error;
  ASSERT_TRUE(TovanUtil::ReadWholeFile(GetParam().Te, Te, Error)) << Error;
  ASSERT_GE(File.size(), Ffs::FILE_HEADER_SIZE);

  EXPECT_TRUE(
      std::equal(Ffs::TOVAN_PEIM_FILE_GUID.begin(), Ffs::TOVAN_PEIM_FILE_GUID.end(), File.begin()));
  EXPECT_EQ(File[18], Ffs::FV_FILETYPE_PEIM);
  EXPECT_EQ(File[20] | File[21] << 8 | File[22] << 16, static_cast<int>(File.size()));
  // The header sums to 0 with the file checksum and the state counted as 0.
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Ffs::FILE_HEADER_SIZE; Index++) {
    Sum = static_cast<uint8_t>(Sum + (Index == 17 || Index == 23 ? 0 : File[Index]));
  }
  EXPECT_EQ(Sum, 0);
  EXPECT_EQ(File[17], Ffs::FIXED_FILE_CHECKSUM);

  // Sections, each 4-byte aligned, exactly filling the file.
  std::vector<uint8_t> Types;
  std::vector<std::vector<uint8_t>> Contents;
  size_t At = Ffs::FILE_HEADER_SIZE;
  while (At < File.size()) {
    At = (At + 3) / 4 * 4;
    ASSERT_LE(At + Ffs::SECTION_HEADER_SIZE, File.size());
    const size_t Size = ReadLittleEndian24(&File[At]);
    ASSERT_GE(Size, Ffs::SECTION_HEADER_SIZE);
    ASSERT_LE(At + Size, File.size());
    Types.push_back(File[At + 3]);
    Contents.emplace_back(File.begin() + static_cast<std::ptrdiff_t>(At + 4),
                          File.begin() + static_cast<std::ptrdiff_t>(At + Size));
    At += Size;
  }
  EXPECT_EQ(At, File.size());
  ASSERT_EQ(Types, (std::vector<uint8_t>{Ffs::SECTION_PEI_DEPEX, Ffs::SECTION_TE,
                                         Ffs::SECTION_USER_INTERFACE}));
  EXPECT_EQ(Contents[0], (std::vector<uint8_t>{Ffs::DEPEX_TRUE, Ffs::DEPEX_END}));
  EXPECT_TRUE(Contents[1] == Te);
  std::string Name;
  for (size_t Index = 0; Index + 1 < Contents[2].size(); Index += 2) {
    Name.push_back(static_cast<char>(Contents[2][Index]));
  }
  EXPECT_EQ(Name, std::string("TovanDxeIplPeim") + '\0');
}

INSTANTIATE_TEST_SUITE_P(Images, FfsOfImage, testing::ValuesIn(ImageTests::BUILT_IMAGES),
                         [](const testing::TestParamInfo<ImageTests::BuiltImage>& Info) {
                           return std::string(Info.param.Arch);
                         });

TEST(Ffs, ParsesGuidText) {
  std::array<uint8_t, 16> Guid = {};
  ASSERT_TRUE(Ffs::ParseGuid("BA8B3A2D-1659-4F70-89D6-5EC3B43AC86A", Guid));
  EXPECT_EQ(Guid, Ffs::TOVAN_PEIM_FILE_GUID);
  for (const char* Bad :
       {"", "BA8B3A2D-1659-4F70-89D6-5EC3B43AC86", "BA8B3A2D16594F7089D65EC3B43AC86A0000",
        "ZA8B3A2D-1659-4F70-89D6-5EC3B43AC86A"}) {
    EXPECT_FALSE(Ffs::ParseGuid(Bad, Guid)) << Bad;
  }
}

}  // namespace
