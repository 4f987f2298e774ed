// The built IA-32 image: its layout (read-only, no relocations, runs in
// place), its entry point and constants, and the PE to TE converter that
// made it, including what the converter refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "teformat/LinkerMap.h"
#include "emulator/PeiEmulator.h"
#include "teformat/TeImage.h"
#include "hostutil/Files.h"
#include "tools/pe2te/PeToTe.h"

namespace {

using namespace TeFormat;

std::vector<uint8_t> ReadOrFail(const std::string& Path) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  EXPECT_TRUE(TovanUtil::ReadWholeFile(Path, Bytes, Error)) << Error;
  return Bytes;
}

uint32_t Read32(const std::vector<uint8_t>& Bytes, size_t Offset) {
  uint32_t Value = 0;
  std::memcpy(&Value, Bytes.data() + Offset, 4);
  return Value;
}

void Write32(std::vector<uint8_t>& Bytes, size_t Offset, uint32_t Value) {
  std::memcpy(Bytes.data() + Offset, &Value, 4);
}

class BuiltImage : public testing::Test {
 protected:
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(ParseTeImage(ReadOrFail(TOVAN_IMAGE_TE_PATH), Image, Error)) << Error;
    ASSERT_TRUE(ReadLinkerMap(TOVAN_IMAGE_MAP_PATH, Map, Error)) << Error;
  }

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

  uint32_t Word(uint64_t Address) const { return Read32(BytesAt(Address, 4), 0); }

  uint64_t AddressOf(const std::string& Name) const {
    const MapSymbol* Symbol = Map.Find(Name);
    EXPECT_NE(Symbol, nullptr) << Name << " is not in the map";
    return Symbol == nullptr ? 0 : Symbol->Address;
  }

  TeImage Image;
  LinkerMap Map;
};

TEST_F(BuiltImage, IsTheConvertersOutputOfTheLinkedPe) {
  std::vector<uint8_t> Te;
  std::string Error;
  ASSERT_TRUE(PeToTe::Convert(ReadOrFail(TOVAN_IMAGE_PE_PATH), Te, Error)) << Error;
  EXPECT_TRUE(Te == Image.Bytes);
  EXPECT_EQ(Image.Header.ImageBase, Map.PreferredBase);
}

TEST_F(BuiltImage, HasNoWritableSectionAndNoRelocations) {
  for (const TeSection& Section : Image.Sections) {
    EXPECT_FALSE(Section.Writable()) << Section.Name;
    EXPECT_NE(Section.Name, ".reloc");
    EXPECT_LE(Section.VirtualSize, Section.SizeOfRawData)
        << Section.Name << " has uninitialised data";
  }
  for (const IMAGE_DATA_DIRECTORY& Directory : Image.Header.DataDirectory) {
    EXPECT_EQ(Directory.VirtualAddress, 0u);
    EXPECT_EQ(Directory.Size, 0u);
  }
  // Every symbol, code or data, lies in a read-only section.
  for (const MapSymbol& Symbol : Map.Symbols) {
    const TeSection* Section = SectionOf(Symbol.Address);
    ASSERT_NE(Section, nullptr) << Symbol.Name;
    EXPECT_FALSE(Section->Writable()) << Symbol.Name;
  }
}

TEST_F(BuiltImage, EntryPointIsDecompressPeimEntry) {
  EXPECT_EQ(Image.EntryAddress(), AddressOf("DecompressPeimEntry"));
  EXPECT_EQ(Map.EntryAddress, AddressOf("DecompressPeimEntry"));
  const TeSection* Section = SectionOf(Image.EntryAddress());
  ASSERT_NE(Section, nullptr);
  EXPECT_TRUE(Section->Executable());
}

TEST_F(BuiltImage, DescriptorPpiAndGuidAreConstantsInTheImage) {
  const uint64_t Guid = AddressOf("gEfiPeiDecompressPpiGuid");
  const uint64_t Ppi = AddressOf("mDecompressPpi");
  const uint64_t Descriptor = AddressOf("mDecompressPpiDescriptor");
  for (uint64_t Address : {Guid, Ppi, Descriptor}) {
    const TeSection* Section = SectionOf(Address);
    ASSERT_NE(Section, nullptr);
    EXPECT_FALSE(Section->Writable());
  }
  const std::vector<uint8_t> GuidBytes = BytesAt(Guid, 16);
  EXPECT_TRUE(std::equal(GuidBytes.begin(), GuidBytes.end(),
                         PeiEmulator::DECOMPRESS_PPI_GUID_BYTES.begin()));
  EXPECT_EQ(Word(Descriptor), PeiEmulator::DECOMPRESS_PPI_DESCRIPTOR_FLAGS);
  EXPECT_EQ(Word(Descriptor + 4), Guid);
  EXPECT_EQ(Word(Descriptor + 8), Ppi);
  EXPECT_EQ(Word(Ppi), AddressOf("Decompress"));
}

// The emulated Foundation sees the same constants through InstallPpi.
TEST_F(BuiltImage, InstallsItsDescriptorInTheEmulator) {
  for (uint32_t InstallStatus : {0u, 0x80000009u, 0x00000003u}) {
    PeiEmulator::EmulatorOptions Options;
    Options.InstallStatus = InstallStatus;
    PeiEmulator::EmulatedFoundation Foundation(Options);
    ASSERT_TRUE(Foundation.Load(Image.Bytes)) << Foundation.Error();
    const PeiEmulator::CallResult Entry = Foundation.RunEntry();
    ASSERT_TRUE(Entry.Completed) << Entry.Failure;
    EXPECT_EQ(Entry.Status, InstallStatus);
    ASSERT_EQ(Foundation.Installs().size(), 1u);
    const PeiEmulator::InstallRecord& Install = Foundation.Installs().front();
    EXPECT_EQ(PeiEmulator::CheckInstall(Install, Foundation), "");
    EXPECT_EQ(Install.Descriptor, AddressOf("mDecompressPpiDescriptor"));
    EXPECT_EQ(Install.DecompressAddress, AddressOf("Decompress"));
    EXPECT_TRUE(Foundation.Allocations().empty());
  }
}

// Offsets in the linked PE, for the converter's refusals below.
struct PeLayout {
  explicit PeLayout(const std::vector<uint8_t>& Pe)
      : FileHeader(Read32(Pe, 0x3C) + 4),
        Optional(FileHeader + 20),
        SectionTable(Optional + (Pe[FileHeader + 16] | Pe[FileHeader + 17] << 8)) {}
  size_t Directory(size_t Index) const { return Optional + 96 + 8 * Index; }
  size_t Section(size_t Field) const { return SectionTable + Field; }  // of the first section
  size_t FileHeader;
  size_t Optional;
  size_t SectionTable;
};

struct Refusal {
  const char* Name;
  void (*Mutate)(std::vector<uint8_t>& Pe, const PeLayout& At);
  const char* Message;  // part of the converter's message
};

const Refusal REFUSALS[] = {
    {"NoDosHeader", [](std::vector<uint8_t>& Pe, const PeLayout&) { Pe[0] = 'X'; }, "DOS header"},
    {"OtherMachine", [](std::vector<uint8_t>& Pe, const PeLayout& At) { Pe[At.FileHeader] = 0x64; },
     "IA-32"},
    {"Pe32Plus", [](std::vector<uint8_t>& Pe, const PeLayout& At) { Pe[At.Optional + 1] = 0x02; },
     "PE32"},
    {"SymbolTable",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) { Write32(Pe, At.FileHeader + 8, 0x100); },
     "symbol table"},
    {"Imports",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) { Write32(Pe, At.Directory(1) + 4, 20); },
     "import table"},
    {"BaseRelocations",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) { Write32(Pe, At.Directory(5), 0x200); },
     "base relocations"},
    {"WritableSection",
     [](std::vector<uint8_t>& Pe, const PeLayout& At) { Pe[At.Section(36) + 3] |= 0x80; },
     "writable"},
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
    {"Truncated", [](std::vector<uint8_t>& Pe, const PeLayout&) { Pe.pop_back(); },
     "outside the file"},
    {"TrailingBytes", [](std::vector<uint8_t>& Pe, const PeLayout&) { Pe.resize(Pe.size() + 16); },
     "follow the last section"},
    {"HeadersOnly", [](std::vector<uint8_t>& Pe, const PeLayout&) { Pe.resize(0x40); },
     "PE signature"},
};

TEST(PeToTe, RefusesWhatCannotRunInPlace) {
  const std::vector<uint8_t> Original = ReadOrFail(TOVAN_IMAGE_PE_PATH);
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

}  // namespace
