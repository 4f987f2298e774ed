// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/tovan/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include "tools/common/Arguments.h"
#include "tools/common/ExitCodes.h"
#include "tools/common/ImageLocation.h"

namespace TovanTool {
namespace {

using ToolCommon::EXIT_USAGE;

const char* const PROGRAM = "tovan";

// More workers than this only cost memory: each holds a chunk's state.
constexpr unsigned MAX_THREADS = 1024;

// The names --level takes. The encoder has two levels: 1 to 5 are the fast
// one, 6 to 9 the best, as gzip's users expect the smaller digits to be the
// faster levels.
const std::vector<std::string> LEVEL_NAMES = {"1", "2", "3", "4",    "5",   "6",
                                              "7", "8", "9", "fast", "best"};

int EncoderLevel(const std::string& Name) {
  if (Name == "fast" || (Name.size() == 1 && Name[0] >= '1' && Name[0] <= '5')) {
    return TOVAN_LEVEL_FAST;
  }
  return TOVAN_LEVEL_BEST;
}

const char* const COMMANDS =
    "Commands:\n"
    "  compress    make compression sections (or bare streams) of files; also -z\n"
    "  decompress  decode them with the module's own code; also -d, and -t to test\n"
    "  info        describe sections or streams\n"
    "\n"
    "'tovan COMMAND --help' describes each command.\n"
    "Exit codes: 0 done, 1 refused input or failed check, 2 usage or file error, or\n"
    "a warning (bytes after a section, an input left alone), 3 an --image run that\n"
    "did not finish within --timeout, 128+N ended by signal N.";

const char* const COMPRESS_FOOTER =
    "Each FILE is written to FILE.sec (FILE.stream with --raw); '-' reads standard\n"
    "input and writes standard output. Existing files are replaced only with -f;\n"
    "the output takes the input's mode and modification time. A FILE that already\n"
    "ends in .sec or .stream is left alone (a warning, exit 2) unless -f is given.\n"
    "Levels 1 to 5 (-1 to -5, --fast) are the fast encoder, 6 to 9 (-6 to -9,\n"
    "--best) the best one, the default; the last level given counts. The format\n"
    "itself has no checksum: a damaged byte decodes to wrong bytes unnoticed unless\n"
    "--crc32 adds one.";

const char* const DECOMPRESS_FOOTER =
    "FILE.sec is written to FILE; FILE.stream is decoded as a bare stream to FILE.\n"
    "Other names need -o, -c or -t. '-' reads standard input and writes standard\n"
    "output. A file the module refuses exits with 1, naming the module's status\n"
    "and the reason. A section made with --crc32 is checked and its CRC32 section\n"
    "stripped; a mismatch exits with 1. Sections back to back (each on a 4-byte\n"
    "boundary, as in an FFS file) are decoded in turn into one output; padding of\n"
    "0x00 or 0xFF to the boundary is ignored, other bytes after a section give a\n"
    "warning and exit 2. With --image the default --max-output is 16M, which every\n"
    "image decodes well within the default --timeout of 120 s; a run cut short by\n"
    "--timeout exits with 3.";

const char* const INFO_FOOTER =
    "Prints the header fields, the stream header and a summary of the blocks of each\n"
    "section, or what a firmware volume or FFS file holds; the first line names the\n"
    "kind. Exits with 0 for a well-formed input, 1 for damage or when the module\n"
    "would refuse it, 2 for trailing garbage. A CRC32 section is looked for in\n"
    "outputs of at most 16 MiB (decompress -t checks larger ones).";

// The top level names the commands rather than options of its own.
class MainUsage : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override {
    return "Usage: tovan COMMAND [OPTIONS] [FILE...]\n"
           "   or: tovan -z|-d|-t [OPTIONS] [FILE...]\n";
  }
};

// The App lives on the heap at one address, so the Option pointers that the builders take from it
// stay valid when ownership moves to the caller.
std::unique_ptr<CLI::App> NewParser(const std::string& Description, const std::string& Name,
                                    const char* Footer) {
  auto Parser = std::make_unique<CLI::App>(Description, Name);
  Parser->footer(Footer);
  ToolCommon::AddVersionFlag(*Parser);
  return Parser;
}

// Binds the positional arguments to Chosen.Inputs by reference, so Chosen must outlive the parser.
// Without a FILE the list stays empty and CheckCombination puts in '-'.
void AddInputs(CLI::App& Parser, Settings& Chosen) {
  Parser.add_option("FILE", Chosen.Inputs, "input files; '-' or none: standard input")
      ->type_name("");
}

// A validator from one of the shared parsers, which say what is wrong.
CLI::Validator CountCheck(uint64_t Largest) {
  // CLI11 takes an empty string from a validator as acceptance, so the shared parser's message is
  // returned only on failure. Number is thrown away, as the option converts the text itself.
  // Largest is captured by value because the validator runs long after this call.
  return CLI::Validator(
      [Largest](std::string& Value) {
        uint64_t Number = 0;
        std::string Problem;
        return ToolCommon::ParseCount(Value, Largest, Number, Problem) ? std::string() : Problem;
      },
      "");
}

void AddOutputOptions(CLI::App& Parser, Settings& Chosen, const char* ForceMeans) {
  CLI::Option* Output = Parser
                            .add_option("-o,--output", Chosen.Output,
                                        "the output, with one input; '-' is standard output")
                            ->type_name("FILE");
  Parser.add_flag("-c,--stdout", Chosen.ToStandardOutput, "write to standard output")
      ->excludes(Output);
  Parser.add_flag("-f,--force", Chosen.Force, ForceMeans);
  Parser.add_flag("-k,--keep", Chosen.Keep, "keep the inputs (they are always kept)");
  CLI::Option* Verbose = Parser.add_flag("-v,--verbose", Chosen.Verbose,
                                         "print sizes, ratio, time and speed per file");
  Parser.add_flag("-q,--quiet", Chosen.Quiet, "print no warnings")->excludes(Verbose);
}

std::unique_ptr<CLI::App> CompressParser(Settings& Chosen) {
  auto Parser = NewParser("Writes each FILE as an EFI_SECTION_COMPRESSION section.",
                          "tovan compress", COMPRESS_FOOTER);
  AddInputs(*Parser, Chosen);
  AddOutputOptions(*Parser, Chosen,
                   "replace existing files; compress FILE.sec too; write compressed data to a "
                   "terminal");
  tovan_compress_options& Compression = Chosen.Compression;
  // Each level option takes effect as it is parsed, so that the last one on
  // the command line counts, whichever form it has.
  CLI::Option* Level =
      Parser
          ->add_option_function<std::string>(
              "--level",
              [&Compression](const std::string& Name) { Compression.level = EncoderLevel(Name); },
              "1 to 9, fast or best: 1 to 5 are fast, 6 to 9 best (the default), "
              "smaller and slower; also -1 to -9")
          ->check(CLI::IsMember(LEVEL_NAMES))
          ->trigger_on_parse()
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->type_name("LEVEL");
  CLI::Option* Fast = Parser
                          ->add_flag_callback(
                              "--fast", [&Compression] { Compression.level = TOVAN_LEVEL_FAST; },
                              "the fast level, --level fast")
                          ->trigger_on_parse();
  CLI::Option* Best = Parser
                          ->add_flag_callback(
                              "--best", [&Compression] { Compression.level = TOVAN_LEVEL_BEST; },
                              "the best level, --level best")
                          ->trigger_on_parse();
  CLI::Option* Threads =
      Parser
          ->add_option("--threads", Compression.threads,
                       "worker threads, 0 to " + std::to_string(MAX_THREADS) +
                           "; 0 (the default): one per core; the same output for any N")
          ->check(CountCheck(MAX_THREADS))
          ->type_name("N");
  CLI::Option* Store = Parser->add_flag_callback(
      "--store", [&Compression] { Compression.flags |= TOVAN_SECTION_STORE; },
      "an EFI_NOT_COMPRESSED section holding the file as it is");
  Store->excludes(Level)->excludes(Fast)->excludes(Best)->excludes(Threads);
  CLI::Option* Extended = Parser->add_flag_callback(
      "--extended", [&Compression] { Compression.flags |= TOVAN_SECTION_EXTENDED; },
      "always the 13-byte header; otherwise only for sections of 16 MiB or more");
  CLI::Option* Raw =
      Parser
          ->add_flag("--raw", Chosen.Raw, "a bare stream (8-byte header and bitstream), no section")
          ->excludes(Store)
          ->excludes(Extended);
  Parser
      ->add_flag_callback(
          "--crc32", [&Compression] { Compression.flags |= TOVAN_SECTION_CRC32; },
          "put the data in a CRC32 GUID-defined section inside the section, so that "
          "decompress can check it")
      ->excludes(Raw);
  return Parser;
}

std::unique_ptr<CLI::App> DecompressParser(Settings& Chosen) {
  auto Parser = NewParser("Decodes each FILE with the module's own Decompress.", "tovan decompress",
                          DECOMPRESS_FOOTER);
  AddInputs(*Parser, Chosen);
  AddOutputOptions(*Parser, Chosen, "replace existing files");
  Parser
      ->add_flag("-t,--test", Chosen.Test,
                 "decode and check each FILE (a CRC32 section too), write nothing")
      ->excludes("--output");
  CLI::Option* Raw =
      Parser->add_flag("--raw", Chosen.Raw, "FILE is a bare stream, decoded with DecompressStream");
  CLI::Option* Image =
      Parser
          ->add_option("--image", Chosen.Image,
                       "run this TE image (" + ToolCommon::ArchitectureNames() +
                           ") in the emulated PEI Foundation instead; " +
                           ToolCommon::ImageArchitectureNames() + ": the installed or built image")
          ->type_name("IMAGE")
          ->excludes(Raw);
  Parser
      ->add_option("--timeout", Chosen.TimeoutSeconds,
                   "seconds an --image run may take (default " +
                       std::to_string(DEFAULT_IMAGE_TIMEOUT_SECONDS) + ")")
      ->type_name("SECONDS")
      ->check(CountCheck(24 * 3600))
      ->needs(Image);
  Parser
      ->add_option_function<std::string>(
          "--max-output",
          [&Chosen](const std::string& Text) {
            std::string Problem;
            if (!ToolCommon::ParseSize(Text, Chosen.MaxOutput, Problem)) {
              throw CLI::ValidationError("--max-output", Problem);
            }
          },
          "refuse inputs that declare more output (K, M, G suffixes; default 1G, 16M with "
          "--image)")
      ->type_name("SIZE");
  return Parser;
}

// Builds the parser for info. It does not call AddOutputOptions, so --output does not exist here
// and code that handles all commands must allow for that.
std::unique_ptr<CLI::App> InfoParser(Settings& Chosen) {
  auto Parser = NewParser("Describes each FILE: header, stream header and blocks.", "tovan info",
                          INFO_FOOTER);
  AddInputs(*Parser, Chosen);
  Parser->add_flag("--raw", Chosen.Raw, "FILE is a bare stream");
  Parser->add_flag("--blocks", Chosen.Blocks, "list every block and its three sets");
  return Parser;
}

// The options that take a value: after a short one, such as -o, the rest of
// a group is its value; after a long one without "=", such as --threads, the
// next argument is, even when it starts with '-'.
struct ValueOptions {
  std::set<char> Letters;
  std::set<std::string> Names;
};

ValueOptions OptionsWithValues(const std::vector<const CLI::App*>& Parsers) {
  ValueOptions Found;
  for (const CLI::App* Parser : Parsers) {
    for (const CLI::Option* Option : Parser->get_options()) {
      if (Option->get_items_expected_min() == 0) {
        continue;
      }
      for (const std::string& Name : Option->get_snames()) {
        Found.Letters.insert(Name[0]);
      }
      for (const std::string& Name : Option->get_lnames()) {
        Found.Names.insert(Name);
      }
    }
  }
  return Found;
}

// What to do with one letter of a group of short flags: Group is the whole
// argument and Index the letter's place in it. True keeps the letter in the
// group; false takes it out. Arguments put in Before go in front of the
// group; a Problem stops the walk.
using ShortFlagVisit = std::function<bool(const std::string& Group, size_t Index,
                                          std::vector<std::string>& Before, std::string& Problem)>;

// Walks the groups of short flags in Arguments ("-dcf" holds d, c and f),
// letting Visit keep or take out each letter. After a letter that takes a
// value, such as -o, the rest of the group, or the next argument, is that
// value; after "--" nothing is a flag. Returns the Problem that stopped it.
std::string RewriteShortFlags(std::vector<std::string>& Arguments, const ValueOptions& TakeValues,
                              const ShortFlagVisit& Visit) {
  std::vector<std::string> Rest;
  std::string Problem;
  bool SkipValue = false;
  bool Positional = false;
  for (const std::string& Argument : Arguments) {
    if (SkipValue || Positional || Argument.size() < 2 || Argument[0] != '-' ||
        Argument[1] == '-') {
      const bool Option = !SkipValue && !Positional && Argument.rfind("--", 0) == 0;
      SkipValue = Option && TakeValues.Names.count(Argument.substr(2)) != 0;
      Positional = Positional || Argument == "--";
      Rest.push_back(Argument);
      continue;
    }
    std::string Group = "-";
    std::vector<std::string> Before;
    for (size_t Index = 1; Index < Argument.size(); Index++) {
      if (TakeValues.Letters.count(Argument[Index]) != 0) {
        Group += Argument.substr(Index);
        SkipValue = Index + 1 == Argument.size();
        break;
      }
      if (Visit(Argument, Index, Before, Problem)) {
        Group += Argument[Index];
      }
      if (!Problem.empty()) {
        return Problem;
      }
    }
    Rest.insert(Rest.end(), Before.begin(), Before.end());
    if (Group != "-") {
      Rest.push_back(Group);
    }
  }
  Arguments = Rest;
  return "";
}

// Takes the letters in Wanted out of the groups of short flags in Arguments
// and returns them in order.
std::string TakeShortFlags(std::vector<std::string>& Arguments, const ValueOptions& TakeValues,
                           const std::string& Wanted) {
  std::string Taken;
  RewriteShortFlags(
      Arguments, TakeValues,
      [&](const std::string& Group, size_t Index, std::vector<std::string>&, std::string&) {
        if (Wanted.find(Group[Index]) == std::string::npos) {
          return true;
        }
        Taken += Group[Index];
        return false;
      });
  return Taken;
}

// -z and -d stand for the commands, also inside a group of short flags:
// "tovan -dc a.sec" is "tovan decompress -c a.sec". Takes them out of
// Arguments and returns the command they name. -t, as in gzip, is
// decompress's --test and needs no -d; it stays for decompress to read.
std::optional<Command> TakeModeFlags(std::vector<std::string>& Arguments,
                                     const ValueOptions& TakeValues, std::string& Problem) {
  std::vector<std::string> Rest = Arguments;
  std::string Modes = TakeShortFlags(Rest, TakeValues, "zd");
  std::vector<std::string> Untouched = Rest;
  if (!TakeShortFlags(Untouched, TakeValues, "t").empty()) {
    Modes += 't';
  }
  if (Modes.empty()) {
    return std::nullopt;
  }
  const bool Compressing = Modes.find('z') != std::string::npos;
  if (Compressing && Modes.find_first_of("dt") != std::string::npos) {
    Problem =
        std::string("-z and -") + Modes[Modes.find_first_of("dt")] + " ask for different commands";
    return std::nullopt;
  }
  Arguments = Rest;
  return Compressing ? Command::Compress : Command::Decompress;
}

// -1 to -9 choose a level as in gzip. Each group's digit becomes a --level
// in front of the group, so that the last level given counts, whatever its
// form. A group with 0, two digits (which would read as level 12 or 19) or
// anything but letters is refused here, before CLI11 could take it for a
// negative number and so for a file name.
std::string RewriteLevelDigits(std::vector<std::string>& Arguments, const ValueOptions& TakeValues,
                               bool Compressing) {
  const auto IsDigit = [](char Letter) { return std::isdigit(static_cast<unsigned char>(Letter)); };
  return RewriteShortFlags(
      Arguments, TakeValues,
      [&](const std::string& Group, size_t Index, std::vector<std::string>& Before,
          std::string& Problem) {
        const char Letter = Group[Index];
        if (!IsDigit(Letter)) {
          if (std::isalpha(static_cast<unsigned char>(Letter)) == 0) {
            Problem = Group + ": not an option ('--' ends the options, for a file name)";
          }
          return true;
        }
        if (Letter == '0') {
          Problem =
              "-0: there is no level 0; levels are -1 to -9 (--store keeps the data as it "
              "is)";
        } else if (IsDigit(Group[Index - 1])) {
          const size_t End = Group.find_first_not_of("0123456789", Index);
          Problem =
              "-" + Group.substr(Index - 1, End - (Index - 1)) + ": levels are one digit, -1 to -9";
        } else if (!Compressing) {
          Problem =
              std::string("-") + Letter + " chooses a compression level; only compress has one";
        } else {
          Before.push_back(std::string("--level=") + Letter);
        }
        return false;
      });
}

// What the parser cannot say by itself.
std::string CheckCombination(const CLI::App& Parser, Settings& Chosen) {
  if (Chosen.Inputs.empty()) {
    Chosen.Inputs.push_back("-");
  }
  const CLI::Option* Output = Parser.get_option_no_throw("--output");
  if (Output != nullptr && Output->count() > 0 && Chosen.Output.empty()) {
    return "-o needs a file name ('-' is standard output)";
  }
  if (Chosen.Subcommand == Command::Decompress && !Chosen.Image.empty() &&
      Parser.count("--max-output") == 0) {
    Chosen.MaxOutput = DEFAULT_IMAGE_MAX_OUTPUT;
  }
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
    std::fputs(ToolCommon::HelpText(Main).c_str(), stderr);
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
    const std::optional<Command> Mode =
        TakeModeFlags(Arguments, OptionsWithValues({Parsers[0].get(), Parsers[1].get()}), Problem);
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

  std::string Problem = RewriteLevelDigits(Arguments, OptionsWithValues({Parser}),
                                           Chosen.Subcommand == Command::Compress);
  if (!Problem.empty()) {
    return ToolCommon::UsageError(Parser->get_name(), Problem);
  }
  const std::optional<int> Code =
      ToolCommon::ParseArguments(*Parser, Parser->get_name(), Arguments);
  if (Code) {
    return Code;
  }
  Problem = CheckCombination(*Parser, Chosen);
  if (!Problem.empty()) {
    return ToolCommon::UsageError(Parser->get_name(), Problem);
  }
  return std::nullopt;
}

}  // namespace TovanTool
