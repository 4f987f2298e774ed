// SPDX-License-Identifier: BSD-2-Clause-Patent
// tovan: makes compression sections, decodes them with the module's own
// code, and describes them. Each input is done on its own; the exit code is
// the worst of them (ExitCodes.h).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "Codec.h"
#include "CommandLine.h"
#include "Framing.h"
#include "InfoCommand.h"
#include "Inputs.h"
#include "Outputs.h"
#include "Progress.h"
#include "Status.h"
#include "tools/common/ExitCodes.h"

namespace {

using namespace TovanTool;
using ToolCommon::EXIT_DONE;
using ToolCommon::EXIT_REFUSED;
using ToolCommon::EXIT_USAGE;

const char* const STANDARD_STREAM = "-";
const char* const SECTION_SUFFIX = ".sec";
const char* const STREAM_SUFFIX = ".stream";
constexpr size_t WRITE_CHUNK = size_t{1} << 20;

// The largest input: sizes in sections and stream headers are 32-bit.
uint64_t MaxInputBytes(const Settings& Chosen) {
  const bool StreamWithHeader = Chosen.Raw && Chosen.Subcommand != Command::Compress;
  return uint64_t{UINT32_MAX} + (StreamWithHeader ? STREAM_HEADER_SIZE : 0);
}

// Messages about one input: "tovan: NAME: ...".
class FileReport {
 public:
  FileReport(Progress& Line, const std::string& Path, bool Quiet)
      : Shown(Line),
        Name(Path == STANDARD_STREAM ? "standard input" : Path),
        WarningsWanted(!Quiet) {}

  int Fail(int Code, const std::string& Message) {
    Shown.FinishFile();
    Shown.Print("tovan: " + Name + ": " + Message);
    return Code;
  }
  // A refusal, and a hint when the file looks like the other kind of input.
  int Refuse(const std::string& Message, const std::string& Hint) {
    const int Code = Fail(EXIT_REFUSED, Message);
    if (WarningsWanted && !Hint.empty()) {
      Shown.Print("tovan: " + Name + ": hint: " + Hint);
    }
    return Code;
  }
  void Warn(const std::string& Message) {
    if (WarningsWanted) {
      Shown.Print("tovan: " + Name + ": warning: " + Message);
    }
  }
  void Say(const std::string& Message) { Shown.Print("tovan: " + Name + ": " + Message); }
  const std::string& FileName() const { return Name; }

 private:
  Progress& Shown;
  std::string Name;
  bool WarningsWanted;
};

bool EndsWith(const std::string& Text, const std::string& Suffix) {
  return Text.size() > Suffix.size() &&
         Text.compare(Text.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

// Where an input's output goes: standard output, -o, or the default name.
// Empty when the input has no default name.
std::string OutputPathFor(const Settings& Chosen, const std::string& Input) {
  if (Chosen.ToStandardOutput || (Input == STANDARD_STREAM && Chosen.Output.empty())) {
    return STANDARD_STREAM;
  }
  if (!Chosen.Output.empty()) {
    return Chosen.Output;
  }
  const std::string Suffix = Chosen.Raw ? STREAM_SUFFIX : SECTION_SUFFIX;
  if (Chosen.Subcommand == Command::Compress) {
    return Input + Suffix;
  }
  return EndsWith(Input, Suffix) ? Input.substr(0, Input.size() - Suffix.size()) : "";
}

// One input's way through: opened, its output prepared, read whole.
struct OpenedFile {
  InputFile Input;
  OutputFile Output;
  std::vector<uint8_t> Bytes;
};

// Opens the input, refuses it from its size, prepares the output (so that a
// refusal costs no work) and reads the input. Returns EXIT_DONE or the code
// of the failure, already reported.
int OpenAndRead(const Settings& Chosen, const std::string& Path, OpenedFile& File,
                FileReport& Report, Progress& Shown) {
  std::string Error;
  if (!File.Input.Open(Path, Error)) {
    return Report.Fail(EXIT_USAGE, "cannot read: " + Error);
  }
  const uint64_t MaxBytes = MaxInputBytes(Chosen);
  const std::string TooLarge = "more than " + std::to_string(MaxBytes) + " bytes, too large for " +
                               (Chosen.Raw ? "a stream" : "a section");
  if (File.Input.KnownSize() > MaxBytes) {
    return Report.Fail(EXIT_REFUSED,
                       std::to_string(File.Input.KnownSize()) + " bytes: " + TooLarge);
  }
  if (Chosen.Subcommand != Command::Info) {
    const std::string OutputPath = OutputPathFor(Chosen, Path);
    if (OutputPath.empty()) {
      return Report.Fail(EXIT_USAGE, std::string("does not end in ") +
                                         (Chosen.Raw ? STREAM_SUFFIX : SECTION_SUFFIX) +
                                         "; name the output with -o or -c");
    }
    const OutputRules Rules = {Chosen.Force, File.Input.Identity()};
    if (File.Output.Open(OutputPath, Rules, Error) != OpenResult::Opened) {
      return Report.Fail(
          EXIT_USAGE,
          "cannot write " +
              (OutputPath == STANDARD_STREAM ? std::string("standard output") : OutputPath) + ": " +
              Error);
    }
  }
  switch (File.Input.Read(MaxBytes, File.Bytes, Error, Shown)) {
    case ReadResult::Done:
      return EXIT_DONE;
    case ReadResult::TooLarge:
      return Report.Fail(EXIT_REFUSED, TooLarge);
    case ReadResult::Failed:
      break;
  }
  return Report.Fail(EXIT_USAGE, "cannot read: " + Error);
}

int WriteAndCommit(OutputFile& Output, const OutputBytes& Bytes, FileReport& Report,
                   Progress& Shown) {
  Shown.Phase("writing", Bytes.Size);
  std::string Error;
  for (size_t Done = 0; Done < Bytes.Size; Done += WRITE_CHUNK) {
    const size_t Length = std::min(WRITE_CHUNK, Bytes.Size - Done);
    if (!Output.Write(Bytes.Data + Done, Length, Error)) {
      return Report.Fail(EXIT_USAGE, "cannot write: " + Error);
    }
    Shown.Advance(Length);
  }
  if (!Output.Commit(Error)) {
    return Report.Fail(EXIT_USAGE, "cannot write: " + Error);
  }
  return EXIT_DONE;
}

// "50000 -> 12345 bytes (24.69%), 0.012 s, 4.17 MB/s": MB/s of the
// uncompressed side.
std::string Statistics(uint64_t From, uint64_t To, uint64_t Uncompressed, double Seconds) {
  char Text[160];
  const uint64_t Compressed = From == Uncompressed ? To : From;
  std::snprintf(Text, sizeof(Text), "%llu -> %llu bytes (%.2f%%), %.3f s, %.2f MB/s",
                static_cast<unsigned long long>(From), static_cast<unsigned long long>(To),
                Uncompressed == 0
                    ? 100.0
                    : 100.0 * static_cast<double>(Compressed) / static_cast<double>(Uncompressed),
                Seconds, Seconds > 0 ? static_cast<double>(Uncompressed) / Seconds / 1e6 : 0.0);
  return Text;
}

double SecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

int CompressFile(const Settings& Chosen, const std::string& Path, Progress& Shown) {
  const auto Start = std::chrono::steady_clock::now();
  FileReport Report(Shown, Path, Chosen.Quiet);
  Shown.StartFile(Report.FileName());
  OpenedFile File;
  const int Code = OpenAndRead(Chosen, Path, File, Report, Shown);
  if (Code != EXIT_DONE) {
    return Code;
  }
  Shown.Phase("compressing", 0);
  CompressSettings Compression = Chosen.Compression;
  Compression.Raw = Chosen.Raw;
  OutputBytes Made;
  std::string Error;
  if (!Compress(File.Bytes.data(), File.Bytes.size(), Compression, Made, Error)) {
    return Report.Fail(EXIT_REFUSED, Error);
  }
  const uint64_t InputSize = File.Bytes.size();
  std::vector<uint8_t>().swap(File.Bytes);  // the input is no longer needed
  if (WriteAndCommit(File.Output, Made, Report, Shown) != EXIT_DONE) {
    return EXIT_USAGE;
  }
  Shown.FinishFile();
  if (Chosen.Verbose) {
    Report.Say(Statistics(InputSize, Made.Size, InputSize, SecondsSince(Start)));
  }
  return EXIT_DONE;
}

std::string Refusal(EFI_STATUS Status, const std::string& Reason) {
  return DescribeStatus(Status) + (Reason.empty() ? "" : ": " + Reason);
}

std::string LimitRefusal(const char* What, uint64_t Declared, uint64_t MaxOutput) {
  return std::string(What) + " declares " + std::to_string(Declared) +
         " output bytes, more than --max-output allows (" + std::to_string(MaxOutput) + ")";
}

// Checks a section, decodes it on the chosen path and explains a refusal.
int DecodeSectionFile(const Settings& Chosen, const std::vector<uint8_t>& Bytes,
                      DecodeOutcome& Outcome, FileReport& Report) {
  const SectionFraming Framing = CheckSectionFraming(Bytes.data(), Bytes.size());
  if (!Framing.Unreadable.empty()) {
    return Report.Refuse("refused before the module sees it: " + Framing.Unreadable,
                         BareStreamHint(Bytes.data(), Bytes.size()));
  }
  if (!EFI_ERROR(Framing.Verdict.Status) && Framing.DeclaredOutput > Chosen.MaxOutput) {
    return Report.Fail(EXIT_REFUSED,
                       LimitRefusal("the section", Framing.DeclaredOutput, Chosen.MaxOutput));
  }
  Outcome = Chosen.Image.empty()
                ? DecodeSection(Bytes.data(), Bytes.size(), Chosen.MaxOutput)
                : DecodeSectionWithImage(Chosen.Image, Bytes, PageBudget(Chosen.MaxOutput));
  if (!Outcome.Problem.empty()) {
    return Report.Fail(EXIT_REFUSED, Outcome.Problem);
  }
  if (EFI_ERROR(Outcome.Status)) {
    // The library explains what the module refused; an image's answer is
    // explained here.
    const std::string Reason =
        !Outcome.Reason.empty() ? Outcome.Reason
        : Outcome.Status == Framing.Verdict.Status
            ? Framing.Verdict.Reason
            : SectionRefusalReason(Bytes.data(), Bytes.size(), Framing, Outcome.Status);
    return Report.Refuse(Refusal(Outcome.Status, Reason),
                         BareStreamHint(Bytes.data(), Bytes.size()));
  }
  if (Framing.TrailingBytes > 0) {
    Report.Warn(std::to_string(Framing.TrailingBytes) + " bytes after the section are ignored");
  }
  if (Framing.HasStream && Framing.DecodedSize != Framing.Header.UncompressedLength) {
    Report.Warn("UncompressedLength " + std::to_string(Framing.Header.UncompressedLength) +
                " differs from the stream's DecodedSize " + std::to_string(Framing.DecodedSize) +
                "; decoded to DecodedSize bytes, as the module does");
  }
  return EXIT_DONE;
}

int DecodeStreamFile(const Settings& Chosen, const std::vector<uint8_t>& Bytes,
                     DecodeOutcome& Outcome, FileReport& Report) {
  const StreamFraming Framing = CheckStreamFraming(Bytes.data(), Bytes.size());
  if (!Framing.Unreadable.empty()) {
    return Report.Refuse("refused before the decoder sees it: " + Framing.Unreadable,
                         SectionHint(Bytes.data(), Bytes.size()));
  }
  if (Framing.DecodedSize > Chosen.MaxOutput) {
    return Report.Fail(EXIT_REFUSED,
                       LimitRefusal("the stream", Framing.DecodedSize, Chosen.MaxOutput));
  }
  Outcome = DecodeStream(Bytes.data(), Bytes.size(), Chosen.MaxOutput);
  if (!Outcome.Problem.empty()) {
    return Report.Fail(EXIT_REFUSED, Outcome.Problem);
  }
  if (EFI_ERROR(Outcome.Status)) {
    return Report.Refuse(Refusal(Outcome.Status, Outcome.Reason),
                         SectionHint(Bytes.data(), Bytes.size()));
  }
  if (Framing.TrailingBytes > 0) {
    Report.Warn(std::to_string(Framing.TrailingBytes) + " bytes after the stream are ignored");
  }
  return EXIT_DONE;
}

int DecompressFile(const Settings& Chosen, const std::string& Path, Progress& Shown) {
  const auto Start = std::chrono::steady_clock::now();
  FileReport Report(Shown, Path, Chosen.Quiet);
  Shown.StartFile(Report.FileName());
  OpenedFile File;
  int Code = OpenAndRead(Chosen, Path, File, Report, Shown);
  if (Code != EXIT_DONE) {
    return Code;
  }
  Shown.Phase(Chosen.Image.empty() ? "decoding" : "running the image", 0);
  DecodeOutcome Outcome;
  Code = Chosen.Raw ? DecodeStreamFile(Chosen, File.Bytes, Outcome, Report)
                    : DecodeSectionFile(Chosen, File.Bytes, Outcome, Report);
  if (Code != EXIT_DONE) {
    return Code;
  }
  const uint64_t InputSize = File.Bytes.size();
  std::vector<uint8_t>().swap(File.Bytes);  // the input is no longer needed
  if (WriteAndCommit(File.Output, Outcome.Output, Report, Shown) != EXIT_DONE) {
    return EXIT_USAGE;
  }
  Shown.FinishFile();
  if (Chosen.Verbose) {
    Report.Say(
        Statistics(InputSize, Outcome.Output.Size, Outcome.Output.Size, SecondsSince(Start)));
  }
  return EXIT_DONE;
}

int InfoFile(const Settings& Chosen, const std::string& Path, Progress& Shown) {
  FileReport Report(Shown, Path, Chosen.Quiet);
  Shown.StartFile(Report.FileName());
  OpenedFile File;
  const int Code = OpenAndRead(Chosen, Path, File, Report, Shown);
  Shown.FinishFile();
  if (Code != EXIT_DONE) {
    return Code;
  }
  if (Chosen.Inputs.size() > 1) {
    std::cout << Report.FileName() << ":\n";
  }
  return PrintInfo(File.Bytes, {Chosen.Raw, Chosen.Blocks}, std::cout);
}

int Run(const Settings& Chosen) {
  if (!Chosen.Image.empty() && access(Chosen.Image.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "tovan: cannot read the image %s\n", Chosen.Image.c_str());
    return EXIT_USAGE;
  }
  Progress Shown(!Chosen.Quiet);
  int Worst = EXIT_DONE;
  for (const std::string& Input : Chosen.Inputs) {
    int Code = EXIT_DONE;
    switch (Chosen.Subcommand) {
      case Command::Compress:
        Code = CompressFile(Chosen, Input, Shown);
        break;
      case Command::Decompress:
        Code = DecompressFile(Chosen, Input, Shown);
        break;
      case Command::Info:
        Code = InfoFile(Chosen, Input, Shown);
        break;
    }
    Worst = std::max(Worst, Code);
  }
  return Worst;
}

}  // namespace

int main(int ArgumentCount, char** ArgumentValues) {
  Settings Chosen;
  if (const std::optional<int> Code = ParseCommandLine(ArgumentCount, ArgumentValues, Chosen)) {
    return *Code;
  }
  RemoveTemporaryFilesOnSignals();
  try {
    return Run(Chosen);
  } catch (const std::bad_alloc&) {
    std::fputs("tovan: out of memory\n", stderr);
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "tovan: internal error: %s\n", Error.what());
  }
  return EXIT_USAGE;
}
