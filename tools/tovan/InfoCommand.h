// SPDX-License-Identifier: BSD-2-Clause-Patent
// `tovan info`: what a section or bare stream declares and how it is made,
// or what a firmware volume or FFS file holds,
// as a summary, or with every block listed.
#ifndef TOVAN_TOOL_INFO_COMMAND_H_
#define TOVAN_TOOL_INFO_COMMAND_H_

#include <cstdint>
#include <ostream>
#include <vector>

namespace TovanTool {

struct InfoSettings {
  bool Raw = false;     // the input is a bare stream
  bool Blocks = false;  // list every block
};

// Prints the description of Input to Out: a volume, an FFS file, a bare
// stream, or sections back to back, each in turn. Returns the exit code:
// EXIT_DONE for a well-formed input, EXIT_REFUSED for damage or what the
// module would refuse, EXIT_WARNING for trailing garbage after a section.
int PrintInfo(const std::vector<uint8_t>& Input, const InfoSettings& Settings, std::ostream& Out);

}  // namespace TovanTool

#endif  // TOVAN_TOOL_INFO_COMMAND_H_
