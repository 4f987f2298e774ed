// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writing a tool's output file without replacing an existing one unless told.
#ifndef TOVAN_FFS_OUTPUT_H_
#define TOVAN_FFS_OUTPUT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace Ffs {

// Creates Path and writes Bytes. An existing file is replaced only with
// Force; without it the check and the creation are one step (O_EXCL), so no
// file appearing meanwhile is lost. On failure nothing is left at Path that
// was not there before; false with a message.
bool WriteOutput(const std::string& Path, const std::vector<uint8_t>& Bytes, bool Force,
                 std::string& Error);

}  // namespace Ffs

#endif  // TOVAN_FFS_OUTPUT_H_
