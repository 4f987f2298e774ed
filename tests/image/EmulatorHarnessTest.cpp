// SPDX-License-Identifier: BSD-2-Clause-Patent
// The emulated Foundations themselves, on tiny hand-assembled TE images of
// each architecture: they find what a correct PEIM does, and they fail the
// run for each kind of misbehaviour they are there to catch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TovanArchitectures.h"
#include "emulator/PeiEmulator.h"
#include "teformat/TeImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t BASE = 0x00400000;
constexpr uint32_t STRIPPED = 0x180;
constexpr uint32_t TEXT_RVA = 0x200;
constexpr uint64_t CODE = BASE + TEXT_RVA;  // entry, at the start of the section
constexpr uint64_t DECOMPRESS = CODE + 0x80;
constexpr uint64_t GUID = CODE + 0x100;
constexpr uint64_t PPI = CODE + 0x110;
constexpr uint64_t DESCRIPTOR = CODE + 0x120;
constexpr uint32_t SECTION_SIZE = 0x140;
constexpr uint32_t CODE_CHARACTERISTICS = 0x60000020;  // code, read, execute

void PutLittle(Bytes& Out, uint64_t Value, size_t Length) {
  for (size_t Index = 0; Index < Length; Index++) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * Index)));
  }
}

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes& Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

Bytes Imm32(uint64_t Value) {
  Bytes Out;
  PutLittle(Out, Value, 4);
  return Out;
}

Bytes Imm64(uint64_t Value) {
  Bytes Out;
  PutLittle(Out, Value, 8);
  return Out;
}

// A TE image of one section: Entry at its start, Decompress at +0x80, then
// the GUID, the PPI and the descriptor of a correct installation, with
// pointers and Flags as wide as the machine's words.
Bytes MakeTe(uint16_t Machine, const Bytes& Entry, const Bytes& Decompress,
             uint32_t Characteristics = CODE_CHARACTERISTICS) {
  // An unknown machine (which the emulator must refuse) gets 32-bit words.
  const TovanArchitectures::Architecture* Row = TovanArchitectures::ArchitectureFor(Machine);
  const size_t Word = Row == nullptr ? 4 : Row->WordBits / 8;
  // Code addresses of a Thumb machine carry the Thumb bit.
  const uint64_t CodeBit = Row != nullptr && Row->Thumb ? 1 : 0;
  Bytes Section(SECTION_SIZE, 0);
  std::copy(Entry.begin(), Entry.end(), Section.begin());
  std::copy(Decompress.begin(), Decompress.end(),
            Section.begin() + static_cast<std::ptrdiff_t>(DECOMPRESS - CODE));
  const auto& Guid = PeiEmulator::DECOMPRESS_PPI_GUID_BYTES;
  std::copy(Guid.begin(), Guid.end(), Section.begin() + static_cast<std::ptrdiff_t>(GUID - CODE));
  Bytes Tail;
  PutLittle(Tail, DECOMPRESS | CodeBit, Word);  // the PPI
  Tail.resize(DESCRIPTOR - PPI, 0);
  PutLittle(Tail, PeiEmulator::DECOMPRESS_PPI_DESCRIPTOR_FLAGS, Word);  // the descriptor
  PutLittle(Tail, GUID, Word);
  PutLittle(Tail, PPI, Word);
  std::copy(Tail.begin(), Tail.end(), Section.begin() + static_cast<std::ptrdiff_t>(PPI - CODE));

  TeFormat::TE_IMAGE_HEADER Header = {};
  Header.Signature = TeFormat::TE_SIGNATURE;
  Header.Machine = Machine;
  Header.NumberOfSections = 1;
  Header.Subsystem = 11;
  Header.StrippedSize = STRIPPED;
  Header.AddressOfEntryPoint = static_cast<uint32_t>(TEXT_RVA | CodeBit);
  Header.BaseOfCode = TEXT_RVA;
  Header.ImageBase = BASE;
  TeFormat::IMAGE_SECTION_HEADER Text = {};
  const char Name[] = ".text";
  std::copy(Name, Name + 5, Text.Name);
  Text.VirtualSize = SECTION_SIZE;
  Text.VirtualAddress = TEXT_RVA;
  Text.SizeOfRawData = SECTION_SIZE;
  Text.PointerToRawData = TEXT_RVA;
  Text.Characteristics = Characteristics;

  // The section data lies where its file offset, less the stripped headers, puts it.
  const size_t SectionData = TEXT_RVA - STRIPPED + sizeof(Header);
  Bytes Te(SectionData + Section.size(), 0);
  std::memcpy(Te.data(), &Header, sizeof(Header));
  std::memcpy(Te.data() + sizeof(Header), &Text, sizeof(Text));
  std::copy(Section.begin(), Section.end(), Te.begin() + static_cast<std::ptrdiff_t>(SectionData));
  return Te;
}

// ---------------------------------------------------------------------------
// IA-32: cdecl, the services pointer below the IDT.
namespace Ia32 {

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

}  // namespace Ia32

// ---------------------------------------------------------------------------
// X64: the Microsoft convention, the services pointer below the IDT.
namespace X64 {

// rcx = the services pointer, after reserving shadow space and alignment.
const Bytes LOCATE_SERVICES = {0x48, 0x83, 0xEC, 0x28,        // sub rsp, 40
                               0x0F, 0x01, 0x4C, 0x24, 0x10,  // sidt [rsp+16]
                               0x48, 0x8B, 0x44, 0x24, 0x12,  // mov rax, [rsp+18]
                               0x48, 0x8B, 0x48, 0xF8};       // mov rcx, [rax-8]

// Calls service slot Slot of the table that rcx leads to with (rcx,
// DESCRIPTOR), then undoes the 40 bytes of LOCATE_SERVICES and returns.
Bytes CallService(uint8_t Slot) {
  return Join({{0x48, 0xBA},
               Imm64(DESCRIPTOR),                                 // mov rdx, DESCRIPTOR
               {0x48, 0x8B, 0x01,                                 // mov rax, [rcx]
                0xFF, 0x50, static_cast<uint8_t>(24 + 8 * Slot),  // call [rax + 24 + 8 * Slot]
                0x48, 0x83, 0xC4, 0x28,                           // add rsp, 40
                0xC3}});                                          // ret
}

const Bytes GOOD_ENTRY = Join({LOCATE_SERVICES, CallService(0)});
const Bytes RETURN_ZERO = {0x31, 0xC0, 0xC3};  // xor eax, eax; ret

}  // namespace X64

// ---------------------------------------------------------------------------
// AArch64: AAPCS64, the services pointer in TPIDR_EL0.
namespace AArch64 {

Bytes Words(std::initializer_list<uint32_t> Instructions) {
  Bytes Out;
  for (uint32_t Instruction : Instructions) {
    PutLittle(Out, Instruction, 4);
  }
  return Out;
}

constexpr uint32_t RET = 0xD65F03C0;
constexpr uint32_t SAVE_FRAME = 0xA9BF7BFD;      // stp x29, x30, [sp, #-16]!
constexpr uint32_t RESTORE_FRAME = 0xA8C17BFD;   // ldp x29, x30, [sp], #16
constexpr uint32_t READ_TPIDR_EL0 = 0xD53BD040;  // mrs x0, tpidr_el0
constexpr uint32_t RETURN_ZERO_X0 = 0xD2800000;  // mov x0, #0

uint32_t MovZ(unsigned Register, uint64_t Value, unsigned Shift) {
  return 0xD2800000u | (Shift / 16) << 21 | static_cast<uint32_t>(Value >> Shift & 0xFFFF) << 5 |
         Register;
}
uint32_t MovK(unsigned Register, uint64_t Value, unsigned Shift) {
  return 0xF2800000u | (Shift / 16) << 21 | static_cast<uint32_t>(Value >> Shift & 0xFFFF) << 5 |
         Register;
}
// ldr Xt, [Xn, #Offset], Offset a multiple of 8.
uint32_t Load(unsigned Target, unsigned Base, unsigned Offset) {
  return 0xF9400000u | (Offset / 8) << 10 | Base << 5 | Target;
}

// Calls service slot Slot of the table that x0 leads to with (x0,
// DESCRIPTOR), then restores the frame SAVE_FRAME made and returns.
Bytes CallService(unsigned Slot) {
  return Words({Load(8, 0, 0), Load(9, 8, 24 + 8 * Slot), MovZ(1, DESCRIPTOR, 0),
                MovK(1, DESCRIPTOR, 16),
                0xD63F0120,  // blr x9
                RESTORE_FRAME, RET});
}

const Bytes GOOD_ENTRY = Join({Words({SAVE_FRAME, READ_TPIDR_EL0}), CallService(0)});
const Bytes RETURN_ZERO = Words({RETURN_ZERO_X0, RET});

}  // namespace AArch64

// ---------------------------------------------------------------------------
// ARM: Thumb-2 code, AAPCS, the services pointer in TPIDRURW.
namespace Arm {

const Bytes READ_TPIDRURW = {0x1D, 0xEE, 0x50, 0x0F};  // mrc p15, 0, r0, c13, c0, 2
const Bytes RETURN_ZERO = {0x00, 0x20, 0x70, 0x47};    // movs r0, #0; bx lr

}  // namespace Arm

// ---------------------------------------------------------------------------
// RISC-V 64: lp64, the services pointer behind mscratch (or sscratch).
namespace RiscV64 {

using AArch64::Words;

enum : uint32_t { ZERO = 0, RA = 1, SP = 2, GP = 3, T0 = 5, T1 = 6, S0 = 8, A0 = 10, A1 = 11 };
constexpr uint32_t MSCRATCH = 0x340;
constexpr uint32_t SSCRATCH = 0x140;
constexpr uint32_t RET = 0x00008067;  // jalr zero, 0(ra)

uint32_t IType(uint32_t Opcode, uint32_t Funct3, uint32_t Rd, uint32_t Rs1, int32_t Immediate) {
  return static_cast<uint32_t>(Immediate) << 20 | Rs1 << 15 | Funct3 << 12 | Rd << 7 | Opcode;
}
uint32_t Addi(uint32_t Rd, uint32_t Rs1, int32_t Immediate) {
  return IType(0x13, 0, Rd, Rs1, Immediate);
}
uint32_t Ld(uint32_t Rd, uint32_t Rs1, int32_t Offset) { return IType(0x03, 3, Rd, Rs1, Offset); }
uint32_t Lw(uint32_t Rd, uint32_t Rs1, int32_t Offset) { return IType(0x03, 2, Rd, Rs1, Offset); }
uint32_t Sd(uint32_t Rs2, uint32_t Rs1, uint32_t Offset) {
  return (Offset >> 5) << 25 | Rs2 << 20 | Rs1 << 15 | 3u << 12 | (Offset & 31) << 7 | 0x23;
}
uint32_t Csrr(uint32_t Rd, uint32_t Csr) { return Csr << 20 | 2u << 12 | Rd << 7 | 0x73; }

// With a0 the services pointer's address: calls service slot Slot of its
// table with (a0, DESCRIPTOR), then undoes the frame of Frame bytes that
// the entry made (ra saved at its top) and returns.
Bytes CallService(unsigned Slot, int32_t Frame = 16) {
  return Words({Ld(T0, A0, 0), Ld(T1, T0, static_cast<int32_t>(24 + 8 * Slot)),
                (DESCRIPTOR >> 12) << 12 | A1 << 7 | 0x37,  // lui a1, DESCRIPTOR's upper bits
                Addi(A1, A1, DESCRIPTOR & 0xFFF), IType(0x67, 0, RA, T1, 0),  // jalr ra, 0(t1)
                Ld(RA, SP, Frame - 8), Addi(SP, SP, Frame), RET});
}

// Saves ra in a frame of Frame bytes and reads the services pointer's
// address from the context that Csr points at.
Bytes LocateServices(uint32_t Csr, int32_t Frame = 16) {
  return Words({Addi(SP, SP, -Frame), Sd(RA, SP, static_cast<uint32_t>(Frame - 8)), Csrr(A0, Csr),
                Ld(A0, A0, 0)});
}

const Bytes GOOD_ENTRY = Join({LocateServices(MSCRATCH), CallService(0)});
const Bytes RETURN_ZERO = Words({Addi(A0, ZERO, 0), RET});

}  // namespace RiscV64

struct TinyPeim {
  const char* Arch;
  uint16_t Machine;
  unsigned WordBits;
  Bytes GoodEntry;
  Bytes ReturnZero;
  uint32_t GoodEntryStack;  // return addresses and frames of GoodEntry and its service call
  Bytes Deep;               // 304 bytes of stack, then returns 0
};

const TinyPeim PEIMS[] = {
    {"Ia32",
     TovanArchitectures::IA32.Machine,
     32,
     Ia32::GOOD_ENTRY,
     Ia32::RETURN_ZERO,
     4 + 8 + 4,  // return address, two arguments, the service's return address
     {0x81, 0xEC, 0x2C, 0x01, 0x00, 0x00,  // sub esp, 300
      0x89, 0x04, 0x24,                    // mov [esp], eax
      0x81, 0xC4, 0x2C, 0x01, 0x00, 0x00,  // add esp, 300
      0x31, 0xC0, 0xC3}},
    {"X64",
     TovanArchitectures::X64.Machine,
     64,
     X64::GOOD_ENTRY,
     X64::RETURN_ZERO,
     8 + 40 + 8,  // return address, shadow space and alignment, the service's return address
     {0x48, 0x81, 0xEC, 0x28, 0x01, 0x00, 0x00,  // sub rsp, 296
      0x48, 0x89, 0x04, 0x24,                    // mov [rsp], rax
      0x48, 0x81, 0xC4, 0x28, 0x01, 0x00, 0x00,  // add rsp, 296
      0x31, 0xC0, 0xC3}},
    {"AArch64", TovanArchitectures::AARCH64.Machine, 64, AArch64::GOOD_ENTRY, AArch64::RETURN_ZERO,
     16,                          // the saved frame record; return addresses stay in X30
     AArch64::Words({0xD104C3FF,  // sub sp, sp, #304
                     0xF90003E0,  // str x0, [sp]
                     0x9104C3FF,  // add sp, sp, #304
                     AArch64::RETURN_ZERO_X0, AArch64::RET})},
    {"RiscV64", TovanArchitectures::RISCV64.Machine, 64, RiscV64::GOOD_ENTRY, RiscV64::RETURN_ZERO,
     8,  // the saved return address; calls leave it in ra
     AArch64::Words({RiscV64::Addi(RiscV64::SP, RiscV64::SP, -304),
                     RiscV64::Sd(RiscV64::A0, RiscV64::SP, 0),
                     RiscV64::Addi(RiscV64::SP, RiscV64::SP, 304), RiscV64::Addi(RiscV64::A0, 0, 0),
                     RiscV64::RET})},
};

class Harness : public testing::TestWithParam<TinyPeim> {};

TEST_P(Harness, ServesACorrectPeim) {
  const TinyPeim& Peim = GetParam();
  for (uint64_t InstallStatus : {uint64_t{0}, PeiEmulator::ERROR_BIT | 14}) {
    PeiEmulator::EmulatorOptions Options;
    Options.InstallStatus = InstallStatus;
    PeiEmulator::EmulatedFoundation Foundation(Options);
    ASSERT_TRUE(Foundation.Load(MakeTe(Peim.Machine, Peim.GoodEntry, Peim.ReturnZero)))
        << Foundation.Error();
    ASSERT_NE(Foundation.Arch(), nullptr);
    EXPECT_EQ(Foundation.Arch()->WordBits, Peim.WordBits);
    const PeiEmulator::CallResult Entry = Foundation.RunEntry();
    ASSERT_TRUE(Entry.Completed) << Entry.Failure;
    EXPECT_EQ(Entry.Status, StatusInWidth(InstallStatus, 64, Peim.WordBits));
    ASSERT_EQ(Foundation.Installs().size(), 1u);
    EXPECT_EQ(PeiEmulator::CheckInstall(Foundation.Installs()[0], Foundation), "");
    EXPECT_EQ(Foundation.Installs()[0].DecompressAddress, DECOMPRESS);
    EXPECT_EQ(Entry.StackBytes, Peim.GoodEntryStack);
  }
}

TEST_P(Harness, MeasuresTheStackByPainting) {
  const TinyPeim& Peim = GetParam();
  PeiEmulator::EmulatedFoundation Foundation;
  ASSERT_TRUE(Foundation.Load(MakeTe(Peim.Machine, Peim.Deep, Peim.ReturnZero)))
      << Foundation.Error();
  const PeiEmulator::CallResult Entry = Foundation.RunEntry();
  ASSERT_TRUE(Entry.Completed) << Entry.Failure;
  EXPECT_EQ(Entry.StackBytes, 304u);
}

INSTANTIATE_TEST_SUITE_P(Architectures, Harness, testing::ValuesIn(PEIMS),
                         [](const testing::TestParamInfo<TinyPeim>& Info) {
                           return std::string(Info.param.Arch);
                         });

struct Misbehaviour {
  const char* Name;
  uint16_t Machine;
  Bytes Entry;
  Bytes Decompress;  // empty: the entry itself misbehaves
  const char* Message;
};

TEST(EmulatorHarness, FailsTheRunForEachMisbehaviour) {
  using AArch64::Words;
  constexpr uint16_t IA32 = TovanArchitectures::IA32.Machine;
  constexpr uint16_t X64 = TovanArchitectures::X64.Machine;
  constexpr uint16_t ARM64 = TovanArchitectures::AARCH64.Machine;
  constexpr uint16_t ARM = TovanArchitectures::ARM.Machine;
  constexpr uint16_t RV64 = TovanArchitectures::RISCV64.Machine;
  using namespace RiscV64;
  const Misbehaviour Cases[] = {
      // IA-32.
      {"UsesPeiServicesArgument",
       IA32,
       Join({{0x8B, 0x44, 0x24, 0x08}, Ia32::CallService(0)}),  // mov eax, [esp+8]
       {},
       "PeiServices argument"},
      {"CallsAnotherService",
       IA32,
       Join({Ia32::LOCATE_SERVICES, Ia32::CallService(2)}),
       {},
       "slot 2"},
      {"WritesIntoItsImage",
       IA32,
       Join({{0xC7, 0x05}, Imm32(GUID), Imm32(0), Ia32::RETURN_ZERO}),
       {},
       "inside the image"},
      {"ReadsUnmappedMemory", IA32, {0xA1, 0x00, 0x00, 0x00, 0x00, 0xC3}, {}, "unmapped"},
      {"ClobbersEbx", IA32, {0x31, 0xDB, 0x31, 0xC0, 0xC3}, {}, "preserve"},  // xor ebx, ebx
      {"PopsItsArguments", IA32, {0x31, 0xC0, 0xC2, 0x08, 0x00}, {}, "ESP"},  // ret 8
      {"LeavesDirectionFlagSet", IA32, {0xFD, 0x31, 0xC0, 0xC3}, {}, "direction flag"},  // std
      {"NeverReturns", IA32, {0xEB, 0xFE}, {}, "did not return"},                        // jmp $
      {"DividesByZero", IA32, {0x31, 0xC9, 0xF7, 0xF1, 0xC3}, {}, "exception"},          // div ecx
      {"WritesTheInputSection",
       IA32,
       Ia32::GOOD_ENTRY,
       {0x8B, 0x44, 0x24, 0x08, 0xC6, 0x00, 0x00, 0x31, 0xC0,
        0xC3},  // mov eax, [esp+8]; mov byte [eax], 0
       "read-only"},
      {"ReadsPastTheInputSection",
       IA32,
       Ia32::GOOD_ENTRY,
       {0x8B, 0x44, 0x24, 0x08, 0x0F, 0xB6, 0x40, 0x10, 0x31, 0xC0,
        0xC3},  // movzx eax, byte [eax+16]
       "unmapped"},

      // X64.
      {"UsesPeiServicesArgument",
       X64,
       Join({{0x48, 0x83, 0xEC, 0x28, 0x48, 0x89, 0xD1}, X64::CallService(0)}),  // mov rcx, rdx
       {},
       "PeiServices argument"},
      {"CallsAnotherService", X64, Join({X64::LOCATE_SERVICES, X64::CallService(2)}), {}, "slot 2"},
      {"CallsAServiceMisaligned",
       X64,
       Join({{0x48, 0x83, 0xEC, 0x20},  // sub rsp, 32: the call leaves RSP 8 off
             Bytes(X64::LOCATE_SERVICES.begin() + 4, X64::LOCATE_SERVICES.end()),
             X64::CallService(0)}),
       {},
       "16-byte aligned"},
      {"ClobbersRbx", X64, {0x31, 0xDB, 0x31, 0xC0, 0xC3}, {}, "RBX"},          // xor ebx, ebx
      {"ClobbersXmm6", X64, {0x0F, 0x57, 0xF6, 0x31, 0xC0, 0xC3}, {}, "XMM6"},  // xorps xmm6
      {"LeavesDirectionFlagSet", X64, {0xFD, 0x31, 0xC0, 0xC3}, {}, "direction flag"},
      {"ReturnsWithRspMoved",
       X64,
       {0x31, 0xC0, 0x59, 0x50, 0xFF, 0xE1},
       {},
       "RSP"},  // pop rcx; push rax; jmp rcx
      {"NeverReturns", X64, {0xEB, 0xFE}, {}, "did not return"},
      {"WritesIntoItsImage",
       X64,
       Join({{0x48, 0xB8}, Imm64(GUID), {0x48, 0xC7, 0x00, 0, 0, 0, 0}, X64::RETURN_ZERO}),
       {},
       "inside the image"},
      {"CutsAPointerTo32Bits",
       X64,
       X64::GOOD_ENTRY,
       {0x89, 0xD0, 0x0F, 0xB6, 0x00, 0x31, 0xC0, 0xC3},  // mov eax, edx; movzx eax, byte [rax]
       "unmapped"},
      {"WritesTheInputSection",
       X64,
       X64::GOOD_ENTRY,
       {0xC6, 0x02, 0x00, 0x31, 0xC0, 0xC3},  // mov byte [rdx], 0
       "read-only"},
      {"ReadsPastTheInputSection",
       X64,
       X64::GOOD_ENTRY,
       {0x0F, 0xB6, 0x42, 0x10, 0x31, 0xC0, 0xC3},  // movzx eax, byte [rdx+16]
       "unmapped"},

      // AArch64.
      {"UsesPeiServicesArgument",
       ARM64,
       Join({Words({AArch64::SAVE_FRAME, 0xAA0103E0}), AArch64::CallService(0)}),  // mov x0, x1
       {},
       "PeiServices argument"},
      {"CallsAnotherService",
       ARM64,
       Join({Words({AArch64::SAVE_FRAME, AArch64::READ_TPIDR_EL0}), AArch64::CallService(2)}),
       {},
       "slot 2"},
      {"CallsAServiceMisaligned",
       ARM64,
       Join({Words({0xD10023FF, AArch64::READ_TPIDR_EL0}),  // sub sp, sp, #8
             AArch64::CallService(0)}),
       {},
       "16-byte aligned"},
      {"ClobbersX19",
       ARM64,
       Words({0xD2800013, AArch64::RETURN_ZERO_X0, AArch64::RET}),
       {},
       "X19"},  // mov x19, #0
      {"ClobbersX29",
       ARM64,
       Words({0xD280001D, AArch64::RETURN_ZERO_X0, AArch64::RET}),
       {},
       "X29"},  // mov x29, #0
      {"ClobbersD8",
       ARM64,
       Words({0x9E6703E8, AArch64::RETURN_ZERO_X0, AArch64::RET}),
       {},
       "D8"},  // fmov d8, xzr
      {"ClobbersX18",
       ARM64,
       Words({0xD2800012, AArch64::RETURN_ZERO_X0, AArch64::RET}),
       {},
       "X18"},  // mov x18, #0
      {"ReturnsWithSpMoved",
       ARM64,
       Words({0xD10043FF, AArch64::RETURN_ZERO_X0, AArch64::RET}),
       {},
       "SP"},                                                              // sub sp, sp, #16
      {"NeverReturns", ARM64, Words({0x14000000}), {}, "did not return"},  // b .
      // An unaligned load, which a platform with alignment checking on (or
      // the MMU off) faults: the emulator fails the run on any by an image
      // of strict alignment.
      {"LoadsUnaligned",
       ARM64,
       Words({AArch64::READ_TPIDR_EL0, 0xB8401001, AArch64::RETURN_ZERO_X0,
              AArch64::RET}),  // ldur w1, [x0, #1]
       {},
       "unaligned 4-byte read"},
      // ARM.
      {"LoadsUnaligned",
       ARM,
       Join(
           {Arm::READ_TPIDRURW, {0xD0, 0xF8, 0x01, 0x10}, Arm::RETURN_ZERO}),  // ldr.w r1, [r0, #1]
       {},
       "unaligned 4-byte read"},
      {"ClobbersR4",
       ARM,
       Join({{0x00, 0x24}, Arm::RETURN_ZERO}),
       {},
       "preserve R4"},                                            // movs r4, #0
      {"NeverReturns", ARM, {0xFE, 0xE7}, {}, "did not return"},  // b .
      // RISC-V 64.
      {"ReadsTheOtherScratchRegister",
       RV64,
       Join({LocateServices(SSCRATCH), RiscV64::CallService(0)}),
       {},
       "decoy"},
      {"UsesPeiServicesArgument",
       RV64,
       Join({Words({Addi(SP, SP, -16), Sd(RA, SP, 8), Addi(A0, A1, 0)}), RiscV64::CallService(0)}),
       {},
       "PeiServices argument"},
      {"CallsAServiceMisaligned",
       RV64,
       Join({LocateServices(MSCRATCH, 24), RiscV64::CallService(0, 24)}),
       {},
       "16-byte aligned"},
      {"LoadsUnaligned",
       RV64,
       Words({Csrr(A0, MSCRATCH), Lw(A1, A0, 1), Addi(A0, ZERO, 0), RiscV64::RET}),
       {},
       "unaligned 4-byte read"},
      {"ClobbersS0", RV64, Words({Addi(S0, ZERO, 0), Addi(A0, ZERO, 0), RiscV64::RET}), {}, "x8"},
      {"ChangesGp", RV64, Words({Addi(GP, ZERO, 0), Addi(A0, ZERO, 0), RiscV64::RET}), {}, "gp"},
      {"NeverReturns", RV64, Words({0x0000006F}), {}, "did not return"},                // j .
      {"ExecutesAnUndefinedInstruction", ARM64, Words({0x00000000}), {}, "exception"},  // udf #0
      {"WritesIntoItsImage",
       ARM64,
       Words({AArch64::MovZ(1, GUID, 0), AArch64::MovK(1, GUID, 16), 0xF900003F,  // str xzr, [x1]
              AArch64::RETURN_ZERO_X0, AArch64::RET}),
       {},
       "inside the image"},
      {"CutsAPointerTo32Bits", ARM64, AArch64::GOOD_ENTRY,
       Words({0x2A0103E1, 0x39400020, AArch64::RETURN_ZERO_X0,
              AArch64::RET}),  // mov w1, w1; ldrb w0, [x1]
       "unmapped"},
      {"WritesTheInputSection", ARM64, AArch64::GOOD_ENTRY,
       Words({0x3900003F, AArch64::RETURN_ZERO_X0, AArch64::RET}),  // strb wzr, [x1]
       "read-only"},
      {"ReadsPastTheInputSection", ARM64, AArch64::GOOD_ENTRY,
       Words({0x39404020, AArch64::RETURN_ZERO_X0, AArch64::RET}),  // ldrb w0, [x1, #16]
       "unmapped"},
  };
  for (const Misbehaviour& Case : Cases) {
    SCOPED_TRACE(std::string(TeFormat::MachineName(Case.Machine)) + " " + Case.Name);
    const Bytes ReturnZero = Case.Machine == IA32  ? Ia32::RETURN_ZERO
                             : Case.Machine == X64 ? X64::RETURN_ZERO
                                                   : AArch64::RETURN_ZERO;
    PeiEmulator::EmulatorOptions Options;
    Options.TimeoutSeconds = 0.2;
    PeiEmulator::EmulatedFoundation Foundation(Options);
    ASSERT_TRUE(Foundation.Load(
        MakeTe(Case.Machine, Case.Entry, Case.Decompress.empty() ? ReturnZero : Case.Decompress)))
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

// The shadow space above a service's return address is the service's: a
// PEIM that keeps a value there across the call loses it.
TEST(EmulatorHarness, X64ServicesOwnTheirShadowSpace) {
  const Bytes KeepsLocalInShadowSpace = Join({
      X64::LOCATE_SERVICES,
      {0x48, 0xC7, 0x04, 0x24, 0x34, 0x12, 0x00, 0x00},  // mov qword [rsp], 0x1234
      {0x48, 0xBA},
      Imm64(DESCRIPTOR),        // mov rdx, DESCRIPTOR
      {0x48, 0x8B, 0x01,        // mov rax, [rcx]
       0xFF, 0x50, 0x18,        // call [rax + 24]
       0x48, 0x8B, 0x04, 0x24,  // mov rax, [rsp]
       0x48, 0x83, 0xC4, 0x28,  // add rsp, 40
       0xC3},
  });
  PeiEmulator::EmulatedFoundation Foundation;
  ASSERT_TRUE(Foundation.Load(
      MakeTe(TovanArchitectures::X64.Machine, KeepsLocalInShadowSpace, X64::RETURN_ZERO)))
      << Foundation.Error();
  const PeiEmulator::CallResult Entry = Foundation.RunEntry();
  ASSERT_TRUE(Entry.Completed) << Entry.Failure;
  ASSERT_EQ(Foundation.Installs().size(), 1u);
  EXPECT_NE(Entry.Status, 0x1234u);
}

TEST(EmulatorHarness, RefusesImagesThatCannotRunInPlace) {
  PeiEmulator::EmulatedFoundation Writable;
  EXPECT_FALSE(Writable.Load(
      MakeTe(TovanArchitectures::IA32.Machine, Ia32::GOOD_ENTRY, Ia32::RETURN_ZERO, 0xE0000020)));
  EXPECT_NE(Writable.Error().find("writable"), std::string::npos) << Writable.Error();

  Bytes Misplaced = MakeTe(TovanArchitectures::X64.Machine, X64::GOOD_ENTRY, X64::RETURN_ZERO);
  Misplaced[sizeof(TeFormat::TE_IMAGE_HEADER) + 12] += 0x20;  // VirtualAddress off the file
  PeiEmulator::EmulatedFoundation Shifted;
  EXPECT_FALSE(Shifted.Load(Misplaced));
  EXPECT_NE(Shifted.Error().find("RVA"), std::string::npos) << Shifted.Error();

  Bytes NotTe =
      MakeTe(TovanArchitectures::AARCH64.Machine, AArch64::GOOD_ENTRY, AArch64::RETURN_ZERO);
  NotTe[0] = 'M';
  PeiEmulator::EmulatedFoundation Other;
  EXPECT_FALSE(Other.Load(NotTe));
  EXPECT_NE(Other.Error().find("signature"), std::string::npos) << Other.Error();

  PeiEmulator::EmulatedFoundation Unknown;
  EXPECT_FALSE(Unknown.Load(MakeTe(0x01C4, Ia32::GOOD_ENTRY, Ia32::RETURN_ZERO)));
  EXPECT_NE(Unknown.Error().find("machine"), std::string::npos) << Unknown.Error();
}

}  // namespace
