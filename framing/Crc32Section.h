// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CRC32 GUID-defined section, in which the data is put before it is
// compressed (the library's TOVAN_SECTION_CRC32, `compress --crc32`,
// Python's crc32=True), so that a damaged byte is found on decoding: the
// compression format itself carries no checksum. The layout is the one
// firmware volumes use: the common section header (EFI_SECTION_GUID_DEFINED),
// the GUID FC1BCDB0-7D31-49AA-936A-A4600D9DD083, DataOffset, Attributes
// (0x02, the authentication status is valid), the CRC32 (IEEE, the one zlib
// computes) of the data, then the data.
#ifndef TOVAN_FRAMING_CRC32_SECTION_H_
#define TOVAN_FRAMING_CRC32_SECTION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TovanFraming {

// The IEEE 802.3 CRC32 of Size bytes.
uint32_t Crc32(const uint8_t* Data, size_t Size);

// The header in front of Size data bytes: 28 bytes, or 32 in the extended
// form (for 16 MiB and more). 0 when the whole is too large for a section's
// 32-bit size.
constexpr size_t CRC32_SECTION_HEADER_MAX = 32;
size_t Crc32SectionHeaderLength(uint64_t Size);

// Writes the header of HeaderLength bytes (Crc32SectionHeaderLength(Size))
// for the Size bytes at Data.
void WriteCrc32SectionHeader(uint8_t* Header, size_t HeaderLength, const uint8_t* Data,
                             size_t Size);

// Data wrapped in a CRC32 section. False when the whole is too large for a
// section's 32-bit size.
bool WrapInCrc32Section(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Section);

struct Crc32Contents {
  // The bytes carry a CRC32 section: its GUID (or one damaged in at most
  // two bytes) where a GUID-defined section's header holds it.
  bool Present = false;
  // Why a present CRC32 section is not one well-formed section spanning the
  // bytes exactly (its GUID or type, DataOffset, declared size); empty when
  // it is.
  std::string Malformed;
  bool Matches = false;  // well-formed, and its CRC32 is that of its data
  uint32_t Recorded = 0;
  uint32_t Computed = 0;
  size_t DataOffset = 0;  // where the data starts, when well-formed
  size_t DataSize = 0;
};

// Reads Bytes, a section's decoded contents, as a CRC32 section; contents
// that carry none are data of their own (Present false).
Crc32Contents ReadCrc32Section(const uint8_t* Bytes, size_t Size);

// Why contents with a CRC32 section are refused (malformed, or the CRC32
// does not match); empty when they are delivered: without a CRC32 section
// as they are, with a good one as its data.
std::string Crc32Refusal(const Crc32Contents& Contents);

}  // namespace TovanFraming

#endif  // TOVAN_FRAMING_CRC32_SECTION_H_
