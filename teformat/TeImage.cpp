// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "teformat/TeImage.h"

#include <cstdio>
#include <cstring>

#include "TovanArchitectures.h"

namespace TeFormat {
namespace {

// Checks a TE file held in memory and takes it apart into header, sections and a copy of its
// bytes. ParseTeImage works from the fixed header to the section table and then to the section
// data, proving bounds before it reads, and stops at the first failure with a message in Error.
// MachineName decides which machines are accepted, and KnownMachines lists the same table for that
// message. SectionAt then maps an RVA to a parsed section.
std::string MachineValue(uint16_t Machine) {
  // The longest value, "0xFFFF", takes 7 bytes with its NUL.
  char Text[8];
  std::snprintf(Text, sizeof(Text), "0x%X", Machine);
  return Text;
}

}  // namespace

const TeSection* TeImage::SectionAt(uint32_t Rva) const {
  for (const TeSection& Section : Sections) {
    // The larger size counts: with VirtualSize 0x200 and SizeOfRawData 0x400 at RVA 0x1000, 0x13FF
    // is inside and 0x1400 is not.
    const uint32_t Extent =
        Section.VirtualSize > Section.SizeOfRawData ? Section.VirtualSize : Section.SizeOfRawData;
    // 64-bit sum: a section ending at 4 GiB must not wrap to 0.
    if (Rva >= Section.VirtualAddress &&
        uint64_t{Rva} < uint64_t{Section.VirtualAddress} + Extent) {
      return &Section;
    }
  }
  return nullptr;
}

std::string SectionName(const IMAGE_SECTION_HEADER& Section) {
  // A name of exactly 8 characters has no NUL, so the length is capped at the field size.
  return std::string(reinterpret_cast<const char*>(Section.Name),
                     strnlen(reinterpret_cast<const char*>(Section.Name), sizeof(Section.Name)));
}

const char* MachineName(uint16_t Machine) {
  const TovanArchitectures::Architecture* Row = TovanArchitectures::ArchitectureFor(Machine);
  return Row == nullptr ? nullptr : Row->Name;
}

std::string KnownMachines() {
  std::string Text;
  for (size_t Index = 0; Index < TovanArchitectures::ARCHITECTURE_COUNT; Index++) {
    const TovanArchitectures::Architecture& Row = TovanArchitectures::ARCHITECTURES[Index];
    if (Index != 0) {
      // Index + 1 equals the count only at the last row, so three rows read "A, B or C" and two
      // read "A or B".
      Text += Index + 1 == TovanArchitectures::ARCHITECTURE_COUNT ? " or " : ", ";
    }
    Text += std::string(Row.Name) + " (" + MachineValue(Row.Machine) + ")";
  }
  return Text;
}

bool ParseTeImage(const std::vector<uint8_t>& Bytes, TeImage& Image, std::string& Error) {
  // Drops earlier results. After a failure Image may hold the header and some sections, but Bytes
  // stays empty.
  Image = TeImage{};
  // The fixed header must be there before any field is read.
  if (Bytes.size() < sizeof(TE_IMAGE_HEADER)) {
    Error = "file is shorter than a TE header (" + std::to_string(Bytes.size()) + " bytes)";
    return false;
  }
  std::memcpy(&Image.Header, Bytes.data(), sizeof(Image.Header));
  const TE_IMAGE_HEADER& Header = Image.Header;
  if (Header.Signature != TE_SIGNATURE) {
    Error = "no TE signature \"VZ\" at the start of the file";
    return false;
  }
  if (MachineName(Header.Machine) == nullptr) {
    Error = "machine " + MachineValue(Header.Machine) + " is not " + KnownMachines();
    return false;
  }
  if (Header.NumberOfSections == 0) {
    Error = "the image has no sections";
    return false;
  }
  // Section data lies behind the stripped headers; a smaller value would put
  // file offsets in front of the TE header itself.
  if (Header.StrippedSize < sizeof(TE_IMAGE_HEADER)) {
    Error = "StrippedSize is smaller than the TE header";
    return false;
  }
  const size_t TableEnd =
      sizeof(TE_IMAGE_HEADER) + size_t{Header.NumberOfSections} * sizeof(IMAGE_SECTION_HEADER);
  // The section table must lie inside the file.
  if (TableEnd > Bytes.size()) {
    Error = "the section table runs past the end of the file";
    return false;
  }
  for (unsigned Index = 0; Index < Header.NumberOfSections; Index++) {
    IMAGE_SECTION_HEADER Raw;
    std::memcpy(&Raw, Bytes.data() + sizeof(TE_IMAGE_HEADER) + Index * sizeof(Raw), sizeof(Raw));
    TeSection Section;
    Section.Name = SectionName(Raw);
    Section.VirtualAddress = Raw.VirtualAddress;
    Section.VirtualSize = Raw.VirtualSize;
    Section.SizeOfRawData = Raw.SizeOfRawData;
    Section.Characteristics = Raw.Characteristics;
    // A section without raw data skips the file checks, and its FileOffset stays 0.
    if (Raw.SizeOfRawData != 0) {
      // Data inside the stripped part, or behind the end of the file, is not
      // part of this file.
      if (Raw.PointerToRawData < Header.StrippedSize) {
        Error = "section " + Section.Name + " has data inside the stripped headers";
        return false;
      }
      // The check above keeps the subtraction from wrapping. With StrippedSize 0x1B8, file pointer
      // 0x400 becomes 0x400 - 0x1B8 + 0x28 = 0x270.
      const uint64_t Offset =
          uint64_t{Raw.PointerToRawData} - Header.StrippedSize + sizeof(TE_IMAGE_HEADER);
      // Data must start behind the section table and may end exactly at the end of the file. The
      // 64-bit sum cannot wrap.
      if (Offset < TableEnd || Offset + Raw.SizeOfRawData > Bytes.size()) {
        Error = "section " + Section.Name + " has data outside the file";
        return false;
      }
      // The cast loses nothing: StrippedSize is at least 40, so Offset never exceeds
      // PointerToRawData.
      Section.FileOffset = static_cast<uint32_t>(Offset);
    }
    Image.Sections.push_back(Section);
  }
  // The whole file is kept, so a FileOffset indexes Bytes directly.
  Image.Bytes = Bytes;
  return true;
}

}  // namespace TeFormat
