// SPDX-License-Identifier: BSD-2-Clause-Patent
// Argument parsing as every program of the project does it: CLI11, errors as
// "PROGRAM: message" with a pointer to --help, and the shared exit codes.
#ifndef TOVAN_TOOLS_ARGUMENTS_H_
#define TOVAN_TOOLS_ARGUMENTS_H_

#include <CLI/CLI.hpp>

#include <cstdint>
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

// Prints "PROGRAM: Message" to standard error, the message made safe to
// print (it may quote file names and text from the input); returns Code.
int ReportError(const std::string& Program, int Code, const std::string& Message);

// The widest line of help text, so that it reads in a standard terminal.
constexpr size_t HELP_COLUMNS = 80;

// Help text with every line longer than HELP_COLUMNS broken at spaces; the
// continuation lines start under the text they continue (an option's
// description, or the line's own indentation).
std::string WrapHelp(const std::string& Text);

// App's help, wrapped.
std::string HelpText(const CLI::App& App);

// A byte count: digits, optionally followed by K, M, G or T (powers of 1024,
// with an optional "B" or "iB"; any case). False with Problem for anything
// else, a negative number, or a value that does not fit in 64 bits.
bool ParseSize(const std::string& Text, uint64_t& Value, std::string& Problem);

// A whole number of at most Largest: false with Problem ("not a number",
// "more than N") otherwise.
bool ParseCount(const std::string& Text, uint64_t Largest, uint64_t& Value, std::string& Problem);

}  // namespace ToolCommon

#endif  // TOVAN_TOOLS_ARGUMENTS_H_
