// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/common/CommandLine.h"

#include <algorithm>
#include <cstdio>

#include "tools/common/ExitCodes.h"

namespace ToolCommon {

// Reads the name from App at once, so the name has to be set before this call.
void AddVersionFlag(CLI::App& App) {
  App.set_version_flag("-V,--version", std::string(App.get_name()) + " " + TOVAN_VERSION);
}

int UsageError(const std::string& Program, const std::string& Message) {
  std::fprintf(stderr, "%s: %s\ntry '%s --help'\n", Program.c_str(), Message.c_str(),
               Program.c_str());
  return EXIT_USAGE;
}

std::optional<int> ParseArguments(CLI::App& App, const std::string& Program,
                                  std::vector<std::string> Arguments) {
  // CLI11 takes the arguments last one first.
  std::reverse(Arguments.begin(), Arguments.end());
  // The order of the handlers matters: CallForHelp and CallForVersion derive from ParseError, and
  // behind its handler both requests would end as usage errors.
  try {
    App.parse(Arguments);
  } catch (const CLI::CallForHelp&) {
    // The help text goes out as CLI11 lays it out, to standard output, while usage errors go to
    // standard error.
    std::fputs(App.help().c_str(), stdout);
    return EXIT_DONE;
  } catch (const CLI::CallForVersion& Version) {
    std::printf("%s\n", Version.what());
    return EXIT_DONE;
  } catch (const CLI::ParseError& Error) {
    return UsageError(Program, Error.what());
  }
  return std::nullopt;
}

// Skips the program name in ArgumentValues[0], so ArgumentCount must be at least 1. Messages use
// App's name, not the name the program was started by.
std::optional<int> ParseArguments(CLI::App& App, int ArgumentCount, char** ArgumentValues) {
  return ParseArguments(
      App, App.get_name(),
      std::vector<std::string>(ArgumentValues + 1, ArgumentValues + ArgumentCount));
}

}  // namespace ToolCommon
