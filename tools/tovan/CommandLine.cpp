// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "CommandLine.h"

#include <cstdio>
#include <memory>
#include <set>

#include "tools/common/CommandLine.h"
#include "tools/common/ExitCodes.h"

namespace TovanTool {
namespace {

using ToolCommon::EXIT_USAGE;

const char* const PROGRAM = "tovan";

// More workers than this only cost memory: each holds a chunk's state.
constexpr unsigned MAX_THREADS = 1024;

const char* const COMMANDS =
    "Commands:\n"
    "  compress    make compression sections (or bare streams) of files; also -z\n"
    "  decompress  decode them with the module's own code; also -d\n"
    "  info        describe sections or streams\n"
    "\n"
    "'tovan COMMAND --help' describes each command.\n"
    "Exit codes: 0 done, 1 refused input, 2 usage or file error, 128+N ended by signal N.";

const char* const COMPRESS_FOOTER =
    "Each FILE is written to FILE.sec (FILE.stream with --raw); '-' reads standard\n"
    "input and writes standard output. Existing files are replaced only with -f.";

const char* const DECOMPRESS_FOOTER =
    "FILE.sec is written to FILE (FILE.stream too, with --raw); other names need -o\n"
    "or -c. '-' reads standard input and writes standard output. A file the module\n"
    "refuses exits with 1, naming the module's status and the reason.";

const char* const INFO_FOOTER =
    "Prints the header fields, the stream header and a summary of the blocks; exits\n"
    "with 1 when the module would refuse the input.";

// The top level names the commands rather than options of its own.
class MainUsage : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override {
    return "Usage: tovan COMMAND [OPTIONS] [FILE...]\n"
           "       tovan -z|-d [OPTIONS] [FILE...]\n";
  }
};

std::unique_ptr<CLI::App> NewParser(const std::string& Description, const std::string& Name,
                                    const char* Footer) {
  auto Parser = std::make_unique<CLI::App>(Description, Name);
  Parser->footer(Footer);
  return Parser;
}

void AddInputs(CLI::App& Parser, Settings& Chosen) {
  Parser.add_option("FILE", Chosen.Inputs, "input files; '-' or none: standard input")
      ->type_name("");
}

void AddOutputOptions(CLI::App& Parser, Settings& Chosen) {
  CLI::Option* Output = Parser
                            .add_option("-o,--output", Chosen.Output,
                                        "the output, with one input; '-' is standard output")
                            ->type_name("FILE");
  Parser.add_flag("-c,--stdout", Chosen.ToStandardOutput, "write to standard output")
      ->excludes(Output);
  Parser.add_flag("-f,--force", Chosen.Force,
                  "replace existing files; write binary data to a terminal");
  CLI::Option* Verbose = Parser.add_flag("-v,--verbose", Chosen.Verbose,
                                         "print sizes, ratio, time and speed per file");
  Parser.add_flag("-q,--quiet", Chosen.Quiet, "print no warnings")->excludes(Verbose);
}

std::unique_ptr<CLI::App> CompressParser(Settings& Chosen) {
  auto Parser = NewParser("Writes each FILE as an EFI_SECTION_COMPRESSION section.",
                          "tovan compress", COMPRESS_FOOTER);
  AddInputs(*Parser, Chosen);
  AddOutputOptions(*Parser, Chosen);
  CompressSettings& Compression = Chosen.Compression;
  CLI::Option* Level =
      Parser
          ->add_option("--level", Chosen.LevelName, "fast, or best (the default): smaller, slower")
          ->check(CLI::IsMember({"fast", "best"}))
          ->type_name("LEVEL");
  CLI::Option* Threads =
      Parser
          ->add_option("--threads", Compression.Threads,
                       "worker threads, 0 to " + std::to_string(MAX_THREADS) +
                           "; 0 (the default): one per core; the same output for any N")
          ->check(CLI::Range(0u, MAX_THREADS).description(""))
          ->type_name("N");
  CLI::Option* Store = Parser->add_flag("--store", Compression.Store,
                                        "an EFI_NOT_COMPRESSED section holding the file as it is");
  Store->excludes(Level)->excludes(Threads);
  CLI::Option* Extended =
      Parser->add_flag("--extended", Compression.Extended,
                       "always the 13-byte header; otherwise only for sections of 16 MiB or more");
  Parser->add_flag("--raw", Chosen.Raw, "a bare stream (8-byte header and bitstream), no section")
      ->excludes(Store)
      ->excludes(Extended);
  return Parser;
}

std::unique_ptr<CLI::App> DecompressParser(Settings& Chosen) {
  auto Parser = NewParser("Decodes each FILE with the module's own Decompress.", "tovan decompress",
                          DECOMPRESS_FOOTER);
  AddInputs(*Parser, Chosen);
  AddOutputOptions(*Parser, Chosen);
  CLI::Option* Raw =
      Parser->add_flag("--raw", Chosen.Raw, "FILE is a bare stream, decoded with DecompressStream");
  Parser
      ->add_option(
          "--image", Chosen.Image,
          "run this TE image (IA-32, X64 or AArch64) in the emulated PEI Foundation instead")
      ->type_name("IMAGE")
      ->excludes(Raw);
  const CLI::Validator NotNegative(
      [](std::string& Value) {
        return !Value.empty() && Value[0] == '-' ? std::string("a size cannot be negative")
                                                 : std::string();
      },
      "");
  Parser
      ->add_option("--max-output", Chosen.MaxOutput,
                   "refuse inputs that declare more output (K, M, G suffixes; default 1G)")
      ->type_name("SIZE")
      ->check(NotNegative)
      ->transform(CLI::AsSizeValue(false).description(""));
  return Parser;
}

std::unique_ptr<CLI::App> InfoParser(Settings& Chosen) {
  auto Parser = NewParser("Describes each FILE: header, stream header and blocks.", "tovan info",
                          INFO_FOOTER);
  AddInputs(*Parser, Chosen);
  Parser->add_flag("--raw", Chosen.Raw, "FILE is a bare stream");
  Parser->add_flag("--blocks", Chosen.Blocks, "list every block and its three sets");
  return Parser;
}

// The short options that take a value, such as -o: after one of them the
// rest of a group is its value.
std::set<char> ShortOptionsWithValues(const std::vector<const CLI::App*>& Parsers) {
  std::set<char> Letters;
  for (const CLI::App* Parser : Parsers) {
    for (const CLI::Option* Option : Parser->get_options()) {
      if (Option->get_items_expected_min() == 0) {
        continue;
      }
      for (const std::string& Name : Option->get_snames()) {
        Letters.insert(Name[0]);
      }
    }
  }
  return Letters;
}

// -z and -d stand for the commands, also inside a group of short flags:
// "tovan -dc a.sec" is "tovan decompress -c a.sec". Takes them out of
// Arguments and returns the command they name.
std::optional<Command> TakeModeFlags(std::vector<std::string>& Arguments,
                                     const std::set<char>& TakeValues, std::string& Problem) {
  std::optional<Command> Mode;
  std::vector<std::string> Rest;
  bool SkipValue = false;
  bool Positional = false;
  for (const std::string& Argument : Arguments) {
    if (SkipValue || Positional || Argument.size() < 2 || Argument[0] != '-' ||
        Argument[1] == '-') {
      SkipValue = false;
      Positional = Positional || Argument == "--";
      Rest.push_back(Argument);
      continue;
    }
    std::string Group = "-";
    for (size_t Index = 1; Index < Argument.size(); Index++) {
      const char Letter = Argument[Index];
      if (TakeValues.count(Letter) != 0) {
        Group += Argument.substr(Index);
        SkipValue = Index + 1 == Argument.size();
        break;
      }
      if (Letter == 'z' || Letter == 'd') {
        const Command Named = Letter == 'z' ? Command::Compress : Command::Decompress;
        if (Mode && *Mode != Named) {
          Problem = "-z and -d ask for different commands";
          return std::nullopt;
        }
        Mode = Named;
        continue;
      }
      Group += Letter;
    }
    if (Group != "-") {
      Rest.push_back(Group);
    }
  }
  if (Mode) {
    Arguments = Rest;
  }
  return Mode;
}

// What the parser cannot say by itself.
std::string CheckCombination(Settings& Chosen) {
  if (Chosen.Inputs.empty()) {
    Chosen.Inputs.push_back("-");
  }
  Chosen.Compression.Level =
      Chosen.LevelName == "fast" ? CompressionLevel::Fast : CompressionLevel::Best;
  if (Chosen.Output == "-") {
    Chosen.Output.clear();
    Chosen.ToStandardOutput = true;
  }
  if (!Chosen.Output.empty() && Chosen.Inputs.size() > 1) {
    return "-o names one output, but " + std::to_string(Chosen.Inputs.size()) +
           " inputs were given (use -c, or one call per input)";
  }
  return "";
}

}  // namespace

std::optional<int> ParseCommandLine(int ArgumentCount, char** ArgumentValues, Settings& Chosen) {
  std::vector<std::string> Arguments(ArgumentValues + 1, ArgumentValues + ArgumentCount);
  const std::unique_ptr<CLI::App> Parsers[] = {CompressParser(Chosen), DecompressParser(Chosen),
                                               InfoParser(Chosen)};
  const Command Commands[] = {Command::Compress, Command::Decompress, Command::Info};
  const char* const Names[] = {"compress", "decompress", "info"};
  CLI::App Main("Makes, decodes and describes PI compression sections.", PROGRAM);
  ToolCommon::AddVersionFlag(Main);
  Main.formatter(std::make_shared<MainUsage>());
  Main.footer(COMMANDS);
  if (Arguments.empty()) {
    std::fputs(Main.help().c_str(), stderr);
    return EXIT_USAGE;
  }

  CLI::App* Parser = nullptr;
  for (size_t Index = 0; Index < 3; Index++) {
    if (Arguments.front() == Names[Index]) {
      Chosen.Subcommand = Commands[Index];
      Parser = Parsers[Index].get();
      Arguments.erase(Arguments.begin());
    }
  }
  if (Parser == nullptr) {
    std::string Problem;
    const std::optional<Command> Mode = TakeModeFlags(
        Arguments, ShortOptionsWithValues({Parsers[0].get(), Parsers[1].get()}), Problem);
    if (!Problem.empty()) {
      return ToolCommon::UsageError(PROGRAM, Problem);
    }
    if (!Mode) {
      if (Arguments.front()[0] != '-') {
        return ToolCommon::UsageError(
            PROGRAM, "unknown command '" + Arguments.front() + "' (compress, decompress or info)");
      }
      const std::optional<int> Code = ToolCommon::ParseArguments(Main, PROGRAM, Arguments);
      return Code ? Code : ToolCommon::UsageError(PROGRAM, "no command given");
    }
    Chosen.Subcommand = *Mode;
    Parser = Parsers[*Mode == Command::Compress ? 0 : 1].get();
  }

  const std::optional<int> Code =
      ToolCommon::ParseArguments(*Parser, Parser->get_name(), Arguments);
  if (Code) {
    return Code;
  }
  const std::string Problem = CheckCombination(Chosen);
  if (!Problem.empty()) {
    return ToolCommon::UsageError(Parser->get_name(), Problem);
  }
  return std::nullopt;
}

}  // namespace TovanTool
