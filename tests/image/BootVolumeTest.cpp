// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot stand-in's volume walk, built for the host: it reads what
// tovan-fv writes as the tool's reader does, and a damaged or cut volume
// gets a reason, never a read outside the bytes it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "boot/core/FirmwareVolume.h"
#include "tools/ffs/Ffs.h"
#include "tools/ffs/FvReader.h"

namespace {

std::vector<uint8_t> SmallVolume() {
  std::vector<uint8_t> Section = Ffs::MakeSection(EFI_SECTION_RAW, {1, 2, 3, 4, 5});
  std::vector<uint8_t> Contents(FFS_FILE_HEADER_SIZE);
  Ffs::AppendSection(Contents, Section);
  Ffs::AppendSection(Contents, Ffs::MakeSection(EFI_SECTION_USER_INTERFACE, {'A', 0, 0, 0}, true));
  Ffs::FileOptions Options;
  Options.Checksum = true;
  std::vector<uint8_t> First, Second, Volume;
  std::string Error;
  EXPECT_TRUE(Ffs::MakeFile(Options, std::vector<uint8_t>(Contents.begin() + 24, Contents.end()),
                            First, Error));
  Options.Type = EFI_FV_FILETYPE_RAW;
  Options.Guid[0] = 7;
  EXPECT_TRUE(Ffs::MakeFile(Options, std::vector<uint8_t>(100, 0x5A), Second, Error));
  Ffs::VolumeOptions Layout;
  Layout.BlockSize = 0x200;
  EXPECT_TRUE(Ffs::MakeVolume(Layout, {First, Second}, Volume, Error)) << Error;
  return Volume;
}

// Walks a copy of Bytes placed at the end of its own allocation, so that
// AddressSanitizer sees any read past it. Returns the files' offsets and
// section types, or the reason it stopped.
std::string Walk(const std::vector<uint8_t>& Bytes) {
  std::unique_ptr<uint8_t[]> Copy(new uint8_t[Bytes.size()]);
  std::copy(Bytes.begin(), Bytes.end(), Copy.get());
  Boot::Volume Fv;
  const char* Reason = nullptr;
  if (!Boot::OpenVolume(Copy.get(), Bytes.size(), Fv, Reason)) {
    return std::string("volume: ") + Reason;
  }
  std::string Seen;
  Boot::File File, Kept;
  const Boot::File* Previous = nullptr;
  while (Boot::NextFile(Fv, Previous, File, Reason)) {
    Seen += "file@" + std::to_string(File.Header - Copy.get());
    Boot::Section Section, Before;
    const Boot::Section* Last = nullptr;
    while (File.Type != EFI_FV_FILETYPE_RAW &&
           Boot::NextSection(File.Data, File.Data + File.DataSize, Last, Section, Reason)) {
      Seen += " " + std::to_string(Section.Type) + ":" + std::to_string(Section.DataSize);
      Before = Section;
      Last = &Before;
    }
    if (Reason != nullptr) {
      return Seen + " section: " + Reason;
    }
    Seen += ";";
    Kept = File;
    Previous = &Kept;
  }
  return Reason == nullptr ? Seen : Seen + " file: " + Reason;
}

TEST(BootVolumeWalk, ReadsWhatTheToolWrites) {
  const std::vector<uint8_t> Volume = SmallVolume();
  Ffs::VolumeInfo Info;
  std::string Error;
  ASSERT_TRUE(Ffs::ReadVolume(Volume, Info, Error)) << Error;
  ASSERT_EQ(Info.Files.size(), 2u);
  EXPECT_EQ(Walk(Volume), "file@" + std::to_string(Info.Files[0].Offset) + " 25:5 21:4;file@" +
                              std::to_string(Info.Files[1].Offset) + ";");
}

TEST(BootVolumeWalk, DamageGetsAReasonAndStaysInBounds) {
  const std::vector<uint8_t> Good = SmallVolume();
  const std::string Clean = Walk(Good);
  size_t Refused = 0;
  // The checksums cover the header and every file, so a flip is either
  // refused with a reason or lands where nothing reads it (padding, a
  // State bit that keeps the file valid): never a different walk.
  // Every byte up to 0x140 (the header, both files, the start of free space).
  for (size_t Offset = 0; Offset < 0x140 && Offset < Good.size(); Offset++) {
    for (unsigned Mask : {0x01u, 0x80u, 0xFFu}) {
      std::vector<uint8_t> Bad = Good;
      Bad[Offset] = static_cast<uint8_t>(Bad[Offset] ^ Mask);
      const std::string Result = Walk(Bad);
      EXPECT_TRUE(Result == Clean || Result.find(": ") != std::string::npos)
          << "offset " << Offset << ": " << Result;
      if (Result != Clean) {
        Refused++;
      }
    }
  }
  EXPECT_GT(Refused, 0u);
  // Every length cut short of the whole volume is refused at the header.
  for (size_t Length = 0; Length < Good.size(); Length += 7) {
    const std::vector<uint8_t> Cut(Good.begin(),
                                   Good.begin() + static_cast<std::ptrdiff_t>(Length));
    EXPECT_EQ(Walk(Cut).rfind("volume: ", 0), 0u) << Length;
  }
}

}  // namespace
