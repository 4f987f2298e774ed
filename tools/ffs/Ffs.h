// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware-file packaging of the TE image (host only): an FFS file of type
// PEIM holding a PEI dependency expression that is always true, the TE image
// and the module's user-interface name, as a firmware-volume build takes it.
#ifndef TOVAN_FFS_H_
#define TOVAN_FFS_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Ffs {

constexpr uint8_t FV_FILETYPE_PEIM = 0x06;
constexpr uint8_t SECTION_TE = 0x12;
constexpr uint8_t SECTION_USER_INTERFACE = 0x15;
constexpr uint8_t SECTION_PEI_DEPEX = 0x1B;
constexpr uint8_t DEPEX_TRUE = 0x06;
constexpr uint8_t DEPEX_END = 0x08;
constexpr uint8_t FIXED_FILE_CHECKSUM =
    0xAA;  // the file checksum when the checksum attribute is clear
// Header construction, header valid and data valid, as positive bits; a
// volume with erase polarity 1 stores them inverted.
constexpr uint8_t FILE_STATE_VALID = 0x07;
constexpr size_t FILE_HEADER_SIZE = 24;
constexpr size_t SECTION_HEADER_SIZE = 4;
constexpr size_t SECTION_ALIGNMENT = 4;  // sections start 4-byte aligned from the file start
constexpr size_t MAX_SIZE = 0xFFFFFF;    // 24-bit size fields

// Our module's file name: {BA8B3A2D-1659-4F70-89D6-5EC3B43AC86A}.
constexpr std::array<uint8_t, 16> TOVAN_PEIM_FILE_GUID = {
    0x2D, 0x3A, 0x8B, 0xBA, 0x59, 0x16, 0x70, 0x4F, 0x89, 0xD6, 0x5E, 0xC3, 0xB4, 0x3A, 0xC8, 0x6A};

// The FFS file, or false with a message (when it would not fit 24-bit sizes).
bool MakePeimFile(const std::vector<uint8_t>& TeImage, const std::string& UiName,
                  const std::array<uint8_t, 16>& FileGuid, std::vector<uint8_t>& File,
                  std::string& Error);

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" into the GUID's bytes in memory.
bool ParseGuid(const std::string& Text, std::array<uint8_t, 16>& Guid);

}  // namespace Ffs

#endif  // TOVAN_FFS_H_
