// SPDX-License-Identifier: BSD-2-Clause-Patent
// Each image against a stream header that changes while Decompress runs: the
// emulated Foundation rewrites the sizes at the module's first allocation,
// to a bitstream far past the section and an output far past any page
// allocated for the first sizes. The image must keep to its one read of
// them: the call completes without touching unmapped memory (an unmapped
// page lies behind the section and behind every allocation), gives the
// stream's own bytes, and reads the header no more.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/image/BuiltImages.h"
#include "decompress/Format.h"
#include "emulator/PeiEmulator.h"
#include "encoder/Encoder.h"
#include "testsupport/SectionWriter.h"

namespace {

using ImageTests::BuiltImage;

std::vector<uint8_t> Contents() {
  std::string Text;
  for (unsigned Line = 0; Text.size() < 20000; Line++) {
    Text += "entry " + std::to_string(Line * 2654435761u % 100000) + ": value " +
            std::to_string(Line % 97) + "\n";
  }
  return std::vector<uint8_t>(Text.begin(), Text.end());
}

// Sizes as they lie in the header: CompressedSize, then DecodedSize.
std::vector<uint8_t> HeaderBytes(uint32_t CompressedSize, uint32_t DecodedSize) {
  std::vector<uint8_t> Bytes;
  TestSupport::PutLittleEndian(Bytes, CompressedSize, 4);
  TestSupport::PutLittleEndian(Bytes, DecodedSize, 4);
  return Bytes;
}

class ChangingHeader : public testing::TestWithParam<BuiltImage> {};

TEST_P(ChangingHeader, TheImageKeepsToItsOneReadOfTheStreamHeader) {
  const std::vector<uint8_t> Data = Contents();
  const std::vector<uint8_t> Stream =
      TovanEncoder::CompressStream(Data.data(), Data.size(), TovanEncoder::Level::Fast);
  const std::vector<uint8_t> Section = TestSupport::StandardSection(Stream);

  PeiEmulator::EmulatorOptions Options;
  Options.MapPath = GetParam().Map;
  Options.RewriteOffset = TestSupport::NORMAL_HEADER_LENGTH;
  Options.RewriteBytes = HeaderBytes(0xFFFFFFF0u, 64u << 20);
  PeiEmulator::EmulatedFoundation Foundation(Options);
  ASSERT_TRUE(Foundation.Load(GetParam().Te)) << Foundation.Error();
  const PeiEmulator::CallResult Entry = Foundation.RunEntry();
  ASSERT_TRUE(Entry.Completed) << Entry.Failure;
  const PeiEmulator::EmulatedCall Call = Foundation.CallDecompress(Section);
  ASSERT_TRUE(Call.Completed) << Call.Failure;
  EXPECT_EQ(Call.ReadsAfterRewrite, 0u) << "the stream header was read again";
  ASSERT_FALSE(Call.IsError()) << std::hex << Call.Status;
  EXPECT_EQ(Call.Output, Data);
}

INSTANTIATE_TEST_SUITE_P(Images, ChangingHeader, testing::ValuesIn(ImageTests::BUILT_IMAGES),
                         [](const testing::TestParamInfo<BuiltImage>& Info) {
                           return std::string(Info.param.Arch);
                         });

}  // namespace
