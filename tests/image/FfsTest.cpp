// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware file of each image, read back as a volume build would, and
// the volumes tovan-fv builds of such files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "teformat/TeImage.h"
#include "hostutil/Files.h"
#include "tests/image/BuiltImages.h"
#include "memory/ByteOrder.h"
#include "tools/ffs/Ffs.h"
#include "tools/ffs/FvReader.h"

namespace {

// Checks the bytes of firmware files and volumes against the layout rules that let an image run in
// place. The parameterised tests load each image's firmware file and TE file from disk, and walk
// the sections, compare the addresses, or wrap the file in a volume. The other tests need no
// files: RawFile, PeimLinkedAt and LargeFile make small inputs in memory, which MakeVolume must
// lay out or refuse. What it lays out goes through ReadVolume, or is damaged first to see which
// fault the reader reports. Sizes are asserted before the bytes they cover are indexed, so a
// malformed input fails a test instead of reading past a buffer.
class FfsOfImage : public testing::TestWithParam<ImageTests::BuiltImage> {};

TEST_P(FfsOfImage, PeimFileHoldsDepexTeAndName) {
  std::vector<uint8_t> File, Te;
  std::string Error;
  ASSERT_TRUE(TovanUtil::ReadWholeFile(GetParam().Ffs, TovanUtil::IMAGE_READ_LIMIT, File, Error))
      << Error;
  ASSERT_TRUE(TovanUtil::ReadWholeFile(GetParam().Te, TovanUtil::IMAGE_READ_LIMIT, Te, Error))
      << Error;
  ASSERT_GE(File.size(), FFS_FILE_HEADER_SIZE);

  EXPECT_TRUE(
      std::equal(Ffs::TOVAN_PEIM_FILE_GUID.begin(), Ffs::TOVAN_PEIM_FILE_GUID.end(), File.begin()));
  EXPECT_EQ(File[18], EFI_FV_FILETYPE_PEIM);
  // The size is 24 bits, low byte first, and counts the header too: bytes 34 12 00 mean 0x1234.
  EXPECT_EQ(File[20] | File[21] << 8 | File[22] << 16, static_cast<int>(File.size()));
  // The header sums to 0 with the file checksum and the state counted as 0.
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < FFS_FILE_HEADER_SIZE; Index++) {
    // The cast keeps the sum modulo 256, so 0xF0 + 0x10 counts as 0.
    Sum = static_cast<uint8_t>(Sum + (Index == 17 || Index == 23 ? 0 : File[Index]));
  }
  EXPECT_EQ(Sum, 0);
  // A file whose attributes do not ask for a data checksum holds this constant in its place. The
  // exact comparison of the attributes below also shows that the checksum bit is clear.
  EXPECT_EQ(File[17], FFS_FIXED_CHECKSUM);

  EXPECT_EQ(File[19], FFS_ATTRIB_FIXED) << "the image runs in place: the file must not move";

  // Sections, each 4-byte aligned, exactly filling the file, in either header form.
  std::vector<uint8_t> Types;
  std::vector<std::vector<uint8_t>> Contents;
  size_t At = FFS_FILE_HEADER_SIZE;
  while (At < File.size()) {
    // Rounds up to a multiple of 4: a section that ended at 30 is followed by one at 32, while 32
    // stays 32. The padding belongs to no section's size, so it is skipped here and not when At
    // advances.
    At = (At + 3) / 4 * 4;
    ASSERT_LE(At + FFS_SECTION_HEADER_SIZE, File.size());
    size_t Size = ReadLittleEndian24(&File[At]);
    size_t HeaderSize = FFS_SECTION_HEADER_SIZE;
    // The largest 24-bit value is no size but the mark of the longer header, which holds a 32-bit
    // size after the first four bytes.
    if (Size == Ffs::MAX_SIZE) {
      ASSERT_LE(At + FFS_SECTION_HEADER2_SIZE, File.size());
      Size = ReadLittleEndian32(&File[At + 4]);
      HeaderSize = FFS_SECTION_HEADER2_SIZE;
    }
    // The size includes the section's own header. A size of 0 would leave At where it is and the
    // loop would not end, and one below HeaderSize would turn the range copied below back to
    // front.
    ASSERT_GE(Size, HeaderSize);
    ASSERT_LE(At + Size, File.size());
    Types.push_back(File[At + 3]);
    Contents.emplace_back(File.begin() + static_cast<std::ptrdiff_t>(At + HeaderSize),
                          File.begin() + static_cast<std::ptrdiff_t>(At + Size));
    At += Size;
  }
  EXPECT_EQ(At, File.size());
  // Fatal on a mismatch, because the checks below index Contents[0] to Contents[2].
  ASSERT_EQ(Types, (std::vector<uint8_t>{EFI_SECTION_PEI_DEPEX, EFI_SECTION_TE,
                                         EFI_SECTION_USER_INTERFACE}));
  EXPECT_EQ(Contents[0], (std::vector<uint8_t>{EFI_DEP_TRUE, EFI_DEP_END}));
  // Compared as a bool so that a mismatch does not print two whole images.
  EXPECT_TRUE(Contents[1] == Te);
  std::string Name;
  // The name is stored as 2-byte characters, low byte first, so every other byte is taken: 'T' 0
  // 'o' 0 gives "To". Writing the bound as Index + 1 keeps an empty section from wrapping below
  // zero.
  for (size_t Index = 0; Index + 1 < Contents[2].size(); Index += 2) {
    Name.push_back(static_cast<char>(Contents[2][Index]));
  }
  // The terminator is part of the section, so it is appended here; inside a literal it would end
  // the string early.
  EXPECT_EQ(Name, std::string("TovanDxeIplPeim") + '\0');
}

// Files start 8-byte aligned in a volume, so the TE data can lie at the
// linked address only if its offset in the file agrees with it modulo 8.
TEST_P(FfsOfImage, TeDataOffsetAgreesWithTheLinkedAddress) {
  std::vector<uint8_t> File, Te;
  std::string Error;
  ASSERT_TRUE(TovanUtil::ReadWholeFile(GetParam().Ffs, TovanUtil::IMAGE_READ_LIMIT, File, Error))
      << Error;
  ASSERT_TRUE(TovanUtil::ReadWholeFile(GetParam().Te, TovanUtil::IMAGE_READ_LIMIT, Te, Error))
      << Error;
  TeFormat::TeImage Image;
  ASSERT_TRUE(TeFormat::ParseTeImage(Te, Image, Error)) << Error;
  const std::optional<Ffs::TePlacement> Placement = Ffs::FindTePlacement(File);
  ASSERT_TRUE(Placement);
  EXPECT_EQ(Placement->HeaderAddress, Image.HeaderAddress());
  // With the file at a multiple of 8, the remainder of the offset is also that of the address. An
  // offset of 0x24 leaves 4, which fits a header linked at 0x1234 but not one at 0x1230.
  EXPECT_EQ(Placement->DataOffset % FFS_FILE_ALIGNMENT, Image.HeaderAddress() % FFS_FILE_ALIGNMENT);
  EXPECT_TRUE(std::equal(Te.begin(), Te.end(),
                         File.begin() + static_cast<std::ptrdiff_t>(Placement->DataOffset)));
}

// A volume at the image's linked base holds the image byte for byte at its
// linked address, behind a pad file, and reads back valid.
TEST_P(FfsOfImage, VolumePinsTheImageAtItsLinkedAddress) {
  // The vector may share its name with the namespace: lookup of a name before :: ignores
  // variables, so Ffs::MakeFile below still resolves.
  std::vector<uint8_t> Ffs, Te;
  std::string Error;
  ASSERT_TRUE(TovanUtil::ReadWholeFile(GetParam().Ffs, TovanUtil::IMAGE_READ_LIMIT, Ffs, Error))
      << Error;
  ASSERT_TRUE(TovanUtil::ReadWholeFile(GetParam().Te, TovanUtil::IMAGE_READ_LIMIT, Te, Error))
      << Error;
  TeFormat::TeImage Image;
  ASSERT_TRUE(TeFormat::ParseTeImage(Te, Image, Error)) << Error;
  Ffs::FileOptions Raw;
  Raw.Type = EFI_FV_FILETYPE_RAW;
  Raw.Checksum = true;
  std::vector<uint8_t> After;
  // An ordinary file to follow the image, which shows that the volume goes on after a pinned file.
  ASSERT_TRUE(Ffs::MakeFile(Raw, {1, 2, 3}, After, Error)) << Error;

  Ffs::VolumeOptions Options;
  Options.Base = Image.Header.ImageBase;
  std::vector<uint8_t> Volume;
  std::vector<Ffs::Placed> Placement;
  ASSERT_TRUE(Ffs::MakeVolume(Options, {Ffs, After}, Volume, Error, &Placement)) << Error;
  // An address less the volume's base is an offset in the volume. The assertion after it keeps the
  // comparison inside the buffer.
  const uint64_t TeOffset = Image.HeaderAddress() - *Options.Base;
  ASSERT_LE(TeOffset + Te.size(), Volume.size());
  EXPECT_TRUE(
      std::equal(Te.begin(), Te.end(), Volume.begin() + static_cast<std::ptrdiff_t>(TeOffset)));
  EXPECT_TRUE(Placement[0].Pinned);

  Ffs::VolumeInfo Info;
  ASSERT_TRUE(Ffs::ReadVolume(Volume, Info, Error)) << Error;
  ASSERT_EQ(Info.Files.size(), 3u);
  EXPECT_EQ(Info.Files[0].Type, EFI_FV_FILETYPE_FFS_PAD);
  EXPECT_EQ(Info.Files[1].Type, EFI_FV_FILETYPE_PEIM);
  EXPECT_EQ(Info.Files[2].Type, EFI_FV_FILETYPE_RAW);
  for (const Ffs::FileInfo& File : Info.Files) {
    EXPECT_EQ(File.State, FFS_FILE_STATE_VALID);
    // With erased bits at 1, state bits are set by clearing them in flash, so the stored byte is
    // the complement of the State that ReadVolume returns.
    EXPECT_EQ(Volume[File.Offset + 23], static_cast<uint8_t>(~FFS_FILE_STATE_VALID))
        << "stored inverted";
  }
  EXPECT_EQ(Volume.size() % Options.BlockSize, 0u);
  EXPECT_EQ(Volume.back(), 0xFF) << "free space is erased flash";
}

INSTANTIATE_TEST_SUITE_P(Images, FfsOfImage, testing::ValuesIn(ImageTests::BUILT_IMAGES),
                         [](const testing::TestParamInfo<ImageTests::BuiltImage>& Info) {
                           // The architecture becomes the test name's suffix, so it must be unique
                           // among the images and hold just characters that GoogleTest allows in
                           // names.
                           return std::string(Info.param.Arch);
                         });

TEST(Ffs, ParsesGuidText) {
  std::array<uint8_t, 16> Guid = {};
  ASSERT_TRUE(Ffs::ParseGuid("BA8B3A2D-1659-4F70-89D6-5EC3B43AC86A", Guid));
  EXPECT_EQ(Guid, Ffs::TOVAN_PEIM_FILE_GUID);
  // In turn: no text, one digit short, the right length of 36 but no dashes, and a first character
  // that is no hex digit.
  for (const char* Bad :
       {"", "BA8B3A2D-1659-4F70-89D6-5EC3B43AC86", "BA8B3A2D16594F7089D65EC3B43AC86A0000",
        "ZA8B3A2D-1659-4F70-89D6-5EC3B43AC86A"}) {
    EXPECT_FALSE(Ffs::ParseGuid(Bad, Guid)) << Bad;
  }
}

}  // namespace

namespace {

// Fill is both the data and the first GUID byte, so a test can tell its files apart. A failure is
// reported with EXPECT, since ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> RawFile(uint8_t Fill, size_t Size) {
  Ffs::FileOptions Options;
  Options.Type = EFI_FV_FILETYPE_RAW;
  Options.Checksum = true;
  Options.Guid[0] = Fill;
  std::vector<uint8_t> File;
  std::string Error;
  EXPECT_TRUE(Ffs::MakeFile(Options, std::vector<uint8_t>(Size, Fill), File, Error)) << Error;
  return File;
}

TEST(FirmwareVolume, HeaderAndFilesReadBack) {
  std::vector<uint8_t> Volume;
  std::string Error;
  Ffs::VolumeOptions Options;
  Options.ErasePolarity = false;
  ASSERT_TRUE(Ffs::MakeVolume(Options, {RawFile(0x11, 5), RawFile(0x22, 300)}, Volume, Error))
      << Error;
  Ffs::VolumeInfo Info;
  ASSERT_TRUE(Ffs::ReadVolume(Volume, Info, Error)) << Error;
  EXPECT_EQ(Info.Length, Volume.size());
  EXPECT_EQ(Info.HeaderLength, FV_HEADER_SIZE);
  EXPECT_EQ(static_cast<uint64_t>(Info.Blocks) * Info.BlockSize, Volume.size());
  EXPECT_EQ(Info.Attributes & EFI_FVB2_ERASE_POLARITY, 0u);
  ASSERT_EQ(Info.Files.size(), 2u);
  EXPECT_EQ(Info.Files[0].Offset, FV_HEADER_SIZE);
  // The first file is 24 + 5 = 29 bytes long, so the second cannot follow it directly and must
  // start at the next multiple of 8.
  EXPECT_EQ(Info.Files[1].Offset % FFS_FILE_ALIGNMENT, 0u);
  EXPECT_EQ(Volume[Info.Files[1].Offset + 23], FFS_FILE_STATE_VALID)
      << "stored as is with polarity 0";
  // The digest record: one entry per file, the data's size and FNV-1a.
  const std::vector<uint8_t> Record = Ffs::DigestRecord(Volume, Info);
  // Two entries of 32 bytes: the GUID from byte 0, the size from 16 and the digest from 24, both
  // low byte first.
  ASSERT_EQ(Record.size(), 64u);
  EXPECT_EQ(Record[0], 0x11);
  EXPECT_EQ(Record[16], 5);
  const std::vector<uint8_t> Data(5, 0x11);
  uint64_t Digest = 0;
  for (size_t Index = 0; Index < 8; Index++) {
    // Widened before the shift, because a byte promotes to int, which cannot be shifted by up to
    // 56 bits.
    Digest |= static_cast<uint64_t>(Record[24 + Index]) << (8 * Index);
  }
  EXPECT_EQ(Digest, Ffs::Fnv1a64(Data.data(), Data.size()));
}

// Damage the reader must name, one byte at a time.
TEST(FirmwareVolume, ReaderNamesTheFault) {
  std::vector<uint8_t> Good;
  std::string Error;
  ASSERT_TRUE(Ffs::MakeVolume({}, {RawFile(0x33, 40)}, Good, Error)) << Error;
  // A damaged signature spoils the header checksum as well, so its message is expected only if the
  // reader looks at the signature first.
  const struct {
    const char* Name;
    size_t Offset;
    const char* Message;
  } Cases[] = {
      {"header checksum", 2, "volume header checksum"},
      {"signature", 40, "no firmware volume header"},
      {"file header", FV_HEADER_SIZE + 18, "header checksum of the file"},
      {"file data", FV_HEADER_SIZE + FFS_FILE_HEADER_SIZE + 3, "data checksum"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<uint8_t> Bad = Good;
    // Flipping one bit changes the byte by 64 either way, which no 8-bit or 16-bit sum can miss.
    Bad[Case.Offset] ^= 0x40;
    Ffs::VolumeInfo Info;
    EXPECT_FALSE(Ffs::ReadVolume(Bad, Info, Error));
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << Error;
  }
}

TEST(FirmwareVolume, RefusesWhatCannotBePlaced) {
  std::vector<uint8_t> Peim, Te(0x200, 0);
  std::string Error;
  // A TE header linked at 0x1000 + 0x170 - 40 = 0x1148.
  Te[0] = 'V';
  Te[1] = 'Z';
  // Bytes 6 and 7 are the stripped size, 0x170; byte 17 is the second byte of the 64-bit image
  // base, making it 0x1000.
  Te[6] = 0x70;
  Te[7] = 0x01;
  Te[17] = 0x10;
  ASSERT_TRUE(Ffs::MakePeimFile(Te, "T", Ffs::TOVAN_PEIM_FILE_GUID, Peim, Error)) << Error;
  std::vector<uint8_t> Volume;
  Ffs::VolumeOptions Options;
  Options.Base = 0x1000;
  // The TE header must land at 0x1148 - 0x1000 = 328 bytes into the volume, which leaves room
  // before it for the volume header, a pad file and the start of the PEIM file.
  EXPECT_TRUE(Ffs::MakeVolume(Options, {Peim}, Volume, Error)) << Error;
  // A large file before it takes the place the image needs.
  EXPECT_FALSE(Ffs::MakeVolume(Options, {RawFile(1, 0x400), Peim}, Volume, Error));
  // The raw file's data alone is 1024 bytes, well past offset 328.
  EXPECT_NE(Error.find("cannot reach"), std::string::npos) << Error;
  // A volume based after the image cannot hold it at all.
  Options.Base = 0x2000;
  // The image would have to start 0xEB8 bytes before the volume does.
  EXPECT_FALSE(Ffs::MakeVolume(Options, {Peim}, Volume, Error));
  // Clears the base too, so that the size is the one thing wrong; 0x800 bytes would be ample for
  // this small file.
  Options = {};
  Options.Size = 0x800;  // not a whole number of 4 KiB blocks
  EXPECT_FALSE(Ffs::MakeVolume(Options, {RawFile(1, 8)}, Volume, Error));
  std::vector<uint8_t> NotAFile = RawFile(1, 8);
  // The size goes from 32 to 33, which fits neither the file's length nor its header checksum.
  NotAFile[20]++;
  EXPECT_FALSE(Ffs::MakeVolume({}, {NotAFile}, Volume, Error));
  EXPECT_NE(Error.find("not an FFS file"), std::string::npos) << Error;
  // A TE header that no 4-byte aligned section can start at.
  Te[6] = 0x72;
  // The header is now linked at 0x114A, 2 past a multiple of 4, while section headers are 4 or 8
  // bytes long and keep the data after them aligned.
  EXPECT_FALSE(Ffs::MakePeimFile(Te, "T", Ffs::TOVAN_PEIM_FILE_GUID, Peim, Error));
}

// A PEIM file whose TE header is linked at HeaderAddress (4-byte aligned).
std::vector<uint8_t> PeimLinkedAt(uint64_t HeaderAddress) {
  std::vector<uint8_t> Te(0x200, 0), Peim;
  Te[0] = 'V';
  Te[1] = 'Z';
  Te[6] = 40;  // StrippedSize: the header lies at ImageBase
  for (size_t Index = 0; Index < 8; Index++) {
    // Stores the image base low byte first in bytes 16 to 23; 0xC0000000 sets just byte 19.
    Te[16 + Index] = static_cast<uint8_t>(HeaderAddress >> (8 * Index));
  }
  std::string Error;
  EXPECT_TRUE(Ffs::MakePeimFile(Te, "T", Ffs::TOVAN_PEIM_FILE_GUID, Peim, Error)) << Error;
  return Peim;
}

// A file header marked large (attribute 0x01) with the 24-bit size given,
// its checksum right, followed by Extra bytes.
std::vector<uint8_t> LargeFile(uint32_t Size24, size_t Extra) {
  std::vector<uint8_t> File = RawFile(0x44, 8);
  // Cuts or extends the file to the header and Extra zero bytes; with Extra 0 the header stands
  // alone.
  File.resize(FFS_FILE_HEADER_SIZE + Extra, 0);
  File[FFS_ATTRIBUTES_OFFSET] |= FFS_ATTRIB_LARGE_FILE;
  // The large-file bit was clear, so setting it added 1 to the header's sum, which is taken off
  // here to keep the sum 0.
  File[FFS_HEADER_CHECKSUM_OFFSET] = static_cast<uint8_t>(File[FFS_HEADER_CHECKSUM_OFFSET] - 1);
  for (size_t Index = 0; Index < 3; Index++) {
    const uint8_t Before = File[FFS_SIZE_OFFSET + Index];
    File[FFS_SIZE_OFFSET + Index] = static_cast<uint8_t>(Size24 >> (8 * Index));
    // Adds back what the size byte lost or gained. Going from 32 to 100 lowers the checksum by 68,
    // modulo 256.
    File[FFS_HEADER_CHECKSUM_OFFSET] = static_cast<uint8_t>(File[FFS_HEADER_CHECKSUM_OFFSET] +
                                                            Before - File[FFS_SIZE_OFFSET + Index]);
  }
  return File;
}

// Sizes and addresses the volume writer cannot trust are refused before
// anything is made of them: no endless walk, no pad of gigabytes, no wrap.
TEST(FirmwareVolume, RefusesSizesBeforeUsingThem) {
  // The second file is 24 + 40 = 64 bytes long but claims 100. In the last case a plain 64-bit
  // subtraction, 0x1000 less the base, would wrap to 0x1008 and look like a usable offset.
  const struct {
    const char* Name;
    std::vector<uint8_t> File;
    std::optional<uint64_t> Base;
    const char* Message;
  } Cases[] = {
      {"large file of size 0", LargeFile(0, 0), std::nullopt, "is a large file"},
      {"large file whose 24-bit size is not its length", LargeFile(100, 40), std::nullopt,
       "is a large file"},
      {"image linked 3 GiB past the volume", PeimLinkedAt(0xC0000000), 0,
       "the pad file would be more than a 24-bit size holds"},
      {"image linked below its own file", PeimLinkedAt(0), 0, "cannot reach"},
      {"volume based where the image's offset wraps", PeimLinkedAt(0x1000), 0xFFFFFFFFFFFFFFF8,
       "cannot reach"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Ffs::VolumeOptions Options;
    Options.Base = Case.Base;
    std::vector<uint8_t> Volume;
    std::string Error;
    // The case's file comes second, so the writer has already accepted one good file when it meets
    // the bad one.
    EXPECT_FALSE(Ffs::MakeVolume(Options, {RawFile(1, 8), Case.File}, Volume, Error));
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << Error;
    // A refusal must leave no partly built volume behind.
    EXPECT_TRUE(Volume.empty());
  }
  Ffs::VolumeOptions Huge;
  // One 4 KiB block over the limit, so the size is still a whole number of blocks and is refused
  // for being too large.
  Huge.Size = Ffs::MAX_VOLUME_SIZE + 0x1000;
  std::vector<uint8_t> Volume;
  std::string Error;
  EXPECT_FALSE(Ffs::MakeVolume(Huge, {RawFile(1, 8)}, Volume, Error));
  EXPECT_NE(Error.find("more than 4294967296"), std::string::npos) << Error;
}

}  // namespace
