// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/common/Arguments.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "hostutil/Text.h"
#include "tools/common/ExitCodes.h"

namespace ToolCommon {
namespace {

// Where the text of a help line starts after its leading label: past a run
// of two or more spaces that follows the label (CLI11 puts an option's
// description there), or else at its own indentation.
size_t ContinuationColumn(const std::string& Line) {
  const size_t Indent = Line.find_first_not_of(' ');
  // A blank line has no text to align with, so its column is 0.
  if (Indent == std::string::npos) {
    return 0;
  }
  // The search starts at the first visible character, so the leading indentation is not taken for
  // the gap. In "  -o FILE      text" the gap begins at column 9 and the description at column 15,
  // which is returned.
  const size_t Gap = Line.find("  ", Indent);
  if (Gap != std::string::npos) {
    const size_t Text = Line.find_first_not_of(' ', Gap);
    // A description that starts in the right half would leave too narrow a strip for its
    // continuation lines; those go under the label instead.
    if (Text != std::string::npos && Text < HELP_COLUMNS / 2) {
      return Text;
    }
  }
  return Indent;
}

void WrapLine(const std::string& Line, std::string& Out) {
  if (Line.size() <= HELP_COLUMNS) {
    Out += Line;
    return;
  }
  const std::string Indent(ContinuationColumn(Line), ' ');
  std::string Rest = Line;
  while (Rest.size() > HELP_COLUMNS) {
    // A space at index HELP_COLUMNS itself still counts: the piece before it is exactly that wide.
    size_t Break = Rest.rfind(' ', HELP_COLUMNS);
    // Breaking at or before the continuation column gains nothing: the rest would be indented back
    // to that column and stay as long as it was.
    if (Break == std::string::npos || Break <= Indent.size()) {
      Break = Rest.find(' ', HELP_COLUMNS);  // a word longer than the line stays whole
      if (Break == std::string::npos) {
        break;
      }
    }
    Out += Rest.substr(0, Break) + "\n";
    // The spaces at the break are dropped, since the continuation line brings its own indentation.
    const size_t Next = Rest.find_first_not_of(' ', Break);
    Rest = Indent + (Next == std::string::npos ? "" : Rest.substr(Next));
  }
  Out += Rest;
}

}  // namespace

void AddVersionFlag(CLI::App& App) {
  // The version text is put together here, so App needs its name before this call.
  App.set_version_flag("-V,--version", std::string(App.get_name()) + " " + TOVAN_VERSION);
}

int UsageError(const std::string& Program, const std::string& Message) {
  // The message may quote the command line: printed safe.
  std::fprintf(stderr, "%s: %s\ntry '%s --help'\n", Program.c_str(),
               TovanUtil::Printable(Message).c_str(), Program.c_str());
  return EXIT_USAGE;
}

int ReportError(const std::string& Program, int Code, const std::string& Message) {
  std::fprintf(stderr, "%s: %s\n", Program.c_str(), TovanUtil::Printable(Message).c_str());
  return Code;
}

// Each line goes to WrapLine without its newline, which is added back afterwards. Text that does
// not end in a newline gets none, and empty text stays empty.
std::string WrapHelp(const std::string& Text) {
  std::string Out;
  size_t Start = 0;
  while (Start < Text.size()) {
    const size_t End = Text.find('\n', Start);
    const size_t Stop = End == std::string::npos ? Text.size() : End;
    WrapLine(Text.substr(Start, Stop - Start), Out);
    if (End == std::string::npos) {
      break;
    }
    Out += "\n";
    Start = End + 1;
  }
  return Out;
}

std::string HelpText(const CLI::App& App) { return WrapHelp(App.help()); }

bool ParseCount(const std::string& Text, uint64_t Largest, uint64_t& Value, std::string& Problem) {
  // The empty string needs its own test, because all_of holds for an empty range. The digits are
  // taken as unsigned char since isdigit is undefined for negative values.
  if (Text.empty() ||
      !std::all_of(Text.begin(), Text.end(), [](unsigned char C) { return std::isdigit(C); })) {
    Problem = "'" + Text + "' is not a number";
    return false;
  }
  uint64_t Number = 0;
  for (char Digit : Text) {
    const uint64_t Next = static_cast<uint64_t>(Digit - '0');
    // Compares Number * 10 + Next with Largest without computing it, as the product could wrap
    // around. With Largest 255, "256" fails at its last digit, as 25 is more than (255 - 6) / 10 =
    // 24; "255" passes, as 25 is not more than 25.
    if (Number > (Largest - Next) / 10) {
      Problem = Text + " is more than " + std::to_string(Largest);
      return false;
    }
    Number = Number * 10 + Next;
  }
  // Value is set only here, so a failure leaves the caller's value as it was.
  Value = Number;
  return true;
}

bool ParseSize(const std::string& Text, uint64_t& Value, std::string& Problem) {
  // Gives a negative number a message of its own; further down, the minus sign would only count as
  // an unknown suffix.
  if (!Text.empty() && Text[0] == '-') {
    Problem = "a size cannot be negative";
    return false;
  }
  const size_t DigitsEnd = Text.find_first_not_of("0123456789");
  const std::string Digits = Text.substr(0, DigitsEnd);
  std::string Suffix = DigitsEnd == std::string::npos ? "" : Text.substr(DigitsEnd);
  std::transform(Suffix.begin(), Suffix.end(), Suffix.begin(),
                 [](unsigned char C) { return static_cast<char>(std::toupper(C)); });
  unsigned Shift = 0;
  const std::string Units = "KMGT";
  if (!Suffix.empty()) {
    const size_t Unit = Units.find(Suffix[0]);
    const std::string Tail = Suffix.substr(1);
    // After the unit letter only "B" or "IB" may follow, so "4k", "4KB" and "4KiB" are all 4096. A
    // "B" without a unit letter, as in "12B", is refused.
    if (Unit == std::string::npos || (!Tail.empty() && Tail != "B" && Tail != "IB")) {
      Problem = "'" + Text + "' is not a size (a number, with K, M, G or T)";
      return false;
    }
    // The position in Units gives the power of 1024: K is at 0 and shifts by 10, T is at 3 and
    // shifts by 40.
    Shift = 10 * static_cast<unsigned>(Unit + 1);
  }
  // Catches the empty text and a unit without a number, such as "K".
  if (Digits.empty()) {
    Problem = "'" + Text + "' is not a size (a number, with K, M, G or T)";
    return false;
  }
  uint64_t Number = 0;
  // The limit is lowered by the same shift, so that the shift below cannot push bits out of Value.
  // Digits holds at least one digit and nothing else here, so exceeding the limit is the only way
  // to fail, and the message can be replaced by one that quotes the whole text.
  if (!ParseCount(Digits, UINT64_MAX >> Shift, Number, Problem)) {
    Problem = Text + " is too large for a size";
    return false;
  }
  Value = Number << Shift;
  return true;
}

std::optional<int> ParseArguments(CLI::App& App, const std::string& Program,
                                  std::vector<std::string> Arguments) {
  // CLI11 takes the arguments last one first.
  std::reverse(Arguments.begin(), Arguments.end());
  // CLI11 reports help and version requests as exceptions derived from ParseError, so their
  // handlers must stand before the general one.
  try {
    App.parse(Arguments);
  } catch (const CLI::CallForHelp&) {
    std::fputs(HelpText(App).c_str(), stdout);
    return EXIT_DONE;
  } catch (const CLI::CallForVersion& Version) {
    std::printf("%s\n", Version.what());
    return EXIT_DONE;
  } catch (const CLI::ParseError& Error) {
    return UsageError(Program, Error.what());
  }
  return std::nullopt;
}

std::optional<int> ParseArguments(CLI::App& App, int ArgumentCount, char** ArgumentValues) {
  return ParseArguments(
      App, App.get_name(),
      std::vector<std::string>(ArgumentValues + 1, ArgumentValues + ArgumentCount));
}

}  // namespace ToolCommon
