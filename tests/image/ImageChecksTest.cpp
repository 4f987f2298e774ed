// SPDX-License-Identifier: BSD-2-Clause-Patent
// The built images (one per architecture): their layout (one read-only
// executable section, no relocations, runs in place), their entry point and
// constants, their size, and the converter that made them, including what
// it refuses of each real image changed into one that cannot run in place
// (the ELF converter on small hand-made files: ElfToTeTest.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/PeiEmulator.h"
#include "hostutil/Files.h"
#include "tests/image/BuiltImages.h"
#include "teformat/LinkerMap.h"
#include "teformat/TeImage.h"
#include "tools/pe2te/ElfToTe.h"
#include "tools/pe2te/PeToTe.h"

namespace {

using namespace TeFormat;
using ImageTests::BUILT_IMAGES;
using ImageTests::BuiltImage;

std::vector<uint8_t> ReadOrFail(const std::string& Path) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  EXPECT_TRUE(TovanUtil::ReadWholeFile(Path, TovanUtil::IMAGE_READ_LIMIT, Bytes, Error)) << Error;
  return Bytes;
}

uint64_t ReadLittle(const std::vector<uint8_t>& Bytes, size_t Offset, size_t Length) {
  uint64_t Value = 0;
  for (size_t Index = Length; Index-- > 0;) {
    Value = Value << 8 | Bytes.at(Offset + Index);
  }
  return Value;
}
uint32_t Read32(const std::vector<uint8_t>& Bytes, size_t Offset) {
  return static_cast<uint32_t>(ReadLittle(Bytes, Offset, 4));
}
void WriteLittle(std::vector<uint8_t>& Bytes, size_t Offset, size_t Length, uint64_t Value) {
  for (size_t Index = 0; Index < Length; Index++) {
    Bytes.at(Offset + Index) = static_cast<uint8_t>(Value >> (8 * Index));
  }
}
void Write32(std::vector<uint8_t>& Bytes, size_t Offset, uint32_t Value) {
  WriteLittle(Bytes, Offset, 4, Value);
}

class Built : public testing::TestWithParam<BuiltImage> {
 protected:
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(ParseTeImage(ReadOrFail(GetParam().Te), Image, Error)) << Error;
    ASSERT_TRUE(ReadLinkerMap(GetParam().Map, Map, Error)) << Error;
  }

  size_t WordBytes() const { return GetParam().Row->WordBits / 8; }

  // The section holding a linked address, or null.
  const TeSection* SectionOf(uint64_t Address) const {
    return Image.SectionAt(static_cast<uint32_t>(Address - Image.Header.ImageBase));
  }

  // Bytes of the image file at a linked address.
  std::vector<uint8_t> BytesAt(uint64_t Address, size_t Length) const {
    const TeSection* Section = SectionOf(Address);
    EXPECT_NE(Section, nullptr);
    if (Section == nullptr) {
      return {};
    }
    const size_t Offset =
        Section->FileOffset + (Address - Image.Header.ImageBase - Section->VirtualAddress);
    EXPECT_LE(Offset + Length, Image.Bytes.size());
    return {Image.Bytes.begin() + static_cast<std::ptrdiff_t>(Offset),
            Image.Bytes.begin() + static_cast<std::ptrdiff_t>(Offset + Length)};
  }

  // A UINTN or pointer of the image at a linked address.
  uint64_t Word(uint64_t Address) const {
    return ReadLittle(BytesAt(Address, WordBytes()), 0, WordBytes());
  }

  uint64_t AddressOf(const std::string& Name) const {
    const MapSymbol* Symbol = Map.Find(Name);
    EXPECT_NE(Symbol, nullptr) << Name << " is not in the map";
    return Symbol == nullptr ? 0 : Symbol->Address;
  }
  // What a pointer to the function holds: its address, with the Thumb bit
  // on machines whose code addresses carry it.
  uint64_t ValueOf(const std::string& Name) const {
    const MapSymbol* Symbol = Map.Find(Name);
    EXPECT_NE(Symbol, nullptr) << Name << " is not in the map";
    return Symbol == nullptr ? 0 : Symbol->Value;
  }
  bool LinkedAsPe() const { return std::string(GetParam().Row->LinkedExtension) == ".efi"; }

  TeImage Image;
  LinkerMap Map;
};

TEST_P(Built, IsTheConvertersOutputOfTheLinkedImage) {
  std::vector<uint8_t> Te;
  std::string Error;
  const std::vector<uint8_t> Linked = ReadOrFail(GetParam().Linked);
  ASSERT_EQ(ElfToTe::IsElf(Linked), !LinkedAsPe());
  ASSERT_TRUE(LinkedAsPe() ? PeToTe::Convert(Linked, Te, Error)
                           : ElfToTe::Convert(Linked, Te, Error))
      << Error;
  EXPECT_TRUE(Te == Image.Bytes);
  EXPECT_EQ(Image.Header.Machine, GetParam().Row->Machine);
  EXPECT_EQ(Image.Header.ImageBase, Map.PreferredBase);
}

TEST_P(Built, IsOneReadOnlyExecutableSectionWithoutRelocations) {
  ASSERT_EQ(Image.Sections.size(), 1u);
  const TeSection& Code = Image.Sections.front();
  EXPECT_FALSE(Code.Writable());
  EXPECT_TRUE(Code.Executable());
  EXPECT_NE(Code.Name, ".reloc");
  EXPECT_LE(Code.VirtualSize, Code.SizeOfRawData) << "uninitialised data";
  for (const IMAGE_DATA_DIRECTORY& Directory : Image.Header.DataDirectory) {
    EXPECT_EQ(Directory.VirtualAddress, 0u);
    EXPECT_EQ(Directory.Size, 0u);
  }
  // Every symbol, code or data, lies in that section.
  for (const MapSymbol& Symbol : Map.Symbols) {
    EXPECT_EQ(SectionOf(Symbol.Address), &Code) << Symbol.Name;
  }
  // Nothing follows the section: the image is no bigger than it must be.
  EXPECT_EQ(Code.FileOffset + Code.SizeOfRawData, Image.Bytes.size());
}

// Offsets in a linked ELF (either class), for the checks of its segments
// and sections and the converter's refusals below.
struct ElfLayout {
  explicit ElfLayout(const std::vector<uint8_t>& Elf)
      : Is64(Elf.at(4) == 2),
        Word(Is64 ? 8 : 4),
        ProgramTable(static_cast<size_t>(ReadLittle(Elf, Is64 ? 32 : 28, Word))),
        ProgramBytes(Is64 ? 56 : 32),
        ProgramCount(static_cast<size_t>(ReadLittle(Elf, Is64 ? 56 : 44, 2))),
        SectionTable(static_cast<size_t>(ReadLittle(Elf, Is64 ? 40 : 32, Word))),
        SectionBytes(Is64 ? 64 : 40),
        SectionCount(static_cast<size_t>(ReadLittle(Elf, Is64 ? 60 : 48, 2))) {
    for (size_t Index = ProgramCount; Index-- > 0;) {
      if (Read32(Elf, ProgramType(Index)) == PT_LOAD) {
        Load = Index;
      }
    }
    for (size_t Index = SectionCount; Index-- > 0;) {
      const uint64_t Flags = ReadLittle(Elf, SectionFlags(Index), Word);
      if ((Flags & SHF_ALLOC) != 0 && (Flags & SHF_EXECINSTR) != 0) {
        Code = Index;
      } else if (Flags == 0 && Read32(Elf, SectionType(Index)) == SHT_SYMTAB) {
        Symbols = Index;
      }
    }
  }
  static constexpr uint32_t PT_LOAD = 1, PF_X = 1, PF_W = 2;
  static constexpr uint32_t SHT_SYMTAB = 2, SHT_RELA = 4, SHT_NOBITS = 8, SHT_DYNSYM = 11;
  static constexpr uint64_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4;

  size_t Entry() const { return 24; }
  size_t Program(size_t Index) const { return ProgramTable + Index * ProgramBytes; }
  size_t ProgramType(size_t Index) const { return Program(Index); }
  size_t ProgramFlags(size_t Index) const { return Program(Index) + (Is64 ? 4 : 24); }
  size_t ProgramOffset(size_t Index) const { return Program(Index) + (Is64 ? 8 : 4); }
  size_t ProgramAddress(size_t Index) const { return Program(Index) + (Is64 ? 16 : 8); }
  size_t ProgramMemoryBytes(size_t Index) const { return Program(Index) + (Is64 ? 40 : 20); }
  size_t Section(size_t Index) const { return SectionTable + Index * SectionBytes; }
  size_t SectionType(size_t Index) const { return Section(Index) + 4; }
  size_t SectionFlags(size_t Index) const { return Section(Index) + 8; }
  size_t SectionSize(size_t Index) const { return Section(Index) + (Is64 ? 32 : 20); }
  size_t SectionInfo(size_t Index) const { return Section(Index) + (Is64 ? 44 : 28); }

  bool Is64;
  size_t Word;
  size_t ProgramTable, ProgramBytes, ProgramCount;
  size_t SectionTable, SectionBytes, SectionCount;
  size_t Load = SIZE_MAX;     // the first load segment
  size_t Code = SIZE_MAX;     // the first loaded executable section
  size_t Symbols = SIZE_MAX;  // the symbol table, which is not loaded
};

// No byte of writable data: it would sit, silently read-only, in the flash.
// The IA-32 link merges the data groups into .text, so that no empty
// writable section costs a header; its map still lists each group it
// merged, and each must be empty. ld.lld keeps writable and uninitialised
// data in sections of their own: none may be loaded, and no load segment may
// be writable.
TEST_P(Built, MergedNoWritableData) {
  const std::vector<uint8_t> Bytes = ReadOrFail(LinkedAsPe() ? GetParam().Map : GetParam().Linked);
  if (!LinkedAsPe()) {
    const ElfLayout At(Bytes);
    ASSERT_LT(At.Load, At.ProgramCount) << "no load segment: the table was not read";
    ASSERT_LT(At.Code, At.SectionCount) << "no code section: the table was not read";
    for (size_t Index = 0; Index < At.ProgramCount; Index++) {
      if (Read32(Bytes, At.ProgramType(Index)) == ElfLayout::PT_LOAD) {
        EXPECT_EQ(Read32(Bytes, At.ProgramFlags(Index)) & ElfLayout::PF_W, 0u)
            << "segment " << Index << " is writable";
      }
    }
    for (size_t Index = 0; Index < At.SectionCount; Index++) {
      const uint64_t Flags = ReadLittle(Bytes, At.SectionFlags(Index), At.Word);
      const uint64_t Size = ReadLittle(Bytes, At.SectionSize(Index), At.Word);
      if ((Flags & ElfLayout::SHF_ALLOC) != 0 && Size != 0) {
        EXPECT_EQ(Flags & ElfLayout::SHF_WRITE, 0u) << "section " << Index << " is writable";
        EXPECT_NE(Read32(Bytes, At.SectionType(Index)), ElfLayout::SHT_NOBITS)
            << "section " << Index << " is uninitialised data";
      }
    }
    return;
  }
  const std::string Text(Bytes.begin(), Bytes.end());
  // Group lines: " 0001:00000f1c 00000000H .data                   CODE".
  size_t Groups = 0;
  for (size_t Line = 0; Line < Text.size();) {
    const size_t End = std::min(Text.find('\n', Line), Text.size());
    char Name[32] = {};
    unsigned Section = 0, Start = 0, Length = 0;
    if (std::sscanf(Text.substr(Line, End - Line).c_str(), " %x:%x %xH %31s", &Section, &Start,
                    &Length, Name) == 4) {
      Groups++;
      const std::string Group = Name;
      if (Group.rfind(".data", 0) == 0 || Group.rfind(".bss", 0) == 0) {
        EXPECT_EQ(Length, 0u) << Group << " holds writable data";
      }
    }
    Line = End + 1;
  }
  EXPECT_GE(Groups, 2u);  // .text and .rdata at least: the table was read
}

TEST_P(Built, FitsItsByteBudget) { EXPECT_LE(Image.Bytes.size(), GetParam().ByteBudget); }

TEST_P(Built, EntryPointIsDecompressPeimEntry) {
  EXPECT_EQ(Image.EntryAddress(), ValueOf("DecompressPeimEntry"));
  if (LinkedAsPe()) {
    EXPECT_EQ(Map.EntryAddress, AddressOf("DecompressPeimEntry"));  // ld.lld's map has no entry
  }
  const TeSection* Section = SectionOf(Image.EntryAddress());
  ASSERT_NE(Section, nullptr);
  EXPECT_TRUE(Section->Executable());
}

TEST_P(Built, DescriptorPpiAndGuidAreConstantsInTheImage) {
  const uint64_t Guid = AddressOf("gEfiPeiDecompressPpiGuid");
  const uint64_t Ppi = AddressOf("mDecompressPpi");
  const uint64_t Descriptor = AddressOf("mDecompressPpiDescriptor");
  const std::vector<uint8_t> GuidBytes = BytesAt(Guid, 16);
  EXPECT_TRUE(std::equal(GuidBytes.begin(), GuidBytes.end(),
                         PeiEmulator::DECOMPRESS_PPI_GUID_BYTES.begin()));
  // Flags, Guid and Ppi are each a UINTN or pointer wide.
  EXPECT_EQ(Word(Descriptor), PeiEmulator::DECOMPRESS_PPI_DESCRIPTOR_FLAGS);
  EXPECT_EQ(Word(Descriptor + WordBytes()), Guid);
  EXPECT_EQ(Word(Descriptor + 2 * WordBytes()), Ppi);
  EXPECT_EQ(Word(Ppi), ValueOf("Decompress"));
}

// The emulated Foundation sees the same constants through InstallPpi, and
// the entry returns InstallPpi's status as a word of the image's width.
TEST_P(Built, InstallsItsDescriptorInTheEmulator) {
  for (uint64_t InstallStatus : {uint64_t{0}, PeiEmulator::STATUS_OUT_OF_RESOURCES, uint64_t{3}}) {
    PeiEmulator::EmulatorOptions Options;
    Options.InstallStatus = InstallStatus;
    PeiEmulator::EmulatedFoundation Foundation(Options);
    ASSERT_TRUE(Foundation.Load(Image.Bytes)) << Foundation.Error();
    ASSERT_EQ(Foundation.Arch()->Machine, GetParam().Row->Machine);
    const PeiEmulator::CallResult Entry = Foundation.RunEntry();
    ASSERT_TRUE(Entry.Completed) << Entry.Failure;
    EXPECT_EQ(Entry.Status, StatusInWidth(InstallStatus, 64, GetParam().Row->WordBits));
    ASSERT_EQ(Foundation.Installs().size(), 1u);
    const PeiEmulator::InstallRecord& Install = Foundation.Installs().front();
    EXPECT_EQ(PeiEmulator::CheckInstall(Install, Foundation), "");
    EXPECT_EQ(Install.Descriptor, AddressOf("mDecompressPpiDescriptor"));
    EXPECT_EQ(Install.DecompressAddress, ValueOf("Decompress"));
    EXPECT_TRUE(Foundation.Allocations().empty());
  }
}

// Offsets in a linked PE, for the converter's refusals below.
struct PeLayout {
  explicit PeLayout(const std::vector<uint8_t>& Pe)
      : FileHeader(Read32(Pe, 0x3C) + 4),
        Optional(FileHeader + 20),
        // PE32+ has no BaseOfData and a 64-bit ImageBase and sizes.
        DirectoryTable(Optional + (Pe.at(Optional + 1) == 0x02 ? 112 : 96)),
        SectionTable(Optional + static_cast<size_t>(ReadLittle(Pe, FileHeader + 16, 2))) {}
  size_t Directory(size_t Index) const { return DirectoryTable + 8 * Index; }
  size_t Section(size_t Field) const { return SectionTable + Field; }  // of the first section
  size_t FileHeader;
  size_t Optional;
  size_t DirectoryTable;
  size_t SectionTable;
};

// A linked image changed into one that the converter must refuse.
template <typename Layout>
struct Refusal {
  const char* Name;
  void (*Mutate)(std::vector<uint8_t>& Linked, const Layout& At);
  const char* Message;  // part of the converter's message
};

const Refusal<PeLayout> PE_REFUSALS[] = {
    {"NoDosHeader", [](std::vector<uint8_t>& Pe, const PeLayout&) { Pe[0] = 'X'; }, "DOS header"},
    {"OtherMachine",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) {
       WriteLittle(Pe, At.FileHeader, 2, 0x01C4);
     },
     "IA-32"},
    {"UnknownOptionalHeaderMagic",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) { WriteLittle(Pe, At.Optional, 2, 0x107); },
     "neither PE32"},
    {"SymbolTable",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) { Write32(Pe, At.FileHeader + 8, 0x100); },
     "symbol table"},
    {"Imports",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) { Write32(Pe, At.Directory(1) + 4, 20); },
     "import table"},
    {"BaseRelocations",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) { Write32(Pe, At.Directory(5), 0x200); },
     "base relocations"},
    {"SecondSection", [](std::vector<uint8_t>& Pe, const PeLayout& At) { Pe[At.FileHeader + 2]++; },
     "sections"},
    {"WritableSection",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) { Pe[At.Section(36) + 3] |= 0x80; },
     "writable"},
    {"CodeNotExecutable",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) { Pe[At.Section(36) + 3] &= 0xDF; },
     "not executable"},
    {"UninitialisedData",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) {
       Write32(Pe, At.Section(8), Read32(Pe, At.Section(16)) + 64);
     },
     "uninitialised"},
    {"NotInPlace",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) {
       Write32(Pe, At.Section(20), Read32(Pe, At.Section(20)) + 32);
     },
     "differs from its RVA"},
    {"EntryOutsideCode",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) { Write32(Pe, At.Optional + 16, 0x10); },
     "entry point"},
    {"Truncated",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) {
       Pe.resize(Read32(Pe, At.Section(20)) + 16);  // into the code
     },
     "outside the file"},
    {"TrailingBytes", [](std::vector<uint8_t>& Pe, const PeLayout&) { Pe.resize(Pe.size() + 16); },
     "follow the last section"},
    {"HeadersOnly", [](std::vector<uint8_t>& Pe, const PeLayout&) { Pe.resize(0x40); },
     "PE signature"},
};

// The real images' layouts (their segment, code and symbol table, wherever
// ld.lld put them), each changed into what cannot run in place.
const Refusal<ElfLayout> ELF_REFUSALS[] = {
    {"NoElfMagic", [](std::vector<uint8_t>& Elf, const ElfLayout&) { Elf[1] = 'X'; },
     "no ELF magic"},
    {"PositionIndependent",
     [](std::vector<uint8_t>& Elf, const ElfLayout&) { WriteLittle(Elf, 16, 2, 3); },
     "position-independent"},
    {"OtherMachine",
     [](std::vector<uint8_t>& Elf, const ElfLayout&) { WriteLittle(Elf, 18, 2, 8); }, "is not"},
    {"WritableSegment",
     [](std::vector<uint8_t>& Elf, const ElfLayout& At) {
       Elf[At.ProgramFlags(At.Load)] |= ElfLayout::PF_W;
     },
     "segment"},
    {"SegmentNotExecutable",
     [](std::vector<uint8_t>& Elf, const ElfLayout& At) {
       Elf[At.ProgramFlags(At.Load)] &= static_cast<uint8_t>(~ElfLayout::PF_X);
     },
     "not read-execute"},
    {"UninitialisedSegmentData",
     [](std::vector<uint8_t>& Elf, const ElfLayout& At) {
       const size_t Field = At.ProgramMemoryBytes(At.Load);
       WriteLittle(Elf, Field, At.Word, ReadLittle(Elf, Field, At.Word) + 64);
     },
     "load segment has uninitialised data"},
    {"NoRoomForTheHeaders",
     [](std::vector<uint8_t>& Elf, const ElfLayout& At) {
       Elf.at(ReadLittle(Elf, At.ProgramOffset(At.Load), At.Word) + 8) = 0x90;
     },
     "zeros left for the TE headers"},
    {"WritableCode",
     [](std::vector<uint8_t>& Elf, const ElfLayout& At) {
       Elf[At.SectionFlags(At.Code)] |= ElfLayout::SHF_WRITE;
     },
     "is writable"},
    {"UninitialisedCode",
     [](std::vector<uint8_t>& Elf, const ElfLayout& At) {
       Write32(Elf, At.SectionType(At.Code), ElfLayout::SHT_NOBITS);
     },
     "has uninitialised data"},
    {"RelocationsOfTheCode",
     [](std::vector<uint8_t>& Elf, const ElfLayout& At) {
       Write32(Elf, At.SectionType(At.Symbols), ElfLayout::SHT_RELA);
       Write32(Elf, At.SectionInfo(At.Symbols), static_cast<uint32_t>(At.Code));
     },
     "relocations of loaded code"},
    {"DynamicSymbols",
     [](std::vector<uint8_t>& Elf, const ElfLayout& At) {
       Write32(Elf, At.SectionType(At.Symbols), ElfLayout::SHT_DYNSYM);
     },
     "dynamic section"},
    {"EntryInTheHeaderRoom",
     [](std::vector<uint8_t>& Elf, const ElfLayout& At) {
       // Bit 0 set, so that a Thumb image is refused for where, not how.
       WriteLittle(Elf, At.Entry(), At.Word,
                   ReadLittle(Elf, At.ProgramAddress(At.Load), At.Word) + 1);
     },
     "entry point"},
    {"Truncated",
     [](std::vector<uint8_t>& Elf, const ElfLayout& At) {
       Elf.resize(ReadLittle(Elf, At.ProgramOffset(At.Load), At.Word) + 16);  // into the code
     },
     "outside the file"},
};

// Each case's copy of the linked image is refused, with its message.
template <typename Layout, size_t Count>
void ExpectRefusals(const std::vector<uint8_t>& Original, const Refusal<Layout> (&Cases)[Count],
                    bool (*Convert)(const std::vector<uint8_t>&, std::vector<uint8_t>&,
                                    std::string&)) {
  const Layout At(Original);
  for (const Refusal<Layout>& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<uint8_t> Linked = Original;
    Case.Mutate(Linked, At);
    std::vector<uint8_t> Te;
    std::string Error;
    EXPECT_FALSE(Convert(Linked, Te, Error));
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << "message: " << Error;
  }
}

TEST_P(Built, ConverterRefusesWhatCannotRunInPlace) {
  const std::vector<uint8_t> Original = ReadOrFail(GetParam().Linked);
  if (LinkedAsPe()) {
    ExpectRefusals(Original, PE_REFUSALS, PeToTe::Convert);
    return;
  }
  const ElfLayout At(Original);
  ASSERT_LT(At.Load, At.ProgramCount);
  ASSERT_LT(At.Code, At.SectionCount);
  ASSERT_LT(At.Symbols, At.SectionCount);
  ExpectRefusals(Original, ELF_REFUSALS, ElfToTe::Convert);
}

INSTANTIATE_TEST_SUITE_P(Images, Built, testing::ValuesIn(BUILT_IMAGES),
                         [](const testing::TestParamInfo<BuiltImage>& Info) {
                           return std::string(Info.param.Arch);
                         });

// The optional header's form is its own Magic's, whatever the machine: each
// image converts as well when its header claims another of the machines.
TEST(PeToTe, TakesTheHeaderFormFromItsMagic) {
  for (const BuiltImage& Image : BUILT_IMAGES) {
    for (const BuiltImage& Other : BUILT_IMAGES) {
      if (&Other == &Image || std::string(Image.Row->LinkedExtension) != ".efi") {
        continue;  // PE images only
      }
      SCOPED_TRACE(std::string(Image.Arch) + " image as " + Other.Arch);
      std::vector<uint8_t> Pe = ReadOrFail(Image.Linked);
      WriteLittle(Pe, PeLayout(Pe).FileHeader, 2, Other.Row->Machine);
      std::vector<uint8_t> Te;
      std::string Error;
      ASSERT_TRUE(PeToTe::Convert(Pe, Te, Error)) << Error;
      TeImage Converted;
      ASSERT_TRUE(ParseTeImage(Te, Converted, Error)) << Error;
      EXPECT_EQ(Converted.Header.Machine, Other.Row->Machine);
      TeImage Built;
      ASSERT_TRUE(ParseTeImage(ReadOrFail(Image.Te), Built, Error)) << Error;
      EXPECT_EQ(Converted.Header.ImageBase, Built.Header.ImageBase);
      EXPECT_EQ(Converted.Header.AddressOfEntryPoint, Built.Header.AddressOfEntryPoint);
    }
  }
}

}  // namespace
