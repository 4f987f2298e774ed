// SPDX-License-Identifier: BSD-2-Clause-Patent
// Volume and file reading, type names and digest records.
#include "tools/ffs/FvReader.h"

#include <algorithm>
#include <optional>

#include "tools/ffs/Ffs.h"

namespace Ffs {
namespace {

uint64_t GetLittle(const std::vector<uint8_t>& Bytes, size_t At, size_t Length) {
  uint64_t Value = 0;
  for (size_t Index = Length; Index > 0; Index--) {
    Value = Value << 8 | Bytes[At + Index - 1];
  }
  return Value;
}

size_t AlignUp(size_t Value, size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

// One file at Offset of Bytes (at most Limit bytes long); State is decoded
// with the erase polarity.
bool ReadFileAt(const std::vector<uint8_t>& Bytes, size_t Offset, size_t Limit, bool Inverted,
                FileInfo& File, std::string& Error) {
  if (Limit < FILE_HEADER_SIZE) {
    Error = "a file header runs past the end";
    return false;
  }
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < FILE_HEADER_SIZE; Index++) {
    if (Index != 17 && Index != 23) {
      Sum = static_cast<uint8_t>(Sum + Bytes[Offset + Index]);
    }
  }
  if (Sum != 0) {
    Error = "the header checksum of the file at offset " + std::to_string(Offset) + " is wrong";
    return false;
  }
  for (size_t Index = 0; Index < 16; Index++) {
    File.Guid[Index] = Bytes[Offset + Index];
  }
  File.Type = Bytes[Offset + 18];
  File.Attributes = Bytes[Offset + 19];
  if ((File.Attributes & FFS_ATTRIB_LARGE_FILE) != 0) {
    Error = "the file at offset " + std::to_string(Offset) +
            " is a large file, which this reader does not take";
    return false;
  }
  File.Size = static_cast<size_t>(GetLittle(Bytes, Offset + 20, 3));
  File.State = Inverted ? static_cast<uint8_t>(~Bytes[Offset + 23]) : Bytes[Offset + 23];
  File.Offset = Offset;
  File.DataOffset = FILE_HEADER_SIZE;
  if (File.Size < FILE_HEADER_SIZE || File.Size > Limit) {
    Error = "the file at offset " + std::to_string(Offset) + " gives a size of " +
            std::to_string(File.Size) + " bytes, which runs past the end";
    return false;
  }
  uint8_t DataSum = Bytes[Offset + 17];
  for (size_t Index = FILE_HEADER_SIZE; Index < File.Size; Index++) {
    DataSum = static_cast<uint8_t>(DataSum + Bytes[Offset + Index]);
  }
  File.DataChecksumGood = (File.Attributes & FFS_ATTRIB_CHECKSUM) != 0
                              ? DataSum == 0
                              : Bytes[Offset + 17] == FIXED_FILE_CHECKSUM;
  File.Sections.clear();
  if (File.Type == FV_FILETYPE_RAW || File.Type == FV_FILETYPE_FFS_PAD) {
    return true;
  }
  size_t At = FILE_HEADER_SIZE;
  while (At < File.Size) {
    const std::vector<uint8_t> Header(
        Bytes.begin() + static_cast<std::ptrdiff_t>(Offset + At),
        Bytes.begin() + static_cast<std::ptrdiff_t>(Offset + std::min(At + 8, File.Size)));
    const std::optional<size_t> Size = SectionSize(Header, 0);
    if (!Size || *Size < SECTION_HEADER_SIZE || At + *Size > File.Size) {
      Error = "a section of the file at offset " + std::to_string(Offset) + " runs past the file";
      return false;
    }
    File.Sections.push_back(SectionInfo{Bytes[Offset + At + 3], At, *Size});
    At = AlignUp(At + *Size, SECTION_ALIGNMENT);
  }
  return true;
}

}  // namespace

bool LooksLikeVolume(const std::vector<uint8_t>& Bytes) {
  return Bytes.size() >= FV_HEADER_SIZE && GetLittle(Bytes, 40, 4) == FV_SIGNATURE;
}

bool LooksLikeFfsFile(const std::vector<uint8_t>& Bytes) {
  if (Bytes.size() < FILE_HEADER_SIZE || GetLittle(Bytes, 20, 3) != Bytes.size()) {
    return false;
  }
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < FILE_HEADER_SIZE; Index++) {
    if (Index != 17 && Index != 23) {
      Sum = static_cast<uint8_t>(Sum + Bytes[Index]);
    }
  }
  return Sum == 0;
}

bool ReadFile(const std::vector<uint8_t>& Bytes, FileInfo& File, std::string& Error) {
  return ReadFileAt(Bytes, 0, Bytes.size(), false, File, Error);
}

bool ReadVolume(const std::vector<uint8_t>& Bytes, VolumeInfo& Volume, std::string& Error) {
  if (!LooksLikeVolume(Bytes)) {
    Error = "no firmware volume header (\"_FVH\" at offset 40)";
    return false;
  }
  for (size_t Index = 0; Index < FFS2_FILE_SYSTEM_GUID.size(); Index++) {
    if (Bytes[16 + Index] != FFS2_FILE_SYSTEM_GUID[Index]) {
      Error = "the volume's file system is not FFS2";
      return false;
    }
  }
  Volume.Length = GetLittle(Bytes, 32, 8);
  Volume.Attributes = static_cast<uint32_t>(GetLittle(Bytes, 44, 4));
  Volume.HeaderLength = static_cast<uint16_t>(GetLittle(Bytes, 48, 2));
  if (Volume.Length > Bytes.size() || Volume.HeaderLength < FV_HEADER_SIZE ||
      Volume.HeaderLength > Volume.Length || Volume.HeaderLength % 2 != 0) {
    Error = "the volume gives a length of " + std::to_string(Volume.Length) +
            " bytes and a header of " + std::to_string(Volume.HeaderLength) + " in " +
            std::to_string(Bytes.size()) + " bytes";
    return false;
  }
  uint32_t Sum = 0;
  for (size_t At = 0; At < Volume.HeaderLength; At += 2) {
    Sum += static_cast<uint32_t>(GetLittle(Bytes, At, 2));
  }
  if ((Sum & 0xFFFF) != 0) {
    Error = "the volume header checksum is wrong";
    return false;
  }
  Volume.Blocks = static_cast<uint32_t>(GetLittle(Bytes, 0x38, 4));
  Volume.BlockSize = static_cast<uint32_t>(GetLittle(Bytes, 0x3C, 4));
  const bool Inverted = (Volume.Attributes & FVB2_ERASE_POLARITY) != 0;
  const uint8_t Erased = Inverted ? 0xFF : 0x00;
  Volume.Files.clear();
  size_t At = AlignUp(Volume.HeaderLength, FILE_ALIGNMENT);
  const size_t End = static_cast<size_t>(Volume.Length);
  while (At + FILE_HEADER_SIZE <= End) {
    bool Free = true;
    for (size_t Index = 0; Index < FILE_HEADER_SIZE && Free; Index++) {
      Free = Bytes[At + Index] == Erased;
    }
    if (Free) {
      break;
    }
    FileInfo File;
    if (!ReadFileAt(Bytes, At, End - At, Inverted, File, Error)) {
      return false;
    }
    if (!File.DataChecksumGood) {
      Error = "the data checksum of file " + GuidText(File.Guid.data()) + " is wrong";
      return false;
    }
    Volume.Files.push_back(File);
    At = AlignUp(At + File.Size, FILE_ALIGNMENT);
  }
  Volume.FreeBytes = At < End ? End - At : 0;
  return true;
}

const char* FileTypeName(uint8_t Type) {
  switch (Type) {
    case FV_FILETYPE_RAW:
      return "raw";
    case FV_FILETYPE_FREEFORM:
      return "free-form";
    case 0x03:
      return "security core";
    case 0x04:
      return "PEI core";
    case 0x05:
      return "DXE core";
    case FV_FILETYPE_PEIM:
      return "PEIM";
    case 0x07:
      return "driver";
    case 0x09:
      return "application";
    case FV_FILETYPE_FIRMWARE_VOLUME_IMAGE:
      return "firmware-volume image";
    case FV_FILETYPE_FFS_PAD:
      return "pad";
    default:
      return "other";
  }
}

const char* SectionTypeName(uint8_t Type) {
  switch (Type) {
    case SECTION_COMPRESSION:
      return "compression";
    case 0x02:
      return "GUID-defined";
    case SECTION_PE32:
      return "PE32";
    case SECTION_TE:
      return "TE";
    case SECTION_USER_INTERFACE:
      return "user interface";
    case SECTION_FIRMWARE_VOLUME_IMAGE:
      return "firmware-volume image";
    case SECTION_RAW:
      return "raw";
    case SECTION_PEI_DEPEX:
      return "PEI dependency";
    default:
      return "other";
  }
}

uint64_t Fnv1a64(const uint8_t* Data, size_t Size) {
  uint64_t Hash = 0xCBF29CE484222325ull;
  for (size_t Index = 0; Index < Size; Index++) {
    Hash = (Hash ^ Data[Index]) * 0x100000001B3ull;
  }
  return Hash;
}

std::vector<uint8_t> DigestRecord(const std::vector<uint8_t>& Volume, const VolumeInfo& Info) {
  std::vector<uint8_t> Record;
  for (const FileInfo& File : Info.Files) {
    if (File.Type == FV_FILETYPE_FFS_PAD) {
      continue;
    }
    Record.insert(Record.end(), File.Guid.begin(), File.Guid.end());
    const uint64_t DataSize = File.Size - File.DataOffset;
    const uint64_t Digest = Fnv1a64(Volume.data() + File.Offset + File.DataOffset, DataSize);
    for (size_t Index = 0; Index < 8; Index++) {
      Record.push_back(Index < 4 ? static_cast<uint8_t>(DataSize >> (8 * Index)) : 0);
    }
    for (size_t Index = 0; Index < 8; Index++) {
      Record.push_back(static_cast<uint8_t>(Digest >> (8 * Index)));
    }
  }
  return Record;
}

}  // namespace Ffs
