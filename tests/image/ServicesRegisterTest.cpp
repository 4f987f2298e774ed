// SPDX-License-Identifier: BSD-2-Clause-Patent
// Rows whose lookup leaves the platform a choice of services register
// (RISC-V: mscratch or sscratch): the image built for each choice runs in
// the emulated Foundation that publishes the services there, and fails in
// one that publishes them in the other register, where it finds only the
// decoy context. A Foundation refuses a register that is not a choice.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/PeiEmulator.h"
#include "encoder/Encoder.h"
#include "tests/image/BuiltImages.h"
#include "testsupport/SectionWriter.h"

namespace {

using ImageTests::BUILT_IMAGES;
using ImageTests::BuiltImage;

std::vector<std::string> Choices(const TovanArchitectures::Architecture& Row) {
  std::vector<std::string> Names;
  std::stringstream List(Row.ServicesRegisterChoices);
  for (std::string Name; std::getline(List, Name, '|');) {
    Names.push_back(Name);
  }
  return Names;
}

// The build's image for the row's build choice, the one under
// image/<register>/ for every other.
std::string ImageFor(const BuiltImage& Image, const std::string& Register) {
  if (Register == Image.Row->ServicesRegister) {
    return Image.Te;
  }
  return std::string(TOVAN_IMAGE_DIR) + "/" + Register + "/" + Image.Row->ImageStem + ".te";
}

TEST(ServicesRegister, EachChoiceRunsWhereItsFoundationPublishesTheServices) {
  const std::vector<uint8_t> Data(3000, 'r');
  const std::vector<uint8_t> Section = TestSupport::StandardSection(
      TovanEncoder::CompressStream(Data.data(), Data.size(), TovanEncoder::Level::Fast));
  bool AnyChoice = false;
  for (const BuiltImage& Image : BUILT_IMAGES) {
    for (const std::string& Built : Choices(*Image.Row)) {
      for (const std::string& Published : Choices(*Image.Row)) {
        AnyChoice = true;
        SCOPED_TRACE(std::string(Image.Arch) + " image built for " + Built + ", services in " +
                     Published);
        PeiEmulator::EmulatorOptions Options;
        Options.ServicesRegister = Published;
        const PeiEmulator::EmulatedRun Run =
            PeiEmulator::RunDecompress(ImageFor(Image, Built), Section, Options);
        if (Built == Published) {
          ASSERT_TRUE(Run.Completed) << Run.Failure;
          EXPECT_FALSE(Run.Decompress.IsError());
          EXPECT_EQ(Run.Decompress.Output, Data);
        } else {
          EXPECT_FALSE(Run.Completed);
          EXPECT_NE(Run.Failure.find("decoy"), std::string::npos) << Run.Failure;
        }
      }
    }
  }
  if (!AnyChoice) {
    GTEST_SKIP() << "no row of the architecture table offers a choice of services register";
  }
}

TEST(ServicesRegister, FoundationRefusesARegisterThatIsNoChoice) {
  for (const BuiltImage& Image : BUILT_IMAGES) {
    SCOPED_TRACE(Image.Arch);
    PeiEmulator::EmulatorOptions Options;
    Options.ServicesRegister =
        std::string(Image.Row->ServicesRegister).empty() ? "mscratch" : "uscratch";
    PeiEmulator::EmulatedFoundation Foundation(Options);
    EXPECT_FALSE(Foundation.Load(Image.Te));
    EXPECT_NE(Foundation.Error().find("services"), std::string::npos) << Foundation.Error();
  }
}

}  // namespace
