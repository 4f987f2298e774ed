// `tovan info`: the section header, the stream header and each block.
#ifndef TOVAN_TOOL_INFO_COMMAND_H_
#define TOVAN_TOOL_INFO_COMMAND_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace TovanTool {

// Problems of a section's framing that the module would not survive or
// that make it refuse: a file too short for the header, a declared size
// beyond the file or below the header. Empty when the section fits.
std::string SectionFramingProblem(const std::vector<uint8_t>& Section);

// The same for a bare stream: shorter than its header, or a CompressedSize
// beyond the file.
std::string StreamFramingProblem(const std::vector<uint8_t>& Stream);

// Prints the description of Input to Out; returns the exit code: 0 when the
// input would decode, 1 when it would be refused.
int PrintInfo(const std::vector<uint8_t>& Input, bool Raw, std::ostream& Out);

}  // namespace TovanTool

#endif  // TOVAN_TOOL_INFO_COMMAND_H_
