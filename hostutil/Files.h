// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole-file reading and writing with a message that names the file and the
// reason on failure.
#ifndef TOVAN_HOSTUTIL_FILES_H_
#define TOVAN_HOSTUTIL_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace TovanUtil {

// The whole file; false with a message in Error when it cannot be read.
bool ReadWholeFile(const std::string& Path, std::vector<uint8_t>& Bytes, std::string& Error);

// Creates or truncates Path and writes Bytes; false with a message in Error.
// For outputs that must never be left half-written, the tools have their own
// atomic writer.
bool WriteWholeFile(const std::string& Path, const std::vector<uint8_t>& Bytes, std::string& Error);

}  // namespace TovanUtil

#endif  // TOVAN_HOSTUTIL_FILES_H_
