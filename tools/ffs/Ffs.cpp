// SPDX-License-Identifier: BSD-2-Clause-Patent
// Sections, FFS files, the module's PEIM file and firmware volumes.
#include "tools/ffs/Ffs.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "memory/ByteOrder.h"

namespace Ffs {
namespace {

// Stores the low byte first and drops the bits above 16. The index is not checked, so Bytes must
// already reach past At + 1; these helpers overwrite and never grow the vector.
void Put16(std::vector<uint8_t>& Bytes, size_t At, uint32_t Value) {
  Bytes[At] = static_cast<uint8_t>(Value);
  Bytes[At + 1] = static_cast<uint8_t>(Value >> 8);
}
// Touches exactly three bytes, so a neighbour that shares the same 32-bit word, such as a
// section's type at offset 3, keeps its value. 0x123456 is stored as 56 34 12.
void Put24(std::vector<uint8_t>& Bytes, size_t At, uint32_t Value) {
  Put16(Bytes, At, Value);
  Bytes[At + 2] = static_cast<uint8_t>(Value >> 16);
}
void Put32(std::vector<uint8_t>& Bytes, size_t At, uint32_t Value) {
  Put24(Bytes, At, Value);
  Bytes[At + 3] = static_cast<uint8_t>(Value >> 24);
}
void Put64(std::vector<uint8_t>& Bytes, size_t At, uint64_t Value) {
  Put32(Bytes, At, static_cast<uint32_t>(Value));
  Put32(Bytes, At + 4, static_cast<uint32_t>(Value >> 32));
}

// The header checksum makes the header's bytes sum to 0, counted with the
// file checksum and the state as 0.
uint8_t HeaderChecksum(const std::vector<uint8_t>& File) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < FFS_FILE_HEADER_SIZE; Index++) {
    // Leaving these three bytes out lets the same function serve MakeFile, which fills them in
    // afterwards, and IsFfsFile, which meets them already filled.
    if (Index != FFS_HEADER_CHECKSUM_OFFSET && Index != FFS_FILE_CHECKSUM_OFFSET &&
        Index != FFS_STATE_OFFSET) {
      Sum = static_cast<uint8_t>(Sum + File[Index]);
    }
  }
  // A Sum of 0 gives 0x100, which the cast turns into 0, so that case needs no branch.
  return static_cast<uint8_t>(0x100 - Sum);
}

// Judges the header only. The length test has to come first, because the later ones index fixed
// header offsets. Why is set only when the result is false.
bool IsFfsFile(const std::vector<uint8_t>& File, std::string& Why) {
  if (File.size() < FFS_FILE_HEADER_SIZE) {
    Why = "shorter than a file header";
    return false;
  }
  // A large file's size lies in a longer header, which nothing here reads:
  // taken as a 24-bit size it could be anything, 0 included.
  if ((File[FFS_ATTRIBUTES_OFFSET] & FFS_ATTRIB_LARGE_FILE) != 0) {
    Why = "it is a large file (attribute 0x01), which this tool does not take";
    return false;
  }
  // The match must be exact: trailing bytes are refused as well as missing ones. MakeVolume
  // advances by File.size(), so a header giving another size would lead a reader of the volume to
  // the wrong place for the next file.
  if (ReadLittleEndian24(File.data() + FFS_SIZE_OFFSET) != File.size()) {
    Why = "its header gives " + std::to_string(ReadLittleEndian24(File.data() + FFS_SIZE_OFFSET)) +
          " bytes, not its length " + std::to_string(File.size());
    return false;
  }
  if (HeaderChecksum(File) != File[FFS_HEADER_CHECKSUM_OFFSET]) {
    Why = "its header checksum is wrong";
    return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> MakeSection(uint8_t Type, const std::vector<uint8_t>& Data, bool Extended) {
  // A 24-bit size of 0xFFFFFF marks the long form, so a short section can total at most 0xFFFFFE
  // bytes. With the 4-byte header, 0xFFFFFA bytes of data still take the short form, and one byte
  // more takes the long one.
  const bool Long = Extended || FFS_SECTION_HEADER_SIZE + Data.size() >= MAX_SIZE;
  const size_t HeaderSize = Long ? FFS_SECTION_HEADER2_SIZE : FFS_SECTION_HEADER_SIZE;
  std::vector<uint8_t> Section(HeaderSize);
  Put24(Section, 0,
        Long ? static_cast<uint32_t>(MAX_SIZE) : static_cast<uint32_t>(HeaderSize + Data.size()));
  Section[3] = Type;
  if (Long) {
    // The real size, counting the 8-byte header itself, follows the marker in the long form.
    Put32(Section, 4, static_cast<uint32_t>(HeaderSize + Data.size()));
  }
  Section.insert(Section.end(), Data.begin(), Data.end());
  return Section;
}

// The padding goes in front of the new section, not behind it, so the last section ends the file
// unpadded and no section's own size counts any padding. FindTePlacement steps over the same
// padding with AlignUp.
void AppendSection(std::vector<uint8_t>& File, const std::vector<uint8_t>& Section) {
  File.resize(AlignUp(File.size(), FFS_SECTION_ALIGNMENT), 0);
  File.insert(File.end(), Section.begin(), Section.end());
}

// Returns the size as the header states it, without comparing it with the bytes present. It can be
// 0 or run past the end, so the caller has to check it before stepping or reading by it.
std::optional<size_t> SectionSize(const std::vector<uint8_t>& Bytes, size_t Offset) {
  if (Offset + FFS_SECTION_HEADER_SIZE > Bytes.size()) {
    return std::nullopt;
  }
  const uint32_t Size = ReadLittleEndian24(Bytes.data() + Offset);
  if (Size != MAX_SIZE) {
    return Size;
  }
  if (Offset + FFS_SECTION_HEADER2_SIZE > Bytes.size()) {
    return std::nullopt;
  }
  return static_cast<size_t>(ReadLittleEndian32(Bytes.data() + Offset + 4));
}

bool MakeFile(const FileOptions& Options, const std::vector<uint8_t>& Data,
              std::vector<uint8_t>& File, std::string& Error) {
  // Here 0xFFFFFF is an ordinary size rather than a marker, so a file of exactly that length is
  // still accepted. File is left as it was on this failure.
  if (FFS_FILE_HEADER_SIZE + Data.size() > MAX_SIZE) {
    Error = "the file would be " + std::to_string(FFS_FILE_HEADER_SIZE + Data.size()) +
            " bytes, more than a 24-bit size holds";
    return false;
  }
  // File is cleared before Data is copied, so the two must not be the same vector.
  File.assign(FFS_FILE_HEADER_SIZE, 0);
  File.insert(File.end(), Data.begin(), Data.end());
  for (size_t Index = 0; Index < Options.Guid.size(); Index++) {
    File[Index] = Options.Guid[Index];
  }
  File[FFS_TYPE_OFFSET] = Options.Type;
  File[FFS_ATTRIBUTES_OFFSET] = static_cast<uint8_t>((Options.Checksum ? FFS_ATTRIB_CHECKSUM : 0) |
                                                     (Options.Fixed ? FFS_ATTRIB_FIXED : 0));
  Put24(File, FFS_SIZE_OFFSET, static_cast<uint32_t>(File.size()));
  // Has to follow the GUID, type, attributes and size, which it sums. The file checksum and the
  // state are left out of the sum and can be written later.
  File[FFS_HEADER_CHECKSUM_OFFSET] = HeaderChecksum(File);
  uint8_t DataSum = 0;
  for (uint8_t Byte : Data) {
    DataSum = static_cast<uint8_t>(DataSum + Byte);
  }
  // The data checksum covers Data alone and brings its byte sum to 0: for the bytes 01 02 it is
  // 0xFD.
  File[FFS_FILE_CHECKSUM_OFFSET] =
      Options.Checksum ? static_cast<uint8_t>(0x100 - DataSum) : FFS_FIXED_CHECKSUM;
  // Written uninverted; MakeVolume flips it when the volume's erase polarity calls for that.
  File[FFS_STATE_OFFSET] = FFS_FILE_STATE_VALID;
  return true;
}

bool MakePeimFile(const std::vector<uint8_t>& TeImage, const std::string& UiName,
                  const std::array<uint8_t, 16>& FileGuid, std::vector<uint8_t>& File,
                  std::string& Error) {
  if (TeImage.size() < TE_HEADER_SIZE) {
    Error = "the TE image is shorter than its header";
    return false;
  }
  // The TE header keeps the image base at offset 16 and the number of stripped bytes at offset 6.
  // The 40-byte TE header stands in for the stripped bytes, so it lies at base + stripped - 40:
  // base 0xFFF00000 with 0x1B8 stripped gives 0xFFF00190.
  const uint64_t HeaderAddress = ReadLittleEndian64(TeImage.data() + 16) +
                                 ReadLittleEndian16(TeImage.data() + 6) - TE_HEADER_SIZE;
  // Sections start at multiples of 4 and both header forms are a multiple of 4 long, so TE data
  // can only lie at such offsets. Past this check the address is 0 or 4 modulo 8, the two cases
  // handled below.
  if (HeaderAddress % FFS_SECTION_ALIGNMENT != 0) {
    Error = "the TE header's linked address is not 4-byte aligned, so no section can hold it there";
    return false;
  }
  std::vector<uint8_t> Name;  // UCS-2, little-endian, with its terminating 0
  // Each char becomes one 16-bit unit with a high byte of 0: "AB" is stored as 41 00 42 00 00 00.
  for (char Character : UiName) {
    Name.push_back(static_cast<uint8_t>(Character));
    Name.push_back(0);
  }
  Name.push_back(0);
  Name.push_back(0);

  std::vector<uint8_t> Contents(FFS_FILE_HEADER_SIZE);  // offsets counted from the file start
  AppendSection(Contents, MakeSection(EFI_SECTION_PEI_DEPEX, {EFI_DEP_TRUE, EFI_DEP_END}));
  // The TE section starts 8-byte aligned after the depex; its data follows
  // a 4-byte header (4 modulo 8) or the 8-byte long form (0 modulo 8).
  Contents.resize(AlignUp(Contents.size(), FFS_FILE_ALIGNMENT), 0);
  // The 24-byte file header and the 6-byte depex section end at 30, padded to 32. The short form
  // then puts the TE data at 36, the long form at 40. An address ending in 0x194 needs the first,
  // one ending in 0x190 the second.
  AppendSection(Contents,
                MakeSection(EFI_SECTION_TE, TeImage, HeaderAddress % FFS_FILE_ALIGNMENT == 0));
  AppendSection(Contents, MakeSection(EFI_SECTION_USER_INTERFACE, Name));
  FileOptions Options;
  Options.Guid = FileGuid;
  Options.Type = EFI_FV_FILETYPE_PEIM;
  Options.Fixed = true;
  // The blank header served only to make the offsets right; it is cut off here because MakeFile
  // puts its own in front.
  return MakeFile(Options,
                  std::vector<uint8_t>(Contents.begin() + FFS_FILE_HEADER_SIZE, Contents.end()),
                  File, Error);
}

// Walks the top-level sections and reports the first TE section large enough to hold a TE header.
// A malformed section chain gives nothing, just as a file without a TE section does, and
// MakeVolume then places the file unpinned. Raw files are skipped because their contents need not
// be sections.
std::optional<TePlacement> FindTePlacement(const std::vector<uint8_t>& File) {
  std::string Why;
  if (!IsFfsFile(File, Why) || (File[FFS_ATTRIBUTES_OFFSET] & FFS_ATTRIB_LARGE_FILE) != 0 ||
      File[FFS_TYPE_OFFSET] == EFI_FV_FILETYPE_RAW) {
    return std::nullopt;
  }
  size_t At = FFS_FILE_HEADER_SIZE;
  while (At < File.size()) {
    const std::optional<size_t> Size = SectionSize(File, At);
    // A size below the header's, 0 included, could keep the walk from advancing, and one past the
    // end would lead to reads outside File.
    if (!Size || *Size < FFS_SECTION_HEADER_SIZE || At + *Size > File.size()) {
      return std::nullopt;
    }
    // The marker decides the header form, not the section's length, since MakePeimFile also uses
    // the long form for small images.
    const size_t HeaderSize = ReadLittleEndian24(File.data() + At) == MAX_SIZE
                                  ? FFS_SECTION_HEADER2_SIZE
                                  : FFS_SECTION_HEADER_SIZE;
    // The size test keeps the reads at Data + 6 and Data + 16 inside the section. A TE section too
    // short for them is passed over and the walk goes on.
    if (File[At + offsetof(EFI_COMMON_SECTION_HEADER, Type)] == EFI_SECTION_TE &&
        *Size >= HeaderSize + TE_HEADER_SIZE) {
      const size_t Data = At + HeaderSize;
      return TePlacement{Data, ReadLittleEndian64(File.data() + Data + 16) +
                                   ReadLittleEndian16(File.data() + Data + 6) - TE_HEADER_SIZE};
    }
    At = AlignUp(At + *Size, FFS_SECTION_ALIGNMENT);
  }
  return std::nullopt;
}

// Places the files first, then settles the volume size, and writes the volume header last, since
// it needs that size. Volume and Placement are assigned only on success.
bool MakeVolume(const VolumeOptions& Options, const std::vector<std::vector<uint8_t>>& Files,
                std::vector<uint8_t>& Volume, std::string& Error, std::vector<Placed>* Placement) {
  // The base must be 8-byte aligned so that an 8-byte aligned offset in the volume is also an
  // 8-byte aligned address.
  if (Options.BlockSize == 0 || (Options.Base && *Options.Base % FFS_FILE_ALIGNMENT != 0)) {
    Error =
        Options.BlockSize == 0 ? "the block size is 0" : "the volume's base is not 8-byte aligned";
    return false;
  }
  const uint8_t Erased = Options.ErasePolarity ? 0xFF : 0x00;
  // Reserves the volume header as zeros, so offsets in Body are volume offsets from the start.
  // Header fields not set below stay 0.
  std::vector<uint8_t> Body(FV_HEADER_SIZE, 0);
  std::vector<Placed> Where;
  std::vector<size_t> Starts;  // of every file, pad files included
  for (size_t Index = 0; Index < Files.size(); Index++) {
    const std::vector<uint8_t>& File = Files[Index];
    std::string Why;
    if (!IsFfsFile(File, Why)) {
      Error = "file " + std::to_string(Index + 1) + " is not an FFS file: " + Why;
      return false;
    }
    size_t Offset = AlignUp(Body.size(), FFS_FILE_ALIGNMENT);
    const std::optional<TePlacement> Te = FindTePlacement(File);
    bool Pinned = false;
    if (Te && Options.Base) {
      // Where the file must start for its image to lie at its linked
      // address, checked in full before any pad is made: the address may be
      // below the volume, far beyond it, or wrap.
      const bool Below = Te->HeaderAddress < Te->DataOffset;
      // This subtraction can wrap, which Below catches. The order of the tests matters too:
      // FileAddress is known to be at least the base before the base is subtracted from it.
      const uint64_t FileAddress = Te->HeaderAddress - Te->DataOffset;
      if (Below || FileAddress < *Options.Base || FileAddress - *Options.Base < Offset ||
          FileAddress % FFS_FILE_ALIGNMENT != 0) {
        char Text[160];
        std::snprintf(Text, sizeof Text,
                      "file %zu's TE image is linked at 0x%llX, which it cannot reach from offset "
                      "0x%zX of a volume at 0x%llX",
                      Index + 1, static_cast<unsigned long long>(Te->HeaderAddress), Offset,
                      static_cast<unsigned long long>(*Options.Base));
        Error = Text;
        return false;
      }
      // With the base at 0xFFF00000, Offset 0x48, the TE header linked at 0xFFF01024 and its data
      // at 0x24 in the file, the file must start at 0xFFF01000, which leaves a gap of 0xFB8.
      const uint64_t Gap = FileAddress - *Options.Base - Offset;
      if (Gap != 0) {
        // Gap is a multiple of 8, so with a 24-byte header this refuses 8 and 16, while 24 gives a
        // pad file without data.
        if (Gap < FFS_FILE_HEADER_SIZE) {
          Error = "file " + std::to_string(Index + 1) +
                  " must start less than a pad file's header after the file before it";
          return false;
        }
        // Compared in 64 bits, before Gap is narrowed to size_t and a vector of that length is
        // allocated.
        if (Gap > MAX_SIZE) {
          Error = "file " + std::to_string(Index + 1) + "'s TE image is linked " +
                  std::to_string(Gap) + " bytes past the end of the file before it: the pad " +
                  "file would be more than a 24-bit size holds";
          return false;
        }
        FileOptions Pad;
        Pad.Type = EFI_FV_FILETYPE_FFS_PAD;
        std::vector<uint8_t> PadFile;
        if (!MakeFile(Pad,
                      std::vector<uint8_t>(static_cast<size_t>(Gap) - FFS_FILE_HEADER_SIZE, Erased),
                      PadFile, Error)) {
          return false;
        }
        Body.resize(Offset, Erased);
        Body.insert(Body.end(), PadFile.begin(), PadFile.end());
        // Pad files go into Starts, since their state byte may need inverting, but not into Where,
        // so Placement has one entry per input file, in the order of Files.
        Starts.push_back(Offset);
        Offset += static_cast<size_t>(Gap);
      }
      Pinned = true;
    }
    Body.resize(Offset, Erased);
    Body.insert(Body.end(), File.begin(), File.end());
    Starts.push_back(Offset);
    Where.push_back(Placed{Offset, File.size(), Pinned});
  }
  // Every file's State byte is stored inverted when erased flash reads 1s.
  if (Options.ErasePolarity) {
    for (size_t At : Starts) {
      // The header checksum leaves the state out, so it still holds after the inversion. Input
      // files are expected to carry the state uninverted, as MakeFile writes it.
      Body[At + FFS_STATE_OFFSET] = static_cast<uint8_t>(~Body[At + FFS_STATE_OFFSET]);
    }
  }
  uint64_t Size = Options.Size;
  // Rounds up by integer division: 5000 bytes in 4096-byte blocks become 2 blocks, 8192 bytes.
  if (Size == 0) {
    // Any block size, not only a power of two.
    Size = (Body.size() + Options.BlockSize - 1) / Options.BlockSize * Options.BlockSize;
  }
  if (Size > MAX_VOLUME_SIZE) {
    Error = "the volume would be " + std::to_string(Size) + " bytes, more than " +
            std::to_string(MAX_VOLUME_SIZE);
    return false;
  }
  // The block count goes into a 32-bit field, hence the last test: 4 GiB passes the limit above,
  // but in 1-byte blocks it would need a count of 2^32.
  if (Size % Options.BlockSize != 0 || Size < Body.size() ||
      Size / Options.BlockSize > UINT32_MAX) {
    Error = "the files take " + std::to_string(Body.size()) + " bytes; the volume size " +
            std::to_string(Size) + " is too small or not a whole number of " +
            std::to_string(Options.BlockSize) + "-byte blocks";
    return false;
  }
  Body.resize(static_cast<size_t>(Size), Erased);
  const std::array<uint8_t, 16> FileSystem = GuidBytes(EFI_FIRMWARE_FILE_SYSTEM2_GUID);
  std::copy(FileSystem.begin(), FileSystem.end(), Body.begin() + FV_FILE_SYSTEM_OFFSET);
  Put64(Body, FV_LENGTH_OFFSET, Size);
  Put32(Body, FV_SIGNATURE_OFFSET, EFI_FVH_SIGNATURE);
  // Readable, memory-mapped, sticky writes, 8-byte alignment; not writable.
  Put32(Body, FV_ATTRIBUTES_OFFSET,
        0x00030606u | (Options.ErasePolarity ? EFI_FVB2_ERASE_POLARITY : 0));
  Put16(Body, FV_HEADER_LENGTH_OFFSET, FV_HEADER_SIZE);
  Body[FV_REVISION_OFFSET] = EFI_FVH_REVISION;
  Put32(Body, FV_BLOCK_MAP_OFFSET, static_cast<uint32_t>(Size / Options.BlockSize));
  Put32(Body, FV_BLOCK_MAP_OFFSET + offsetof(EFI_FV_BLOCK_MAP_ENTRY, Length), Options.BlockSize);
  // Must come after the other header writes, and while the checksum field is still 0. The stored
  // value brings the sum of the 16-bit words to 0 modulo 0x10000: a sum of 0x2FFFE gives 2. The
  // outer mask turns 0x10000 into 0.
  uint32_t Sum = 0;
  for (size_t At = 0; At < FV_HEADER_SIZE; At += 2) {
    Sum += ReadLittleEndian16(Body.data() + At);
  }
  Put16(Body, FV_CHECKSUM_OFFSET, (0x10000 - (Sum & 0xFFFF)) & 0xFFFF);
  Volume = std::move(Body);
  if (Placement != nullptr) {
    *Placement = std::move(Where);
  }
  return true;
}

bool ParseGuid(const std::string& Text, std::array<uint8_t, 16>& Guid) {
  unsigned Data1 = 0, Data2 = 0, Data3 = 0, Data4[8] = {};
  int Used = 0;
  // The field widths and the four dashes add up to 36. %n is not counted among the 11 conversions;
  // it reports how far the scan got, and Used stays 0 when the scan stops early. Guid is untouched
  // on failure.
  if (Text.size() != 36 ||
      std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &Data1, &Data2, &Data3,
                  &Data4[0], &Data4[1], &Data4[2], &Data4[3], &Data4[4], &Data4[5], &Data4[6],
                  &Data4[7], &Used) != 11 ||
      Used != 36) {
    return false;
  }
  // The first three groups are numbers stored low byte first, the remaining eight bytes keep their
  // text order: BA8B3A2D-1659-4F70-89D6-... becomes 2D 3A 8B BA 59 16 70 4F 89 D6 and so on.
  for (int Index = 0; Index < 4; Index++) {
    Guid[static_cast<size_t>(Index)] = static_cast<uint8_t>(Data1 >> (8 * Index));
  }
  Guid[4] = static_cast<uint8_t>(Data2);
  Guid[5] = static_cast<uint8_t>(Data2 >> 8);
  Guid[6] = static_cast<uint8_t>(Data3);
  Guid[7] = static_cast<uint8_t>(Data3 >> 8);
  for (size_t Index = 0; Index < 8; Index++) {
    Guid[8 + Index] = static_cast<uint8_t>(Data4[Index]);
  }
  return true;
}

// Built with shifts rather than by copying the struct, so the result does not depend on the host's
// byte order. The layout is the one ParseGuid produces.
std::array<uint8_t, 16> GuidBytes(const EFI_GUID& Guid) {
  std::array<uint8_t, 16> Bytes = {};
  for (size_t Index = 0; Index < 4; Index++) {
    Bytes[Index] = static_cast<uint8_t>(Guid.Data1 >> (8 * Index));
  }
  Bytes[4] = static_cast<uint8_t>(Guid.Data2);
  Bytes[5] = static_cast<uint8_t>(Guid.Data2 >> 8);
  Bytes[6] = static_cast<uint8_t>(Guid.Data3);
  Bytes[7] = static_cast<uint8_t>(Guid.Data3 >> 8);
  std::copy(std::begin(Guid.Data4), std::end(Guid.Data4), Bytes.begin() + 8);
  return Bytes;
}

// Reverses ParseGuid, hence the descending indexes in the first three groups. Guid must point to
// 16 readable bytes; Text holds the 36 characters and the terminating 0.
std::string GuidText(const uint8_t* Guid) {
  char Text[37];
  std::snprintf(Text, sizeof Text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid[3],
                Guid[2], Guid[1], Guid[0], Guid[5], Guid[4], Guid[7], Guid[6], Guid[8], Guid[9],
                Guid[10], Guid[11], Guid[12], Guid[13], Guid[14], Guid[15]);
  return Text;
}

}  // namespace Ffs
