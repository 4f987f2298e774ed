// SPDX-License-Identifier: BSD-2-Clause-Patent
// The volume target's work on one input: the firmware-volume and FFS readers
// and the volume writer of tovan-fv and tovan info. The input is a control
// byte, then bytes read as a volume, as a lone FFS file and as a file to
// place in a new volume:
//
//   bit 0  repair the file's header checksum first, so that damage to its
//          other header fields reaches the writer
//   bit 1  set its 24-bit size to its length first
//   bit 2  erase polarity 1 for the new volumes
//   bit 3  place images at their linked addresses (a base)
//
// Every reader answers within the bytes it was given; a volume the writer
// makes reads back with each file where the writer said it put it; a volume
// that reads back is made again of its files and reads back the same. The
// fuzz target aborts on a failure; the regression test replays every kept
// input through the same function.
#ifndef TOVAN_FUZZ_VOLUME_TARGET_H_
#define TOVAN_FUZZ_VOLUME_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TovanFirmwareFiles.h"
#include "tools/ffs/Ffs.h"
#include "tools/ffs/FvReader.h"

namespace FuzzSupport {

// What is wrong with a volume that read from Bytes; "" when nothing is.
inline std::string CheckVolume(const std::vector<uint8_t>& Bytes, const Ffs::VolumeInfo& Volume) {
  if (Volume.Length > Bytes.size()) {
    return "a volume longer than its bytes";
  }
  if (Volume.FreeBytes > Volume.Length) {
    return "more free space than the volume holds";
  }
  size_t End = Volume.HeaderLength;
  for (const Ffs::FileInfo& File : Volume.Files) {
    if (File.Offset < End || File.Size < FFS_FILE_HEADER_SIZE) {
      return "files overlap";
    }
    if (File.Offset + File.Size > Volume.Length) {
      return "a file past the volume's end";
    }
    for (const Ffs::SectionInfo& Section : File.Sections) {
      if (Section.Offset < FFS_FILE_HEADER_SIZE || Section.Size < FFS_SECTION_HEADER_SIZE ||
          Section.Offset + Section.Size > File.Size) {
        return "a section outside its file";
      }
    }
    End = File.Offset + File.Size;
  }
  if (Ffs::DigestRecord(Bytes, Volume).size() % 32 != 0) {
    return "a digest record of partial entries";
  }
  return "";
}

// Makes a volume of Files; when it is made, it must read back with every
// file where the writer placed it, byte for byte.
inline std::string MakeAndReadBack(const Ffs::VolumeOptions& Options,
                                   const std::vector<std::vector<uint8_t>>& Files,
                                   bool ChecksumsGood) {
  std::vector<uint8_t> Made;
  std::vector<Ffs::Placed> Placement;
  std::string Error;
  if (!Ffs::MakeVolume(Options, Files, Made, Error, &Placement)) {
    return Made.empty() ? "" : "a refused volume left bytes";
  }
  if (Placement.size() != Files.size()) {
    return "a file placed twice or not at all";
  }
  if (Made.size() > Ffs::MAX_VOLUME_SIZE) {
    return "a volume above the largest size";
  }
  for (size_t Index = 0; Index < Files.size(); Index++) {
    const Ffs::Placed& Where = Placement[Index];
    if (Where.Offset + Where.Size > Made.size() || Where.Size != Files[Index].size()) {
      return "a file placed outside the volume";
    }
    for (size_t At = 0; At < Where.Size; At++) {
      if (At != FFS_STATE_OFFSET && Made[Where.Offset + At] != Files[Index][At]) {
        return "a file's bytes changed";
      }
    }
    if (Where.Pinned) {
      const std::optional<Ffs::TePlacement> Te = Ffs::FindTePlacement(Files[Index]);
      if (!Te || !Options.Base ||
          *Options.Base + Where.Offset + Te->DataOffset != Te->HeaderAddress) {
        return "an image pinned away from its linked address";
      }
    }
  }
  if (!ChecksumsGood) {
    return "";
  }
  Ffs::VolumeInfo Volume;
  if (!Ffs::ReadVolume(Made, Volume, Error)) {
    return "a volume the writer made does not read back";
  }
  const std::string Problem = CheckVolume(Made, Volume);
  if (!Problem.empty()) {
    return Problem;
  }
  size_t Found = 0;
  for (const Ffs::FileInfo& File : Volume.Files) {
    if (Found < Placement.size() && File.Offset == Placement[Found].Offset) {
      if (File.Size != Placement[Found].Size) {
        return "a file read back at another size";
      }
      Found++;
    } else if (File.Type != EFI_FV_FILETYPE_FFS_PAD) {
      return "a file the writer did not place";
    }
  }
  return Found == Placement.size() ? "" : "a placed file not read back";
}

// The header checksum that makes File's header hold.
inline void RepairHeaderChecksum(std::vector<uint8_t>& File) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < FFS_FILE_HEADER_SIZE; Index++) {
    if (Index != FFS_HEADER_CHECKSUM_OFFSET && Index != FFS_FILE_CHECKSUM_OFFSET &&
        Index != FFS_STATE_OFFSET) {
      Sum = static_cast<uint8_t>(Sum + File[Index]);
    }
  }
  File[FFS_HEADER_CHECKSUM_OFFSET] = static_cast<uint8_t>(0x100 - Sum);
}

inline std::string RunVolumeInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) {
    return "";
  }
  const uint8_t Control = Data[0];
  std::vector<uint8_t> Bytes(Data + 1, Data + Size);
  std::string Error;
  std::string Problem;

  // Reading, as tovan info and tovan-fv digest do.
  Ffs::VolumeInfo Volume;
  if (Ffs::ReadVolume(Bytes, Volume, Error)) {
    Problem = CheckVolume(Bytes, Volume);
    if (!Problem.empty()) {
      return Problem;
    }
    // The same files again, in a volume of the same polarity.
    std::vector<std::vector<uint8_t>> Files;
    for (const Ffs::FileInfo& File : Volume.Files) {
      if (File.Type != EFI_FV_FILETYPE_FFS_PAD) {
        Files.emplace_back(Bytes.begin() + static_cast<std::ptrdiff_t>(File.Offset),
                           Bytes.begin() + static_cast<std::ptrdiff_t>(File.Offset + File.Size));
      }
    }
    Ffs::VolumeOptions Again;
    Again.ErasePolarity = (Volume.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
    Problem = MakeAndReadBack(Again, Files, true);
    if (!Problem.empty()) {
      return Problem;
    }
  }
  Ffs::FileInfo Lone;
  if (Ffs::ReadFile(Bytes, Lone, Error) && Lone.Size > Bytes.size()) {
    return "a file longer than its bytes";
  }
  if (const std::optional<Ffs::TePlacement> Te = Ffs::FindTePlacement(Bytes)) {
    if (Te->DataOffset + Ffs::TE_HEADER_SIZE > Bytes.size()) {
      return "a TE header past the file";
    }
  }

  // Placement and volume making, as tovan-fv volume does.
  std::vector<uint8_t> File = Bytes;
  if (File.size() >= FFS_FILE_HEADER_SIZE) {
    if ((Control & 2) != 0 && File.size() <= Ffs::MAX_SIZE) {
      const size_t Length = File.size();
      for (size_t Index = 0; Index < 3; Index++) {
        File[FFS_SIZE_OFFSET + Index] = static_cast<uint8_t>(Length >> (8 * Index));
      }
    }
    if ((Control & 1) != 0) {
      RepairHeaderChecksum(File);
    }
  }
  Ffs::FileInfo Made;
  const bool ChecksumsGood =
      Ffs::ReadFile(File, Made, Error) && Made.DataChecksumGood && Made.Size == File.size();
  Ffs::VolumeOptions Options;
  Options.ErasePolarity = (Control & 4) != 0;
  if ((Control & 8) != 0) {
    // A base from which the file's image is reachable, when it has one;
    // otherwise one from the control byte, which may well be unreachable.
    const std::optional<Ffs::TePlacement> Te = Ffs::FindTePlacement(File);
    const uint64_t Start = Te ? Te->HeaderAddress - Te->DataOffset : Control;
    Options.Base = (Start - (Control >> 4) * 0x1000) & ~uint64_t{7};
  }
  Problem = MakeAndReadBack(Options, {File}, ChecksumsGood);
  if (!Problem.empty()) {
    return Problem;
  }
  return MakeAndReadBack(Options, {File, File}, ChecksumsGood);
}

}  // namespace FuzzSupport

#endif  // TOVAN_FUZZ_VOLUME_TARGET_H_
