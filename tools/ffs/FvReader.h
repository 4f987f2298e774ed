// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading FFS files and firmware volumes back (host only): what a volume
// holds, whether its checksums hold, and the files' digests that the boot
// checks.
#ifndef TOVAN_FFS_FV_READER_H_
#define TOVAN_FFS_FV_READER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Ffs {

struct SectionInfo {
  uint8_t Type;
  size_t Offset;  // in the file
  size_t Size;    // header included
};

struct FileInfo {
  std::array<uint8_t, 16> Guid;
  uint8_t Type;
  uint8_t Attributes;
  uint8_t State;  // as positive bits, whatever the erase polarity
  size_t Offset;  // in the volume (0 for a lone file)
  size_t Size;
  size_t DataOffset;  // from the file start
  bool DataChecksumGood;
  std::vector<SectionInfo> Sections;  // empty for raw and pad files
};

struct VolumeInfo {
  uint64_t Length;
  uint32_t Attributes;
  uint16_t HeaderLength;
  uint32_t Blocks;
  uint32_t BlockSize;
  std::vector<FileInfo> Files;
  uint64_t FreeBytes;  // erased space after the last file
};

// The bytes start with a volume header (signature "_FVH" at offset 40).
bool LooksLikeVolume(const std::vector<uint8_t>& Bytes);
// The bytes are one FFS file: its size field gives their length and its header checksum holds.
bool LooksLikeFfsFile(const std::vector<uint8_t>& Bytes);

// Reads a whole volume: header checksum, block map, each file's header and
// data checksums, state and sections. False with a message naming the first
// fault.
bool ReadVolume(const std::vector<uint8_t>& Bytes, VolumeInfo& Volume, std::string& Error);
// Reads one FFS file as it lies outside a volume (State as written).
bool ReadFile(const std::vector<uint8_t>& Bytes, FileInfo& File, std::string& Error);

// Names of file and section types ("PEIM", "firmware-volume image", ...).
const char* FileTypeName(uint8_t Type);
const char* SectionTypeName(uint8_t Type);

// The record of a volume's files the boot checks: for each file but pad
// files, {GUID, UINT32 data size, UINT32 0, UINT64 FNV-1a of the data}.
std::vector<uint8_t> DigestRecord(const std::vector<uint8_t>& Volume, const VolumeInfo& Info);
uint64_t Fnv1a64(const uint8_t* Data, size_t Size);

}  // namespace Ffs

#endif  // TOVAN_FFS_FV_READER_H_
