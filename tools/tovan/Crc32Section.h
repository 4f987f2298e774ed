// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CRC32 GUID-defined section, in which `compress --crc32` puts the data
// before compressing it, so that a damaged byte is found on decoding: the
// compression format itself carries no checksum. The layout is the one
// firmware volumes use: the common section header (type 0x02), the GUID
// FC1BCDB0-7D31-49AA-936A-A4600D9DD083, DataOffset, Attributes (0x02, the
// authentication status is valid), the CRC32 (IEEE, the one zlib computes)
// of the data, then the data.
#ifndef TOVAN_TOOL_CRC32_SECTION_H_
#define TOVAN_TOOL_CRC32_SECTION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TovanTool {

// Data wrapped in a CRC32 section: 28 bytes of header (32 in the extended
// form, for 16 MiB and more). False when the whole is too large for a
// section's 32-bit size.
bool WrapInCrc32Section(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Section);

struct Crc32Contents {
  bool Present = false;  // the bytes are exactly one CRC32 section
  bool Matches = false;  // its CRC32 is that of its data
  uint32_t Recorded = 0;
  uint32_t Computed = 0;
  size_t DataOffset = 0;  // where the data starts
  size_t DataSize = 0;
};

// Whether Bytes, a section's decoded contents, are one CRC32 section that
// spans them exactly; anything else is data of its own.
Crc32Contents ReadCrc32Section(const uint8_t* Bytes, size_t Size);

}  // namespace TovanTool

#endif  // TOVAN_TOOL_CRC32_SECTION_H_
