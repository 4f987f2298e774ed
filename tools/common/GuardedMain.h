// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every program's main runs through here, so that no exception ends one
// with an abort: running out of memory, a size too large for a container
// or any other exception becomes "PROGRAM: message" and exit 2.
#ifndef TOVAN_TOOLS_GUARDED_MAIN_H_
#define TOVAN_TOOLS_GUARDED_MAIN_H_

namespace ToolCommon {

using MainFunction = int (*)(int ArgumentCount, char** ArgumentValues);

// Runs Main; an exception that leaves it, or that ends any of the
// program's threads, is reported under Program's name and exits with
// EXIT_USAGE.
int GuardedMain(const char* Program, MainFunction Main, int ArgumentCount, char** ArgumentValues);

}  // namespace ToolCommon

#endif  // TOVAN_TOOLS_GUARDED_MAIN_H_
