// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tovan tool as a user runs it: round trips through files, exit codes,
// messages, and outputs that are never lost or left half-written.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/Encoder.h"
#include "hostutil/Files.h"
#include "testsupport/BlockWriter.h"
#include "testsupport/SectionWriter.h"
#include "testsupport/RandomInputs.h"

namespace {

// Runs the built programs through the shell and checks their exit codes, their messages and the
// files they leave behind. The Tool fixture gives each test a scratch directory, and Shell runs a
// command there and returns both output streams. Inputs come from SampleInput, the encoder library
// or hand-written bytes, so a refusal can be provoked by one chosen defect. The CommandLineCases
// table drives the parameterized ToolCommandLine test, which fills in placeholders, runs a row's
// setup and command, and then inspects one path. Tests that need the IA-32 image skip those parts
// when it cannot be read.
std::string BinaryDirectory() {
  std::vector<char> Self(4096, '\0');
  // readlink adds no terminating zero, so its return value is used as the length. On failure the
  // path becomes empty and ToolPath gives "/tovan", which the check in SetUp then names.
  const ssize_t Length = readlink("/proc/self/exe", Self.data(), Self.size() - 1);
  const std::string Path(Self.data(), Length > 0 ? static_cast<size_t>(Length) : 0);
  return Path.substr(0, Path.find_last_of('/'));
}

// The tool is built next to the test program, the IA-32 image beside them.
std::string ToolPath() { return BinaryDirectory() + "/tovan"; }
// The image is looked up in the directory "image" next to the one that holds the test program. It
// may be absent, so callers test it with access first.
std::string ImagePath() { return BinaryDirectory() + "/../image/TovanDxeIplPeim.te"; }

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so each
// one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& Text) {
  std::string Quoted = "'";
  for (char Character : Text) {
    Quoted += Character == '\'' ? std::string("'\\''") : std::string(1, Character);
  }
  return Quoted + "'";
}

// A failed read is recorded with EXPECT and the test goes on. ASSERT cannot be used here, because
// it returns without a value and this function has to return one.
std::vector<uint8_t> ReadBytes(const std::string& Path) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  EXPECT_TRUE(TovanUtil::ReadWholeFile(Path, TovanUtil::DATA_READ_LIMIT, Bytes, Error)) << Error;
  return Bytes;
}

// Tests write the same name more than once, bad.sec for one, and depend on the new bytes replacing
// the old ones.
void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::string Error;
  EXPECT_TRUE(TovanUtil::WriteWholeFile(Path, Bytes, Error)) << Error;
}

// The search continues behind the inserted text, so a replacement that contains the pattern is not
// expanded again. From must not be empty: an empty pattern is found at every position and the loop
// would not end.
void Replace(std::string& Text, const std::string& From, const std::string& To) {
  for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size())) {
    Text.replace(At, From.size(), To);
  }
}

// The fixed seed makes each call return the same bytes, so a test may call it again for the
// expected output instead of keeping a copy.
std::vector<uint8_t> SampleInput() {
  TestSupport::Random32 Generator(4);
  std::string Text;
  // The last piece added has at most 3 digits and 13 more characters, so the size lies between
  // 50000 and 50015. The info test depends on this when it looks for a DecodedSize that begins
  // with 50.
  while (Text.size() < 50000) {
    Text += std::to_string(Generator() % 1000) + (Generator() % 5 == 0 ? " entry point\n" : " ");
  }
  return std::vector<uint8_t>(Text.begin(), Text.end());
}

// An ExitCode of -1 means that the shell itself did not exit normally. It matches no expected
// code.
struct ToolRun {
  int ExitCode = -1;
  std::string Out;
  std::string Error;
};

// Each test runs in a directory of its own, with the tool on the PATH.
class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char Template[] = "/tmp/tovan-tool-test-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    // Set only after mkdtemp has succeeded. TearDown runs even when SetUp fails, and with Base
    // still empty it removes nothing.
    Base = Template;
    // Work lies one level below Base, so the captured stdout and stderr files in Base do not show
    // up in Entries.
    Work = Base + "/work";
    ASSERT_EQ(mkdir(Work.c_str(), 0755), 0);
    // Without this check a missing program would appear as exit code 127 in test after test, with
    // no hint at the path.
    ASSERT_EQ(access(ToolPath().c_str(), X_OK), 0) << "no tool at " << ToolPath();
  }
  void TearDown() override { std::system(("rm -rf " + Quote(Base)).c_str()); }

  std::string File(const std::string& Name) const { return Work + "/" + Name; }

  // Runs a shell command in the work directory; "tovan" is the tool.
  ToolRun Shell(const std::string& Command) const {
    // The parentheses make the redirections cover the whole command, including lists joined by &&
    // or ; and background jobs. A redirection inside the command still takes precedence for its
    // own part. The capture paths are absolute because the shell has already changed directory,
    // and the build directory comes first on the PATH so that installed programs of the same name
    // are not picked.
    const std::string Line = "cd " + Quote(Work) + " && PATH=" + Quote(BinaryDirectory()) +
                             ":\"$PATH\" && ( " + Command + " ) >" + Quote(Base + "/stdout") +
                             " 2>" + Quote(Base + "/stderr");
    ToolRun Result;
    const int Status = std::system(Line.c_str());
    // system returns a wait status, not an exit code. The shell reports a program ended by a
    // signal as 128 plus the signal's number, so SIGTERM (15) arrives here as an ordinary exit
    // with 143.
    Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    // The two capture files are overwritten by the next call, so their contents are read into the
    // result now.
    const std::vector<uint8_t> Out = ReadBytes(Base + "/stdout");
    const std::vector<uint8_t> Error = ReadBytes(Base + "/stderr");
    Result.Out.assign(Out.begin(), Out.end());
    Result.Error.assign(Error.begin(), Error.end());
    return Result;
  }
  // Arguments is shell text and not a list of words: a row can pass an empty file name as '' or
  // use $(...) to make one.
  ToolRun Run(const std::string& Arguments) const { return Shell("tovan " + Arguments); }

  // Names in the work directory, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> Names;
    DIR* Listing = opendir(Work.c_str());
    while (dirent* Entry = readdir(Listing)) {
      const std::string Name = Entry->d_name;
      // Only the two directory entries themselves are skipped. Other names that begin with a dot
      // are kept, so a leftover temporary file makes a comparison of the list fail.
      if (Name != "." && Name != "..") {
        Names.push_back(Name);
      }
    }
    closedir(Listing);
    // readdir promises no order, and callers compare the list with a fixed one.
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  std::string Base;
  std::string Work;
};

TEST_F(Tool, CompressThenDecompressGivesTheFileBack) {
  const std::vector<uint8_t> Input = SampleInput();
  WriteBytes(File("input"), Input);
  // Raw streams carry no section header, so that row has to give --raw on both sides. The other
  // rows let decompress find the form from the header.
  const struct {
    const char* CompressOptions;
    const char* DecompressOptions;
  } Cases[] = {
      {"", ""},        {"--level fast", ""},       {"--level=best --extended", ""},
      {"--store", ""}, {"--store --extended", ""}, {"--raw --level fast", "--raw"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.CompressOptions);
    // -f is needed from the second row on, because packed and output are still there from the row
    // before.
    ToolRun Result = Run("compress -f input -o packed " + std::string(Case.CompressOptions));
    ASSERT_EQ(Result.ExitCode, 0) << Result.Error;
    Result = Run("decompress -f packed " + std::string(Case.DecompressOptions) + " -o output");
    ASSERT_EQ(Result.ExitCode, 0) << Result.Error;
    // EXPECT_TRUE on the comparison keeps a failure from printing some 50000 bytes twice.
    EXPECT_TRUE(ReadBytes(File("output")) == Input);
    EXPECT_EQ(Result.Error, "");
  }
  // The section forms are the ones asked for.
  ASSERT_EQ(Run("compress -f input -o packed").ExitCode, 0);
  // Half the input is at most 25007 bytes, which fits in 16 bits. In the normal form the third
  // size byte is therefore 0.
  EXPECT_LT(ReadBytes(File("packed")).size(), Input.size() / 2);
  EXPECT_NE(ReadBytes(File("packed"))[0], 0xFF);
  ASSERT_EQ(Run("compress -f --extended input -o packed").ExitCode, 0);
  // The third byte is the top byte of the 24-bit size. It would be 0 for a normal section this
  // small, so 0xFF shows the extended form, whose size field is 0xFFFFFF.
  EXPECT_EQ(ReadBytes(File("packed"))[2], 0xFF);
}

TEST_F(Tool, EmptyFileRoundTrips) {
  WriteBytes(File("empty"), {});
  // With no -o the output name is the input's with .sec added, which the next command relies on.
  ASSERT_EQ(Run("compress empty").ExitCode, 0);
  ASSERT_EQ(Run("decompress empty.sec -o output").ExitCode, 0);
  EXPECT_TRUE(ReadBytes(File("output")).empty());
}

// Sections the module refuses, or that the tool refuses before the module
// would read beyond them: exit 1, one line naming the status and the reason.
TEST_F(Tool, RefusedSectionsNameTheStatusAndTheReason) {
  const std::vector<uint8_t> Input = SampleInput();
  const std::vector<uint8_t> Good =
      TovanEncoder::MakeCompressedSection(Input.data(), Input.size(), TovanEncoder::Level::Fast);
  std::vector<uint8_t> UnknownCompression = Good;
  // Byte 8 is the compression type in the normal form: 3 bytes of size, 1 of type and 4 of
  // uncompressed length come before it.
  UnknownCompression[8] = 0x02;
  TestSupport::SectionFields Fields;
  Fields.CompressionType = 0x01;
  // An Extra set of two codes of length 1 and 2: unusable.
  const std::vector<uint8_t> Unusable =
      TestSupport::MakeSection(Fields, {4, 0, 0, 0, 5, 0, 0, 0, 0x00, 0x01, 0x11, 0x40});
  // A literal, then a match 6 bytes back at output byte 1.
  TestSupport::BitWriter Writer;
  // The 2 is the number of symbols in the block and has to match the two items written below.
  const TestSupport::BlockSpec Block = {2, TestSupport::AllCharLengths(),
                                        TestSupport::AllPositionLengths()};
  // A match is given as length and position, and position 5 means a distance of 6. After the
  // literal the output stands at byte 1, so the match would start 5 bytes before the output does.
  TestSupport::WriteBlock(Writer, Block, {TestSupport::Literal('a'), TestSupport::Match(3, 5)});
  // The decoded size of 4 is the literal plus the 3 bytes of the match, so the distance is the
  // only thing wrong with the stream.
  const std::vector<uint8_t> EarlyMatch =
      TestSupport::MakeSection(Fields, TestSupport::MakeStream(Writer.Data(), 4));
  // Rows whose message has no EFI status are refused by the tool before it calls the module. The
  // 7-byte row has the 0xFFFFFF size mark but ends before its 4-byte extended size is complete. In
  // the FFS row the fourth byte, 0x1A, stands where a section has its type.
  const struct {
    const char* Name;
    std::vector<uint8_t> Section;
    const char* Message;
  } Cases[] = {
      {"section longer than the file", std::vector<uint8_t>(Good.begin(), Good.end() - 1),
       "refused before the module sees it: the section declares"},
      {"too short for a header", {0x09, 0x00, 0x00}, "3 bytes, too short for a section header"},
      {"extended header cut short",
       {0xFF, 0xFF, 0xFF, 0x01, 0x20, 0x00, 0x00},
       "7 bytes, too short for a section header"},
      {"an FFS file header",
       {0xE7, 0xE4, 0x36, 0x1A, 0xB6, 0xFA, 0x6A, 0x47, 0x8E, 0x75, 0x69, 0x5A, 0x05, 0x76},
       "EFI_INVALID_PARAMETER (0x80000002): not a compression section: its type byte is 0x1A"},
      {"unknown compression type", UnknownCompression,
       "EFI_NOT_FOUND (0x8000000E): compression type 0x02 is neither"},
      {"unusable code set", Unusable,
       "EFI_NOT_FOUND (0x8000000E): block 0 at bit 0: the Extra set is unusable"},
      {"match before the first byte", EarlyMatch,
       "EFI_NOT_FOUND (0x8000000E): block 0 at bit 0: a match at output byte 1 reaches before the "
       "first output byte"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteBytes(File("bad.sec"), Case.Section);
    // No -o is given, so an output would be named bad. The check of the directory below would find
    // it.
    const ToolRun Result = Run("decompress bad.sec");
    EXPECT_EQ(Result.ExitCode, 1);
    // rfind with position 0 can match only at the start, so this requires the message to begin
    // with the program and file name.
    EXPECT_EQ(Result.Error.rfind("tovan: bad.sec: ", 0), 0u) << Result.Error;
    EXPECT_NE(Result.Error.find(Case.Message), std::string::npos) << Result.Error;
    // One newline means one line: no second message, hint or usage text follows the reason.
    EXPECT_EQ(std::count(Result.Error.begin(), Result.Error.end(), '\n'), 1) << Result.Error;
    EXPECT_EQ(Entries(), std::vector<std::string>{"bad.sec"}) << "no output, no temporary file";
    // info has to refuse the same bytes. Otherwise it would describe a section that decompress
    // cannot use.
    EXPECT_EQ(Run("info bad.sec").ExitCode, 1);
  }
}

// The IA-32 image, run in the emulated Foundation, gives what the host build gives.
TEST_F(Tool, ImageBackendMatchesTheHostBuild) {
  // The image is a separate build product, so the test is skipped when it is absent and does not
  // fail.
  if (access(ImagePath().c_str(), R_OK) != 0) {
    GTEST_SKIP() << "no IA-32 image at " << ImagePath();
  }
  WriteBytes(File("input"), SampleInput());
  ASSERT_EQ(Run("compress input").ExitCode, 0);
  ToolRun Result = Run("decompress --image " + Quote(ImagePath()) + " input.sec -o output");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Error;
  EXPECT_EQ(ReadBytes(File("output")), SampleInput());

  // A section of 10 bytes with a 9-byte header and one payload byte. Its compression type 0x07 is
  // unknown, so the refusal comes from the code in the image and has to arrive as a status.
  WriteBytes(File("bad"), {0x0A, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00});
  Result = Run("decompress --image " + Quote(ImagePath()) + " bad -o output2");
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_NE(Result.Error.find("EFI_NOT_FOUND (0x8000000E)"), std::string::npos) << Result.Error;
  // A missing image is a file problem and exits with 2. A section refused by the image, as above,
  // exits with 1.
  EXPECT_EQ(Run("decompress --image missing input.sec -o output3").ExitCode, 2);
}

TEST_F(Tool, RawStreamsAreCheckedToo) {
  const std::vector<uint8_t> Input = SampleInput();
  std::vector<uint8_t> Stream =
      TovanEncoder::CompressStream(Input.data(), Input.size(), TovanEncoder::Level::Fast);
  Stream.pop_back();  // CompressedSize now claims one byte more than the file holds
  WriteBytes(File("cut.stream"), Stream);
  ToolRun Result = Run("decompress --raw cut.stream");
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_NE(Result.Error.find("the stream declares"), std::string::npos) << Result.Error;
  // An unusable set: the decoder's own status.
  WriteBytes(File("bad.stream"), {4, 0, 0, 0, 5, 0, 0, 0, 0x00, 0x01, 0x11, 0x40});
  // These are the same stream bytes that RefusedSectionsNameTheStatusAndTheReason wraps in a
  // section. There the module reports EFI_NOT_FOUND; without the section the decoder's
  // EFI_INVALID_PARAMETER is shown.
  Result = Run("decompress --raw bad.stream");
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_NE(Result.Error.find("EFI_INVALID_PARAMETER (0x80000002): block 0 at bit 0: the Extra "
                              "set is unusable"),
            std::string::npos)
      << Result.Error;
}

TEST_F(Tool, UsageAndFileProblemsExitWith2) {
  WriteBytes(File("input"), SampleInput());
  // Message is a fragment that standard error must contain. Most rows name an output or use
  // standard output, so a run that started work too early would show itself in the checks below.
  // Rows that depend on a missing file use names that are never created here.
  const struct {
    std::string Arguments;
    const char* Message;
  } Cases[] = {
      {"", "Usage"},
      {"frobnicate", "unknown command"},
      {"compress input -o x --level medium", "--level"},
      {"compress input -o x --bogus", "--bogus"},
      {"compress input -o x --raw --store", "--store excludes --raw"},
      {"compress input -o x --store --level fast", "excludes"},
      {"compress input -o x --store --threads 2", "excludes"},
      {"compress input -o x --threads 1025", "--threads: 1025 is more than 1024"},
      {"compress input -o x --threads abc", "--threads: 'abc' is not a number"},
      // A long option's value is its own, even when it looks like a level.
      {"compress input -o x --threads -1", "--threads: '-1' is not a number"},
      {"compress input -c --level -1", "--level: -1 not in"},
      {"decompress input --raw --image x", "excludes"},
      {"decompress input --level fast -o x", "--level"},
      {"decompress input --max-output 1Q -o x", "--max-output"},
      {"decompress input --max-output 99999999999999999999 -o x", "too large for a size"},
      {"decompress input --max-output 16EB -o x", "--max-output"},
      {"decompress input --timeout 5 -o x", "--timeout requires --image"},
      {"decompress -9 input -o x", "-9 chooses a compression level"},
      // Levels and options are judged before any input is read: with -c
      // nothing may reach standard output.
      {"-z -0 -c input", "-0: there is no level 0"},
      {"-z -c -12 input", "-12: levels are one digit"},
      {"-zc19 input", "-19: levels are one digit"},
      {"-z -c -x input", "not expected: -x"},
      {"-z -c -1-2 input", "-1-2: not an option"},
      {"compress --level 10 -c input", "--level: 10 not in"},
      {"-zt input", "-z and -t"},
      {"-t -o x input", "--output excludes --test"},
      {"compress --store --fast -c input", "--fast excludes --store"},
      {"compress input -o ''", "-o needs a file name"},
      {"compress -c -o x input", "excludes"},
      {"compress -v -q input", "excludes"},
      {"-z -d input", "-z and -d"},
      {"compress -o x input input", "-o names one output, but 2 inputs"},
      {"decompress input", "does not end in .sec"},
      {"compress missing", "missing: cannot read"},
      {"decompress .", "is a directory"},
      {"info missing", "cannot read"},
      {"compress input -o no/such/dir/x", "cannot write no/such/dir/x"},
      {"compress input -o .", "is a directory"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Arguments);
    const ToolRun Result = Run(Case.Arguments);
    EXPECT_EQ(Result.ExitCode, 2);
    EXPECT_NE(Result.Error.find(Case.Message), std::string::npos) << Result.Error;
    // Standard output has to stay empty even for rows with -c, where a pipe reading it would
    // otherwise receive part of a result.
    EXPECT_EQ(Result.Out, "");
  }
  // Checked once after all rows: a file x or a temporary file left by any of them would appear in
  // the list.
  EXPECT_EQ(Entries(), std::vector<std::string>{"input"});
}

TEST_F(Tool, HelpAndVersion) {
  for (const char* Command : {"compress", "decompress", "info"}) {
    SCOPED_TRACE(Command);
    const ToolRun Result = Run(std::string(Command) + " --help");
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_NE(Result.Out.find(std::string("Usage: tovan ") + Command), std::string::npos)
        << Result.Out;
  }
  const ToolRun Help = Run("--help");
  EXPECT_EQ(Help.ExitCode, 0);
  EXPECT_NE(Help.Out.find("decompress"), std::string::npos);
  const ToolRun Version = Run("--version");
  EXPECT_EQ(Version.ExitCode, 0);
  // The prefix matters beyond this line: the loop below takes the version from the first space on,
  // and substr would throw if there were none.
  EXPECT_EQ(Version.Out.rfind("tovan ", 0), 0u) << Version.Out;
  EXPECT_EQ(Run("-V").Out, Version.Out);
  // Every command and helper answers -V, and its help fits 80 columns.
  for (const char* Program : {"tovan", "tovan compress", "tovan decompress", "tovan info",
                              "tovan -z", "tovan-peirun", "tovan-pe2te", "tovan-imagereport"}) {
    SCOPED_TRACE(Program);
    // Shell is used instead of Run because the list also holds separate programs, not only
    // commands of tovan.
    const ToolRun Named = Shell(std::string(Program) + " -V");
    EXPECT_EQ(Named.ExitCode, 0) << Named.Error;
    // The text from the first space on is the version without the program's name, so a helper may
    // print its own name but must give the same version.
    EXPECT_NE(Named.Out.find(Version.Out.substr(Version.Out.find(' '))), std::string::npos)
        << Named.Out;
    const ToolRun Usage = Shell(std::string(Program) + " --help");
    EXPECT_EQ(Usage.ExitCode, 0);
    size_t Start = 0;
    while (Start < Usage.Out.size()) {
      // When the last line has no newline, find returns npos and the minimum takes the end of the
      // text instead. End does not count the newline, so a line of exactly 80 characters passes.
      const size_t End = std::min(Usage.Out.find('\n', Start), Usage.Out.size());
      EXPECT_LE(End - Start, 80u) << Usage.Out.substr(Start, End - Start);
      // Steps over the newline. After a last line without one, Start lies past the end and the
      // loop stops.
      Start = End + 1;
    }
  }
}

TEST_F(Tool, InfoSummarizesAndListsBlocks) {
  const std::vector<uint8_t> Input = SampleInput();
  WriteBytes(File("input"), Input);
  ASSERT_EQ(Run("compress --extended input").ExitCode, 0);
  const ToolRun Summary = Run("info input.sec");
  EXPECT_EQ(Summary.ExitCode, 0) << Summary.Out;
  // The DecodedSize entry gives only the first two digits, because the sample's exact size depends
  // on where its last piece ends.
  for (const char* Expected :
       {"extended form", "EFI_SECTION_COMPRESSION", "EFI_STANDARD_COMPRESSION",
        "DecodedSize:        50", "ratio:", "blocks:", "symbols per block:  min ",
        "Char&Len sets:", "end: complete"}) {
    EXPECT_NE(Summary.Out.find(Expected), std::string::npos) << Expected << "\n" << Summary.Out;
  }
  // The blocks: count is part of the summary, while the line for each block appears only with
  // --blocks.
  EXPECT_EQ(Summary.Out.find("block 0 at bit 0: "), std::string::npos) << "no list by default";
  const ToolRun Listed = Run("info --blocks input.sec");
  EXPECT_EQ(Listed.ExitCode, 0);
  for (const char* Expected : {"block 0 at bit 0: ", "Extra:", "Char&Len:", "Position:"}) {
    EXPECT_NE(Listed.Out.find(Expected), std::string::npos) << Expected << "\n" << Listed.Out;
  }
  ASSERT_EQ(Run("compress --raw input").ExitCode, 0);
  const ToolRun Raw = Run("info --raw input.stream");
  EXPECT_EQ(Raw.ExitCode, 0);
  // A bare stream has no section to describe, so the report has to begin with the stream itself.
  // Its default name ends in .stream, not .sec.
  EXPECT_EQ(Raw.Out.rfind("stream:", 0), 0u) << Raw.Out;
  // A single-symbol set is named as such.
  WriteBytes(File("run"), std::vector<uint8_t>(1000, 'z'));
  ASSERT_EQ(Run("compress --raw run").ExitCode, 0);
  EXPECT_NE(Run("info --raw --blocks run.stream").Out.find("single symbol"), std::string::npos);
}

// The CRC32 section as firmware volumes hold it, inside a stored section:
// type 0x02, the CRC32 GUID, DataOffset 0x1C, Attributes 0x02, then the
// IEEE CRC32 of the data ("123456789" has the check value 0xCBF43926).
TEST_F(Tool, Crc32SectionLayout) {
  WriteBytes(File("digits"), {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  // --store keeps the inner section readable byte for byte, so the whole file can be compared with
  // a list written by hand.
  ASSERT_EQ(Run("compress --store --crc32 digits").ExitCode, 0);
  const std::vector<uint8_t> Section = ReadBytes(File("digits.sec"));
  // The 28 bytes before the data are 4 of common header, 16 of GUID, 2 of DataOffset, 2 of
  // Attributes and 4 of CRC32, which is also why DataOffset is 0x1C. Numbers are stored low byte
  // first: 0xCBF43926 appears as 26 39 F4 CB.
  const std::vector<uint8_t> Expected = {
      // The stored section: 9 + 28 + 9 bytes, EFI_NOT_COMPRESSED, 37 bytes.
      46, 0, 0, 0x01, 37, 0, 0, 0, 0x00,
      // The CRC32 section's common header: 37 bytes, EFI_SECTION_GUID_DEFINED.
      37, 0, 0, 0x02,
      // FC1BCDB0-7D31-49AA-936A-A4600D9DD083
      0xB0, 0xCD, 0x1B, 0xFC, 0x31, 0x7D, 0xAA, 0x49, 0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0,
      0x83,
      // DataOffset, Attributes, CRC32.
      0x1C, 0x00, 0x02, 0x00, 0x26, 0x39, 0xF4, 0xCB,
      // The data.
      '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Section, Expected);
}

// What the output path holds after a run.
enum class After {
  Absent,      // nothing there
  Old,         // still "old"
  Input,       // the sample input
  Section,     // the section of the sample input at the best level
  CharDevice,  // still a character device
  Fifo,        // still a FIFO, and the section came through it
  Present,     // a file is there (the command itself checks what it holds)
};

// The table fills these members by position, so a new member or a changed order affects each row.
// Setup and Command both run in the work directory after the sample files have been written.
struct CommandLineCase {
  const char* Name;
  // A setup command that fails skips the case instead of failing it, since making a device node,
  // for example, needs rights that a test run may not have.
  const char* Setup;    // shell commands run before, in the same directory; "" for none
  const char* Command;  // "tovan" is the tool, IMAGE the IA-32 image, TTY a terminal
  // A run ended by a signal is expected as 128 plus its number: 143 for SIGTERM (15), 137 for
  // SIGKILL (9) and 153 for SIGXFSZ (25), which a write past ulimit -f raises.
  int ExitCode;
  const char* Path;  // the path checked afterwards
  After State;
  // A fragment of standard error, "" when it must be empty; SIZE is the
  // sample input's size.
  const char* Error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the raw bytes of the struct.
void PrintTo(const CommandLineCase& Case, std::ostream* Out) { *Out << Case.Name; }

// The sample files of every case: the input, a good section and stream of
// it, and sections that are refused or warned about.
void WriteCaseFiles(const std::string& Work, const std::vector<uint8_t>& Input) {
  // The references are captured for use inside this function only, so the lambda must not outlive
  // the call.
  auto In = [&](const char* Name) { return Work + "/" + Name; };
  WriteBytes(In("input"), Input);
  // The prepared files use the fast level, while the test compares new outputs with a section at
  // the best level. Copying packed.sec can therefore not pass for a fresh compression.
  const std::vector<uint8_t> Section =
      TovanEncoder::MakeCompressedSection(Input.data(), Input.size(), TovanEncoder::Level::Fast);
  WriteBytes(In("packed.sec"), Section);
  WriteBytes(In("packed.stream"),
             TovanEncoder::CompressStream(Input.data(), Input.size(), TovanEncoder::Level::Fast));
  TestSupport::SectionFields Fields;
  // The later sections reuse these fields, so each of them declares standard compression unless it
  // sets its own.
  Fields.CompressionType = 0x01;
  // 25 bytes that declare a 4 GiB output.
  WriteBytes(In("huge.sec"),
             TestSupport::MakeSection(
                 Fields, TestSupport::MakeStream(std::vector<uint8_t>(8, 0), 0xFFFFFFFFu)));
  // The size field says 5 although 9 bytes are present. The refusal is therefore due to the
  // declared size and not to a file that is too short for a header.
  WriteBytes(In("short.sec"), {0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01});
  // The good section is followed by 1, 2 and 3, which are neither 0x00 nor 0xFF and so cannot pass
  // as padding.
  std::vector<uint8_t> Trailing = Section;
  Trailing.insert(Trailing.end(), {1, 2, 3});
  WriteBytes(In("trailing.sec"), Trailing);
  // 14 bytes, so that 2 bytes of padding reach the next 4-byte boundary.
  TestSupport::SectionFields Stored;
  // The 14 bytes are a 9-byte header and the 5 letters. The same size puts a second section, after
  // two bytes of padding, at offset 16, the offset that one row expects in its message.
  Stored.UncompressedLength = 5;
  WriteBytes(In("hello.sec"), TestSupport::MakeSection(Stored, {'h', 'e', 'l', 'l', 'o'}));
  std::vector<uint8_t> Mismatch = Section;
  // One more than the stream decodes to. Only the header disagrees, so the output is still right
  // and the tool has to warn and not refuse.
  const uint32_t OneMore = static_cast<uint32_t>(Input.size() + 1);
  for (int Index = 0; Index < 4; Index++) {
    // Bytes 4 to 7 hold UncompressedLength in the normal form, low byte first. For a size of 50000
    // the value 50001 is 0xC351 and is stored as 51 C3 00 00.
    Mismatch[4 + static_cast<size_t>(Index)] = static_cast<uint8_t>(OneMore >> (8 * Index));
  }
  WriteBytes(In("mismatch.sec"), Mismatch);
  // 17 bytes each, an empty bitstream that decodes to zeros: 1 GiB and 64 MiB.
  for (const auto& Zeros :
       {std::make_pair("zeros-1g.sec", 1u << 30), std::make_pair("zeros-64m.sec", 1u << 26)}) {
    TestSupport::SectionFields Declared = Fields;
    // The header is given the same length as the stream declares, so these files do not cause the
    // mismatch warning and rows can expect other messages or none.
    Declared.UncompressedLength = Zeros.second;
    WriteBytes(In(Zeros.first),
               TestSupport::MakeSection(Declared, TestSupport::MakeStream({}, Zeros.second)));
  }
  // A stream header that declares 4 GiB of bitstream.
  WriteBytes(In("declares-4g.stream"), TestSupport::MakeStream({}, 100, 0xFFFFFFF0u));
}

// The cases, one test each (CTest runs them side by side).
const std::vector<CommandLineCase>& CommandLineCases() {
  // Built on first use, since the instantiation below asks for it during static initialization. In
  // the shell text, "|| exit 9" ends a row at a failed inner step with a code that no row expects.
  // Rows with the FIFO slow start the tool in the background and open descriptor 3 for writing.
  // The tool then waits for input that does not come until the row writes to the descriptor,
  // closes it or sends a signal.
  static const std::vector<CommandLineCase> Cases = {
      // Outputs.
      {"device node written through", "mknod node c 1 3", "tovan compress input -o node", 0, "node",
       After::CharDevice, ""},
      {"FIFO written through", "mkfifo fifo",
       "timeout 20 cat fifo > got & tovan compress input -o fifo; Code=$?; wait; exit $Code", 0,
       "fifo", After::Fifo, ""},
      // Symlinks as gzip takes them: an output name that is one exists,
      // dangling or not; -f replaces the link itself, never its target.
      {"symlink output refused without -f", "printf old > real.sec; ln -s real.sec link.sec",
       "tovan compress input -o link.sec", 2, "real.sec", After::Old,
       "link.sec: already exists as a symbolic link (-f replaces the link)"},
      {"dangling symlink output refused without -f", "ln -s elsewhere.sec link.sec",
       "tovan compress input -o link.sec", 2, "elsewhere.sec", After::Absent,
       "already exists as a symbolic link"},
      {"-f replaces the symlink, not its target", "printf old > real.sec; ln -s real.sec link.sec",
       "tovan compress -f input -o link.sec && [ ! -L link.sec ] && grep -qx old real.sec", 0,
       "link.sec", After::Section, ""},
      {"symlink to a device written through", "ln -s /dev/null null.sec",
       "tovan compress input -o null.sec && [ -L null.sec ]", 0, "input.sec", After::Absent, ""},
      {"-o /dev/stdout is standard output", "", "tovan compress input -o /dev/stdout > out.sec", 0,
       "out.sec", After::Section, ""},
      {"input through a symlink", "ln -s packed.sec alias.sec", "tovan -d alias.sec", 0, "alias",
       After::Input, ""},
      {"existing output refused", "printf old > input.sec", "tovan compress input", 2, "input.sec",
       After::Old, "input.sec: already exists (-f replaces it)"},
      {"existing output replaced with -f", "printf old > input.sec", "tovan compress -f input", 0,
       "input.sec", After::Section, ""},
      {"output is the input", "", "tovan compress -f input -o input", 2, "input", After::Input,
       "is the input itself"},
      {"-f on a link to the input replaces the link", "ln -s input alias",
       "tovan compress -f input -o alias && [ ! -L alias ]", 0, "input", After::Input, ""},
      {"compressed data not to a terminal", "", "tovan compress -c input > TTY", 2, "input.sec",
       After::Absent, "will not write compressed data to a terminal"},
      {"decompressed data to a terminal", "printf hello > small && tovan -z small && rm small",
       "tovan -dc small.sec > TTY", 0, "small", After::Absent, ""},
      // The input is a FIFO held open and empty, so the tool waits with its
      // output open until the signal comes. The shell's own "Killed" line
      // comes or not as it reaps the job, so the status is echoed instead.
      {"SIGTERM removes the temporary file", "mkfifo slow; printf old > out.sec",
       "tovan compress -f slow -o out.sec & Tool=$!; exec 3>slow; WAIT kill -TERM $Tool; "
       "wait $Tool; Code=$?; exec 3>&-; exit $Code",
       143, "out.sec", After::Old, ""},
      {"SIGKILL leaves no temporary file", "mkfifo slow",
       "tovan compress slow -o out.sec & Tool=$!; exec 3>slow; WAIT kill -KILL $Tool; "
       "wait $Tool; Code=$?; exec 3>&-; echo \"status $Code\" >&2; exit $Code",
       137, "out.sec", After::Absent, "status 137"},
      {"a file that appears while the output is made is kept", "mkfifo slow",
       "tovan compress slow -o out.sec & Tool=$!; exec 3>slow; WAIT printf old > out.sec; "
       "cat input >&3; exec 3>&-; wait $Tool",
       2, "out.sec", After::Old, "cannot write out.sec: already exists (-f replaces it)"},
      // The named temporary file, used where the file system has no
      // unnamed ones, goes on any signal that ends the tool; one left by
      // SIGKILL goes at the next output made beside it.
      {"a named temporary file goes on SIGUSR1, SIGALRM and SIGPIPE", "mkfifo slow",
       "for Signal in USR1 ALRM PIPE; do TOVAN_NAMED_TEMPORARY=1 tovan compress -f slow -o "
       "out.sec & Tool=$!; exec 3>slow; WAIT kill -$Signal $Tool; wait $Tool; Code=$?; "
       "exec 3>&-; echo \"$Signal $Code\" >&2; done",
       0, "out.sec", After::Absent, "USR1 138\nALRM 142\nPIPE 141\n"},
      {"a file too large for ulimit -f leaves no temporary file", "",
       "ulimit -f 8; TOVAN_NAMED_TEMPORARY=1 tovan compress input -o out.sec", 153, "out.sec",
       After::Absent, ""},
      {"a temporary file left by SIGKILL goes at the next run", "mkfifo slow",
       "TOVAN_NAMED_TEMPORARY=1 tovan compress slow -o out.sec & Tool=$!; exec 3>slow; "
       "WAIT kill -KILL $Tool; wait $Tool; exec 3>&-; ls -A | grep -q '^\\.tovan-' || exit 9; "
       "TOVAN_NAMED_TEMPORARY=1 tovan compress input -o other.sec && echo cleaned >&2",
       0, "out.sec", After::Absent, "cleaned"},
      {"a 245-character output name with -f", "",
       "Name=$(printf 'n%.0s' $(seq 245)); printf old > $Name; tovan compress -f input -o $Name "
       "&& tovan -dc $Name | cmp - input",
       0, "input", After::Input, ""},
      {"the output takes the input's mode and time", "chmod 640 input; touch -d @1000000000 input",
       "tovan compress input && tovan -dc input.sec > /dev/null && stat -c '%a %Y' input.sec | "
       "grep -qx '640 1000000000' && tovan -d -f input.sec && stat -c '%a %Y' input | "
       "grep -qx '640 1000000000'",
       0, "input.sec", After::Section, ""},
      // Inputs and names.
      {"compressed data not read from a terminal", "",
       "timeout 10 tovan -d < TTY; [ $? = 2 ] || exit 9; timeout 10 tovan info < TTY", 2, "input",
       After::Input, "will not read compressed data from a terminal"},
      {"a pipe is read no further than the stream declares", "",
       "head -c 64M /dev/zero | tovan -d --raw -c - > out", 0, "input", After::Input,
       "bytes after the stream are ignored (and more, unread)"},
      {"a pipe is read no further than --max-output can need", "",
       "(cat declares-4g.stream; head -c 4M /dev/zero) | tovan -d --raw --max-output 1M -c -", 1,
       "input", After::Input, "than an output within --max-output (1048576) can need"},
      {"a pipe declaring more than an output can need is refused at its header", "",
       "(printf '\\377\\377\\377\\001\\377\\377\\377\\377'; while printf x; do sleep 0.2; done) "
       "2>/dev/null | timeout 20 tovan -dc - > /dev/null",
       1, "input", After::Input, "declares more input than an output within --max-output"},
      {"info on a pipe reads no further than a header that declares too much", "",
       "(printf '\\377\\377\\377\\001\\377\\377\\377\\377'; while printf x; do sleep 0.2; done) "
       "2>/dev/null | timeout 20 tovan info -",
       1, "input", After::Input, "declares more input than info reads from a pipe"},
      {"names are printed with control characters escaped", "",
       "tovan -d \"$(printf 'e\\033]0;t\\007.sec')\"", 2, "input", After::Input,
       "tovan: e\\x1b]0;t\\x07.sec: cannot read: No such file"},
      {"FILE.stream is restored as a bare stream", "", "tovan -d packed.stream", 0, "packed",
       After::Input, ""},
      {"info FILE.stream reads a bare stream", "",
       "tovan info packed.stream > out && head -1 out | grep -qx stream:", 0, "input", After::Input,
       ""},
      {"-1 to -5 are fast, -6 to -9 best, the last one counts, -k keeps", "",
       "tovan -zk9 input && tovan -z3 input -o fast.sec && ! cmp -s fast.sec input.sec && "
       "for Fast in '--level fast' '--level 5' --fast '-9 --fast' '--best -1' '--level=9 -z2'; "
       "do tovan -zc $Fast input | cmp - fast.sec || exit 9; done; "
       "for Best in '--level best' '--level 6' --best '-1 --best' '--fast -7' '-z5 --level 8'; "
       "do tovan -zc $Best input | cmp - input.sec || exit 9; done",
       0, "input.sec", After::Section, ""},
      {"an input ending in .sec is left alone, also under -q", "cp packed.sec again.sec",
       "tovan -zq again.sec", 2, "again.sec.sec", After::Absent,
       "tovan: again.sec: already ends in .sec: left alone (-f compresses it to again.sec.sec)"},
      {"an input ending in .sec is compressed with -f or to a named output", "",
       "tovan -zf packed.sec && tovan -dc packed.sec.sec | cmp - packed.sec && "
       "tovan -z packed.stream -o again.sec && tovan -zc packed.sec | cmp - packed.sec.sec",
       0, "again.sec", After::Present, ""},
      {"-t decodes every input and writes nothing", "cp packed.sec copy",
       "tovan -t packed.sec copy packed.stream && tovan decompress --test - < packed.sec > out && "
       "[ ! -s out ] && tovan -tv short.sec packed.sec",
       1, "packed", After::Absent, "packed.sec: OK, SIZE bytes"},
      {"standard input to standard output", "",
       "cat input | tovan compress - > out.sec && tovan -dc < out.sec > out", 0, "out",
       After::Input, ""},
      {"-o - is standard output", "", "tovan compress input -o - > out.sec", 0, "out.sec",
       After::Section, ""},
      {"several inputs, default names", "cp input second",
       "tovan compress input second && cmp input.sec second.sec", 0, "input.sec", After::Section,
       ""},
      {"decompress strips .sec", "cp packed.sec copy.sec", "tovan -d copy.sec", 0, "copy",
       After::Input, ""},
      {"grouped short flags and -oFILE", "",
       "tovan -dcf packed.sec > out && tovan -zfoout.sec input", 0, "out.sec", After::Section, ""},
      {"-- ends the options", "cp input ./-v",
       "tovan compress -- -v && tovan -d -c -- -v.sec > out", 0, "out", After::Input, ""},
      {"--threads: the same bytes for any count", "seq 1 120000 > chunks",
       "tovan compress --level fast --threads 1 chunks -o one && tovan compress --level fast "
       "--threads 3 chunks && cmp one chunks.sec && tovan compress --threads 2 input",
       0, "input.sec", After::Section, ""},
      // Limits.
      {"declared output above --max-output", "", "tovan decompress huge.sec", 1, "huge",
       After::Absent,
       "the section declares 4294967295 output bytes, more than --max-output allows (1073741824)"},
      {"a smaller --max-output", "", "tovan decompress --max-output 32K packed.sec", 1, "packed",
       After::Absent, "declares SIZE output bytes, more than --max-output allows (32768)"},
      {"--max-output with the image", "",
       "tovan decompress --image IMAGE --max-output=32K packed.sec", 1, "packed", After::Absent,
       "declares SIZE output bytes, more than --max-output allows (32768)"},
      {"--max-output on a bare stream", "", "tovan -d --raw --max-output 1K packed.stream", 1,
       "packed", After::Absent, "the stream declares SIZE output bytes"},
      {"input over 4 GiB refused from its size", "truncate -s 4294967297 big4g",
       "tovan compress big4g", 1, "big4g.sec", After::Absent,
       "4294967297 bytes: more than 4294967295 bytes, too large for a section"},
      {"input within 4 GiB but over a section's limit", "truncate -s 4294967290 near4g",
       "tovan compress near4g", 1, "near4g.sec", After::Absent,
       "4294967290 bytes: too large for a section"},
      // Images and CRC32 sections.
      {"--image by architecture name", "", "tovan -d --image ia32 packed.sec", 0, "packed",
       After::Input, ""},
      {"--image: a default limit within its time", "", "tovan -d --image IMAGE zeros-1g.sec", 1,
       "zeros-1g", After::Absent, "more than --max-output allows (16777216)"},
      {"--image: a time-out of its own", "",
       // 1 GiB, some 45 s in the image today, so that a faster decoder or
       // machine still meets the 1-second limit.
       "tovan -d --image IMAGE --timeout 1 --max-output 1G zeros-1g.sec", 3, "zeros-1g",
       After::Absent, "timed out: the image did not finish within 1 s"},
      {"--image names the image and suggests one", "", "tovan -d --image input packed.sec", 2,
       "packed", After::Absent, "the image input: no TE signature"},
      {"--image given the PE file: the TE file beside it suggested",
       "cp input image.efi && cp IMAGE image.te", "tovan -d --image image.efi packed.sec", 2,
       "packed", After::Absent, "hint: give the TE image beside it, image.te"},
      {"--image that does not exist", "", "tovan -d --image nonexist packed.sec", 2, "packed",
       After::Absent, "the image nonexist: cannot read nonexist: No such file"},
      {"--image: a device is not read past the image limit", "",
       "tovan -d --image /dev/zero packed.sec", 2, "packed", After::Absent,
       "the image /dev/zero: cannot read /dev/zero: more than 8388608 bytes"},
      {"--image: a 1 GiB sparse file is refused from its size", "truncate -s 1G big.te",
       "tovan -d --image big.te packed.sec", 2, "packed", After::Absent,
       "cannot read big.te: more than 8388608 bytes"},
      // A fault in the emulator (as the emulator library can abort on a
      // damaged image) ends the run, not the tool.
      {"--image: a run that faults is a failed run", "",
       "tovan -d --image IMAGE --max-output 1G zeros-64m.sec & Tool=$!; for i in $(seq 1000); do "
       "Child=$(cat /proc/$Tool/task/$Tool/children 2>/dev/null); [ -n \"$Child\" ] && break; "
       "sleep 0.01; done; kill -SEGV $Child; wait $Tool",
       1, "zeros-64m", After::Absent,
       "the image run failed: the emulator was ended by signal 11 (Segmentation fault)"},
      {"-v names the image's architecture", "", "tovan -dv --image IMAGE packed.sec", 0, "packed",
       After::Input, "running the IA-32 image"},
      {"--crc32: checked and stripped, on the host and by the image", "",
       "tovan -z --crc32 input -o c.sec && tovan info c.sec | grep -q 'CRC32 GUID-defined' && "
       "tovan -d c.sec -o out && cmp out input && tovan -d --image IMAGE c.sec -o packed",
       0, "packed", After::Input, ""},
      {"--crc32: a damaged byte is found", "",
       "tovan -z --store --crc32 input -o c.sec && printf X | dd of=c.sec bs=1 seek=100 "
       "conv=notrunc 2>/dev/null; tovan info c.sec > /dev/null; [ $? = 1 ] || exit 9; "
       "tovan -t c.sec 2> /dev/null; [ $? = 1 ] || exit 9; tovan -d c.sec -o out",
       1, "out", After::Absent, "CRC32 mismatch"},
      {"info decodes no output above 16 MiB to look for a CRC32 section", "",
       "tovan info zeros-1g.sec > out && grep -qx 'contents: not decoded (more than 16 MiB); "
       "tovan -t checks a CRC32 section in them' out",
       0, "input", After::Input, ""},
      // Messages.
      {"trailing bytes: a warning and exit 2, the output kept", "", "tovan -d trailing.sec", 2,
       "trailing", After::Input,
       "tovan: trailing.sec: warning: 3 bytes after the section: neither padding"},
      {"trailing bytes: the warning also under -q", "", "tovan -dq trailing.sec", 2, "trailing",
       After::Input, "trailing garbage ignored"},
      {"-q silences warnings", "", "tovan -dq mismatch.sec", 0, "mismatch", After::Input, ""},
      // Sections back to back, as in an FFS file.
      {"sections back to back: each decoded in turn, each listed", "printf tail > small",
       "tovan -zc input small > two.sec && cat input small > both && tovan -dc two.sec | "
       "cmp - both && cat two.sec | tovan -dc | cmp - both && tovan -t two.sec && "
       "tovan -d two.sec && cmp two both && [ $(tovan info two.sec | grep -c ^section) = 2 ]",
       0, "two", After::Present, ""},
      {"sections back to back through the image", "printf tail > small",
       "tovan -zc input small > two.sec && cat input small > both && "
       "tovan -d --image IMAGE -c two.sec | cmp - both && cat two.sec | tovan info - | "
       "grep -q '^section at offset'",
       0, "input", After::Input, ""},
      {"padding of 0x00 or 0xFF to a 4-byte boundary is ignored", "",
       "for Tail in '' '\\0' '\\0\\0' '\\377\\377' '\\0\\377'; do "
       "{ cat hello.sec; printf \"$Tail\"; } > t.sec; tovan -dc t.sec > out || exit 9; "
       "[ \"$(cat out)\" = hello ] || exit 9; tovan info t.sec > /dev/null || exit 9; done; "
       "{ cat hello.sec; printf '\\377\\377'; cat hello.sec; } | tovan -dc > out && "
       "[ \"$(cat out)\" = hellohello ]",
       0, "input", After::Input, ""},
      {"anything else after a section: a warning and exit 2 from decompress, -t and info", "",
       "for Tail in '\\1' '\\0\\1' '\\0\\0\\0' '\\0\\0\\377\\377\\377\\377'; do "
       "{ cat hello.sec; printf \"$Tail\"; } > t.sec; tovan -dc t.sec > out; [ $? = 2 ] || exit 9; "
       "[ \"$(cat out)\" = hello ] || exit 9; tovan -t t.sec; [ $? = 2 ] || exit 9; "
       "tovan info t.sec > info; [ $? = 2 ] || exit 9; grep -q 'trailing garbage ignored' info || "
       "exit 9; done 2> err; [ $(grep -c 'trailing garbage ignored' err) = 8 ]",
       0, "input", After::Input, ""},
      {"a refused later section is named by its offset, and no output is made", "",
       "{ cat hello.sec; printf '\\0\\0'; cat short.sec; } > t.sec; tovan -d t.sec -o out", 1,
       "out", After::Absent, "tovan: t.sec: section at offset 16: EFI_INVALID_PARAMETER"},
      {"UncompressedLength other than DecodedSize", "", "tovan -d mismatch.sec", 0, "mismatch",
       After::Input,
       "warning: UncompressedLength SIZE+1 differs from the stream's DecodedSize SIZE"},
      {"section shorter than its header", "", "tovan -d short.sec", 1, "short", After::Absent,
       "EFI_INVALID_PARAMETER (0x80000002): the section declares 5 bytes, less than its 9-byte "
       "header"},
      {"bare stream without --raw", "cp packed.stream plain.sec", "tovan -d plain.sec", 1, "plain",
       After::Absent, "hint: this looks like a bare stream"},
      {"section with --raw", "cp packed.sec wrapped.stream", "tovan -d --raw wrapped.stream", 1,
       "wrapped", After::Absent, "hint: this looks like a compression section"},
      {"-v: sizes, ratio, time and speed", "", "tovan -dv packed.sec", 0, "packed", After::Input,
       "-> SIZE bytes ("},
  };
  return Cases;
}

// A terminal for the output, with nobody reading it; closed at the end.
class Terminal {
 public:
  // Opens the master side of a pseudo-terminal. O_NOCTTY keeps it from becoming the test's
  // controlling terminal, and the other side can be opened by name only after grantpt and
  // unlockpt.
  Terminal() : Descriptor(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (Descriptor >= 0 && grantpt(Descriptor) == 0 && unlockpt(Descriptor) == 0) {
      // ptsname returns a buffer that a later call may overwrite; assigning it to the string
      // copies the name.
      Path = ptsname(Descriptor);
    }
  }
  ~Terminal() {
    // The descriptor has to stay open while the command runs, because closing the master side
    // hangs up the terminal. It is -1 when none could be opened.
    if (Descriptor >= 0) {
      close(Descriptor);
    }
  }
  // A copy would hold the same descriptor and close it a second time.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  std::string Path;  // empty when there is none

 private:
  int Descriptor;
};

// Each row becomes a test with its own fixture object and so its own directory. That is what lets
// rows use the same file names while running side by side.
class ToolCommandLine : public Tool, public testing::WithParamInterface<CommandLineCase> {};

TEST_P(ToolCommandLine, Case) {
  const CommandLineCase& Case = GetParam();
  const bool HaveImage = access(ImagePath().c_str(), R_OK) == 0;
  // Lives until the test ends, so the terminal named in the command is still open during the run.
  const Terminal Output;
  // Until the tool has its output file open, unnamed or named.
  const char* const WaitForOutput =
      "for i in $(seq 1000); do ls -l /proc/$Tool/fd | grep -q -e \"$PWD/#\" -e \"$PWD/\\.\" && "
      "break; sleep 0.01; done; ";
  const std::vector<uint8_t> Input = SampleInput();
  // Compressing with no level given must produce these bytes, so each row that expects
  // After::Section also fixes best as the default level.
  const std::vector<uint8_t> Section =
      TovanEncoder::MakeCompressedSection(Input.data(), Input.size(), TovanEncoder::Level::Best);
  std::string Command = Case.Command;
  // Looks for the option and not the placeholder, so rows that name a wrong or missing image are
  // skipped as well when the real one is absent.
  if (Command.find("--image") != std::string::npos && !HaveImage) {
    GTEST_SKIP() << "no IA-32 image at " << ImagePath();
  }
  // This has to come before the replacement below, which removes the word TTY from the command.
  if (Command.find("TTY") != std::string::npos && Output.Path.empty()) {
    GTEST_SKIP() << "no terminal";
  }
  Replace(Command, "IMAGE", Quote(ImagePath()));
  Replace(Command, "TTY", Quote(Output.Path));
  // The text polls /proc/$Tool/fd until the tool holds an open file in the work directory. An
  // unnamed temporary file is listed there as # and a number, a named one starts with a dot. The
  // command must have set Tool before this point. The loop gives up after 1000 tries of at least
  // 10 ms each and lets the row go on, so a tool that never opens its output shows up in the later
  // checks.
  Replace(Command, "WAIT ", WaitForOutput);
  // Written before the setup runs, because setups copy, link or overwrite these files.
  WriteCaseFiles(Work, Input);
  std::string Setup = Case.Setup;
  Replace(Setup, "IMAGE", Quote(ImagePath()));
  if (!Setup.empty() && Shell(Setup).ExitCode != 0) {
    GTEST_SKIP() << "not permitted here: " << Case.Setup;
  }
  const ToolRun Result = Shell(Command);
  EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Error;
  std::string Expected = Case.Error;
  // SIZE+1 has to be replaced first. The other way round, its SIZE part would become the number
  // and leave text such as 50000+1 that no message contains.
  Replace(Expected, "SIZE+1", std::to_string(Input.size() + 1));
  Replace(Expected, "SIZE", std::to_string(Input.size()));
  // An empty expectation is strict: the run must print nothing to standard error, so an unexpected
  // warning fails the case too.
  if (Expected.empty()) {
    EXPECT_EQ(Result.Error, "");
  } else {
    EXPECT_NE(Result.Error.find(Expected), std::string::npos) << Result.Error;
  }
  const std::string Path = File(Case.Path);
  struct stat Status;
  // lstat does not follow links, so a symbolic link counts as present even when its target is
  // missing. Status is filled only when the call succeeds, which is why the device and FIFO checks
  // test Exists first.
  const bool Exists = lstat(Path.c_str(), &Status) == 0;
  switch (Case.State) {
    case After::Absent:
      EXPECT_FALSE(Exists);
      break;
    case After::Present:
      EXPECT_TRUE(Exists);
      break;
    case After::Old:
      EXPECT_EQ(ReadBytes(Path), (std::vector<uint8_t>{'o', 'l', 'd'}));
      break;
    case After::Input:
      // The sample is compared in full, so this state also proves that an input named as the path
      // was not changed by the run.
      EXPECT_TRUE(ReadBytes(Path) == Input);
      break;
    case After::Section:
      EXPECT_TRUE(ReadBytes(Path) == Section);
      break;
    case After::CharDevice:
      EXPECT_TRUE(Exists && S_ISCHR(Status.st_mode));
      break;
    case After::Fifo:
      EXPECT_TRUE(Exists && S_ISFIFO(Status.st_mode));
      // Reading the FIFO itself would block with no writer left, so the bytes are taken from the
      // file that cat copied them into.
      EXPECT_TRUE(ReadBytes(File("got")) == Section);
      break;
  }
  // Applies to each row, whatever its expected state: a named temporary file must be gone after
  // failures and signals too.
  for (const std::string& Name : Entries()) {
    EXPECT_EQ(Name.find(".tovan-"), std::string::npos) << "temporary file left: " << Name;
  }
}

// A test name from the case's name: its letters and digits, words joined.
std::string CaseTestName(const testing::TestParamInfo<CommandLineCase>& Info) {
  // GoogleTest takes only letters, digits and underscores in such a name. For example, "-f
  // replaces the symlink, not its target" becomes FReplacesTheSymlinkNotItsTarget. Names must stay
  // different after this step, so two cases may not differ only in punctuation or in the case of a
  // word's first letter.
  std::string Name;
  bool NewWord = true;
  for (const char* At = Info.param.Name; *At != '\0'; At++) {
    const char Character = *At;
    // isalnum is undefined for negative values, and char may be signed, hence the cast.
    if (std::isalnum(static_cast<unsigned char>(Character)) == 0) {
      NewWord = true;
      continue;
    }
    Name += NewWord ? static_cast<char>(std::toupper(static_cast<unsigned char>(Character)))
                    : Character;
    NewWord = false;
  }
  return Name;
}

// ValuesIn copies the rows into the test registry, and CaseTestName turns each one into the last
// part of its test's name.
INSTANTIATE_TEST_SUITE_P(Tool, ToolCommandLine, testing::ValuesIn(CommandLineCases()),
                         CaseTestName);

}  // namespace

// The helper programs follow the tool's conventions: --help exits 0,
// messages start with the program's name, 1 for a refused input or a failed
// check, 2 for usage and file errors.
TEST_F(Tool, HelperProgramsFollowTheToolsConventions) {
  const bool HaveImage = access(ImagePath().c_str(), R_OK) == 0;
  const std::vector<uint8_t> Input = SampleInput();
  WriteBytes(File("input"), Input);
  WriteBytes(File("packed.sec"), TovanEncoder::MakeCompressedSection(Input.data(), Input.size(),
                                                                     TovanEncoder::Level::Fast));
  // The same 10 bytes as in the image test: a complete section whose compression type 0x07 is
  // refused.
  WriteBytes(File("refused.sec"), {0x0A, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00});
  // Error is a prefix here and not a fragment, so a message must begin with the program's name.
  // Rows whose report goes to standard output send it to /dev/null. In a row with a pipe the exit
  // code is that of grep, so 0 means the text was found.
  const struct {
    const char* Command;
    bool NeedsImage;
    int ExitCode;
    const char* Error;
  } Cases[] = {
      {"tovan-ffs --help", false, 0, ""},
      {"tovan-pe2te --help", false, 0, ""},
      {"tovan-imagereport --help", false, 0, ""},
      {"tovan-peirun --help | grep -q allocation-status", false, 0, ""},
      // The default image is found beside the program, not at a path fixed at build time.
      {"tovan-peirun --help | grep -q -- '--image TEXT=ia32 '", false, 0, ""},
      {"tovan-peirun --image x64 --section packed.sec --expect input >/dev/null", true, 0, ""},
      {"tovan-ffs missing.te out.ffs", false, 2, "tovan-ffs: cannot read missing.te"},
      {"tovan-ffs input out.ffs --guid nonsense", false, 2, "tovan-ffs: --guid"},
      {"tovan-pe2te missing.efi out.te", false, 2, "tovan-pe2te: cannot read missing.efi"},
      {"tovan-pe2te input out.te", false, 1, "tovan-pe2te: input: "},
      {"tovan-imagereport --te x", false, 2, "tovan-imagereport: --linked is required"},
      {"tovan-peirun --allocation-status bogus", false, 2,
       "tovan-peirun: --allocation-status: 'bogus' is neither a number"},
      {"tovan-peirun --input input --section packed.sec", false, 2,
       "tovan-peirun: --section excludes --input"},
      {"tovan-peirun --section packed.sec --expect input >/dev/null", true, 0, ""},
      {"tovan-peirun --section refused.sec >/dev/null", true, 1, ""},
      {"tovan-peirun --section packed.sec --expect packed.sec >/dev/null", true, 1, ""},
      {"tovan-peirun --allocation-status EFI_SUCCESS --input input >/dev/null", true, 0, ""},
      // The mscratch image finds only the decoy behind sscratch; IA-32 has no choice.
      {"tovan-peirun --image riscv64 --services-register sscratch --input input >/dev/null", true,
       1, ""},
      {"tovan-peirun --services-register mscratch --input input", true, 1, "tovan-peirun: "},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Command);
    // Only this row is passed over. Skipping the whole test would also lose the rows that need no
    // image.
    if (Case.NeedsImage && !HaveImage) {
      continue;
    }
    const ToolRun Result = Shell(Case.Command);
    EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Error;
    // This holds for some rows with exit code 1 as well: a refused section or a failed comparison
    // is not reported on standard error.
    if (*Case.Error == '\0') {
      EXPECT_EQ(Result.Error, "");
    } else {
      EXPECT_EQ(Result.Error.rfind(Case.Error, 0), 0u) << Result.Error;
    }
  }
  // These are the outputs named in the failing rows above; a refused run must not have created
  // them.
  EXPECT_EQ(access(File("out.ffs").c_str(), F_OK), -1);
  EXPECT_EQ(access(File("out.te").c_str(), F_OK), -1);
}

// tovan-fv builds a volume piece by piece; tovan info describes the pieces;
// neither firmware tool replaces an output without -f, and bad input gets
// the tools' exit codes with the reason.
TEST_F(Tool, FirmwareToolsBuildVolumesAndKeepOutputs) {
  WriteBytes(File("input"), SampleInput());
  // The spaces at both ends let the text be joined between other arguments without further
  // separators.
  const std::string Guid = " -g 7E4177CF-EEF7-4709-99EF-453CEAFBCD5E ";
  // Each step takes the file made by the one before: raw section, FFS file, volume. ASSERT stops
  // the test at the first that fails, since the rest would have no input.
  ASSERT_EQ(Shell("tovan-fv section -t raw -o s.sec input").ExitCode, 0);
  ASSERT_EQ(Shell("tovan-fv file -t freeform --checksum" + Guid + "-o f.ffs s.sec").ExitCode, 0);
  ASSERT_EQ(Shell("tovan-fv volume -o v.fv f.ffs").ExitCode, 0);
  EXPECT_NE(
      Run("info v.fv").Out.find("free-form              7E4177CF-EEF7-4709-99EF-453CEAFBCD5E"),
      std::string::npos);
  // info on each piece, as a script runs it: the kind in the first line,
  // exit 0 when well-formed and 1 for damage (a data byte changed); the
  // compression sections pointed at only when there are some.
  ASSERT_EQ(Shell("tovan compress -o c.sec input && tovan-fv file -t freeform" + Guid +
                  "-o c.ffs c.sec && tovan-fv volume -o c.fv c.ffs && cp f.ffs bad.ffs && "
                  "printf X | dd of=bad.ffs bs=1 seek=40 conv=notrunc 2>/dev/null")
                .ExitCode,
            0);
  // bad.ffs is f.ffs with byte 40 set to X, a letter the sample does not contain. The file header
  // takes 24 bytes and the section header 4, so byte 40 is data and only the data checksum can be
  // wrong. The size expected for v.fv is 13 blocks of 4096, 53248 bytes.
  const struct {
    const char* Input;
    int ExitCode;
    const char* FirstLine;
    const char* Closing;
  } Pieces[] = {
      {"v.fv", 0, "firmware volume: 53248 bytes (13 blocks of 4096)", "no compression section"},
      {"f.ffs", 0, "FFS file: free-form, attributes 0x40, data checksum good",
       "no compression section"},
      {"c.fv", 0, "firmware volume: ", "compression sections inside (type 0x01 above)"},
      {"c.ffs", 0, "FFS file: free-form, attributes 0x00", "(type 0x01 above)"},
      {"bad.ffs", 1, "FFS file: free-form, attributes 0x40, data checksum wrong",
       "refused: the data checksum is wrong"},
  };
  for (const auto& Piece : Pieces) {
    SCOPED_TRACE(Piece.Input);
    const ToolRun Info = Run(std::string("info ") + Piece.Input);
    EXPECT_EQ(Info.ExitCode, Piece.ExitCode);
    EXPECT_EQ(Info.Out.rfind(Piece.FirstLine, 0), 0u) << Info.Out;
    EXPECT_NE(Info.Out.find(Piece.Closing), std::string::npos) << Info.Out;
    // Compares two yes-or-no answers, so the pointer to compression sections must appear when the
    // row expects it and must be missing when it does not.
    EXPECT_EQ(Info.Out.find("0x01 above") == std::string::npos,
              std::string(Piece.Closing).find("0x01 above") == std::string::npos)
        << Info.Out;
  }
  // A compression section is not a header around raw data: refused, and
  // pointed at the tool that makes one.
  const ToolRun Compression = Shell("tovan-fv section -t compression -o x.sec input");
  EXPECT_EQ(Compression.ExitCode, 2);
  EXPECT_NE(Compression.Error.find("make it with 'tovan compress input'"), std::string::npos)
      << Compression.Error;
  EXPECT_EQ(access(File("x.sec").c_str(), F_OK), -1);
  // These pieces are no longer needed and would otherwise have to be in the list of entries
  // checked at the end.
  ASSERT_EQ(Shell("rm c.sec c.ffs c.fv bad.ffs").ExitCode, 0);

  // Kept from before the input changes. The refused run would produce different bytes now, so an
  // unchanged s.sec proves that it was not written again.
  const std::vector<uint8_t> Section = ReadBytes(File("s.sec"));
  WriteBytes(File("input"), {1, 2, 3});
  ToolRun Again = Shell("tovan-fv section -t raw -o s.sec input");
  EXPECT_EQ(Again.ExitCode, 2);
  EXPECT_EQ(Again.Error, "tovan-fv: cannot write s.sec: already exists (-f replaces it)\n");
  EXPECT_EQ(ReadBytes(File("s.sec")), Section);
  EXPECT_EQ(Shell("tovan-fv section -f -t raw -o s.sec input").ExitCode, 0);
  // The 4-byte section header and the 3 bytes of the new input show that -f really replaced the
  // file.
  EXPECT_EQ(ReadBytes(File("s.sec")).size(), 7u);
  if (access(ImagePath().c_str(), R_OK) == 0) {
    const std::string Ffs = "tovan-ffs " + Quote(ImagePath()) + " m.ffs";
    EXPECT_EQ(Shell(Ffs).ExitCode, 0);
    // The second run of the same command finds the output of the first and must refuse. The third
    // adds -f and succeeds.
    EXPECT_EQ(Shell(Ffs).Error, "tovan-ffs: cannot write m.ffs: already exists (-f replaces it)\n");
    EXPECT_EQ(Shell(Ffs + " -f").ExitCode, 0);
  }
  EXPECT_EQ(Shell("tovan-ffs -V").Out.rfind("tovan-ffs ", 0), 0u);
  EXPECT_EQ(Shell("tovan-fv --version").Out.rfind("tovan-fv ", 0), 0u);

  // A file header marked large (attribute 0x01) with a 24-bit size of 0,
  // its header checksum right.
  std::vector<uint8_t> Large = ReadBytes(File("f.ffs"));
  // Cuts the file down to its 24-byte header. A large file keeps its real size behind these bytes,
  // so there is nothing left to read it from.
  Large.resize(24);
  Large[19] |= 0x01;
  // The header bytes must add up to 0 modulo 256. Setting the attribute bit adds 1, and clearing
  // the size bytes takes their sum away, so the checksum byte changes by the opposite. With size
  // bytes 6C C3 00, whose sum is 0x12F, it grows by 0x12E, which is 0x2E in one byte. This has to
  // run before the next line clears the bytes it reads.
  Large[16] = static_cast<uint8_t>(Large[16] - 1 + Large[20] + Large[21] + Large[22]);
  Large[20] = Large[21] = Large[22] = 0;
  WriteBytes(File("large.ffs"), Large);
  // Error is compared as a prefix, with control characters in a file name expected in escaped
  // form. Outputs are called x or big, names that the check at the end does not allow. Exit code 1
  // stands for contents that are refused, 2 for usage and file errors, and 153 for the run stopped
  // by the file size limit. The timeout turns a run that does not end on a size of 0 into a
  // failure.
  const struct {
    std::string Command;
    int ExitCode;
    const char* Error;
  } Cases[] = {
      {"timeout 20 tovan-fv volume -o x large.ffs", 1,
       "tovan-fv: file 1 is not an FFS file: it is a large file"},
      {"tovan-fv section -t raw --max-input 1K -o x f.ffs", 2,
       "tovan-fv: cannot read f.ffs: more than 1024 bytes, the most this program reads "
       "(--max-input raises it)"},
      {"tovan-fv section -t raw --max-input 1M -o x /dev/zero", 2,
       "tovan-fv: cannot read /dev/zero: more than 1048576 bytes"},
      {"tovan-ffs /dev/zero x", 2, "tovan-ffs: cannot read /dev/zero: more than 8388608 bytes"},
      {"ulimit -f 64; TOVAN_NAMED_TEMPORARY=1 tovan-fv flash --size 0x100000 -o big 0:s.sec", 153,
       ""},
      {"tovan-fv volume -o x \"$(printf 'e\\033[2J')\"", 2,
       "tovan-fv: cannot read e\\x1b[2J: No such file"},
      {"tovan-fv", 2, "tovan-fv: A subcommand is required"},
      {"tovan-fv section -t bogus -o x input", 2,
       "tovan-fv section: --type bogus is not a section type\ntry 'tovan-fv section --help'"},
      {"tovan-fv file -t raw -g nonsense -o x input", 2,
       "tovan-fv file: --guid nonsense is not a GUID\ntry 'tovan-fv file --help'"},
      {"tovan-fv file -t freeform" + Guid + "-o x f.ffs", 1, "tovan-fv: f.ffs is not one section"},
      {"tovan-fv volume -o x missing", 2, "tovan-fv: cannot read missing"},
      {"tovan-fv volume -o x input", 1, "tovan-fv: file 1 is not an FFS file"},
      {"tovan-fv volume --size 0x800 -o x f.ffs", 1, "tovan-fv: the files take"},
      {"tovan-fv volume --block-size 0 -o x f.ffs", 2, "tovan-fv volume: --block-size 0"},
      {"tovan-fv digest -o x input", 1, "tovan-fv: input: no firmware volume header"},
      {"tovan-fv flash --size 0x10 -o x 0:f.ffs", 1, "tovan-fv: f.ffs"},
      {"tovan-fv flash --size 0x10000 -o x 0:s.sec 4:s.sec", 1, "tovan-fv: s.sec overlaps"},
      {"tovan-fv flash --size 0x10000 -o x s.sec", 2,
       "tovan-fv flash: s.sec is not OFFSET:FILE\ntry 'tovan-fv flash --help'"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Command);
    const ToolRun Result = Shell(Case.Command);
    EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Error;
    // For a row with an empty Error this holds for any text, so there only the exit code is
    // checked.
    EXPECT_EQ(Result.Error.rfind(Case.Error, 0), 0u) << Result.Error;
  }
#if !defined(TOVAN_SANITIZED)
  // Memory that runs out ends a program with its message, not an abort.
  // (The sanitizers' allocators reserve more than such a limit allows.)
  const ToolRun OutOfMemory =
      Shell("ulimit -v 400000; tovan-fv flash --size 0x100000000 -o x 0:s.sec");
  // The flash image asks for 4 GiB while the shell allows about 400 MB of address space, so the
  // allocation cannot succeed.
  EXPECT_EQ(OutOfMemory.ExitCode, 2);
  EXPECT_EQ(OutOfMemory.Error, "tovan-fv: out of memory\n");
#endif
  // Listed in sorted order, as Entries returns it.
  std::vector<std::string> Expected = {"f.ffs", "input", "large.ffs", "s.sec", "v.fv"};
  if (access(ImagePath().c_str(), R_OK) == 0) {
    // Position 3 lies between large.ffs and s.sec, which keeps the list sorted. m.ffs exists only
    // when the image was there to build it from.
    Expected.insert(Expected.begin() + 3, "m.ffs");
  }
  EXPECT_EQ(Entries(), Expected) << "no refused output, no temporary file";
}
