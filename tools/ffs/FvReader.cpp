// SPDX-License-Identifier: BSD-2-Clause-Patent
// Volume and file reading, type names and digest records.
#include "tools/ffs/FvReader.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "memory/ByteOrder.h"
#include "tools/ffs/Ffs.h"

namespace Ffs {
namespace {

// One file at Offset of Bytes (at most Limit bytes long); State is decoded
// with the erase polarity.
bool ReadFileAt(const std::vector<uint8_t>& Bytes, size_t Offset, size_t Limit, bool Inverted,
                FileInfo& File, std::string& Error) {
  // Bytes is indexed from Offset without further checks, so the caller must pass a Limit that
  // stays within the vector; this test then covers every header field read below.
  if (Limit < FFS_FILE_HEADER_SIZE) {
    Error = "a file header runs past the end";
    return false;
  }
  // The header bytes, with the stored header checksum among them, must add up to 0 modulo 256. The
  // data checksum and State are left out of the sum, so a change of either does not upset it.
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < FFS_FILE_HEADER_SIZE; Index++) {
    if (Index != FFS_FILE_CHECKSUM_OFFSET && Index != FFS_STATE_OFFSET) {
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
  File.Type = Bytes[Offset + FFS_TYPE_OFFSET];
  File.Attributes = Bytes[Offset + FFS_ATTRIBUTES_OFFSET];
  // A large file keeps its size in a longer header, so the 24-bit field and the fixed data offset
  // used below would not apply.
  if ((File.Attributes & FFS_ATTRIB_LARGE_FILE) != 0) {
    Error = "the file at offset " + std::to_string(Offset) +
            " is a large file, which this reader does not take";
    return false;
  }
  File.Size = ReadLittleEndian24(Bytes.data() + Offset + FFS_SIZE_OFFSET);
  // With erase polarity 1 a State bit counts as set when it is 0 in flash: a stored 0xF8 becomes
  // 0x07.
  File.State = Inverted ? static_cast<uint8_t>(~Bytes[Offset + FFS_STATE_OFFSET])
                        : Bytes[Offset + FFS_STATE_OFFSET];
  File.Offset = Offset;
  File.DataOffset = FFS_FILE_HEADER_SIZE;
  // The lower bound keeps File.Size - DataOffset from wrapping; the upper one keeps the loops
  // below inside the bytes.
  if (File.Size < FFS_FILE_HEADER_SIZE || File.Size > Limit) {
    Error = "the file at offset " + std::to_string(Offset) + " gives a size of " +
            std::to_string(File.Size) + " bytes, which runs past the end";
    return false;
  }
  // Starts from the stored checksum, so that sound data ends at 0: data adding up to 0x30 needs a
  // stored 0xD0.
  uint8_t DataSum = Bytes[Offset + FFS_FILE_CHECKSUM_OFFSET];
  for (size_t Index = FFS_FILE_HEADER_SIZE; Index < File.Size; Index++) {
    DataSum = static_cast<uint8_t>(DataSum + Bytes[Offset + Index]);
  }
  // Without the checksum attribute the field must hold the fixed value and the data is not
  // verified. A mismatch is only recorded here: ReadVolume treats it as an error, while ReadFile
  // leaves the decision to its caller.
  File.DataChecksumGood = (File.Attributes & FFS_ATTRIB_CHECKSUM) != 0
                              ? DataSum == 0
                              : Bytes[Offset + FFS_FILE_CHECKSUM_OFFSET] == FFS_FIXED_CHECKSUM;
  File.Sections.clear();
  // These two types hold plain bytes, which would be misread as section headers.
  if (File.Type == EFI_FV_FILETYPE_RAW || File.Type == EFI_FV_FILETYPE_FFS_PAD) {
    return true;
  }
  size_t At = FFS_FILE_HEADER_SIZE;
  while (At < File.Size) {
    // Eight bytes cover the short and the extended section header. The copy is cut at the end of
    // the file, so SectionSize never sees bytes of the next one.
    const std::vector<uint8_t> Header(
        Bytes.begin() + static_cast<std::ptrdiff_t>(Offset + At),
        Bytes.begin() + static_cast<std::ptrdiff_t>(Offset + std::min(At + 8, File.Size)));
    const std::optional<size_t> Size = SectionSize(Header, 0);
    // The minimum size also makes At grow in each round; a section giving size 0 would otherwise
    // loop forever.
    if (!Size || *Size < FFS_SECTION_HEADER_SIZE || At + *Size > File.Size) {
      Error = "a section of the file at offset " + std::to_string(Offset) + " runs past the file";
      return false;
    }
    File.Sections.push_back(
        SectionInfo{Bytes[Offset + At + offsetof(EFI_COMMON_SECTION_HEADER, Type)], At, *Size});
    // Sections start at aligned offsets counted from the file start. The last one may end
    // unaligned: At then lands past File.Size and the loop ends.
    At = AlignUp(At + *Size, FFS_SECTION_ALIGNMENT);
  }
  return true;
}

}  // namespace

bool LooksLikeVolume(const std::vector<uint8_t>& Bytes) {
  // The size test comes first, so the signature is read only when a whole header is there.
  return Bytes.size() >= FV_HEADER_SIZE &&
         ReadLittleEndian32(Bytes.data() + FV_SIGNATURE_OFFSET) == EFI_FVH_SIGNATURE;
}

bool LooksLikeFfsFile(const std::vector<uint8_t>& Bytes) {
  // Asks for an exact length, unlike ReadFile, which accepts bytes after the file. The data
  // checksum plays no part in this answer.
  if (Bytes.size() < FFS_FILE_HEADER_SIZE ||
      ReadLittleEndian24(Bytes.data() + FFS_SIZE_OFFSET) != Bytes.size()) {
    return false;
  }
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < FFS_FILE_HEADER_SIZE; Index++) {
    if (Index != FFS_FILE_CHECKSUM_OFFSET && Index != FFS_STATE_OFFSET) {
      Sum = static_cast<uint8_t>(Sum + Bytes[Index]);
    }
  }
  return Sum == 0;
}

bool ReadFile(const std::vector<uint8_t>& Bytes, FileInfo& File, std::string& Error) {
  // Outside a volume there is no erase polarity to apply, so State is taken as stored.
  return ReadFileAt(Bytes, 0, Bytes.size(), false, File, Error);
}

bool ReadVolume(const std::vector<uint8_t>& Bytes, VolumeInfo& Volume, std::string& Error) {
  // Passing this test guarantees FV_HEADER_SIZE bytes, which the fixed-offset reads below depend
  // on. On a later failure Volume is left partly filled, with the files read before the fault.
  if (!LooksLikeVolume(Bytes)) {
    Error = "no firmware volume header (\"_FVH\" at offset 40)";
    return false;
  }
  const std::array<uint8_t, 16> FileSystem = GuidBytes(EFI_FIRMWARE_FILE_SYSTEM2_GUID);
  if (!std::equal(FileSystem.begin(), FileSystem.end(), Bytes.begin() + FV_FILE_SYSTEM_OFFSET)) {
    Error = "the volume's file system is not FFS2";
    return false;
  }
  Volume.Length = ReadLittleEndian64(Bytes.data() + FV_LENGTH_OFFSET);
  Volume.Attributes = ReadLittleEndian32(Bytes.data() + FV_ATTRIBUTES_OFFSET);
  Volume.HeaderLength =
      static_cast<uint16_t>(ReadLittleEndian16(Bytes.data() + FV_HEADER_LENGTH_OFFSET));
  // Bytes may be longer than the volume; whatever follows Length is ignored. The header length
  // must be even because the checksum adds it up in 16-bit words.
  if (Volume.Length > Bytes.size() || Volume.HeaderLength < FV_HEADER_SIZE ||
      Volume.HeaderLength > Volume.Length || Volume.HeaderLength % 2 != 0) {
    Error = "the volume gives a length of " + std::to_string(Volume.Length) +
            " bytes and a header of " + std::to_string(Volume.HeaderLength) + " in " +
            std::to_string(Bytes.size()) + " bytes";
    return false;
  }
  // All words, the stored checksum included, must add up to 0 modulo 0x10000. At most 32767 words
  // are added, so 32 bits cannot overflow.
  uint32_t Sum = 0;
  for (size_t At = 0; At < Volume.HeaderLength; At += 2) {
    Sum += ReadLittleEndian16(Bytes.data() + At);
  }
  if ((Sum & 0xFFFF) != 0) {
    Error = "the volume header checksum is wrong";
    return false;
  }
  Volume.Blocks = ReadLittleEndian32(Bytes.data() + FV_BLOCK_MAP_OFFSET);
  Volume.BlockSize = ReadLittleEndian32(Bytes.data() + FV_BLOCK_MAP_OFFSET +
                                        offsetof(EFI_FV_BLOCK_MAP_ENTRY, Length));
  // The erase polarity decides both how State is decoded and which byte value marks free space.
  const bool Inverted = (Volume.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  const uint8_t Erased = Inverted ? 0xFF : 0x00;
  Volume.Files.clear();
  size_t At = AlignUp(Volume.HeaderLength, FFS_FILE_ALIGNMENT);
  const size_t End = static_cast<size_t>(Volume.Length);
  while (At + FFS_FILE_HEADER_SIZE <= End) {
    // A header's worth of erased bytes ends the list of files. What lies beyond it is not
    // examined.
    bool Free = true;
    for (size_t Index = 0; Index < FFS_FILE_HEADER_SIZE && Free; Index++) {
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
    // The next file starts at the next aligned offset: with 8-byte alignment, a file of 0x2D bytes
    // at 0x48 ends at 0x75 and its successor starts at 0x78.
    At = AlignUp(At + File.Size, FFS_FILE_ALIGNMENT);
  }
  // Aligning the last file's end can carry At past End, where the unsigned difference would wrap.
  // A tail too short for a file header counts as free too.
  Volume.FreeBytes = At < End ? End - At : 0;
  return true;
}

// Text for display, held in static storage. It is not the spelling tovan-fv takes for --type:
// "free-form" here is "freeform" there.
const char* FileTypeName(uint8_t Type) {
  switch (Type) {
    case EFI_FV_FILETYPE_RAW:
      return "raw";
    case EFI_FV_FILETYPE_FREEFORM:
      return "free-form";
    case EFI_FV_FILETYPE_SECURITY_CORE:
      return "security core";
    case EFI_FV_FILETYPE_PEI_CORE:
      return "PEI core";
    case EFI_FV_FILETYPE_DXE_CORE:
      return "DXE core";
    case EFI_FV_FILETYPE_PEIM:
      return "PEIM";
    case EFI_FV_FILETYPE_DRIVER:
      return "driver";
    case EFI_FV_FILETYPE_APPLICATION:
      return "application";
    case EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE:
      return "firmware-volume image";
    case EFI_FV_FILETYPE_FFS_PAD:
      return "pad";
    default:
      return "other";
  }
}

// Codes without a case give "other", so the result is never null.
const char* SectionTypeName(uint8_t Type) {
  switch (Type) {
    case EFI_SECTION_COMPRESSION:
      return "compression";
    case EFI_SECTION_GUID_DEFINED:
      return "GUID-defined";
    case EFI_SECTION_PE32:
      return "PE32";
    case EFI_SECTION_TE:
      return "TE";
    case EFI_SECTION_USER_INTERFACE:
      return "user interface";
    case EFI_SECTION_FIRMWARE_VOLUME_IMAGE:
      return "firmware-volume image";
    case EFI_SECTION_RAW:
      return "raw";
    case EFI_SECTION_PEI_DEPEX:
      return "PEI dependency";
    default:
      return "other";
  }
}

// The XOR comes before the multiplication, which sets FNV-1a apart from FNV-1. The product wraps
// modulo 2^64 as the algorithm expects, and empty data yields the starting value.
uint64_t Fnv1a64(const uint8_t* Data, size_t Size) {
  uint64_t Hash = 0xCBF29CE484222325ull;
  for (size_t Index = 0; Index < Size; Index++) {
    Hash = (Hash ^ Data[Index]) * 0x100000001B3ull;
  }
  return Hash;
}

// Info must come from reading these same bytes, since its offsets are used unchecked. Each entry
// takes 32 bytes: GUID at 0, size at 16, zero at 20, digest at 24, in the volume's file order.
std::vector<uint8_t> DigestRecord(const std::vector<uint8_t>& Volume, const VolumeInfo& Info) {
  std::vector<uint8_t> Record;
  for (const FileInfo& File : Info.Files) {
    if (File.Type == EFI_FV_FILETYPE_FFS_PAD) {
      continue;
    }
    Record.insert(Record.end(), File.Guid.begin(), File.Guid.end());
    const uint64_t DataSize = File.Size - File.DataOffset;
    const uint64_t Digest = Fnv1a64(Volume.data() + File.Offset + File.DataOffset, DataSize);
    // Written byte by byte, lowest first, so the record does not depend on the host's byte order:
    // a size of 0x1234 gives 34 12 00 00, then four zeros. The size came from a 24-bit field and
    // so fits.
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
