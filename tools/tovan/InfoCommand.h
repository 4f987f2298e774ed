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

// Prints the description of Input to Out; returns the exit code: EXIT_DONE
// when the module would decode the input, EXIT_REFUSED when it would refuse it.
int PrintInfo(const std::vector<uint8_t>& Input, const InfoSettings& Settings, std::ostream& Out);

}  // namespace TovanTool

#endif  // TOVAN_TOOL_INFO_COMMAND_H_
