// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading an input whole, once: a named file or standard input ("-"). A
// regular file's size is known before anything is read, so that an input
// too large for the format is refused without reading it.
#ifndef TOVAN_TOOL_INPUTS_H_
#define TOVAN_TOOL_INPUTS_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/common/OutputFile.h"

namespace TovanTool {

class Progress;

using ToolCommon::FileIdentity;
using ToolCommon::FileTimes;

enum class ReadResult { Done, TooLarge, Failed };

// How much of an input that is not a regular file is worth reading, from its
// first bytes: UINT64_MAX while they do not tell yet. Bytes beyond it are
// left unread.
using NeededBytes = std::function<uint64_t(const uint8_t* Bytes, size_t Size)>;

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens Path, "-" for standard input; false with Error otherwise.
  bool Open(const std::string& Path, std::string& Error);
  // A regular file's identity; unknown for pipes and terminals.
  const FileIdentity& Identity() const { return Self; }
  // A regular file's size, known before reading; 0 otherwise.
  uint64_t KnownSize() const { return Self.Known ? Size : 0; }
  const FileTimes& Times() const { return ModeAndTimes; }
  // True when standard input is read from a terminal.
  bool IsTerminal() const { return Terminal; }
  // After Read: the input went on past what Needed asked for, unread.
  bool LeftUnread() const { return Unread; }

  // Reads the whole input into Bytes. TooLarge, with nothing read, when a
  // regular file holds more than MaxBytes; from a pipe, as soon as more than
  // MaxBytes have arrived. Other inputs than regular files stop at what
  // Needed asks for (when given). Failed with Error for a read error.
  ReadResult Read(uint64_t MaxBytes, std::vector<uint8_t>& Bytes, std::string& Error,
                  Progress& Shown, const NeededBytes& Needed = nullptr);

 private:
  int Descriptor = -1;
  bool OwnDescriptor = false;
  FileIdentity Self;
  FileTimes ModeAndTimes;
  uint64_t Size = 0;
  bool Terminal = false;
  bool Unread = false;
};

}  // namespace TovanTool

#endif  // TOVAN_TOOL_INPUTS_H_
