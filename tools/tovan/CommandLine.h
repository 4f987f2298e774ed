// SPDX-License-Identifier: BSD-2-Clause-Patent
// tovan's command line: the commands, their options and how they combine.
//
//   tovan compress [OPTIONS] FILE...     also: tovan -z ...
//   tovan decompress [OPTIONS] FILE...   also: tovan -d ...
//   tovan info [OPTIONS] FILE...
#ifndef TOVAN_TOOL_COMMAND_LINE_H_
#define TOVAN_TOOL_COMMAND_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovan/tovan.h"

namespace TovanTool {

enum class Command { Compress, Decompress, Info };

constexpr uint64_t DEFAULT_MAX_OUTPUT = uint64_t{1} << 30;
// With --image the emulator decodes a few MB/s: the default limit is one
// that every image decodes well within DEFAULT_IMAGE_TIMEOUT_SECONDS.
constexpr uint64_t DEFAULT_IMAGE_MAX_OUTPUT = uint64_t{16} << 20;
constexpr unsigned DEFAULT_IMAGE_TIMEOUT_SECONDS = 120;

struct Settings {
  Command Subcommand = Command::Compress;
  std::vector<std::string> Inputs;  // "-" is standard input
  std::string Output;               // -o; empty: the default name of each input
  bool ToStandardOutput = false;    // -c, or -o -
  bool Force = false;
  bool Verbose = false;
  bool Quiet = false;
  bool Raw = false;  // bare streams instead of sections
  // compress: level, section flags (--store, --extended, --crc32) and threads
  tovan_compress_options Compression = TOVAN_COMPRESS_OPTIONS_INIT;
  bool Test = false;  // decompress -t: decode and check, write nothing
  bool Keep = false;  // -k: inputs are always kept; accepted as other tools take it
  // decompress with this TE image in the emulated Foundation: a path, or
  // "ia32", "x64" or "aarch64" for the installed or built image
  std::string Image;
  unsigned TimeoutSeconds = DEFAULT_IMAGE_TIMEOUT_SECONDS;  // per image run
  uint64_t MaxOutput = DEFAULT_MAX_OUTPUT;
  bool Blocks = false;  // info: every block
};

// Parses main's arguments into Chosen. Returns nothing when the command is to
// run; otherwise the exit code after --help, --version or a usage error
// (already printed).
std::optional<int> ParseCommandLine(int ArgumentCount, char** ArgumentValues, Settings& Chosen);

}  // namespace TovanTool

#endif  // TOVAN_TOOL_COMMAND_LINE_H_
