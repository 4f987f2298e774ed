// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/common/GuardedMain.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "tools/common/ExitCodes.h"

namespace ToolCommon {
namespace {

const char* ProgramName = "tovan";

// The message of the exception in flight; call only from a handler.
std::string CurrentMessage() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::length_error& Error) {
    return std::string("out of memory: a size too large to hold (") + Error.what() + ")";
  } catch (const std::exception& Error) {
    return std::string("internal error: ") + Error.what();
  } catch (...) {
    return "internal error: an unknown exception";
  }
}

// An exception that leaves another thread ends here, not in abort().
[[noreturn]] void ReportAndExit() {
  const std::string Message =
      std::current_exception() ? CurrentMessage() : std::string("internal error: terminated");
  std::fprintf(stderr, "%s: %s\n", ProgramName, Message.c_str());
  std::fflush(stderr);
  _exit(EXIT_USAGE);
}

}  // namespace

int GuardedMain(const char* Program, MainFunction Main, int ArgumentCount, char** ArgumentValues) {
  ProgramName = Program;
  std::set_terminate(ReportAndExit);
  try {
    return Main(ArgumentCount, ArgumentValues);
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", Program, CurrentMessage().c_str());
  }
  return EXIT_USAGE;
}

}  // namespace ToolCommon
