// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writing an output so that nothing the user owns is lost or half-written:
//
// - "-" is standard output; a device or a FIFO is opened and written
//   through, never replaced.
// - A regular file is written to a temporary file in the target's directory
//   and renamed over the target only once complete; a symlink is followed
//   and the file it points to is replaced, the link stays. The temporary
//   file goes on any failure and on SIGINT, SIGTERM and SIGHUP (which end
//   the program with 128 + the signal number).
// - An existing file is replaced only with Force; the input itself never.
// - Binary data goes to a terminal only with Force.
#ifndef TOVAN_TOOL_OUTPUTS_H_
#define TOVAN_TOOL_OUTPUTS_H_

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Inputs.h"

namespace TovanTool {

// Installs the handlers that remove a pending temporary file on SIGINT,
// SIGTERM and SIGHUP; call once, before any output is opened.
void RemoveTemporaryFilesOnSignals();

// Blocks, on the calling thread, the signals that end the tool; returns the
// mask that was in force before.
sigset_t HoldTerminatingSignals();

struct OutputRules {
  bool Force = false;
  FileIdentity Input;  // the file being read, which is never replaced
};

enum class OpenResult { Opened, Refused, Failed };

class OutputFile {
 public:
  OutputFile() = default;
  // Abandons an output that was not committed: its temporary file goes.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Prepares Path ("-" for standard output). Refused with Error when the
  // rules forbid it (an existing file without Force, the input itself, a
  // terminal without Force); Failed with Error when it cannot be written.
  OpenResult Open(const std::string& Path, const OutputRules& Rules, std::string& Error);
  bool Write(const uint8_t* Bytes, size_t Size, std::string& Error);
  // Puts a replaced file in place; written-through outputs are flushed.
  bool Commit(std::string& Error);

 private:
  void Abandon();

  int Descriptor = -1;
  bool OwnDescriptor = false;
  std::string Target;     // the file replaced; empty when written through
  std::string Temporary;  // where it is written first
  mode_t Mode = 0;
};

}  // namespace TovanTool

#endif  // TOVAN_TOOL_OUTPUTS_H_
