// tovan: makes compression sections, decodes them with the module's own
// code, and describes them.
//
// Exit codes: 0 success; 1 a section or stream that is refused; 2 bad
// usage, an unreadable input or an unwritable output.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "Backends.h"
#include "Files.h"
#include "InfoCommand.h"
#include "Status.h"
#include "encoder/Encoder.h"

namespace {

using namespace TovanTool;

constexpr int EXIT_OK = 0;
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;

const char* const MAIN_HELP =
    "usage: tovan COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  compress    make a compression section (or a bare stream) from a file\n"
    "  decompress  decode a compression section (or a bare stream) with the module's code\n"
    "  info        describe a section: header, stream header and blocks\n"
    "\n"
    "'tovan COMMAND --help' describes each command.\n"
    "exit codes: 0 success, 1 refused section or stream, 2 bad usage or a file problem\n";

const char* const COMPRESS_HELP =
    "usage: tovan compress INPUT -o OUTPUT [--level fast|best] [--store] [--extended] [--raw]\n"
    "\n"
    "Writes INPUT as an EFI_SECTION_COMPRESSION section with standard compression.\n"
    "  -o OUTPUT        the file to write (replaced only once it is complete)\n"
    "  --level LEVEL    fast, or best (the default): smaller output, slower\n"
    "  --store          an EFI_NOT_COMPRESSED section holding INPUT as it is\n"
    "  --extended       always the extended (13-byte) section header; otherwise\n"
    "                   it is used only for sections of 16 MiB or more\n"
    "  --raw            a bare compressed stream (8-byte header and bitstream)\n"
    "                   instead of a section\n";

const char* const DECOMPRESS_HELP =
    "usage: tovan decompress INPUT -o OUTPUT [--raw | --image PATH]\n"
    "\n"
    "Decodes the compression section in INPUT with the module's own Decompress\n"
    "(run on this machine through the host PEI stand-in) and writes exactly the\n"
    "bytes it reports.\n"
    "  -o OUTPUT   the file to write (replaced only once it is complete)\n"
    "  --raw       INPUT is a bare stream, decoded with DecompressStream\n"
    "  --image PATH  run the IA-32 TE image at PATH in the emulated PEI\n"
    "              Foundation instead of the host build\n"
    "\n"
    "A section that declares more bytes than INPUT holds, or a file too short\n"
    "for any header, is refused before the module sees it. A refusal exits with 1.\n";

const char* const INFO_HELP =
    "usage: tovan info INPUT [--raw]\n"
    "\n"
    "Prints the section header form and fields, the stream header and, per\n"
    "block, its symbol count and the form of its Extra, Char&Len and Position\n"
    "sets. Exits with 1 when the module would refuse the input.\n"
    "  --raw   INPUT is a bare stream\n";

int UsageError(const std::string& Command, const std::string& Message) {
  std::fprintf(stderr, "tovan: %s%s\n", Command.empty() ? "" : (Command + ": ").c_str(),
               Message.c_str());
  std::fprintf(stderr, "try 'tovan %s--help'\n", Command.empty() ? "" : (Command + " ").c_str());
  return EXIT_USAGE;
}

int Fail(const std::string& Command, int Code, const std::string& Message) {
  std::fprintf(stderr, "tovan: %s: %s\n", Command.c_str(), Message.c_str());
  return Code;
}

struct Options {
  std::string Input;
  std::string Output;
  bool Help = false;
  bool Raw = false;
  bool Store = false;
  bool Extended = false;
  TovanEncoder::Level Level = TovanEncoder::Level::Best;
  std::string Image;  // --image: the TE image to run instead of the host build
  SectionBackend Backend = DecodeSectionWithHostModule;
};

// Parses the options that Allowed names (a string of option names separated
// by spaces); returns an error message, empty on success.
std::string ParseOptions(const std::vector<std::string>& Arguments, const std::string& Allowed,
                         Options& Chosen) {
  auto Permitted = [&](const std::string& Name) {
    return (" " + Allowed + " ").find(" " + Name + " ") != std::string::npos;
  };
  for (size_t Index = 0; Index < Arguments.size(); Index++) {
    const std::string& Argument = Arguments[Index];
    auto Value = [&](std::string& Into) -> std::string {
      if (Index + 1 >= Arguments.size()) {
        return "option " + Argument + " needs a value";
      }
      Into = Arguments[++Index];
      return "";
    };
    if (Argument == "-h" || Argument == "--help") {
      Chosen.Help = true;
    } else if ((Argument == "-o" || Argument == "--output") && Permitted("-o")) {
      if (!Chosen.Output.empty()) {
        return "more than one output";
      }
      const std::string Problem = Value(Chosen.Output);
      if (!Problem.empty()) {
        return Problem;
      }
      if (Chosen.Output.empty()) {
        return "empty output name";
      }
    } else if ((Argument == "--level" || Argument.rfind("--level=", 0) == 0) &&
               Permitted("--level")) {
      std::string Level;
      if (Argument == "--level") {
        const std::string Problem = Value(Level);
        if (!Problem.empty()) {
          return Problem;
        }
      } else {
        Level = Argument.substr(std::strlen("--level="));
      }
      if (Level == "fast") {
        Chosen.Level = TovanEncoder::Level::Fast;
      } else if (Level == "best") {
        Chosen.Level = TovanEncoder::Level::Best;
      } else {
        return "unknown level '" + Level + "' (fast or best)";
      }
    } else if (Argument == "--store" && Permitted("--store")) {
      Chosen.Store = true;
    } else if (Argument == "--extended" && Permitted("--extended")) {
      Chosen.Extended = true;
    } else if (Argument == "--raw" && Permitted("--raw")) {
      Chosen.Raw = true;
    } else if (Argument == "--image" && Permitted("--image")) {
      const std::string Problem = Value(Chosen.Image);
      if (!Problem.empty()) {
        return Problem;
      }
      Chosen.Backend = ImageBackend(Chosen.Image);
    } else if (Argument.size() > 1 && Argument[0] == '-') {
      return "unknown option " + Argument;
    } else if (Chosen.Input.empty()) {
      Chosen.Input = Argument;
    } else {
      return "more than one input ('" + Chosen.Input + "' and '" + Argument + "')";
    }
  }
  return "";
}

bool ReadInput(const std::string& Command, const std::string& Path, std::vector<uint8_t>& Bytes,
               int& Code) {
  std::string Error;
  if (!ReadWholeFile(Path, Bytes, Error)) {
    Code = Fail(Command, EXIT_USAGE, "cannot read " + Path + ": " + Error);
    return false;
  }
  return true;
}

int WriteOutput(const std::string& Command, const std::string& Path,
                const std::vector<uint8_t>& Bytes) {
  std::string Error;
  if (!WriteFileAtomically(Path, Bytes, Error)) {
    return Fail(Command, EXIT_USAGE, "cannot write " + Path + ": " + Error);
  }
  return EXIT_OK;
}

int Compress(const std::vector<std::string>& Arguments) {
  const std::string Command = "compress";
  Options Chosen;
  const std::string Problem =
      ParseOptions(Arguments, "-o --level --store --extended --raw", Chosen);
  if (Chosen.Help) {
    std::fputs(COMPRESS_HELP, stdout);
    return EXIT_OK;
  }
  if (!Problem.empty()) {
    return UsageError(Command, Problem);
  }
  if (Chosen.Input.empty() || Chosen.Output.empty()) {
    return UsageError(Command, Chosen.Input.empty() ? "no input" : "no output (-o OUTPUT)");
  }
  if (Chosen.Raw && (Chosen.Store || Chosen.Extended)) {
    return UsageError(Command,
                      "--raw writes a bare stream, which has no section header to store or extend");
  }
  std::vector<uint8_t> Input;
  int Code = EXIT_OK;
  if (!ReadInput(Command, Chosen.Input, Input, Code)) {
    return Code;
  }
  // Sizes are 32-bit fields.
  if (Input.size() > 0xFFFFFFF0u) {
    return Fail(Command, EXIT_USAGE, Chosen.Input + " is too large for a section (4 GiB at most)");
  }
  const TovanEncoder::SectionForm Form =
      Chosen.Extended ? TovanEncoder::SectionForm::Extended : TovanEncoder::SectionForm::Auto;
  std::vector<uint8_t> Output;
  try {
    if (Chosen.Raw) {
      Output = TovanEncoder::CompressStream(Input.data(), Input.size(), Chosen.Level);
    } else if (Chosen.Store) {
      Output = TovanEncoder::MakeStoredSection(Input.data(), Input.size(), Form);
    } else {
      Output = TovanEncoder::MakeCompressedSection(Input.data(), Input.size(), Chosen.Level, Form);
    }
  } catch (const std::length_error& Error) {
    return Fail(Command, EXIT_USAGE, Chosen.Input + ": " + Error.what());
  }
  return WriteOutput(Command, Chosen.Output, Output);
}

int Decompress(const std::vector<std::string>& Arguments) {
  const std::string Command = "decompress";
  Options Chosen;
  const std::string Problem = ParseOptions(Arguments, "-o --raw --image", Chosen);
  if (Chosen.Help) {
    std::fputs(DECOMPRESS_HELP, stdout);
    return EXIT_OK;
  }
  if (!Problem.empty()) {
    return UsageError(Command, Problem);
  }
  if (Chosen.Input.empty() || Chosen.Output.empty()) {
    return UsageError(Command, Chosen.Input.empty() ? "no input" : "no output (-o OUTPUT)");
  }
  if (Chosen.Raw && !Chosen.Image.empty()) {
    return UsageError(Command,
                      "--raw decodes with the host decoder; it cannot be combined with --image");
  }
  std::vector<uint8_t> Input;
  int Code = EXIT_OK;
  if (!ReadInput(Command, Chosen.Input, Input, Code)) {
    return Code;
  }
  std::vector<uint8_t> ImageBytes;
  if (!Chosen.Image.empty() && !ReadInput(Command, Chosen.Image, ImageBytes, Code)) {
    return Code;
  }
  // The module trusts the declared sizes, so they are checked here first.
  const std::string Framing =
      Chosen.Raw ? StreamFramingProblem(Input) : SectionFramingProblem(Input);
  if (!Framing.empty()) {
    return Fail(Command, EXIT_REFUSED, Chosen.Input + ": " + Framing);
  }
  const DecodeOutcome Outcome = Chosen.Raw ? DecodeRawStream(Input) : Chosen.Backend(Input);
  if (Outcome.ImageFault) {
    return Fail(Command, EXIT_REFUSED, Chosen.Input + ": the image run failed: " + Outcome.Detail);
  }
  if (EFI_ERROR(Outcome.Status)) {
    return Fail(Command, EXIT_REFUSED,
                DescribeStatus(Outcome.Status) + ": " + Chosen.Input + ": " + Outcome.Detail);
  }
  return WriteOutput(Command, Chosen.Output, Outcome.Output);
}

int Info(const std::vector<std::string>& Arguments) {
  const std::string Command = "info";
  Options Chosen;
  const std::string Problem = ParseOptions(Arguments, "--raw", Chosen);
  if (Chosen.Help) {
    std::fputs(INFO_HELP, stdout);
    return EXIT_OK;
  }
  if (!Problem.empty()) {
    return UsageError(Command, Problem);
  }
  if (Chosen.Input.empty()) {
    return UsageError(Command, "no input");
  }
  std::vector<uint8_t> Input;
  int Code = EXIT_OK;
  if (!ReadInput(Command, Chosen.Input, Input, Code)) {
    return Code;
  }
  return PrintInfo(Input, Chosen.Raw, std::cout);
}

}  // namespace

int main(int ArgumentCount, char** ArgumentValues) {
  std::vector<std::string> Arguments(ArgumentValues + 1, ArgumentValues + ArgumentCount);
  if (Arguments.empty()) {
    std::fputs(MAIN_HELP, stderr);
    return EXIT_USAGE;
  }
  const std::string Command = Arguments.front();
  Arguments.erase(Arguments.begin());
  try {
    if (Command == "compress") {
      return Compress(Arguments);
    }
    if (Command == "decompress") {
      return Decompress(Arguments);
    }
    if (Command == "info") {
      return Info(Arguments);
    }
    if (Command == "-h" || Command == "--help" || Command == "help") {
      std::fputs(MAIN_HELP, stdout);
      return EXIT_OK;
    }
  } catch (const std::bad_alloc&) {
    return Fail(Command, EXIT_USAGE, "out of memory");
  } catch (const std::exception& Error) {
    return Fail(Command, EXIT_USAGE, std::string("internal error: ") + Error.what());
  }
  return UsageError("", "unknown command '" + Command + "'");
}
