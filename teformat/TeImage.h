// SPDX-License-Identifier: BSD-2-Clause-Patent
// The Terse Executable (TE) image format, as the PEI phase loads it, and a
// reader for TE files (host only).
//
// A TE file is a PE32 or PE32+ image whose headers in front of the section table
// (DOS header and stub, PE signature, file header, optional header) are
// replaced by one 40-byte TE header. The section headers and the section
// data follow unchanged, at their original file offsets less StrippedSize
// plus 40. A loader that finds the TE header at address A treats the image
// as based at A + 40 - StrippedSize, so RVA r lies at A + 40 - StrippedSize + r.
#ifndef TOVAN_TE_IMAGE_H_
#define TOVAN_TE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TeFormat {

constexpr uint16_t TE_SIGNATURE = 0x5A56;  // "VZ"
constexpr uint32_t TE_DIRECTORY_BASE_RELOCATION = 0;
constexpr uint32_t TE_DIRECTORY_DEBUG = 1;

// Section characteristics that matter to a loader running an image in place.
constexpr uint32_t SCN_CNT_CODE = 0x00000020;
constexpr uint32_t SCN_CNT_INITIALIZED_DATA = 0x00000040;
constexpr uint32_t SCN_CNT_UNINITIALIZED_DATA = 0x00000080;
constexpr uint32_t SCN_MEM_DISCARDABLE = 0x02000000;
constexpr uint32_t SCN_MEM_EXECUTE = 0x20000000;
constexpr uint32_t SCN_MEM_READ = 0x40000000;
constexpr uint32_t SCN_MEM_WRITE = 0x80000000;

#pragma pack(push, 1)
struct IMAGE_DATA_DIRECTORY {
  uint32_t VirtualAddress;
  uint32_t Size;
};

struct TE_IMAGE_HEADER {
  uint16_t Signature;
  uint16_t Machine;
  uint8_t NumberOfSections;
  uint8_t Subsystem;
  uint16_t StrippedSize;  // bytes of the PE file in front of its section table
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  IMAGE_DATA_DIRECTORY DataDirectory[2];  // base relocations, debug
};

struct IMAGE_SECTION_HEADER {
  uint8_t Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};
#pragma pack(pop)

static_assert(sizeof(TE_IMAGE_HEADER) == 40, "the TE header is 40 bytes");
static_assert(offsetof(TE_IMAGE_HEADER, StrippedSize) == 6, "");
static_assert(offsetof(TE_IMAGE_HEADER, AddressOfEntryPoint) == 8, "");
static_assert(offsetof(TE_IMAGE_HEADER, ImageBase) == 16, "");
static_assert(offsetof(TE_IMAGE_HEADER, DataDirectory) == 24, "");
static_assert(sizeof(IMAGE_SECTION_HEADER) == 40, "a section header is 40 bytes");

// One section as a loader sees it.
struct TeSection {
  std::string Name;
  uint32_t VirtualAddress = 0;  // RVA
  uint32_t VirtualSize = 0;
  uint32_t SizeOfRawData = 0;
  uint32_t FileOffset = 0;  // of its data in the TE file
  uint32_t Characteristics = 0;

  bool Writable() const { return (Characteristics & SCN_MEM_WRITE) != 0; }
  bool Executable() const { return (Characteristics & SCN_MEM_EXECUTE) != 0; }
};

// A TE file, checked and taken apart.
struct TeImage {
  TE_IMAGE_HEADER Header = {};
  std::vector<TeSection> Sections;
  std::vector<uint8_t> Bytes;  // the whole file

  // Address of the TE header when the image runs in place at its linked base.
  uint64_t HeaderAddress() const {
    return Header.ImageBase + Header.StrippedSize - sizeof(TE_IMAGE_HEADER);
  }
  uint64_t EntryAddress() const { return Header.ImageBase + Header.AddressOfEntryPoint; }
  // The section holding RVA Rva, or null.
  const TeSection* SectionAt(uint32_t Rva) const;
};

// A section header's name: up to 8 bytes, NUL-padded when shorter.
std::string SectionName(const IMAGE_SECTION_HEADER& Section);

// The name of the module's architecture with this machine value ("IA-32"),
// or null for any other machine (the table is TovanArchitectures.h).
const char* MachineName(uint16_t Machine);
// The module's architectures with their machine values, for messages:
// "IA-32 (0x14C), X64 (0x8664) or AArch64 (0xAA64)".
std::string KnownMachines();

// Reads a TE file. Returns false with a message for anything that is not a
// well-formed TE image of one of the module's architectures whose sections
// lie inside the file.
bool ParseTeImage(const std::vector<uint8_t>& Bytes, TeImage& Image, std::string& Error);

}  // namespace TeFormat

#endif  // TOVAN_TE_IMAGE_H_
