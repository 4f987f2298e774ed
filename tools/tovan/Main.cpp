// SPDX-License-Identifier: BSD-2-Clause-Patent
// tovan: makes compression sections, decodes them with the module's own
// code, and describes them. Each input is done on its own; the exit code is
// the worst of them (ExitCodes.h).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/tovan/Codec.h"
#include "tools/tovan/CommandLine.h"
#include "tools/tovan/InfoCommand.h"
#include "tools/tovan/Inputs.h"
#include "tools/tovan/Progress.h"
#include "tools/tovan/Status.h"
#include "framing/Crc32Section.h"
#include "framing/Framing.h"
#include "hostutil/Text.h"
#include "tools/common/ExitCodes.h"
#include "tools/common/GuardedMain.h"
#include "tools/common/ImageLocation.h"
#include "tools/common/OutputFile.h"
#include "tovan/tovan.h"

namespace {

using namespace TovanTool;
using namespace TovanFraming;
using ToolCommon::EXIT_DONE;
using ToolCommon::EXIT_REFUSED;
using ToolCommon::EXIT_TIMEOUT;
using ToolCommon::EXIT_USAGE;
using ToolCommon::EXIT_WARNING;
using ToolCommon::OpenResult;
using ToolCommon::OutputFile;
using ToolCommon::OutputRules;

// The same text stands for standard input and standard output: InputFile::Open and
// OutputFile::Open both test for "-" themselves, so this value must match theirs.
const char* const STANDARD_STREAM = "-";
const char* const SECTION_SUFFIX = ".sec";
const char* const STREAM_SUFFIX = ".stream";
// Output leaves in steps of 1 MiB, so that progress can advance between writes.
constexpr size_t WRITE_CHUNK = size_t{1} << 20;

// The largest input: sizes in sections and stream headers are 32-bit.
uint64_t MaxInputBytes(const Settings& Chosen) {
  const bool StreamWithHeader = Chosen.Raw && Chosen.Subcommand != Command::Compress;
  return StreamWithHeader ? LARGEST_STREAM_BYTES : LARGEST_SECTION_BYTES;
}

// The most a decoded input that is not a regular file is read to: the
// largest section or stream the compressor makes of --max-output bytes.
uint64_t NeededForMaxOutput(const Settings& Chosen) {
  // Clamped before the cast, so that the value fits size_t even where that has 32 bits: a
  // --max-output of 8 GiB counts as 4294967295 here.
  const auto Output = static_cast<size_t>(std::min<uint64_t>(Chosen.MaxOutput, UINT32_MAX));
  return Chosen.Raw ? tovan_compress_bound(Output) : tovan_compress_section_bound(Output);
}

// The text must be longer than the suffix: "a.sec" matches, but a file named just ".sec" does not,
// as nothing would be left of its name.
bool EndsWith(const std::string& Text, const std::string& Suffix) {
  return Text.size() > Suffix.size() &&
         Text.compare(Text.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

// A decoded input named FILE.stream is a bare stream without --raw too.
Settings ForInput(const Settings& Chosen, const std::string& Path) {
  // A copy for each input, so that one .stream file does not turn the inputs after it into bare
  // streams. With an image chosen the suffix is ignored, because only the section path runs an
  // image.
  Settings ForFile = Chosen;
  if (Chosen.Subcommand != Command::Compress && Chosen.Image.empty() &&
      EndsWith(Path, STREAM_SUFFIX)) {
    ForFile.Raw = true;
  }
  return ForFile;
}

// Messages about one input: "tovan: NAME: ...". Names and messages may hold
// text from the command line or the input: printed safe.
class FileReport {
 public:
  FileReport(Progress& Line, const std::string& Path, bool Quiet)
      : Shown(Line),
        Name(Path == STANDARD_STREAM ? "standard input" : TovanUtil::Printable(Path)),
        WarningsWanted(!Quiet) {}

  int Fail(int Code, const std::string& Message) {
    Shown.FinishFile();
    Shown.Print("tovan: " + Name + ": " + Where + TovanUtil::Printable(Message));
    return Code;
  }
  // A refusal, and a hint when the file looks like the other kind of input.
  int Refuse(const std::string& Message, const std::string& Hint) {
    const int Code = Fail(EXIT_REFUSED, Message);
    if (WarningsWanted && !Hint.empty()) {
      Shown.Print("tovan: " + Name + ": " + Where + "hint: " + TovanUtil::Printable(Hint));
    }
    return Code;
  }
  void Warn(const std::string& Message) {
    if (WarningsWanted) {
      Shown.Print("tovan: " + Name + ": " + Where + "warning: " + TovanUtil::Printable(Message));
    }
  }
  // A warning that sets the exit code, as gzip's trailing garbage does: shown
  // under -q too, since the exit code alone would not say why.
  int WarnAndExit(const std::string& Message) {
    Shown.FinishFile();
    Shown.Print("tovan: " + Name + ": " + Where + "warning: " + TovanUtil::Printable(Message));
    return EXIT_WARNING;
  }
  void Say(const std::string& Message) {
    Shown.Print("tovan: " + Name + ": " + TovanUtil::Printable(Message));
  }
  // Messages about the part of the input at Offset (a later section), or
  // about the whole again for 0.
  void At(uint64_t Offset) {
    Where = Offset == 0 ? "" : "section at offset " + std::to_string(Offset) + ": ";
  }
  const std::string& FileName() const { return Name; }

 private:
  Progress& Shown;
  std::string Name;
  std::string Where;
  bool WarningsWanted;
};

// Where an input's output goes: standard output, -o, or the default name.
// Empty when the input has no default name.
std::string OutputPathFor(const Settings& Chosen, const std::string& Input) {
  // The order matters: ToStandardOutput wins over a named output, and standard input goes to
  // standard output only when no output was named.
  if (Chosen.ToStandardOutput || (Input == STANDARD_STREAM && Chosen.Output.empty())) {
    return STANDARD_STREAM;
  }
  if (!Chosen.Output.empty()) {
    return Chosen.Output;
  }
  // Compressing appends the suffix and decompressing strips it, so "fw.bin" becomes "fw.bin.sec"
  // and then "fw.bin" again. A name without the suffix yields an empty string, which OpenAndRead
  // reports as a usage error.
  const std::string Suffix = Chosen.Raw ? STREAM_SUFFIX : SECTION_SUFFIX;
  if (Chosen.Subcommand == Command::Compress) {
    return Input + Suffix;
  }
  return EndsWith(Input, Suffix) ? Input.substr(0, Input.size() - Suffix.size()) : "";
}

// One input's way through: opened, its output prepared, read whole.
struct OpenedFile {
  InputFile Input;
  // Its destructor abandons whatever was not committed, so any early return that drops the
  // OpenedFile also removes the temporary file and leaves an existing regular target as it was.
  OutputFile Output;
  std::string OutputName;  // as messages name it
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
  const bool Decoding = Chosen.Subcommand != Command::Compress;
  if (Decoding && File.Input.IsTerminal()) {
    return Report.Fail(EXIT_USAGE,
                       "will not read compressed data from a terminal (name a file, or pipe it)");
  }
  uint64_t MaxBytes = MaxInputBytes(Chosen);
  std::string TooLarge = "more than " + std::to_string(MaxBytes) + " bytes, too large for " +
                         (Chosen.Raw ? "a stream" : "a section");
  NeededBytes Needed;
  if (Decoding && !File.Input.Identity().Known) {
    // Not a regular file: read no further than a stream declares, nor than
    // an output within --max-output can need. Sections may follow a
    // section, so their input is read on unless the first one declares more
    // than that.
    const bool Raw = Chosen.Raw;
    Needed = [Raw, &MaxBytes](const uint8_t* Bytes, size_t Size) {
      if (Raw) {
        return DeclaredStreamBytes(Bytes, Size);
      }
      const uint64_t Declared = DeclaredSectionBytes(Bytes, Size);
      return Declared != UINT64_MAX && Declared > MaxBytes ? Declared : UINT64_MAX;
    };
    if (NeededForMaxOutput(Chosen) < MaxBytes) {
      MaxBytes = NeededForMaxOutput(Chosen);
      TooLarge = Chosen.Subcommand == Command::Info
                     ? "declares more input than info reads from a pipe (at most " +
                           std::to_string(MaxBytes) + " bytes, what an output of " +
                           std::to_string(Chosen.MaxOutput) +
                           " bytes can need; name a file instead); the rest was not read"
                     : "declares more input than an output within --max-output (" +
                           std::to_string(Chosen.MaxOutput) + ") can need (at most " +
                           std::to_string(MaxBytes) + " bytes); the rest was not read";
    }
  }
  if (File.Input.KnownSize() > MaxBytes) {
    return Report.Fail(EXIT_REFUSED,
                       std::to_string(File.Input.KnownSize()) + " bytes: " + TooLarge);
  }
  // A section's header takes some of its largest size: a file a little
  // smaller than that is still refused from its size, before it is read.
  if (!Decoding && TooLargeToCompress(File.Input.KnownSize(), Chosen.Raw)) {
    return Report.Fail(EXIT_REFUSED, std::to_string(File.Input.KnownSize()) +
                                         " bytes: too large for " +
                                         (Chosen.Raw ? "a stream" : "a section"));
  }
  if (Chosen.Subcommand != Command::Info && !Chosen.Test) {
    const std::string OutputPath = OutputPathFor(Chosen, Path);
    if (OutputPath.empty()) {
      return Report.Fail(EXIT_USAGE, std::string("does not end in ") +
                                         (Chosen.Raw ? STREAM_SUFFIX : SECTION_SUFFIX) +
                                         "; name the output with -o or -c");
    }
    const OutputRules Rules = {Chosen.Force, File.Input.Identity(),
                               Chosen.Subcommand == Command::Compress, File.Input.Times()};
    File.OutputName = OutputPath == STANDARD_STREAM ? std::string("standard output") : OutputPath;
    if (File.Output.Open(OutputPath, Rules, Error) != OpenResult::Opened) {
      return Report.Fail(EXIT_USAGE, "cannot write " + File.OutputName + ": " + Error);
    }
  }
  switch (File.Input.Read(MaxBytes, File.Bytes, Error, Shown, Needed)) {
    case ReadResult::Done:
      return EXIT_DONE;
    case ReadResult::TooLarge:
      return Report.Fail(EXIT_REFUSED, TooLarge);
    case ReadResult::Failed:
      break;
  }
  return Report.Fail(EXIT_USAGE, "cannot read: " + Error);
}

int WriteOutput(OpenedFile& File, const OutputBytes& Bytes, FileReport& Report, Progress& Shown) {
  Shown.Phase("writing", Bytes.Size);
  std::string Error;
  for (size_t Done = 0; Done < Bytes.Size; Done += WRITE_CHUNK) {
    const size_t Length = std::min(WRITE_CHUNK, Bytes.Size - Done);
    if (!File.Output.Write(Bytes.Data + Done, Length, Error)) {
      return Report.Fail(EXIT_USAGE, "cannot write " + File.OutputName + ": " + Error);
    }
    Shown.Advance(Length);
  }
  return EXIT_DONE;
}

int CommitOutput(OpenedFile& File, FileReport& Report) {
  std::string Error;
  if (!File.Output.Commit(Error)) {
    return Report.Fail(EXIT_USAGE, "cannot write " + File.OutputName + ": " + Error);
  }
  return EXIT_DONE;
}

// "50000 -> 12345 bytes (24.69%), 0.012 s, 4.17 MB/s": MB/s of the
// uncompressed side.
std::string Statistics(uint64_t From, uint64_t To, uint64_t Uncompressed, double Seconds) {
  char Text[160];
  // Finds the compressed side whichever way the data went. When compressing, From is the
  // uncompressed size, so To is taken; when decoding, From is. In the example above, 12345 / 50000
  // is 24.69% and 50000 / 0.012 / 1e6 is 4.17. An empty uncompressed side prints 100%, and a time
  // of zero prints a speed of 0, to avoid dividing by zero.
  const uint64_t Compressed = From == Uncompressed ? To : From;
  std::snprintf(Text, sizeof(Text), "%llu -> %llu bytes (%.2f%%), %.3f s, %.2f MB/s",
                static_cast<unsigned long long>(From), static_cast<unsigned long long>(To),
                Uncompressed == 0
                    ? 100.0
                    : 100.0 * static_cast<double>(Compressed) / static_cast<double>(Uncompressed),
                Seconds, Seconds > 0 ? static_cast<double>(Uncompressed) / Seconds / 1e6 : 0.0);
  return Text;
}

// The steady clock is not moved by changes to the system time, so the result cannot be negative.
double SecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

int CompressFile(const Settings& Chosen, const std::string& Path, Progress& Shown) {
  const auto Start = std::chrono::steady_clock::now();
  FileReport Report(Shown, Path, Chosen.Quiet);
  Shown.StartFile(Report.FileName());
  // As gzip with FILE.gz: an input that looks compressed already is most
  // likely named by mistake.
  const std::string DefaultOutput = Path + (Chosen.Raw ? STREAM_SUFFIX : SECTION_SUFFIX);
  for (const char* Suffix : {SECTION_SUFFIX, STREAM_SUFFIX}) {
    if (!Chosen.Force && EndsWith(Path, Suffix) && OutputPathFor(Chosen, Path) == DefaultOutput) {
      return Report.Fail(EXIT_WARNING, std::string("already ends in ") + Suffix +
                                           ": left alone (-f compresses it to " + DefaultOutput +
                                           ")");
    }
  }
  OpenedFile File;
  const int Code = OpenAndRead(Chosen, Path, File, Report, Shown);
  if (Code != EXIT_DONE) {
    return Code;
  }
  const uint64_t InputSize = File.Bytes.size();
  Shown.Phase("compressing", 0);
  OutputBytes Made;
  std::string Error;
  if (!Compress(File.Bytes.data(), File.Bytes.size(), Chosen.Compression, Chosen.Raw, Made,
                Error)) {
    return Report.Fail(EXIT_REFUSED, Error);
  }
  std::vector<uint8_t>().swap(File.Bytes);  // the input is no longer needed
  if (WriteOutput(File, Made, Report, Shown) != EXIT_DONE) {
    return EXIT_USAGE;
  }
  // Several sections to standard output lie back to back as in an FFS
  // file, each padded to the next 4-byte boundary, so that decompress finds
  // every one.
  static const uint8_t PADDING[SECTION_ALIGNMENT] = {};
  const size_t PaddingBytes =
      (SECTION_ALIGNMENT - Made.Size % SECTION_ALIGNMENT) % SECTION_ALIGNMENT;
  const bool SharedOutput =
      Chosen.Inputs.size() > 1 && OutputPathFor(Chosen, Path) == STANDARD_STREAM;
  if (!Chosen.Raw && SharedOutput && PaddingBytes > 0 &&
      WriteOutput(File, {PADDING, PaddingBytes, nullptr}, Report, Shown) != EXIT_DONE) {
    return EXIT_USAGE;
  }
  if (CommitOutput(File, Report) != EXIT_DONE) {
    return EXIT_USAGE;
  }
  Shown.FinishFile();
  if (Chosen.Verbose) {
    Report.Say(Statistics(InputSize, Made.Size, InputSize, SecondsSince(Start)));
  }
  return EXIT_DONE;
}

// An image's output that is a CRC32 section: checked, and its data kept
// without the CRC32 section's header (the library does this itself).
int CheckCrc32(DecodeOutcome& Outcome, FileReport& Report) {
  const Crc32Contents Contents = ReadCrc32Section(Outcome.Output.Data, Outcome.Output.Size);
  const std::string Problem = Crc32Refusal(Contents);
  if (!Problem.empty()) {
    return Report.Fail(EXIT_REFUSED, Problem);
  }
  if (!Contents.Present) {
    return EXIT_DONE;
  }
  Outcome.Output.Data += Contents.DataOffset;
  Outcome.Output.Size = Contents.DataSize;
  return EXIT_DONE;
}

std::string LimitRefusal(const char* What, uint64_t Declared, uint64_t MaxOutput) {
  return std::string(What) + " declares " + std::to_string(Declared) +
         " output bytes, more than --max-output allows (" + std::to_string(MaxOutput) + ")";
}

// What the library answered for a section or stream (What), in the tool's
// words: the library judged the framing and the limit, and ran the module
// (the decoder for a stream) on what passed. Declared is the output the
// headers declare, for the limit's message.
int ReportLibraryOutcome(const DecodeOutcome& Outcome, const char* What, uint64_t Declared,
                         const Settings& Chosen, const char* Hint, FileReport& Report) {
  const std::string OtherKind = Outcome.LooksLikeOtherKind ? Hint : "";
  if (Outcome.Result == TOVAN_OK) {
    return EXIT_DONE;
  }
  if (Outcome.Result == TOVAN_ERROR_LIMIT) {
    return Report.Fail(EXIT_REFUSED, LimitRefusal(What, Declared, Chosen.MaxOutput));
  }
  if (Outcome.ModuleRan && Outcome.Refused()) {
    return Report.Refuse(
        DescribeWideStatus(Outcome.Status) + (Outcome.Reason.empty() ? "" : ": " + Outcome.Reason),
        OtherKind);
  }
  if (Outcome.ModuleRan) {
    // The module decoded; the library refused what it produced.
    return Report.Fail(EXIT_REFUSED, Outcome.Reason);
  }
  if (Outcome.Result == TOVAN_ERROR_DATA) {
    return Report.Refuse(std::string("refused before the ") + (Chosen.Raw ? "decoder" : "module") +
                             " sees it: " + Outcome.Reason,
                         OtherKind);
  }
  return Report.Fail(EXIT_REFUSED,
                     std::string(tovan_result_string(Outcome.Result)) + ": " + Outcome.Reason);
}

// An image's answer for the section at Bytes: no library stands between the
// tool and the image, so the tool judges the framing and the limit first
// and explains the image's refusal itself.
int DecodeWithImage(const Settings& Chosen, const uint8_t* Bytes, size_t Size,
                    const SectionFraming& Framing, size_t SectionEnd, DecodeOutcome& Outcome,
                    FileReport& Report) {
  if (!Framing.Unreadable.empty()) {
    return Report.Refuse("refused before the module sees it: " + Framing.Unreadable,
                         BareStreamHint(Bytes, Size));
  }
  if (Framing.HeadersPass() && Framing.DeclaredOutput > Chosen.MaxOutput) {
    return Report.Fail(EXIT_REFUSED,
                       LimitRefusal("the section", Framing.DeclaredOutput, Chosen.MaxOutput));
  }
  // The emulated Foundation lends the image the pages an output of at most
  // --max-output bytes needs, as the library's stand-in does on the host.
  Outcome =
      DecodeSectionWithImage(Chosen.Image, std::vector<uint8_t>(Bytes, Bytes + SectionEnd),
                             tovan_section_page_budget(Chosen.MaxOutput), Chosen.TimeoutSeconds);
  if (Outcome.TimedOut) {
    return Report.Fail(EXIT_TIMEOUT, Outcome.Problem);
  }
  if (!Outcome.Problem.empty()) {
    return Report.Fail(EXIT_REFUSED, Outcome.Problem);
  }
  if (Outcome.Refused()) {
    const std::string Reason = SectionRefusalReason(
        Bytes, Framing,
        static_cast<EFI_STATUS>(StatusInWidth(Outcome.Status, 64, EFI_STATUS_BITS)));
    return Report.Refuse(DescribeWideStatus(Outcome.Status) + (Reason.empty() ? "" : ": " + Reason),
                         BareStreamHint(Bytes, Size));
  }
  return CheckCrc32(Outcome, Report);
}

// Decodes the section at Bytes (Size bytes to the input's end) on the chosen
// path and explains a refusal. SectionEnd is then where it ends.
int DecodeSectionAt(const Settings& Chosen, const uint8_t* Bytes, size_t Size,
                    DecodeOutcome& Outcome, FileReport& Report, size_t& SectionEnd) {
  const SectionFraming Framing = CheckSectionFraming(Bytes, Size);
  // The module is given the section alone, the bytes after it being the
  // next section's or padding; a header it refuses, with all there is.
  SectionEnd = Framing.HeadersPass() ? Framing.Header.SectionLength : Size;
  int Code = EXIT_DONE;
  if (Chosen.Image.empty()) {
    Outcome = DecodeSection(Bytes, SectionEnd, Chosen.MaxOutput);
    Code = ReportLibraryOutcome(Outcome, "the section", Framing.DeclaredOutput, Chosen,
                                BARE_STREAM_HINT, Report);
  } else {
    Code = DecodeWithImage(Chosen, Bytes, Size, Framing, SectionEnd, Outcome, Report);
  }
  if (Code != EXIT_DONE) {
    return Code;
  }
  if (Framing.HasStream && Framing.DecodedSize != Framing.Header.UncompressedLength) {
    Report.Warn("UncompressedLength " + std::to_string(Framing.Header.UncompressedLength) +
                " differs from the stream's DecodedSize " + std::to_string(Framing.DecodedSize) +
                "; decoded to DecodedSize bytes, as the module does");
  }
  return EXIT_DONE;
}

int DecodeStreamFile(const Settings& Chosen, const std::vector<uint8_t>& Bytes, bool Unread,
                     DecodeOutcome& Outcome, FileReport& Report) {
  const StreamFraming Framing = CheckStreamFraming(Bytes.data(), Bytes.size());
  Outcome = DecodeStream(Bytes.data(), Bytes.size(), Chosen.MaxOutput);
  const int Code = ReportLibraryOutcome(Outcome, "the stream", Framing.DecodedSize, Chosen,
                                        SECTION_HINT, Report);
  if (Code != EXIT_DONE) {
    return Code;
  }
  if (Framing.TrailingBytes > 0 || Unread) {
    Report.Warn(std::to_string(Framing.TrailingBytes) + " bytes after the stream are ignored" +
                (Unread ? " (and more, unread)" : ""));
  }
  return EXIT_DONE;
}

// Sections back to back, as an FFS file holds them, each decoded in turn
// (gzip's members) into one output: padding to the next 4-byte boundary
// ignored, anything else after a section a warning that sets the exit code
// (Warning, for the caller to give once the output is complete). Written is
// the output's size.
int DecompressSections(const Settings& Chosen, OpenedFile& File, FileReport& Report,
                       Progress& Shown, uint64_t& Written, std::string& Warning) {
  const std::vector<uint8_t>& Bytes = File.Bytes;
  size_t Offset = 0;
  for (;;) {
    Report.At(Offset);
    DecodeOutcome Outcome;
    size_t SectionEnd = 0;
    int Code = DecodeSectionAt(Chosen, Bytes.data() + Offset, Bytes.size() - Offset, Outcome,
                               Report, SectionEnd);
    if (Code == EXIT_DONE && !Chosen.Test) {
      Code = WriteOutput(File, Outcome.Output, Report, Shown);
    }
    if (Code != EXIT_DONE) {
      return Code;
    }
    Written += Outcome.Output.Size;
    const AfterSection After =
        WhatFollows(Bytes.data() + Offset, Bytes.size() - Offset, SectionEnd);
    if (After.What == Following::AnotherSection) {
      Offset += After.Next;
      continue;
    }
    Report.At(0);
    if (After.What == Following::Garbage) {
      Warning = TrailingGarbageReason(Bytes.size() - Offset - After.Next);
    } else if (File.Input.LeftUnread()) {
      Warning = "bytes after the section were not read";
    }
    return EXIT_DONE;
  }
}

int DecompressFile(const Settings& Given, const std::string& Path, Progress& Shown) {
  const Settings Chosen = ForInput(Given, Path);
  const auto Start = std::chrono::steady_clock::now();
  FileReport Report(Shown, Path, Chosen.Quiet);
  Shown.StartFile(Report.FileName());
  OpenedFile File;
  int Code = OpenAndRead(Chosen, Path, File, Report, Shown);
  if (Code != EXIT_DONE) {
    return Code;
  }
  Shown.Phase(Chosen.Image.empty() ? "decoding" : "running the image", 0);
  uint64_t Written = 0;
  std::string Warning;
  if (Chosen.Raw) {
    DecodeOutcome Outcome;
    Code = DecodeStreamFile(Chosen, File.Bytes, File.Input.LeftUnread(), Outcome, Report);
    if (Code == EXIT_DONE && !Chosen.Test) {
      Code = WriteOutput(File, Outcome.Output, Report, Shown);
    }
    Written = Outcome.Output.Size;
  } else {
    Code = DecompressSections(Chosen, File, Report, Shown, Written, Warning);
  }
  if (Code != EXIT_DONE) {
    return Code;
  }
  const uint64_t InputSize = File.Bytes.size();
  std::vector<uint8_t>().swap(File.Bytes);  // the input is no longer needed
  if (!Chosen.Test && CommitOutput(File, Report) != EXIT_DONE) {
    return EXIT_USAGE;
  }
  Shown.FinishFile();
  if (Chosen.Verbose) {
    Report.Say(Chosen.Test ? "OK, " + std::to_string(Written) + " bytes"
                           : Statistics(InputSize, Written, Written, SecondsSince(Start)));
  }
  // The output stays whole, as with gzip's trailing garbage.
  return Warning.empty() ? EXIT_DONE : Report.WarnAndExit(Warning);
}

int InfoFile(const Settings& Given, const std::string& Path, Progress& Shown) {
  const Settings Chosen = ForInput(Given, Path);
  FileReport Report(Shown, Path, Chosen.Quiet);
  Shown.StartFile(Report.FileName());
  OpenedFile File;
  const int Code = OpenAndRead(Chosen, Path, File, Report, Shown);
  // Progress ends before the description goes to standard output, and on failure too.
  Shown.FinishFile();
  if (Code != EXIT_DONE) {
    return Code;
  }
  // The name is a heading that tells several descriptions apart; a single input is printed without
  // it.
  if (Chosen.Inputs.size() > 1) {
    std::cout << Report.FileName() << ":\n";
  }
  return PrintInfo(File.Bytes, {Chosen.Raw, Chosen.Blocks}, std::cout);
}

// Finds the image --image names (a path, or an architecture name) and checks
// that it is one the emulator runs, before any input is read.
int ResolveImage(Settings& Chosen) {
  const std::string Given = Chosen.Image;
  const std::string Hint =
      "give the module's TE image (TovanDxeIplPeim.te), or " + ToolCommon::ImageArchitectureNames();
  if (ToolCommon::IsImageArchitectureName(Given)) {
    Chosen.Image = ToolCommon::FindImage(Given);
    if (Chosen.Image.empty()) {
      std::string Places;
      for (const std::string& Place : ToolCommon::ImageCandidates(Given)) {
        Places += (Places.empty() ? "" : ", ") + Place;
      }
      std::fprintf(stderr, "tovan: the %s image: not installed nor built (looked at %s)\n",
                   Given.c_str(), TovanUtil::Printable(Places).c_str());
      return EXIT_USAGE;
    }
  }
  std::string Architecture;
  const std::string Problem = CheckImage(Chosen.Image, Architecture);
  if (!Problem.empty()) {
    // The build puts the PE image, the map and the FFS file beside the TE
    // image: point at it when it is there.
    const size_t Dot = Given.find_last_of("./");
    const std::string Beside =
        (Dot != std::string::npos && Given[Dot] == '.' ? Given.substr(0, Dot) : Given) + ".te";
    const std::string Suggestion = Beside != Given && access(Beside.c_str(), R_OK) == 0
                                       ? "give the TE image beside it, " + Beside
                                       : std::string(Hint);
    std::fprintf(stderr, "tovan: the image %s: %s\ntovan: hint: %s\n",
                 TovanUtil::Printable(Given).c_str(), TovanUtil::Printable(Problem).c_str(),
                 TovanUtil::Printable(Suggestion).c_str());
    return EXIT_USAGE;
  }
  if (Chosen.Verbose) {
    std::fprintf(stderr, "tovan: running the %s image %s\n", Architecture.c_str(),
                 TovanUtil::Printable(Chosen.Image).c_str());
  }
  return EXIT_DONE;
}

// Takes the settings by value, because ResolveImage writes the path it found into them.
int Run(Settings Chosen) {
  if (!Chosen.Image.empty()) {
    const int Code = ResolveImage(Chosen);
    if (Code != EXIT_DONE) {
      return Code;
    }
  }
  Progress Shown(!Chosen.Quiet);
  int Worst = EXIT_DONE;
  // A failed input does not stop the ones after it, but an exception does: it leaves the loop for
  // the handlers in main.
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
    // The worst code is the largest number, so the values of the exit codes must rise with
    // severity.
    Worst = std::max(Worst, Code);
  }
  return Worst;
}

int Main(int ArgumentCount, char** ArgumentValues) {
  Settings Chosen;
  if (const std::optional<int> Code = ParseCommandLine(ArgumentCount, ArgumentValues, Chosen)) {
    return *Code;
  }
  ToolCommon::RemoveTemporaryFilesOnSignals();
  return Run(Chosen);
}

}  // namespace

int main(int ArgumentCount, char** ArgumentValues) {
  return ToolCommon::GuardedMain("tovan", Main, ArgumentCount, ArgumentValues);
}
