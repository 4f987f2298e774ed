// SPDX-License-Identifier: BSD-2-Clause-Patent
// Argument parsing as every program of the project does it: CLI11, errors as
// "PROGRAM: message" with a pointer to --help, and the shared exit codes.
#ifndef TOVAN_TOOLS_COMMAND_LINE_H_
#define TOVAN_TOOLS_COMMAND_LINE_H_

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ToolCommon {

// Adds -V/--version, which prints the project's version.
void AddVersionFlag(CLI::App& App);

// Parses Arguments (without the program name) with App. Returns nothing when
// the program goes on; EXIT_DONE after --help or --version; EXIT_USAGE after
// a usage error, which is printed to standard error.
std::optional<int> ParseArguments(CLI::App& App, const std::string& Program,
                                  std::vector<std::string> Arguments);

// The same for main's arguments.
std::optional<int> ParseArguments(CLI::App& App, int ArgumentCount, char** ArgumentValues);

// Prints "PROGRAM: Message" and the pointer to --help; returns EXIT_USAGE.
int UsageError(const std::string& Program, const std::string& Message);

}  // namespace ToolCommon

#endif  // TOVAN_TOOLS_COMMAND_LINE_H_
