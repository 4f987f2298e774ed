// The emulated Foundation itself, on tiny hand-assembled TE images: it finds
// what a correct PEIM does, and it fails the run for each kind of
// misbehaviour it is there to catch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulator/PeiEmulator.h"
#include "teformat/TeImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t BASE = 0x00400000;
constexpr uint32_t STRIPPED = 0x180;
constexpr uint32_t TEXT_RVA = 0x200;
constexpr uint32_t CODE = BASE + TEXT_RVA;  // entry, at the start of the section
constexpr uint32_t DECOMPRESS = CODE + 0x40;
constexpr uint32_t GUID = CODE + 0x80;
constexpr uint32_t PPI = CODE + 0x90;
constexpr uint32_t DESCRIPTOR = CODE + 0xA0;
constexpr uint32_t SECTION_SIZE = 0xC0;

void Put32(Bytes& Out, uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<uint8_t>(Value >> Shift));
  }
}

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes& Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

Bytes Imm32(uint32_t Value) {
  Bytes Out;
  Put32(Out, Value);
  return Out;
}

// eax = the services pointer, read through SIDT from below the IDT base.
const Bytes LOCATE_SERVICES = {0x83, 0xEC, 0x08,        // sub esp, 8
                               0x0F, 0x01, 0x0C, 0x24,  // sidt [esp]
                               0x8B, 0x44, 0x24, 0x02,  // mov eax, [esp+2]
                               0x83, 0xC4, 0x08,        // add esp, 8
                               0x8B, 0x40, 0xFC};       // mov eax, [eax-4]

// Calls service slot Slot of the table that eax leads to with (eax, DESCRIPTOR).
Bytes CallService(uint8_t Slot) {
  return Join({{0x68},
               Imm32(DESCRIPTOR),                                 // push DESCRIPTOR
               {0x50,                                             // push eax
                0x8B, 0x00,                                       // mov eax, [eax]
                0xFF, 0x50, static_cast<uint8_t>(24 + 4 * Slot),  // call [eax + 24 + 4 * Slot]
                0x83, 0xC4, 0x08,                                 // add esp, 8
                0xC3}});                                          // ret
}

const Bytes GOOD_ENTRY = Join({LOCATE_SERVICES, CallService(0)});
const Bytes RETURN_ZERO = {0x31, 0xC0, 0xC3};  // xor eax, eax; ret

// A TE image of one section: Entry at its start, Decompress at +0x40, then
// the GUID, the PPI and the descriptor of a correct installation.
Bytes MakeTe(const Bytes& Entry, const Bytes& Decompress = RETURN_ZERO,
             uint32_t Characteristics = 0x60000020) {
  Bytes Section(SECTION_SIZE, 0xCC);
  std::memcpy(Section.data(), Entry.data(), Entry.size());
  std::memcpy(Section.data() + (DECOMPRESS - CODE), Decompress.data(), Decompress.size());
  const auto& Guid = PeiEmulator::DECOMPRESS_PPI_GUID_BYTES;
  std::memcpy(Section.data() + (GUID - CODE), Guid.data(), Guid.size());
  Bytes Tail;
  Put32(Tail, DECOMPRESS);  // the PPI
  std::memcpy(Section.data() + (PPI - CODE), Tail.data(), 4);
  Tail.clear();
  Put32(Tail, PeiEmulator::DECOMPRESS_PPI_DESCRIPTOR_FLAGS);  // the descriptor
  Put32(Tail, GUID);
  Put32(Tail, PPI);
  std::memcpy(Section.data() + (DESCRIPTOR - CODE), Tail.data(), Tail.size());

  TeFormat::TE_IMAGE_HEADER Header = {};
  Header.Signature = TeFormat::TE_SIGNATURE;
  Header.Machine = TeFormat::MACHINE_I386;
  Header.NumberOfSections = 1;
  Header.Subsystem = 11;
  Header.StrippedSize = STRIPPED;
  Header.AddressOfEntryPoint = TEXT_RVA;
  Header.BaseOfCode = TEXT_RVA;
  Header.ImageBase = BASE;
  TeFormat::IMAGE_SECTION_HEADER Text = {};
  std::memcpy(Text.Name, ".text", 5);
  Text.VirtualSize = SECTION_SIZE;
  Text.VirtualAddress = TEXT_RVA;
  Text.SizeOfRawData = SECTION_SIZE;
  Text.PointerToRawData = TEXT_RVA;
  Text.Characteristics = Characteristics;

  Bytes Te(TEXT_RVA - STRIPPED + sizeof(Header), 0);  // up to the section data
  std::memcpy(Te.data(), &Header, sizeof(Header));
  std::memcpy(Te.data() + sizeof(Header), &Text, sizeof(Text));
  Te.insert(Te.end(), Section.begin(), Section.end());
  return Te;
}

TEST(EmulatorHarness, ServesACorrectPeim) {
  for (uint32_t InstallStatus : {0u, 0x8000000Eu}) {
    PeiEmulator::EmulatorOptions Options;
    Options.InstallStatus = InstallStatus;
    PeiEmulator::EmulatedFoundation Foundation(Options);
    ASSERT_TRUE(Foundation.Load(MakeTe(GOOD_ENTRY))) << Foundation.Error();
    const PeiEmulator::CallResult Entry = Foundation.RunEntry();
    ASSERT_TRUE(Entry.Completed) << Entry.Failure;
    EXPECT_EQ(Entry.Status, InstallStatus);
    ASSERT_EQ(Foundation.Installs().size(), 1u);
    EXPECT_EQ(PeiEmulator::CheckInstall(Foundation.Installs()[0], Foundation), "");
    EXPECT_EQ(Foundation.Installs()[0].DecompressAddress, DECOMPRESS);
    // Its return address, then two arguments and a return address for the service.
    EXPECT_EQ(Entry.StackBytes, 4u + 8u + 4u);
  }
}

TEST(EmulatorHarness, MeasuresTheStackByPainting) {
  const Bytes Deep = {0x81, 0xEC, 0x2C, 0x01, 0x00, 0x00,  // sub esp, 300
                      0x89, 0x04, 0x24,                    // mov [esp], eax
                      0x81, 0xC4, 0x2C, 0x01, 0x00, 0x00,  // add esp, 300
                      0x31, 0xC0, 0xC3};
  PeiEmulator::EmulatedFoundation Foundation;
  ASSERT_TRUE(Foundation.Load(MakeTe(Deep))) << Foundation.Error();
  const PeiEmulator::CallResult Entry = Foundation.RunEntry();
  ASSERT_TRUE(Entry.Completed) << Entry.Failure;
  EXPECT_EQ(Entry.StackBytes, 304u);
}

struct Misbehaviour {
  const char* Name;
  Bytes Entry;
  Bytes Decompress;  // empty: the entry itself misbehaves
  const char* Message;
};

TEST(EmulatorHarness, FailsTheRunForEachMisbehaviour) {
  const Misbehaviour Cases[] = {
      {"UsesPeiServicesArgument",
       Join({{0x8B, 0x44, 0x24, 0x08}, CallService(0)}),  // mov eax, [esp+8]
       {},
       "PeiServices argument"},
      {"CallsAnotherService", Join({LOCATE_SERVICES, CallService(2)}), {}, "slot 2"},
      {"WritesIntoItsImage",
       Join({{0xC7, 0x05}, Imm32(GUID), Imm32(0), RETURN_ZERO}),
       {},
       "inside the image"},
      {"ReadsUnmappedMemory",
       {0xA1, 0x00, 0x00, 0x00, 0x00, 0xC3},
       {},
       "unmapped"},                                                                // mov eax, [0]
      {"ClobbersEbx", {0x31, 0xDB, 0x31, 0xC0, 0xC3}, {}, "preserve"},             // xor ebx, ebx
      {"PopsItsArguments", {0x31, 0xC0, 0xC2, 0x08, 0x00}, {}, "ESP"},             // ret 8
      {"LeavesDirectionFlagSet", {0xFD, 0x31, 0xC0, 0xC3}, {}, "direction flag"},  // std
      {"NeverReturns", {0xEB, 0xFE}, {}, "did not return"},                        // jmp $
      {"DividesByZero", {0x31, 0xC9, 0xF7, 0xF1, 0xC3}, {}, "exception"},  // xor ecx, ecx; div ecx
      {"WritesTheInputSection",
       GOOD_ENTRY,
       {0x8B, 0x44, 0x24, 0x08, 0xC6, 0x00, 0x00, 0x31, 0xC0,
        0xC3},  // mov eax, [esp+8]; mov byte [eax], 0
       "read-only"},
      {"ReadsPastTheInputSection",
       GOOD_ENTRY,
       {0x8B, 0x44, 0x24, 0x08, 0x0F, 0xB6, 0x40, 0x10, 0x31, 0xC0,
        0xC3},  // movzx eax, byte [eax+16]
       "unmapped"},
  };
  for (const Misbehaviour& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PeiEmulator::EmulatorOptions Options;
    Options.TimeoutSeconds = 0.2;
    PeiEmulator::EmulatedFoundation Foundation(Options);
    ASSERT_TRUE(Foundation.Load(
        MakeTe(Case.Entry, Case.Decompress.empty() ? RETURN_ZERO : Case.Decompress)))
        << Foundation.Error();
    const PeiEmulator::CallResult Entry = Foundation.RunEntry();
    std::string Failure = Entry.Failure;
    if (!Case.Decompress.empty()) {
      ASSERT_TRUE(Entry.Completed) << Entry.Failure;
      const PeiEmulator::EmulatedCall Call = Foundation.CallDecompress(Bytes(16, 0x01));
      EXPECT_FALSE(Call.Completed);
      Failure = Call.Failure;
    } else {
      EXPECT_FALSE(Entry.Completed);
    }
    EXPECT_NE(Failure.find(Case.Message), std::string::npos) << "failure: " << Failure;
  }
}

TEST(EmulatorHarness, RefusesImagesThatCannotRunInPlace) {
  PeiEmulator::EmulatedFoundation Writable;
  EXPECT_FALSE(Writable.Load(MakeTe(GOOD_ENTRY, RETURN_ZERO, 0xE0000020)));
  EXPECT_NE(Writable.Error().find("writable"), std::string::npos) << Writable.Error();

  Bytes Misplaced = MakeTe(GOOD_ENTRY);
  Misplaced[sizeof(TeFormat::TE_IMAGE_HEADER) + 12] +=
      0x20;  // VirtualAddress no longer matches the file
  PeiEmulator::EmulatedFoundation Shifted;
  EXPECT_FALSE(Shifted.Load(Misplaced));
  EXPECT_NE(Shifted.Error().find("RVA"), std::string::npos) << Shifted.Error();

  Bytes NotTe = MakeTe(GOOD_ENTRY);
  NotTe[0] = 'M';
  PeiEmulator::EmulatedFoundation Other;
  EXPECT_FALSE(Other.Load(NotTe));
  EXPECT_NE(Other.Error().find("signature"), std::string::npos) << Other.Error();
}

}  // namespace
