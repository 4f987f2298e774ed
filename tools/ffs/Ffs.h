// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware files and volumes (host only): sections of any type, FFS files
// around them, the module's PEIM file laid out so that its TE image can run
// at its linked address, and PI firmware volumes (FFS2) built from FFS
// files, with pad files that pin such an image where it was linked.
#ifndef TOVAN_FFS_H_
#define TOVAN_FFS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TovanFirmwareFiles.h"

namespace Ffs {

// The 24-bit limit of file and section size fields.
constexpr size_t MAX_SIZE = 0xFFFFFF;
constexpr size_t TE_HEADER_SIZE = 40;
// The largest volume made: 4 GiB, the address space of the machines whose
// flash holds it.
constexpr uint64_t MAX_VOLUME_SIZE = uint64_t{1} << 32;

// Our module's file name: {BA8B3A2D-1659-4F70-89D6-5EC3B43AC86A}.
constexpr std::array<uint8_t, 16> TOVAN_PEIM_FILE_GUID = {
    0x2D, 0x3A, 0x8B, 0xBA, 0x59, 0x16, 0x70, 0x4F, 0x89, 0xD6, 0x5E, 0xC3, 0xB4, 0x3A, 0xC8, 0x6A};

// A section of Type around Data; the extended header form when the size does
// not fit 24 bits or when Extended is set.
std::vector<uint8_t> MakeSection(uint8_t Type, const std::vector<uint8_t>& Data,
                                 bool Extended = false);

// Appends Section to a file's contents, padded to the section alignment
// first (offsets counted from the file start, header included).
void AppendSection(std::vector<uint8_t>& File, const std::vector<uint8_t>& Section);

// The size a section's header gives, or nothing when Bytes is too short.
std::optional<size_t> SectionSize(const std::vector<uint8_t>& Bytes, size_t Offset);

struct FileOptions {
  std::array<uint8_t, 16> Guid = {};
  uint8_t Type = EFI_FV_FILETYPE_FREEFORM;
  bool Checksum = false;  // a data checksum instead of the fixed 0xAA
  bool Fixed = false;     // FFS_ATTRIB_FIXED
};

// An FFS file around Data (the sections, or any bytes for a raw file). False
// with a message when it would not fit the 24-bit size.
bool MakeFile(const FileOptions& Options, const std::vector<uint8_t>& Data,
              std::vector<uint8_t>& File, std::string& Error);

// The PEIM file of a TE image: dependency expression TRUE, the TE image and
// a user-interface name. Files in a volume start 8-byte aligned, so the TE
// data is laid at a file offset that agrees with the TE header's linked
// address modulo 8 (the long section header form moves it by 4 when needed);
// the file is marked fixed. False with a message when the image cannot be
// placed so (a header address that is not 4-byte aligned) or is too large.
bool MakePeimFile(const std::vector<uint8_t>& TeImage, const std::string& UiName,
                  const std::array<uint8_t, 16>& FileGuid, std::vector<uint8_t>& File,
                  std::string& Error);

// Where a file's TE image must lie: the offset of the TE data in the file
// and the linked address of the TE header. Nothing for a file without a TE
// section.
struct TePlacement {
  size_t DataOffset;
  uint64_t HeaderAddress;
};
std::optional<TePlacement> FindTePlacement(const std::vector<uint8_t>& File);

struct VolumeOptions {
  std::optional<uint64_t> Base;  // the volume's address in the memory map, for pinned images
  uint64_t Size = 0;             // 0: the least whole number of blocks
  uint32_t BlockSize = 0x1000;
  bool ErasePolarity = true;
};

// Where MakeVolume put a file.
struct Placed {
  size_t Offset;
  size_t Size;
  bool Pinned;  // placed for its TE image's linked address
};

// A firmware volume holding Files in order, each at the next 8-byte
// boundary; a file with a TE image goes, when Options.Base is given, where
// its image lies at its linked address, behind a pad file. State bytes and
// free space follow the erase polarity. False with a message when a file is
// not an FFS file (large files included), does not fit, or cannot be placed
// (a pad file is checked against the 24-bit size before it is made).
bool MakeVolume(const VolumeOptions& Options, const std::vector<std::vector<uint8_t>>& Files,
                std::vector<uint8_t>& Volume, std::string& Error,
                std::vector<Placed>* Placement = nullptr);

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" into the GUID's bytes in memory.
bool ParseGuid(const std::string& Text, std::array<uint8_t, 16>& Guid);
// The GUID's bytes as a file or volume stores them.
std::array<uint8_t, 16> GuidBytes(const EFI_GUID& Guid);
// The GUID's text form, upper case.
std::string GuidText(const uint8_t* Guid);

}  // namespace Ffs

#endif  // TOVAN_FFS_H_
