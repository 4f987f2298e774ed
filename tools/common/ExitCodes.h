// SPDX-License-Identifier: BSD-2-Clause-Patent
// The exit codes of tovan and its helper programs.
#ifndef TOVAN_TOOLS_EXIT_CODES_H_
#define TOVAN_TOOLS_EXIT_CODES_H_

namespace ToolCommon {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_REFUSED = 1;  // a refused input or a failed check
constexpr int EXIT_USAGE = 2;    // bad usage, or a file that cannot be read or written
// A warning that leaves the result in doubt, as gzip's trailing garbage does:
// bytes after the data ignored, an input left alone.
constexpr int EXIT_WARNING = 2;
// An image run in the emulator that did not finish within its time limit:
// nothing refused the input, the run was cut short.
constexpr int EXIT_TIMEOUT = 3;
// A run ended by SIGINT, SIGTERM or SIGHUP exits with 128 + the signal number.
constexpr int EXIT_SIGNAL_BASE = 128;

}  // namespace ToolCommon

#endif  // TOVAN_TOOLS_EXIT_CODES_H_
