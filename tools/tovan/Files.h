// Reading inputs and writing outputs so that a failure never leaves a
// partial or damaged output file.
#ifndef TOVAN_TOOL_FILES_H_
#define TOVAN_TOOL_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace TovanTool {

// The whole file; false with a message in Error when it cannot be read.
bool ReadWholeFile(const std::string& Path, std::vector<uint8_t>& Bytes, std::string& Error);

// Writes Bytes to a temporary file next to Path and renames it into place;
// false with a message in Error (and no trace of the temporary) otherwise.
bool WriteFileAtomically(const std::string& Path, const std::vector<uint8_t>& Bytes,
                         std::string& Error);

}  // namespace TovanTool

#endif  // TOVAN_TOOL_FILES_H_
