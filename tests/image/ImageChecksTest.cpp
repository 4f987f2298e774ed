// SPDX-License-Identifier: BSD-2-Clause-Patent
// The built images (one per architecture): their layout (one read-only
// executable section, no relocations, runs in place), their entry point and
// constants, their size, and the converter that made them, including what
// the PE converter refuses (the ELF converter's refusals: ElfToTeTest.cpp).
#include <gtest/gtest.h>

#include <algorithm>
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

// The IA-32 link merges the data groups into .text, so that no empty
// writable section costs a header; the map still lists each group it
// merged. Any byte of writable data would sit, silently read-only, in one
// of them. (The other images are held to the same.)
TEST_P(Built, MergedNoWritableData) {
  if (!LinkedAsPe()) {
    GTEST_SKIP()
        << "ld.lld keeps writable data in sections of its own, which the converter refuses";
  }
  const std::vector<uint8_t> Bytes = ReadOrFail(GetParam().Map);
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

struct Refusal {
  const char* Name;
  void (*Mutate)(std::vector<uint8_t>& Pe, const PeLayout& At);
  const char* Message;  // part of the converter's message
};

const Refusal REFUSALS[] = {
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

TEST_P(Built, ConverterRefusesWhatCannotRunInPlace) {
  if (!LinkedAsPe()) {
    GTEST_SKIP() << "an ELF image: the refusals are ElfToTeTest's, on small hand-made ELF files";
  }
  const std::vector<uint8_t> Original = ReadOrFail(GetParam().Linked);
  const PeLayout At(Original);
  for (const Refusal& Case : REFUSALS) {
    SCOPED_TRACE(Case.Name);
    std::vector<uint8_t> Pe = Original;
    Case.Mutate(Pe, At);
    std::vector<uint8_t> Te;
    std::string Error;
    EXPECT_FALSE(PeToTe::Convert(Pe, Te, Error));
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << "message: " << Error;
  }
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
