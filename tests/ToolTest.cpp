// The tovan tool as a user runs it: round trips through files, exit codes,
// messages, and outputs that are never left half-written.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "encoder/Encoder.h"
#include "hostutil/Files.h"
#include "testsupport/Framing.h"
#include "testsupport/Inputs.h"

namespace {

// The tool is built next to the test program.
std::string ToolPath() {
  std::vector<char> Self(4096, '\0');
  const ssize_t Length = readlink("/proc/self/exe", Self.data(), Self.size() - 1);
  std::string Path(Self.data(), Length > 0 ? static_cast<size_t>(Length) : 0);
  return Path.substr(0, Path.find_last_of('/') + 1) + "tovan";
}

std::string Quote(const std::string& Text) {
  std::string Quoted = "'";
  for (char Character : Text) {
    Quoted += Character == '\'' ? std::string("'\\''") : std::string(1, Character);
  }
  return Quoted + "'";
}

std::vector<uint8_t> ReadBytes(const std::string& Path) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  EXPECT_TRUE(TovanUtil::ReadWholeFile(Path, Bytes, Error)) << Error;
  return Bytes;
}

void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::string Error;
  EXPECT_TRUE(TovanUtil::WriteWholeFile(Path, Bytes, Error)) << Error;
}

struct ToolRun {
  int ExitCode = -1;
  std::string Out;
  std::string Error;
};

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/tovan-tool-test-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Directory = Template;
    ASSERT_EQ(access(ToolPath().c_str(), X_OK), 0) << "no tool at " << ToolPath();
  }
  void TearDown() override { std::system(("rm -rf " + Quote(Directory)).c_str()); }

  std::string File(const std::string& Name) const { return Directory + "/" + Name; }

  ToolRun Run(const std::string& Arguments) const {
    const std::string Command = Quote(ToolPath()) + " " + Arguments + " >" + Quote(File("stdout")) +
                                " 2>" + Quote(File("stderr"));
    ToolRun Result;
    const int Status = std::system(Command.c_str());
    Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    const std::vector<uint8_t> Out = ReadBytes(File("stdout"));
    const std::vector<uint8_t> Error = ReadBytes(File("stderr"));
    Result.Out.assign(Out.begin(), Out.end());
    Result.Error.assign(Error.begin(), Error.end());
    return Result;
  }

  // Names in the directory other than the ones the test made itself.
  std::vector<std::string> Entries() const {
    std::vector<std::string> Names;
    DIR* Listing = opendir(Directory.c_str());
    while (dirent* Entry = readdir(Listing)) {
      const std::string Name = Entry->d_name;
      if (Name != "." && Name != ".." && Name != "stdout" && Name != "stderr") {
        Names.push_back(Name);
      }
    }
    closedir(Listing);
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  std::string Directory;
};

std::vector<uint8_t> SampleInput() {
  TestSupport::Random32 Generator(4);
  std::string Text;
  while (Text.size() < 50000) {
    Text += std::to_string(Generator() % 1000) + (Generator() % 5 == 0 ? " entry point\n" : " ");
  }
  return std::vector<uint8_t>(Text.begin(), Text.end());
}

TEST_F(Tool, CompressThenDecompressGivesTheFileBack) {
  const std::vector<uint8_t> Input = SampleInput();
  WriteBytes(File("input"), Input);
  const struct {
    const char* CompressOptions;
    const char* DecompressOptions;
  } Cases[] = {
      {"", ""},        {"--level fast", ""},       {"--level=best --extended", ""},
      {"--store", ""}, {"--store --extended", ""}, {"--raw --level fast", "--raw"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.CompressOptions);
    ToolRun Result = Run("compress " + Quote(File("input")) + " -o " + Quote(File("packed")) + " " +
                         Case.CompressOptions);
    ASSERT_EQ(Result.ExitCode, 0) << Result.Error;
    Result = Run("decompress " + Quote(File("packed")) + " " + Case.DecompressOptions + " -o " +
                 Quote(File("output")));
    ASSERT_EQ(Result.ExitCode, 0) << Result.Error;
    EXPECT_TRUE(ReadBytes(File("output")) == Input);
    EXPECT_EQ(Result.Error, "");
  }
  // The section forms are the ones asked for.
  ASSERT_EQ(Run("compress " + Quote(File("input")) + " -o " + Quote(File("packed"))).ExitCode, 0);
  EXPECT_LT(ReadBytes(File("packed")).size(), Input.size() / 2);
  EXPECT_NE(ReadBytes(File("packed"))[0], 0xFF);
  ASSERT_EQ(
      Run("compress --extended " + Quote(File("input")) + " -o " + Quote(File("packed"))).ExitCode,
      0);
  EXPECT_EQ(ReadBytes(File("packed"))[2], 0xFF);
}

TEST_F(Tool, EmptyFileRoundTrips) {
  WriteBytes(File("empty"), {});
  ASSERT_EQ(Run("compress " + Quote(File("empty")) + " -o " + Quote(File("packed"))).ExitCode, 0);
  ASSERT_EQ(Run("decompress " + Quote(File("packed")) + " -o " + Quote(File("output"))).ExitCode,
            0);
  EXPECT_TRUE(ReadBytes(File("output")).empty());
}

// Sections the module refuses, or that the tool refuses before the module
// would trust their sizes: exit 1, one line naming the reason.
TEST_F(Tool, RefusedSectionsExitWith1) {
  const std::vector<uint8_t> Input = SampleInput();
  const std::vector<uint8_t> Good =
      TovanEncoder::MakeCompressedSection(Input.data(), Input.size(), TovanEncoder::Level::Fast);
  std::vector<uint8_t> WrongType = Good;
  WrongType[3] = 0x02;
  std::vector<uint8_t> UnknownCompression = Good;
  UnknownCompression[8] = 0x02;
  // An Extra set of two codes of length 1 and 2: unusable.
  TestSupport::SectionFields Fields;
  Fields.CompressionType = 0x01;
  const std::vector<uint8_t> Unusable =
      TestSupport::MakeSection(Fields, {4, 0, 0, 0, 5, 0, 0, 0, 0x00, 0x01, 0x11, 0x40});
  const struct {
    const char* Name;
    std::vector<uint8_t> Section;
    const char* Message;
  } Cases[] = {
      {"section longer than the file", std::vector<uint8_t>(Good.begin(), Good.end() - 1),
       "declares"},
      {"too short for a header", {0x09, 0x00, 0x00}, "too short"},
      {"extended header cut short",
       {0xFF, 0xFF, 0xFF, 0x01, 0x20, 0x00, 0x00, 0x00, 0x05},
       "too short"},
      {"size below the header",
       {0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
       "less than its 9-byte header"},
      {"not a compression section", WrongType, "EFI_INVALID_PARAMETER (0x80000002): "},
      {"unknown compression type", UnknownCompression, "EFI_NOT_FOUND (0x8000000E): "},
      {"unusable code set", Unusable, "EFI_NOT_FOUND (0x8000000E): "},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteBytes(File("bad"), Case.Section);
    const ToolRun Result = Run("decompress " + Quote(File("bad")) + " -o " + Quote(File("output")));
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Error.rfind("tovan: decompress: ", 0), 0u) << Result.Error;
    EXPECT_NE(Result.Error.find(Case.Message), std::string::npos) << Result.Error;
    EXPECT_EQ(std::count(Result.Error.begin(), Result.Error.end(), '\n'), 1) << Result.Error;
    EXPECT_EQ(Entries(), std::vector<std::string>{"bad"}) << "no output, no temporary file";
    EXPECT_EQ(Run("info " + Quote(File("bad"))).ExitCode, 1);
  }
}

// The IA-32 image, run in the emulated Foundation, gives what the host build gives.
TEST_F(Tool, ImageBackendMatchesTheHostBuild) {
  const std::string Image =
      ToolPath().substr(0, ToolPath().find_last_of('/')) + "/../image/TovanDxeIplPeim.te";
  if (access(Image.c_str(), R_OK) != 0) {
    GTEST_SKIP() << "no IA-32 image at " << Image;
  }
  WriteBytes(File("input"), SampleInput());
  ASSERT_EQ(Run("compress " + Quote(File("input")) + " -o " + Quote(File("packed"))).ExitCode, 0);
  ToolRun Result = Run("decompress --image " + Quote(Image) + " " + Quote(File("packed")) + " -o " +
                       Quote(File("output")));
  ASSERT_EQ(Result.ExitCode, 0) << Result.Error;
  EXPECT_EQ(ReadBytes(File("output")), SampleInput());

  WriteBytes(File("bad"), {0x0A, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00});
  Result = Run("decompress --image " + Quote(Image) + " " + Quote(File("bad")) + " -o " +
               Quote(File("output2")));
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_NE(Result.Error.find("EFI_NOT_FOUND (0x8000000E)"), std::string::npos) << Result.Error;

  EXPECT_EQ(Run("decompress --image " + Quote(File("missing")) + " " + Quote(File("packed")) +
                " -o " + Quote(File("output3")))
                .ExitCode,
            2);
  EXPECT_EQ(Run("decompress --raw --image " + Quote(Image) + " " + Quote(File("packed")) + " -o " +
                Quote(File("output3")))
                .ExitCode,
            2);
}

TEST_F(Tool, RawStreamsAreCheckedToo) {
  const std::vector<uint8_t> Input = SampleInput();
  std::vector<uint8_t> Stream =
      TovanEncoder::CompressStream(Input.data(), Input.size(), TovanEncoder::Level::Fast);
  Stream.pop_back();  // CompressedSize now claims one byte more than the file holds
  WriteBytes(File("stream"), Stream);
  ToolRun Result =
      Run("decompress --raw " + Quote(File("stream")) + " -o " + Quote(File("output")));
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_NE(Result.Error.find("declares"), std::string::npos) << Result.Error;
  // An unusable set: the decoder's own status.
  WriteBytes(File("stream"), {4, 0, 0, 0, 5, 0, 0, 0, 0x00, 0x01, 0x11, 0x40});
  Result = Run("decompress --raw " + Quote(File("stream")) + " -o " + Quote(File("output")));
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_NE(Result.Error.find("EFI_INVALID_PARAMETER (0x80000002)"), std::string::npos)
      << Result.Error;
}

// A failing run leaves an existing output file exactly as it was.
TEST_F(Tool, FailureKeepsTheOldOutput) {
  WriteBytes(File("output"), {'o', 'l', 'd'});
  WriteBytes(File("bad"), {0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01});
  EXPECT_EQ(Run("decompress " + Quote(File("bad")) + " -o " + Quote(File("output"))).ExitCode, 1);
  EXPECT_EQ(ReadBytes(File("output")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"bad", "output"}));
}

TEST_F(Tool, UsageAndFileProblemsExitWith2) {
  WriteBytes(File("input"), SampleInput());
  const struct {
    std::string Arguments;
    const char* Message;
  } Cases[] = {
      {"", "usage"},
      {"frobnicate", "unknown command"},
      {"compress " + Quote(File("input")), "no output"},
      {"compress -o " + Quote(File("x")), "no input"},
      {"compress " + Quote(File("input")) + " -o " + Quote(File("x")) + " --level medium",
       "unknown level"},
      {"compress " + Quote(File("input")) + " -o " + Quote(File("x")) + " --bogus",
       "unknown option"},
      {"compress " + Quote(File("input")) + " -o " + Quote(File("x")) + " --raw --store", "--raw"},
      {"decompress " + Quote(File("input")) + " --level fast -o " + Quote(File("x")),
       "unknown option"},
      {"compress " + Quote(File("missing")) + " -o " + Quote(File("x")), "cannot read"},
      {"decompress " + Quote(Directory) + " -o " + Quote(File("x")), "cannot read"},
      {"info " + Quote(File("missing")), "cannot read"},
      {"compress " + Quote(File("input")) + " -o " + Quote(File("no/such/dir/x")), "cannot write"},
      {"compress " + Quote(File("input")) + " -o " + Quote(Directory), "cannot write"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Arguments);
    const ToolRun Result = Run(Case.Arguments);
    EXPECT_EQ(Result.ExitCode, 2);
    EXPECT_NE(Result.Error.find(Case.Message), std::string::npos) << Result.Error;
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"input"});
}

TEST_F(Tool, HelpForEachCommand) {
  for (const char* Command : {"compress", "decompress", "info"}) {
    SCOPED_TRACE(Command);
    const ToolRun Result = Run(std::string(Command) + " --help");
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Out.rfind(std::string("usage: tovan ") + Command, 0), 0u) << Result.Out;
  }
  const ToolRun Result = Run("--help");
  EXPECT_EQ(Result.ExitCode, 0);
  EXPECT_NE(Result.Out.find("decompress"), std::string::npos);
}

TEST_F(Tool, InfoDescribesSectionStreamAndBlocks) {
  const std::vector<uint8_t> Input = SampleInput();
  WriteBytes(File("input"), Input);
  ASSERT_EQ(
      Run("compress --extended " + Quote(File("input")) + " -o " + Quote(File("packed"))).ExitCode,
      0);
  const ToolRun Result = Run("info " + Quote(File("packed")));
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  for (const char* Expected :
       {"extended form", "EFI_SECTION_COMPRESSION", "EFI_STANDARD_COMPRESSION",
        "DecodedSize:        50",
        "block 0 at bit 0: ", "Extra:", "Char&Len:", "Position:", "end: complete"}) {
    EXPECT_NE(Result.Out.find(Expected), std::string::npos) << Expected << "\n" << Result.Out;
  }
  ASSERT_EQ(Run("compress --raw " + Quote(File("input")) + " -o " + Quote(File("stream"))).ExitCode,
            0);
  const ToolRun Raw = Run("info --raw " + Quote(File("stream")));
  EXPECT_EQ(Raw.ExitCode, 0);
  EXPECT_EQ(Raw.Out.rfind("stream:", 0), 0u) << Raw.Out;
  // A single-symbol set is named as such.
  WriteBytes(File("run"), std::vector<uint8_t>(1000, 'z'));
  ASSERT_EQ(Run("compress --raw " + Quote(File("run")) + " -o " + Quote(File("stream"))).ExitCode,
            0);
  EXPECT_NE(Run("info --raw " + Quote(File("stream"))).Out.find("single symbol"),
            std::string::npos);
}

}  // namespace
