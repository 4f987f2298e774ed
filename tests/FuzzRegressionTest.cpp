// SPDX-License-Identifier: BSD-2-Clause-Patent
// Replays every input a fuzz target ever kept (fuzz/regressions/<target>/)
// through the same checks as the target itself: the section service with
// guard pages around input, scratch and output, DecompressStream on its own,
// comparison with the reference model, and the volume readers and writer.
// Every folder there is a target's, so a new target's inputs are replayed
// as soon as they are kept (a folder without a replay here fails). Inputs
// under pending/ reproduce a fault that is not fixed yet; they are listed
// and skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/support/Targets.h"
#include "fuzz/support/VolumeTarget.h"
#include "hostutil/Files.h"

#ifndef TOVAN_FUZZ_REGRESSIONS_DIR
// Where the fixtures lie relative to this file, when the build passes no path.
#define TOVAN_FUZZ_REGRESSIONS_DIR \
  (std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz" / "regressions").string()
#endif

namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::string Target;
  fs::path File;
  bool Pending;
};

void PrintTo(const Fixture& Entry, std::ostream* Out) { *Out << Entry.File.string(); }

const char* const PENDING = "pending";

// The inputs in each target's folder under Folder.
void CollectFrom(const fs::path& Folder, bool Pending, std::vector<Fixture>& Fixtures) {
  if (!fs::is_directory(Folder)) {
    return;
  }
  for (const fs::directory_entry& TargetFolder : fs::directory_iterator(Folder)) {
    const std::string Target = TargetFolder.path().filename().string();
    if (!TargetFolder.is_directory() || (!Pending && Target == PENDING)) {
      continue;
    }
    for (const fs::directory_entry& Entry : fs::directory_iterator(TargetFolder.path())) {
      if (Entry.is_regular_file() && Entry.path().filename().string()[0] != '.') {
        Fixtures.push_back({Target, Entry.path(), Pending});
      }
    }
  }
}

std::vector<Fixture> CollectFixtures() {
  const fs::path Root = TOVAN_FUZZ_REGRESSIONS_DIR;
  std::vector<Fixture> Fixtures;
  CollectFrom(Root, false, Fixtures);
  CollectFrom(Root / PENDING, true, Fixtures);
  std::sort(Fixtures.begin(), Fixtures.end(),
            [](const Fixture& Left, const Fixture& Right) { return Left.File < Right.File; });
  return Fixtures;
}

std::string RunFixture(const Fixture& Entry, const std::vector<uint8_t>& Bytes) {
  const uint8_t* Data = Bytes.data();
  const size_t Size = Bytes.size();
  if (Entry.Target == "section") {
    return FuzzSupport::RunSectionInput(Data, Size);
  }
  // The section target with only the declared bytes readable when a
  // section declares fewer bytes than its header.
  if (Entry.Target == "section-strict") {
    return FuzzSupport::RunSectionInput(Data, Size, true);
  }
  if (Entry.Target == "stream") {
    return FuzzSupport::RunStreamInput(Data, Size, true);
  }
  if (Entry.Target == "structured") {
    return FuzzSupport::RunStructuredInput(Data, Size);
  }
  if (Entry.Target == "roundtrip") {
    return FuzzSupport::RunRoundTripInput(Data, Size);
  }
  if (Entry.Target == "volume") {
    return FuzzSupport::RunVolumeInput(Data, Size);
  }
  return "no replay for the fuzz target '" + Entry.Target + "'";
}

class FuzzRegression : public testing::TestWithParam<Fixture> {};

TEST_P(FuzzRegression, BehavesAsDocumented) {
  const Fixture& Entry = GetParam();
  if (Entry.Pending) {
    GTEST_SKIP() << "pending fuzz finding, not fixed yet: " << Entry.File.string();
  }
  std::vector<uint8_t> Bytes;
  std::string Error;
  ASSERT_TRUE(TovanUtil::ReadWholeFile(Entry.File.string(), uint64_t{1} << 20, Bytes, Error))
      << Error;
  EXPECT_EQ(RunFixture(Entry, Bytes), "") << Entry.File.string();
}

std::string FixtureName(const testing::TestParamInfo<Fixture>& Info) {
  std::string Name = (Info.param.Pending ? "pending_" : "") + Info.param.Target + "_" +
                     Info.param.File.filename().string();
  for (char& Character : Name) {
    if (!std::isalnum(static_cast<unsigned char>(Character))) {
      Character = '_';
    }
  }
  return Name + "_" + std::to_string(Info.index);
}

INSTANTIATE_TEST_SUITE_P(KeptInputs, FuzzRegression, testing::ValuesIn(CollectFixtures()),
                         FixtureName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);

// The fixtures must be found: a wrong path would otherwise pass silently.
TEST(FuzzRegressionFixtures, AreFound) {
  size_t Active = 0;
  for (const Fixture& Entry : CollectFixtures()) {
    Active += Entry.Pending ? 0 : 1;
  }
  EXPECT_GT(Active, 0u) << "no fixtures under " << TOVAN_FUZZ_REGRESSIONS_DIR;
}

}  // namespace
