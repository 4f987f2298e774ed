// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/pe2te/PeToTe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "TovanArchitectures.h"
#include "teformat/TeImage.h"
#include "hostutil/Text.h"

namespace PeToTe {
namespace {

using namespace TeFormat;
using TovanUtil::Hex;

constexpr uint16_t DOS_SIGNATURE = 0x5A4D;     // "MZ"
constexpr uint32_t PE_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr uint32_t DOS_LFANEW_OFFSET = 0x3C;
constexpr uint16_t PE32_MAGIC = 0x10B;
constexpr uint16_t PE32_PLUS_MAGIC = 0x20B;
constexpr uint16_t FILE_EXECUTABLE_IMAGE = 0x0002;
constexpr size_t FILE_HEADER_SIZE = 20;
constexpr uint32_t BASE_RELOCATION_DIRECTORY = 5;

// The two optional-header forms, told apart by the header's Magic: PE32 and
// PE32+, which drops BaseOfData and widens ImageBase and the sizes that
// follow it.
struct OptionalHeaderForm {
  uint16_t Magic;
  const char* Name;
  size_t FixedSize;  // up to the data directories
  size_t ImageBase;
  size_t ImageBaseBytes;
  size_t NumberOfRvaAndSizes;
};
constexpr OptionalHeaderForm PE32 = {PE32_MAGIC, "PE32", 96, 28, 4, 92};
constexpr OptionalHeaderForm PE32_PLUS = {PE32_PLUS_MAGIC, "PE32+", 112, 24, 8, 108};
// Offsets that both forms share.
constexpr size_t OPT_MAGIC = 0;
constexpr size_t OPT_ENTRY_POINT = 16;
constexpr size_t OPT_BASE_OF_CODE = 20;
constexpr size_t OPT_SUBSYSTEM = 68;

const char* const DIRECTORY_NAMES[16] = {
    "export table",         "import table",     "resource table",     "exception table",
    "certificate table",    "base relocations", "debug directory",    "architecture data",
    "global pointer",       "TLS table",        "load configuration", "bound imports",
    "import address table", "delay imports",    "CLR header",         "reserved directory"};

// Little-endian reads that have already been bounds-checked by the caller.
uint16_t Read16(const std::vector<uint8_t>& Bytes, size_t Offset) {
  return static_cast<uint16_t>(Bytes[Offset] | Bytes[Offset + 1] << 8);
}
uint32_t Read32(const std::vector<uint8_t>& Bytes, size_t Offset) {
  return static_cast<uint32_t>(Read16(Bytes, Offset)) |
         static_cast<uint32_t>(Read16(Bytes, Offset + 2)) << 16;
}
uint64_t Read64(const std::vector<uint8_t>& Bytes, size_t Offset) {
  return uint64_t{Read32(Bytes, Offset)} | uint64_t{Read32(Bytes, Offset + 4)} << 32;
}

bool Refuse(std::string& Error, const std::string& Message) {
  Error = Message;
  return false;
}

}  // namespace

bool Convert(const std::vector<uint8_t>& Pe, std::vector<uint8_t>& Te, std::string& Error) {
  // The DOS header must hold e_lfanew.
  if (Pe.size() < DOS_LFANEW_OFFSET + 4 || Read16(Pe, 0) != DOS_SIGNATURE) {
    return Refuse(Error, "not a PE image: no DOS header");
  }
  const uint64_t PeOffset = Read32(Pe, DOS_LFANEW_OFFSET);
  // Signature and file header must lie inside the file.
  if (PeOffset + 4 + FILE_HEADER_SIZE > Pe.size() || Read32(Pe, PeOffset) != PE_SIGNATURE) {
    return Refuse(Error, "not a PE image: no PE signature");
  }
  const size_t FileHeader = static_cast<size_t>(PeOffset) + 4;
  const uint16_t Machine = Read16(Pe, FileHeader);
  const uint16_t NumberOfSections = Read16(Pe, FileHeader + 2);
  const uint32_t SymbolTable = Read32(Pe, FileHeader + 8);
  const uint32_t NumberOfSymbols = Read32(Pe, FileHeader + 12);
  const uint16_t OptionalSize = Read16(Pe, FileHeader + 16);
  const uint16_t FileCharacteristics = Read16(Pe, FileHeader + 18);
  const TovanArchitectures::Architecture* Architecture =
      TovanArchitectures::ArchitectureFor(Machine);
  if (Architecture == nullptr) {
    return Refuse(Error, "machine " + Hex(Machine) + " is not " + KnownMachines());
  }
  if ((FileCharacteristics & FILE_EXECUTABLE_IMAGE) == 0) {
    return Refuse(Error, "not an executable image (an object file?)");
  }
  if (SymbolTable != 0 || NumberOfSymbols != 0) {
    return Refuse(Error, "the image carries a COFF symbol table, which a TE image cannot keep");
  }
  if (NumberOfSections == 0 || NumberOfSections > 0xFF) {
    return Refuse(Error, "a TE image holds 1 to 255 sections, this one has " +
                             std::to_string(NumberOfSections));
  }

  const size_t Optional = FileHeader + FILE_HEADER_SIZE;
  // The Magic, then the rest of its form's fixed part, must be present and inside the file.
  if (OptionalSize < 2 || Optional + OptionalSize > Pe.size()) {
    return Refuse(Error, "the optional header is missing or truncated");
  }
  const uint16_t Magic = Read16(Pe, Optional + OPT_MAGIC);
  if (Magic != PE32_MAGIC && Magic != PE32_PLUS_MAGIC) {
    return Refuse(Error, "the optional header's magic " + Hex(Magic) + " is neither PE32 (" +
                             Hex(PE32_MAGIC) + ") nor PE32+ (" + Hex(PE32_PLUS_MAGIC) + ")");
  }
  const OptionalHeaderForm& Form = Magic == PE32_MAGIC ? PE32 : PE32_PLUS;
  if (OptionalSize < Form.FixedSize) {
    return Refuse(Error, std::string("the optional header is shorter than a ") + Form.Name +
                             " header's fixed part");
  }
  const uint32_t EntryPoint = Read32(Pe, Optional + OPT_ENTRY_POINT);
  const uint32_t BaseOfCode = Read32(Pe, Optional + OPT_BASE_OF_CODE);
  const uint64_t ImageBase = Form.ImageBaseBytes == 8 ? Read64(Pe, Optional + Form.ImageBase)
                                                      : Read32(Pe, Optional + Form.ImageBase);
  const uint16_t Subsystem = Read16(Pe, Optional + OPT_SUBSYSTEM);
  const uint32_t DirectoryCount = Read32(Pe, Optional + Form.NumberOfRvaAndSizes);
  if (Subsystem > 0xFF) {
    return Refuse(Error, "subsystem " + std::to_string(Subsystem) + " does not fit the TE header");
  }
  // Every directory entry must lie inside the optional header.
  if (DirectoryCount > 16 || Form.FixedSize + DirectoryCount * 8 > OptionalSize) {
    return Refuse(Error, "the data directories do not fit the optional header");
  }
  for (uint32_t Index = 0; Index < DirectoryCount; Index++) {
    const size_t Entry = Optional + Form.FixedSize + Index * 8;
    if (Read32(Pe, Entry) == 0 && Read32(Pe, Entry + 4) == 0) {
      continue;
    }
    return Refuse(Error, std::string("the image has ") + DIRECTORY_NAMES[Index] +
                             (Index == BASE_RELOCATION_DIRECTORY
                                  ? ": it must be linked for a fixed address (/fixed)"
                                  : ", which an image that runs in place cannot have"));
  }

  const size_t SectionTable = Optional + OptionalSize;
  const size_t TableEnd = SectionTable + size_t{NumberOfSections} * sizeof(IMAGE_SECTION_HEADER);
  // The section table must lie inside the file, and StrippedSize is 16 bits.
  if (TableEnd > Pe.size()) {
    return Refuse(Error, "the section table runs past the end of the file");
  }
  if (SectionTable > 0xFFFF) {
    return Refuse(Error, "the headers in front of the section table exceed 65535 bytes");
  }
  std::vector<IMAGE_SECTION_HEADER> Sections(NumberOfSections);
  std::memcpy(Sections.data(), Pe.data() + SectionTable, Sections.size() * sizeof(Sections[0]));

  if (NumberOfSections != 1) {
    return Refuse(Error, "the image has " + std::to_string(NumberOfSections) +
                             " sections; it must be one read-only executable section (link "
                             "with /merge:.rdata=.text)");
  }

  uint64_t DataEnd = TableEnd;
  for (unsigned Index = 0; Index < NumberOfSections; Index++) {
    const IMAGE_SECTION_HEADER& Section = Sections[Index];
    const std::string Name = SectionName(Section);
    const std::string Where = "section " + Name + ": ";
    if ((Section.Characteristics & SCN_MEM_WRITE) != 0) {
      return Refuse(Error, Where + "is writable; the image must have no writable data");
    }
    if ((Section.Characteristics & SCN_CNT_UNINITIALIZED_DATA) != 0 ||
        Section.VirtualSize > Section.SizeOfRawData) {
      return Refuse(Error,
                    Where + "has uninitialised data, which an image in place cannot provide");
    }
    if (Name == ".reloc") {
      return Refuse(Error, Where + "holds base relocations");
    }
    if (Section.NumberOfRelocations != 0 || Section.PointerToRelocations != 0 ||
        Section.NumberOfLinenumbers != 0 || Section.PointerToLinenumbers != 0) {
      return Refuse(Error, Where + "carries COFF relocations or line numbers");
    }
    if ((Section.Characteristics & SCN_MEM_EXECUTE) == 0 || Section.SizeOfRawData == 0) {
      return Refuse(Error, Where +
                               "is not executable code; the image must be one read-only "
                               "executable section");
    }
    if (Section.PointerToRawData != Section.VirtualAddress) {
      return Refuse(Error, Where + "file offset " + Hex(Section.PointerToRawData) +
                               " differs from its RVA " + Hex(Section.VirtualAddress) +
                               "; link with equal file and section alignment");
    }
    // Data must follow the section table and the previous section, and lie in the file.
    if (Section.PointerToRawData < DataEnd ||
        uint64_t{Section.PointerToRawData} + Section.SizeOfRawData > Pe.size()) {
      return Refuse(
          Error, Where + "data overlaps the headers or another section, or lies outside the file");
    }
    DataEnd = uint64_t{Section.PointerToRawData} + Section.SizeOfRawData;
  }
  const IMAGE_SECTION_HEADER& Code = Sections.front();
  if (EntryPoint < Code.VirtualAddress || EntryPoint >= Code.VirtualAddress + Code.SizeOfRawData) {
    return Refuse(Error, "the entry point " + Hex(EntryPoint) + " lies in no executable section");
  }
  if (DataEnd != Pe.size()) {
    return Refuse(Error, std::to_string(Pe.size() - DataEnd) +
                             " bytes follow the last section; a TE image cannot keep them");
  }

  TE_IMAGE_HEADER Header = {};
  Header.Signature = TE_SIGNATURE;
  Header.Machine = Machine;
  Header.NumberOfSections = static_cast<uint8_t>(NumberOfSections);
  Header.Subsystem = static_cast<uint8_t>(Subsystem);
  Header.StrippedSize = static_cast<uint16_t>(SectionTable);
  Header.AddressOfEntryPoint = EntryPoint;
  Header.BaseOfCode = BaseOfCode;
  Header.ImageBase = ImageBase;
  Te.resize(sizeof(Header));
  std::memcpy(Te.data(), &Header, sizeof(Header));
  Te.insert(Te.end(), Pe.begin() + static_cast<std::ptrdiff_t>(SectionTable),
            Pe.begin() + static_cast<std::ptrdiff_t>(DataEnd));
  return true;
}

}  // namespace PeToTe
