// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ELF to TE converter on small hand-made ELF executables: what it makes
// of one that runs in place, and each kind of ELF it refuses. Also the
// reader of ld.lld's map files.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "TovanArchitectures.h"
#include "teformat/LinkerMap.h"
#include "teformat/TeImage.h"
#include "tools/pe2te/ElfToTe.h"

namespace {

using TovanArchitectures::Architecture;

constexpr uint32_t PT_LOAD = 1, PT_DYNAMIC = 2, PT_INTERP = 3, PT_TLS = 7,
                   PT_GNU_STACK = 0x6474E551;
constexpr uint32_t PF_X = 1, PF_W = 2, PF_R = 4;
constexpr uint32_t SHT_PROGBITS = 1, SHT_STRTAB = 3, SHT_RELA = 4, SHT_DYNAMIC = 6, SHT_NOBITS = 8;
constexpr uint64_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4;
constexpr uint64_t BASE = 0x00100000;
constexpr uint64_t START = BASE + 0x100;  // of the segment, where the TE header will lie
constexpr size_t SEGMENT_OFFSET = 0x200;  // where the load segment lies in the file
constexpr size_t CODE_BYTES = 64;

struct Segment {
  uint32_t Type, Flags;
  uint64_t Address, FileBytes, MemoryBytes;
};

struct Section {
  std::string Name;
  uint32_t Type;
  uint64_t Flags, Address, Size;
  uint32_t Info;  // the relocated section, for relocation sections
};

// The parts of a small ELF executable: by default one that runs in place
// (one read-execute segment at START, 80 zero bytes, then CODE_BYTES of
// code, entry at the code's start), which a case changes before it is laid out.
struct ElfFixture {
  explicit ElfFixture(const Architecture& Row)
      : Is64(Row.WordBits == 64),
        Machine(Row.ElfMachine),
        Entry(START + ElfToTe::TE_HEADERS_BYTES + (Row.Thumb ? 1 : 0)) {
    const uint64_t Bytes = ElfToTe::TE_HEADERS_BYTES + CODE_BYTES;
    Segments.push_back({PT_LOAD, PF_R | PF_X, START, Bytes, Bytes});
    Segments.push_back({PT_GNU_STACK, PF_R | PF_W, 0, 0, 0});
    Sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                        START + ElfToTe::TE_HEADERS_BYTES, CODE_BYTES, 0});
    for (size_t Index = 0; Index < CODE_BYTES; Index++) {
      Code.push_back(static_cast<uint8_t>(0xA0 + Index));
    }
  }

  bool Is64;
  uint16_t Machine;
  uint16_t Type = 2;  // ET_EXEC
  uint8_t Data = 1;   // little-endian
  uint64_t Entry;
  std::vector<Segment> Segments;  // the first is the load segment whose bytes follow
  std::vector<Section> Sections;  // a null section and .shstrtab are added around them
  std::vector<uint8_t> Code;
  uint8_t HeaderRoomByte = 0;

  std::vector<uint8_t> Bytes() const {
    const size_t Word = Is64 ? 8 : 4;
    const size_t HeaderBytes = Is64 ? 64 : 52;
    const size_t ProgramBytes = Is64 ? 56 : 32;
    const size_t SectionBytes = Is64 ? 64 : 40;
    std::vector<uint8_t> Out(SEGMENT_OFFSET);
    const auto Put = [&Out](size_t At, size_t Length, uint64_t Value) {
      if (Out.size() < At + Length) {
        Out.resize(At + Length);
      }
      for (size_t Index = 0; Index < Length; Index++) {
        Out[At + Index] = static_cast<uint8_t>(Value >> (8 * Index));
      }
    };
    // The load segment's bytes: the room for the TE headers, then the code.
    for (size_t Index = 0; Index < ElfToTe::TE_HEADERS_BYTES; Index++) {
      Put(SEGMENT_OFFSET + Index, 1, HeaderRoomByte);
    }
    for (size_t Index = 0; Index < Code.size(); Index++) {
      Put(SEGMENT_OFFSET + ElfToTe::TE_HEADERS_BYTES + Index, 1, Code[Index]);
    }
    // Section names, then the section headers.
    std::vector<Section> All = {{"", 0, 0, 0, 0, 0}};
    All.insert(All.end(), Sections.begin(), Sections.end());
    All.push_back({".shstrtab", SHT_STRTAB, 0, 0, 0, 0});
    const size_t Names = Out.size();
    std::vector<uint32_t> NameOffsets;
    for (const Section& Item : All) {
      NameOffsets.push_back(static_cast<uint32_t>(Out.size() - Names));
      Out.insert(Out.end(), Item.Name.begin(), Item.Name.end());
      Out.push_back(0);
    }
    const size_t NamesBytes = Out.size() - Names;
    const size_t SectionTable = (Out.size() + 7) / 8 * 8;
    Out.resize(SectionTable + All.size() * SectionBytes);
    for (size_t Index = 0; Index < All.size(); Index++) {
      const size_t At = SectionTable + Index * SectionBytes;
      const Section& Item = All[Index];
      const bool IsNames = Index + 1 == All.size();
      Put(At, 4, NameOffsets[Index]);
      Put(At + 4, 4, Item.Type);
      Put(At + 8, Word, Item.Flags);
      Put(At + 8 + Word, Word, Item.Address);
      Put(At + 8 + 2 * Word, Word,
          IsNames ? Names : SEGMENT_OFFSET + (Item.Address > START ? Item.Address - START : 0));
      Put(At + 8 + 3 * Word, Word, IsNames ? NamesBytes : Item.Size);
      Put(At + 12 + 4 * Word, 4, Item.Info);
    }
    // The ELF header and program headers.
    Put(0, 4, 0x464C457F);
    Out[4] = Is64 ? 2 : 1;
    Out[5] = Data;
    Out[6] = 1;
    Put(16, 2, Type);
    Put(18, 2, Machine);
    Put(20, 4, 1);
    Put(24, Word, Entry);
    Put(24 + Word, Word, HeaderBytes);         // e_phoff
    Put(24 + 2 * Word, Word, SectionTable);    // e_shoff
    Put(HeaderBytes - 12, 2, HeaderBytes);     // e_ehsize
    Put(HeaderBytes - 10, 2, ProgramBytes);    // e_phentsize
    Put(HeaderBytes - 8, 2, Segments.size());  // e_phnum
    Put(HeaderBytes - 6, 2, SectionBytes);     // e_shentsize
    Put(HeaderBytes - 4, 2, All.size());       // e_shnum
    Put(HeaderBytes - 2, 2, All.size() - 1);   // e_shstrndx
    for (size_t Index = 0; Index < Segments.size(); Index++) {
      const Segment& Item = Segments[Index];
      const size_t At = HeaderBytes + Index * ProgramBytes;
      const uint64_t Offset = Item.Type == PT_LOAD ? SEGMENT_OFFSET : 0;
      Put(At, 4, Item.Type);
      if (Is64) {
        Put(At + 4, 4, Item.Flags);
        Put(At + 8, 8, Offset);
        Put(At + 16, 8, Item.Address);
        Put(At + 24, 8, Item.Address);
        Put(At + 32, 8, Item.FileBytes);
        Put(At + 40, 8, Item.MemoryBytes);
        Put(At + 48, 8, 0x1000);
      } else {
        Put(At + 4, 4, Offset);
        Put(At + 8, 4, Item.Address);
        Put(At + 12, 4, Item.Address);
        Put(At + 16, 4, Item.FileBytes);
        Put(At + 20, 4, Item.MemoryBytes);
        Put(At + 24, 4, Item.Flags);
        Put(At + 28, 4, 0x1000);
      }
    }
    return Out;
  }
};

class ElfToTeOf : public testing::TestWithParam<Architecture> {};

TEST_P(ElfToTeOf, MakesATeImageThatRunsInPlaceAtTheBase) {
  const Architecture& Row = GetParam();
  const ElfFixture Fixture(Row);
  std::vector<uint8_t> Te;
  std::string Error;
  ASSERT_TRUE(ElfToTe::Convert(Fixture.Bytes(), Te, Error)) << Error;
  TeFormat::TeImage Image;
  ASSERT_TRUE(TeFormat::ParseTeImage(Te, Image, Error)) << Error;
  EXPECT_EQ(Image.Header.Machine, Row.Machine);
  // Based at the segment's page, the TE header at the segment's start.
  EXPECT_EQ(Image.Header.ImageBase, BASE);
  EXPECT_EQ(Image.HeaderAddress(), START);
  // The entry keeps the Thumb bit where code addresses carry it.
  EXPECT_EQ(Image.EntryAddress(), Fixture.Entry);
  EXPECT_EQ(Image.Header.AddressOfEntryPoint & 1u, Row.Thumb ? 1u : 0u);
  ASSERT_EQ(Image.Sections.size(), 1u);
  const TeFormat::TeSection& Code = Image.Sections[0];
  EXPECT_TRUE(Code.Executable());
  EXPECT_FALSE(Code.Writable());
  // Each byte of code lies at its linked address less the base (RVA), and
  // the TE image is the segment with its headers.
  EXPECT_EQ(Code.VirtualAddress, START - BASE + ElfToTe::TE_HEADERS_BYTES);
  EXPECT_EQ(Code.FileOffset, ElfToTe::TE_HEADERS_BYTES);
  EXPECT_EQ(Te.size(), ElfToTe::TE_HEADERS_BYTES + CODE_BYTES);
  EXPECT_EQ(std::vector<uint8_t>(Te.begin() + ElfToTe::TE_HEADERS_BYTES, Te.end()), Fixture.Code);
}

// Relocations of a section that is not loaded (debug data kept with
// --emit-relocs) concern nothing the TE image keeps.
TEST_P(ElfToTeOf, AcceptsRelocationsOfSectionsThatAreNotLoaded) {
  ElfFixture Fixture(GetParam());
  Fixture.Sections.push_back({".debug_info", SHT_PROGBITS, 0, 0, 16, 0});
  Fixture.Sections.push_back({".rela.debug_info", SHT_RELA, 0, 0, 24, 2});  // index 2: .debug_info
  std::vector<uint8_t> Te;
  std::string Error;
  EXPECT_TRUE(ElfToTe::Convert(Fixture.Bytes(), Te, Error)) << Error;
}

struct Refusal {
  const char* Name;
  std::function<void(ElfFixture&, const Architecture&)> Change;
  const char* Message;  // part of the converter's message
};

const Refusal REFUSALS[] = {
    {"BigEndian", [](ElfFixture& Elf, const Architecture&) { Elf.Data = 2; }, "little-endian"},
    {"PositionIndependent", [](ElfFixture& Elf, const Architecture&) { Elf.Type = 3; },
     "position-independent"},
    {"ObjectFile", [](ElfFixture& Elf, const Architecture&) { Elf.Type = 1; }, "object file"},
    {"OtherMachine", [](ElfFixture& Elf, const Architecture&) { Elf.Machine = 8; }, "is not"},
    {"OtherClass", [](ElfFixture& Elf, const Architecture&) { Elf.Is64 = !Elf.Is64; }, "is not"},
    {"WritableSegment", [](ElfFixture& Elf, const Architecture&) { Elf.Segments[0].Flags |= PF_W; },
     "writable"},
    {"DataSegment", [](ElfFixture& Elf, const Architecture&) { Elf.Segments[0].Flags = PF_R; },
     "not read-execute"},
    {"SecondLoadSegment",
     [](ElfFixture& Elf, const Architecture&) {
       Elf.Segments.push_back({PT_LOAD, PF_R | PF_X, START + 0x1000, 0, 0});
     },
     "2 load segments"},
    {"DynamicSegment",
     [](ElfFixture& Elf, const Architecture&) {
       Elf.Segments.push_back({PT_DYNAMIC, PF_R, START + 0x90, 0, 0});
     },
     "dynamic linking"},
    {"Interpreter",
     [](ElfFixture& Elf, const Architecture&) {
       Elf.Segments.push_back({PT_INTERP, PF_R, START + 0x90, 0, 0});
     },
     "dynamic linking"},
    {"ThreadLocalStorage",
     [](ElfFixture& Elf, const Architecture&) {
       Elf.Segments.push_back({PT_TLS, PF_R, START + 0x90, 0, 8});
     },
     "thread-local"},
    {"UninitialisedSegmentData",
     [](ElfFixture& Elf, const Architecture&) { Elf.Segments[0].MemoryBytes += 32; },
     "uninitialised"},
    {"SegmentPastTheFile",
     [](ElfFixture& Elf, const Architecture&) {
       Elf.Segments[0].FileBytes += 0x10000;
       Elf.Segments[0].MemoryBytes += 0x10000;
     },
     "outside the file"},
    {"NoRoomForTheHeaders", [](ElfFixture& Elf, const Architecture&) { Elf.HeaderRoomByte = 0x90; },
     "zeros left for the TE headers"},
    {"WritableSection",
     [](ElfFixture& Elf, const Architecture&) {
       Elf.Sections.push_back({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, START + 0x90, 8, 0});
     },
     "writable"},
    {"UninitialisedSection",
     [](ElfFixture& Elf, const Architecture&) {
       Elf.Sections.push_back({".bss", SHT_NOBITS, SHF_ALLOC, START + 0x90, 8, 0});
     },
     "uninitialised"},
    {"SectionOutsideTheSegment",
     [](ElfFixture& Elf, const Architecture&) {
       Elf.Sections.push_back({".rodata", SHT_PROGBITS, SHF_ALLOC, START + 0x2000, 8, 0});
     },
     "outside the load segment"},
    {"DynamicSection",
     [](ElfFixture& Elf, const Architecture&) {
       Elf.Sections.push_back({".dynamic", SHT_DYNAMIC, SHF_ALLOC, START + 0x90, 16, 0});
     },
     "dynamic section"},
    {"RelocationsOfTheCode",
     [](ElfFixture& Elf, const Architecture&) {
       Elf.Sections.push_back({".rela.text", SHT_RELA, 0, 0, 24, 1});  // index 1: .text
     },
     "relocations of loaded code"},
    {"DynamicRelocations",
     [](ElfFixture& Elf, const Architecture&) {
       Elf.Sections.push_back({".rela.dyn", SHT_RELA, SHF_ALLOC, START + 0x90, 24, 0});
     },
     "relocations of loaded code"},
    {"EntryInTheHeaderRoom",
     [](ElfFixture& Elf, const Architecture& Row) { Elf.Entry = START + 8 + (Row.Thumb ? 1 : 0); },
     "outside the image's code"},
    {"EntryPastTheCode",
     [](ElfFixture& Elf, const Architecture& Row) {
       Elf.Entry = START + ElfToTe::TE_HEADERS_BYTES + CODE_BYTES + (Row.Thumb ? 1 : 0);
     },
     "outside the image's code"},
};

TEST_P(ElfToTeOf, RefusesWhatCannotRunInPlace) {
  for (const Refusal& Case : REFUSALS) {
    SCOPED_TRACE(Case.Name);
    ElfFixture Fixture(GetParam());
    Case.Change(Fixture, GetParam());
    std::vector<uint8_t> Te;
    std::string Error;
    EXPECT_FALSE(ElfToTe::Convert(Fixture.Bytes(), Te, Error));
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << "message: " << Error;
  }
}

// On a machine whose code addresses carry the Thumb bit, an entry without
// it would start the image in the other instruction set.
TEST(ElfToTe, RefusesAnEntryWithoutTheThumbBit) {
  bool Tried = false;
  for (const Architecture& Row : TovanArchitectures::ARCHITECTURES) {
    if (!Row.Thumb) {
      continue;
    }
    SCOPED_TRACE(Row.Name);
    Tried = true;
    ElfFixture Fixture(Row);
    Fixture.Entry &= ~uint64_t{1};
    std::vector<uint8_t> Te;
    std::string Error;
    EXPECT_FALSE(ElfToTe::Convert(Fixture.Bytes(), Te, Error));
    EXPECT_NE(Error.find("not Thumb code"), std::string::npos) << "message: " << Error;
  }
  if (!Tried) {
    GTEST_SKIP() << "no architecture of the table has Thumb code";
  }
}

INSTANTIATE_TEST_SUITE_P(Architectures, ElfToTeOf,
                         testing::ValuesIn(TovanArchitectures::ARCHITECTURES),
                         [](const testing::TestParamInfo<Architecture>& Info) {
                           return std::string(Info.param.CodeName);
                         });

// An ld.lld map read for the size report and the emulator: symbols of the
// allocated sections by address, with their objects and plain names; Thumb
// functions at their even address with their odd value; the base from the
// first allocated output section.
TEST(LldMap, ReadsSymbolsOfTheAllocatedSections) {
  const std::string Path = testing::TempDir() + "/lld-map-test.map";
  FILE* File = std::fopen(Path.c_str(), "w");
  ASSERT_NE(File, nullptr);
  std::fputs(
      "     VMA      LMA     Size Align Out     In      Symbol\n"
      "       0        0   100000     1 . = 0x00100000\n"
      "  100000   100000      f20     4 .text\n"
      "  100000   100000       50     1         . = . + 80\n"
      "  100050   100050       1c     2         "
      "obj/Block.o:(.text._Z13TakeFieldBitsP15DECODER_SCRATCHj)\n"
      "  100050   100050        0     1                 $t.0\n"
      "  100051   100051       1c     1                 _Z13TakeFieldBitsP15DECODER_SCRATCHj\n"
      "  10006c   10006c       10     4         obj/Entry.o:(.rodata._ZN12_GLOBAL__N_14GuidE)\n"
      "  10006c   10006c        0     1                 $d.1\n"
      "  10006c   10006c       10     1                 _ZN12_GLOBAL__N_14GuidE\n"
      "  10007c   10007c       10     4         obj/Entry.o:(.text.DecompressPeimEntry)\n"
      "  10007c   10007c       10     1                 DecompressPeimEntry\n"
      "  10008c   10008c        8     4         obj/Block.o:(.text.__aeabi_memclr8)\n"
      "  10008c   10008c        8     1                 __aeabi_memclr8\n"
      "       0        0       36     1 .ARM.attributes\n"
      "       0        0      490     4 .symtab\n"
      "       0        0      490     4         <internal>:(.symtab)\n"
      "       0        0        4     1                 NotLoaded\n",
      File);
  std::fclose(File);
  TeFormat::LinkerMap Map;
  std::string Error;
  ASSERT_TRUE(TeFormat::ReadLinkerMap(Path, Map, Error)) << Error;
  std::remove(Path.c_str());
  EXPECT_EQ(Map.PreferredBase, 0x100000u);
  ASSERT_EQ(Map.Symbols.size(), 4u);
  const TeFormat::MapSymbol& Thumb = Map.Symbols[0];
  EXPECT_EQ(Thumb.PlainName, "TakeFieldBits");
  EXPECT_EQ(Thumb.Name, "_Z13TakeFieldBitsP15DECODER_SCRATCHj");
  EXPECT_EQ(Thumb.Address, 0x100050u);
  EXPECT_EQ(Thumb.Value, 0x100051u);
  EXPECT_EQ(Thumb.Object, "Block.o");
  // Data after a $d symbol and code of another object keep their values.
  EXPECT_EQ(Map.Symbols[1].PlainName, "Guid");
  EXPECT_EQ(Map.Symbols[1].Address, 0x10006Cu);
  EXPECT_EQ(Map.Symbols[1].Value, 0x10006Cu);
  ASSERT_NE(Map.Find("DecompressPeimEntry"), nullptr);
  EXPECT_EQ(Map.Find("DecompressPeimEntry")->Address, 0x10007Cu);
  EXPECT_EQ(Map.Containing(0x100060)->PlainName, "TakeFieldBits");
  // An ELF C name keeps its underscores, so a run-time helper is known by them.
  ASSERT_NE(Map.Find("__aeabi_memclr8"), nullptr);
}

// The names the image build refuses to find in an image's map: the C
// library's block routines and the compilers' helpers, never the module's own.
TEST(LinkerMap, KnowsRunTimeLibraryRoutines) {
  for (const char* Name : {"memset", "memcpy", "memmove", "__aeabi_memclr8", "__aeabi_uidiv",
                           "__udivdi3", "__chkstk", "__ashldi3", "__popcountsi2"}) {
    EXPECT_TRUE(TeFormat::IsRuntimeLibraryName(Name)) << Name;
  }
  for (const char* Name : {"DecompressPeimEntry", "FillBuffer", "ZeroBuffer", "CopyBuffer",
                           "Decompress", "mDecompressPpi", "memsetLike"}) {
    EXPECT_FALSE(TeFormat::IsRuntimeLibraryName(Name)) << Name;
  }
}

}  // namespace
