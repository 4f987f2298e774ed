// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/pe2te/ElfToTe.h"

#include <algorithm>
#include <cstring>

#include "TovanArchitectures.h"
#include "hostutil/Text.h"
#include "memory/ByteOrder.h"
#include "teformat/TeImage.h"

namespace ElfToTe {
namespace {

using namespace TeFormat;
using TovanUtil::Hex;

constexpr uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFCLASS64 = 2;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint8_t EV_CURRENT = 1;
constexpr size_t EI_CLASS = 4;
constexpr size_t EI_DATA = 5;
constexpr size_t EI_VERSION = 6;

constexpr uint16_t ET_REL = 1;
constexpr uint16_t ET_EXEC = 2;
constexpr uint16_t ET_DYN = 3;

constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PT_DYNAMIC = 2;
constexpr uint32_t PT_INTERP = 3;
constexpr uint32_t PT_PHDR = 6;
constexpr uint32_t PT_TLS = 7;
constexpr uint32_t PF_X = 1;
constexpr uint32_t PF_W = 2;
constexpr uint32_t PF_R = 4;

constexpr uint32_t SHT_RELA = 4;
constexpr uint32_t SHT_HASH = 5;
constexpr uint32_t SHT_DYNAMIC = 6;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHT_REL = 9;
constexpr uint32_t SHT_DYNSYM = 11;
constexpr uint32_t SHT_RELR = 19;
constexpr uint32_t SHT_GNU_HASH = 0x6FFFFFF6;
constexpr uint64_t SHF_WRITE = 0x1;
constexpr uint64_t SHF_ALLOC = 0x2;
constexpr uint64_t SHF_TLS = 0x400;

constexpr uint64_t PAGE_BYTES = 0x1000;
constexpr uint8_t SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;

// The offsets of the fields the converter reads, in the two classes: ELF32
// and ELF64 order and widen the header, program header and section header
// fields differently (e_entry, e_phoff, ... of the ELF header; p_type, ...
// of a program header; sh_name, ... of a section header).
struct ElfForm {
  unsigned WordBits;
  size_t WordBytes;
  size_t HeaderBytes;
  size_t Entry, ProgramOffset, SectionOffset, ProgramEntryBytes, ProgramCount, SectionEntryBytes,
      SectionCount, SectionNames;
  size_t ProgramBytes;
  size_t PType, PFlags, POffset, PVaddr, PFilesz, PMemsz;
  size_t SectionBytes;
  size_t ShName, ShType, ShFlags, ShAddr, ShOffset, ShSize, ShInfo;
};
constexpr ElfForm Elf32Form() {
  ElfForm Form = {};
  Form.WordBits = 32;
  Form.WordBytes = 4;
  Form.HeaderBytes = 52;
  Form.Entry = 24;
  Form.ProgramOffset = 28;
  Form.SectionOffset = 32;
  Form.ProgramEntryBytes = 42;
  Form.ProgramCount = 44;
  Form.SectionEntryBytes = 46;
  Form.SectionCount = 48;
  Form.SectionNames = 50;
  Form.ProgramBytes = 32;
  Form.PType = 0;
  Form.PFlags = 24;
  Form.POffset = 4;
  Form.PVaddr = 8;
  Form.PFilesz = 16;
  Form.PMemsz = 20;
  Form.SectionBytes = 40;
  Form.ShName = 0;
  Form.ShType = 4;
  Form.ShFlags = 8;
  Form.ShAddr = 12;
  Form.ShOffset = 16;
  Form.ShSize = 20;
  Form.ShInfo = 28;
  return Form;
}
constexpr ElfForm Elf64Form() {
  ElfForm Form = {};
  Form.WordBits = 64;
  Form.WordBytes = 8;
  Form.HeaderBytes = 64;
  Form.Entry = 24;
  Form.ProgramOffset = 32;
  Form.SectionOffset = 40;
  Form.ProgramEntryBytes = 54;
  Form.ProgramCount = 56;
  Form.SectionEntryBytes = 58;
  Form.SectionCount = 60;
  Form.SectionNames = 62;
  Form.ProgramBytes = 56;
  Form.PType = 0;
  Form.PFlags = 4;
  Form.POffset = 8;
  Form.PVaddr = 16;
  Form.PFilesz = 32;
  Form.PMemsz = 40;
  Form.SectionBytes = 64;
  Form.ShName = 0;
  Form.ShType = 4;
  Form.ShFlags = 8;
  Form.ShAddr = 16;
  Form.ShOffset = 24;
  Form.ShSize = 32;
  Form.ShInfo = 44;
  return Form;
}
constexpr ElfForm ELF32 = Elf32Form();
constexpr ElfForm ELF64 = Elf64Form();

bool Refuse(std::string& Error, const std::string& Message) {
  Error = Message;
  return false;
}

// Reads of fields whose place the caller has checked to lie in the file.
class Reader {
 public:
  Reader(const std::vector<uint8_t>& File, const ElfForm& Class) : Bytes(File), Form(Class) {}
  uint32_t Half(size_t Offset) const { return ReadLittleEndian16(Bytes.data() + Offset); }
  uint32_t Word32(size_t Offset) const { return ReadLittleEndian32(Bytes.data() + Offset); }
  // An address, offset or size: 4 or 8 bytes by class.
  uint64_t Address(size_t Offset) const {
    return Form.WordBytes == 8 ? ReadLittleEndian64(Bytes.data() + Offset) : Word32(Offset);
  }

 private:
  const std::vector<uint8_t>& Bytes;
  const ElfForm& Form;
};

// A table of Count entries of EntryBytes at Offset lies inside the file.
bool TableFits(uint64_t Offset, uint64_t Count, uint64_t EntryBytes, size_t FileBytes) {
  return Offset <= FileBytes && Count * EntryBytes <= FileBytes - Offset;
}

struct Section {
  std::string Name;
  uint32_t Type;
  uint64_t Flags, Address, Size;
  uint32_t Info;
};

// The section headers, named from the section-name table where it can be
// read ("section N" otherwise).
bool ReadSections(const std::vector<uint8_t>& Elf, const ElfForm& Form, const Reader& Read,
                  std::vector<Section>& Sections, std::string& Error) {
  const uint64_t Offset = Read.Address(Form.SectionOffset);
  const uint32_t Count = Read.Half(Form.SectionCount);
  if (Count == 0) {
    return Offset == 0 || Refuse(Error, "extended section numbering is not supported");
  }
  if (Read.Half(Form.SectionEntryBytes) != Form.SectionBytes ||
      !TableFits(Offset, Count, Form.SectionBytes, Elf.size())) {
    return Refuse(Error, "the section headers run past the end of the file");
  }
  for (uint32_t Index = 0; Index < Count; Index++) {
    const size_t At = static_cast<size_t>(Offset) + Index * Form.SectionBytes;
    Sections.push_back({"", Read.Word32(At + Form.ShType), Read.Address(At + Form.ShFlags),
                        Read.Address(At + Form.ShAddr), Read.Address(At + Form.ShSize),
                        Read.Word32(At + Form.ShInfo)});
  }
  const uint32_t NamesIndex = Read.Half(Form.SectionNames);
  uint64_t NamesOffset = 0;
  uint64_t NamesSize = 0;
  if (NamesIndex < Count) {
    const size_t At = static_cast<size_t>(Offset) + NamesIndex * Form.SectionBytes;
    NamesOffset = Read.Address(At + Form.ShOffset);
    NamesSize = Read.Address(At + Form.ShSize);
  }
  const bool NamesReadable = NamesSize != 0 && TableFits(NamesOffset, NamesSize, 1, Elf.size());
  for (uint32_t Index = 0; Index < Count; Index++) {
    const size_t At = static_cast<size_t>(Offset) + Index * Form.SectionBytes;
    const uint32_t Name = Read.Word32(At + Form.ShName);
    if (NamesReadable && Name < NamesSize) {
      const char* Start = reinterpret_cast<const char*>(Elf.data() + NamesOffset + Name);
      Sections[Index].Name.assign(Start, strnlen(Start, static_cast<size_t>(NamesSize - Name)));
    }
    if (Sections[Index].Name.empty()) {
      Sections[Index].Name = "section " + std::to_string(Index);
    }
  }
  return true;
}

bool IsRelocations(uint32_t Type) {
  return Type == SHT_REL || Type == SHT_RELA || Type == SHT_RELR;
}

// Sections: nothing of dynamic linking, no relocation a loader would apply,
// and every loaded section read-only data inside the one load segment.
bool CheckSections(const std::vector<Section>& Sections, uint64_t SegmentStart, uint64_t SegmentEnd,
                   std::string& Error) {
  for (const Section& Item : Sections) {
    const std::string Where = "section " + Item.Name + ": ";
    if (Item.Type == SHT_DYNAMIC || Item.Type == SHT_DYNSYM || Item.Type == SHT_HASH ||
        Item.Type == SHT_GNU_HASH) {
      return Refuse(Error, Where + "is a dynamic section; link with -static --no-pie");
    }
    if (IsRelocations(Item.Type)) {
      // Relocations of a section that is not loaded (debug data) concern
      // nothing the TE image keeps; any others would have to be applied.
      const bool ForLoaded = (Item.Flags & SHF_ALLOC) != 0 || Item.Info == 0 ||
                             Item.Info >= Sections.size() ||
                             (Sections[Item.Info].Flags & SHF_ALLOC) != 0;
      if (ForLoaded) {
        return Refuse(Error, Where +
                                 "holds relocations of loaded code or data, which the image "
                                 "running in place would need applied");
      }
      continue;
    }
    if ((Item.Flags & SHF_ALLOC) == 0 || Item.Size == 0) {
      continue;
    }
    if ((Item.Flags & SHF_WRITE) != 0) {
      return Refuse(Error, Where + "is writable; the image must have no writable data");
    }
    if ((Item.Flags & SHF_TLS) != 0) {
      return Refuse(Error, Where + "is thread-local storage");
    }
    if (Item.Type == SHT_NOBITS) {
      return Refuse(Error,
                    Where + "has uninitialised data, which an image in place cannot provide");
    }
    if (Item.Address < SegmentStart || Item.Address > SegmentEnd ||
        Item.Size > SegmentEnd - Item.Address) {
      return Refuse(Error, Where + "lies outside the load segment");
    }
  }
  return true;
}

}  // namespace

bool IsElf(const std::vector<uint8_t>& Bytes) {
  return Bytes.size() >= sizeof(ELF_MAGIC) &&
         std::equal(std::begin(ELF_MAGIC), std::end(ELF_MAGIC), Bytes.begin());
}

bool Convert(const std::vector<uint8_t>& Elf, std::vector<uint8_t>& Te, std::string& Error) {
  if (!IsElf(Elf) || Elf.size() < EI_VERSION + 1) {
    return Refuse(Error, "not an ELF image: no ELF magic");
  }
  if (Elf[EI_CLASS] != ELFCLASS32 && Elf[EI_CLASS] != ELFCLASS64) {
    return Refuse(Error,
                  "ELF class " + std::to_string(Elf[EI_CLASS]) + " is neither 32 nor 64 bits");
  }
  if (Elf[EI_DATA] != ELFDATA2LSB || Elf[EI_VERSION] != EV_CURRENT) {
    return Refuse(Error, "not a little-endian ELF image of version 1");
  }
  const ElfForm& Form = Elf[EI_CLASS] == ELFCLASS32 ? ELF32 : ELF64;
  if (Elf.size() < Form.HeaderBytes) {
    return Refuse(Error, "the ELF header is truncated");
  }
  const Reader Read(Elf, Form);
  const uint32_t Type = Read.Half(16);
  const uint32_t ElfMachine = Read.Half(18);
  if (Type == ET_DYN) {
    return Refuse(Error, "a position-independent image (ET_DYN); link with --no-pie at the base");
  }
  if (Type != ET_EXEC) {
    return Refuse(Error, Type == ET_REL
                             ? "an object file, not a linked image"
                             : "ELF type " + std::to_string(Type) + " is not an executable");
  }
  const TovanArchitectures::Architecture* Architecture =
      TovanArchitectures::ArchitectureForElf(static_cast<uint16_t>(ElfMachine), Form.WordBits);
  if (Architecture == nullptr) {
    return Refuse(Error, "ELF machine " + std::to_string(ElfMachine) + " of " +
                             std::to_string(Form.WordBits) + " bits is not " + KnownMachines());
  }

  // Program headers: exactly one load segment, read and execute only, and
  // nothing that a dynamic loader or a thread library would have to set up.
  const uint64_t ProgramOffset = Read.Address(Form.ProgramOffset);
  const uint32_t ProgramCount = Read.Half(Form.ProgramCount);
  if (Read.Half(Form.ProgramEntryBytes) != Form.ProgramBytes ||
      !TableFits(ProgramOffset, ProgramCount, Form.ProgramBytes, Elf.size())) {
    return Refuse(Error, "the program headers run past the end of the file");
  }
  size_t Loads = 0;
  uint64_t Offset = 0, Start = 0, FileBytes = 0, MemoryBytes = 0;
  std::vector<std::pair<uint64_t, uint64_t>> OtherSegments;  // address, bytes in memory
  for (uint32_t Index = 0; Index < ProgramCount; Index++) {
    const size_t At = static_cast<size_t>(ProgramOffset) + Index * Form.ProgramBytes;
    const uint32_t SegmentType = Read.Word32(At + Form.PType);
    const uint32_t Flags = Read.Word32(At + Form.PFlags);
    const std::string Where = "segment " + std::to_string(Index) + ": ";
    if (SegmentType == PT_DYNAMIC || SegmentType == PT_INTERP) {
      return Refuse(Error, Where + "asks for dynamic linking; link with -static --no-pie");
    }
    if (SegmentType == PT_TLS) {
      return Refuse(Error, Where + "is thread-local storage");
    }
    if (SegmentType == PT_PHDR) {
      return Refuse(Error, Where + "loads the program headers, which the TE image drops");
    }
    if (SegmentType != PT_LOAD) {
      OtherSegments.emplace_back(Read.Address(At + Form.PVaddr), Read.Address(At + Form.PMemsz));
      continue;
    }
    if ((Flags & PF_W) != 0) {
      return Refuse(Error, Where + "is writable; the image must have no writable data");
    }
    if ((Flags & (PF_R | PF_X)) != (PF_R | PF_X)) {
      return Refuse(Error, Where + "is not read-execute code");
    }
    Loads++;
    Offset = Read.Address(At + Form.POffset);
    Start = Read.Address(At + Form.PVaddr);
    FileBytes = Read.Address(At + Form.PFilesz);
    MemoryBytes = Read.Address(At + Form.PMemsz);
  }
  if (Loads != 1) {
    return Refuse(Error, "the image has " + std::to_string(Loads) +
                             " load segments; it must be exactly one read-execute segment");
  }
  if (MemoryBytes != FileBytes) {
    return Refuse(Error, "the load segment has uninitialised data (" + std::to_string(MemoryBytes) +
                             " bytes in memory, " + std::to_string(FileBytes) + " in the file)");
  }
  if (!TableFits(Offset, FileBytes, 1, Elf.size())) {
    return Refuse(Error, "the load segment lies outside the file");
  }
  if (FileBytes <= TE_HEADERS_BYTES || FileBytes > UINT32_MAX || Start > UINT64_MAX - FileBytes) {
    return Refuse(Error, "the load segment of " + std::to_string(FileBytes) +
                             " bytes does not hold the TE headers and code");
  }
  const auto SegmentData = Elf.begin() + static_cast<std::ptrdiff_t>(Offset);
  if (std::any_of(SegmentData, SegmentData + TE_HEADERS_BYTES, [](uint8_t Byte) { return Byte; })) {
    return Refuse(Error, "the load segment's first " + std::to_string(TE_HEADERS_BYTES) +
                             " bytes are not the zeros left for the TE headers");
  }
  // The image is based at the page the segment starts in, as a PE image at
  // its linked base; the TE header lies at the segment's start.
  const uint64_t Base = Start / PAGE_BYTES * PAGE_BYTES;
  const uint32_t HeaderRva = static_cast<uint32_t>(Start - Base);
  const uint32_t CodeRva = HeaderRva + TE_HEADERS_BYTES;
  const uint64_t End = Start + FileBytes;
  for (const auto& [Address, Bytes] : OtherSegments) {
    if (Bytes != 0 && (Address < Start || Address > End || Bytes > End - Address)) {
      return Refuse(Error, "a segment of " + std::to_string(Bytes) + " bytes at " + Hex(Address) +
                               " lies outside the load segment");
    }
  }

  std::vector<Section> Sections;
  if (!ReadSections(Elf, Form, Read, Sections, Error) ||
      !CheckSections(Sections, Start, End, Error)) {
    return false;
  }

  // The entry, less the Thumb bit where code addresses carry it, must be code of the image.
  const uint64_t Entry = Read.Address(Form.Entry);
  if (Architecture->Thumb && (Entry & 1) == 0) {
    return Refuse(Error, "the entry point " + Hex(Entry) + " is not Thumb code (bit 0 clear)");
  }
  const uint64_t EntryCode = Architecture->Thumb ? Entry & ~uint64_t{1} : Entry;
  if (EntryCode < Base + CodeRva || EntryCode >= End) {
    return Refuse(Error, "the entry point " + Hex(Entry) + " lies outside the image's code (" +
                             Hex(Base + CodeRva) + " to " + Hex(End) + ")");
  }

  const uint32_t CodeBytes = static_cast<uint32_t>(FileBytes - TE_HEADERS_BYTES);
  IMAGE_SECTION_HEADER Code = {};
  std::memcpy(Code.Name, ".text", 5);
  Code.VirtualSize = CodeBytes;
  Code.VirtualAddress = CodeRva;
  Code.SizeOfRawData = CodeBytes;
  Code.PointerToRawData = CodeRva;  // file offsets equal RVAs, as in the PE images
  Code.Characteristics = SCN_CNT_CODE | SCN_MEM_EXECUTE | SCN_MEM_READ;
  // What a PE image would have in front of its section table is the room
  // from the base to the segment; RVA r lies at base + r.
  TE_IMAGE_HEADER Header = {};
  Header.Signature = TE_SIGNATURE;
  Header.Machine = Architecture->Machine;
  Header.NumberOfSections = 1;
  Header.Subsystem = SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  Header.StrippedSize = static_cast<uint16_t>(HeaderRva + sizeof(TE_IMAGE_HEADER));
  Header.AddressOfEntryPoint = static_cast<uint32_t>(Entry - Base);
  Header.BaseOfCode = CodeRva;
  Header.ImageBase = Base;
  static_assert(sizeof(Header) + sizeof(Code) == TE_HEADERS_BYTES, "");
  Te.resize(FileBytes);
  std::memcpy(Te.data(), &Header, sizeof(Header));
  std::memcpy(Te.data() + sizeof(Header), &Code, sizeof(Code));
  std::copy(SegmentData + TE_HEADERS_BYTES, SegmentData + static_cast<std::ptrdiff_t>(FileBytes),
            Te.begin() + TE_HEADERS_BYTES);
  return true;
}

}  // namespace ElfToTe
