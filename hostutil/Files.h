// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole-file reading and writing with a message that names the file and the
// reason on failure.
#ifndef TOVAN_HOSTUTIL_FILES_H_
#define TOVAN_HOSTUTIL_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace TovanUtil {

// The most a program reads of a TE or PE image: the module's images are a
// few KiB, so anything near this is not one.
constexpr uint64_t IMAGE_READ_LIMIT = uint64_t{8} << 20;
// The most a program reads of data for the format, whose sizes are 32-bit:
// 4 GiB, with room for a section's header.
constexpr uint64_t DATA_READ_LIMIT = uint64_t{4} << 30;

// The whole file, if it holds at most MaxBytes; false with a message in
// Error otherwise, or when it cannot be read. A regular file's size is
// checked before anything is read or allocated; other files (pipes,
// devices) are read no further than one byte past MaxBytes. Messages hold
// the path as given: escape them to print them (Text.h).
bool ReadWholeFile(const std::string& Path, uint64_t MaxBytes, std::vector<uint8_t>& Bytes,
                   std::string& Error);

// Creates or truncates Path and writes Bytes; false with a message in Error.
// For outputs that must never be left half-written, the tools have their own
// atomic writer.
bool WriteWholeFile(const std::string& Path, const std::vector<uint8_t>& Bytes, std::string& Error);

}  // namespace TovanUtil

#endif  // TOVAN_HOSTUTIL_FILES_H_
