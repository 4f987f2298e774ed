// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writing an output so that nothing the user owns is lost or half-written:
//
// - "-" is standard output; a device or a FIFO is opened and written
//   through, never replaced.
// - A regular file is written to an unnamed temporary file in the target's
//   directory (O_TMPFILE; a named ".NAME.tovan-XXXXXX" where the file system
//   lacks it) and given its name only once complete; a symlink is followed
//   and the file it points to is replaced, the link stays. An unnamed file
//   vanishes by itself however the program ends; a named one goes on any
//   failure and on SIGINT, SIGTERM and SIGHUP (which end the program with
//   128 + the signal number).
// - An existing file is replaced only with Force; the input itself never.
//   Without Force the name is taken only if it is still free when the file
//   is complete (a link, or a rename that does not replace): a file that
//   appeared meanwhile is kept and the output fails with "already exists".
// - A new file takes the input's mode and times when the input is a
//   regular file.
// - Compressed data goes to a terminal only with Force.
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
  FileIdentity Input;       // the file being read, which is never replaced
  bool Compressed = false;  // compressed data, which a terminal gets only with Force
  FileTimes Times;          // the input's mode and times, for the new file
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
  bool GiveName(std::string& Error);

  int Descriptor = -1;
  bool OwnDescriptor = false;
  bool Force = false;
  bool Unnamed = false;   // an O_TMPFILE file, not yet linked
  std::string Target;     // the file replaced; empty when written through
  std::string Temporary;  // where a named temporary file is written first
  mode_t Mode = 0;
  FileTimes Times;
};

}  // namespace TovanTool

#endif  // TOVAN_TOOL_OUTPUTS_H_
