// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writing an output so that nothing the user owns is lost or half-written,
// as every program of the project writes its outputs:
//
// - "-" is standard output, and so is a symlink to it (/dev/stdout); a
//   device or a FIFO (named directly, or through a symlink) is opened and
//   written through, never replaced.
// - A regular file is written to an unnamed temporary file in the target's
//   directory (O_TMPFILE; a named ".tovan-PID-XXXXXX" where the file system
//   lacks it) and given its name only once complete. An unnamed file
//   vanishes by itself however the program ends; a named one goes on any
//   failure and on every signal that ends the program (the terminating ones
//   end it with 128 + the signal number). One left by a program that was
//   killed outright is removed by the next output made in that directory.
// - An existing name is replaced only with Force; the input itself never.
//   A symlink counts as an existing name, dangling or not: with Force the
//   link itself is replaced, never the file it points to. Without Force the
//   name is taken only if it is still free when the file is complete (a
//   link, or a rename that does not replace): a file that appeared
//   meanwhile is kept and the output fails with "already exists".
// - A new file takes the input's mode and times when the input is a
//   regular file.
// - Compressed data goes to a terminal only with Force.
#ifndef TOVAN_TOOLS_OUTPUT_FILE_H_
#define TOVAN_TOOLS_OUTPUT_FILE_H_

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace ToolCommon {

// Which file a path names, to tell whether an output would overwrite it.
struct FileIdentity {
  bool Known = false;
  dev_t Device = 0;
  ino_t Inode = 0;
};

// A regular file's mode and times, which an output made from it takes on.
struct FileTimes {
  bool Known = false;
  mode_t Mode = 0;
  struct timespec Accessed = {};
  struct timespec Modified = {};
};

// Installs the handlers that remove a pending temporary file on every
// signal that ends the program; call once, before any output is opened.
void RemoveTemporaryFilesOnSignals();

// Puts the default action back on every signal the handlers took, and
// forgets any pending temporary file: for a child process, whose end must
// neither touch its parent's files nor look like anything but its own.
void RestoreDefaultSignals();

// Blocks, on the calling thread, the signals that end the program; returns
// the mask that was in force before.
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
  // rules forbid it (an existing name without Force, the input itself, a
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
  std::string Target;     // the name replaced; empty when written through
  std::string Temporary;  // where a named temporary file is written first
  mode_t Mode = 0;
  FileTimes Times;
};

// Writes Bytes to Path under the rules above, in one call: false with
// "cannot write PATH: reason" in Error (the path as given; escape it to
// print it).
bool WriteOutputFile(const std::string& Path, const std::vector<uint8_t>& Bytes, bool Force,
                     std::string& Error);

}  // namespace ToolCommon

#endif  // TOVAN_TOOLS_OUTPUT_FILE_H_
