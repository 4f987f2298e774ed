// SPDX-License-Identifier: BSD-2-Clause-Patent
// The IA-32 Foundation: flat 32-bit protected mode; the services pointer in
// the 4 bytes below the IDT base; the C convention (arguments on the stack,
// the caller pops them, EAX returns, EBX, ESI, EDI and EBP callee-saved, the
// direction flag clear at calls and returns).
#include "emulator/Architecture.h"
#include "hostutil/Text.h"

namespace PeiEmulator {
namespace {

using TovanUtil::Hex;

// Flat 4 GiB code and data segments, accessed bits preset so that the CPU
// never writes the read-only GDT.
constexpr uint64_t GDT_CODE = 0x00CF9B000000FFFFull;
constexpr uint64_t GDT_DATA = 0x00CF93000000FFFFull;
constexpr uint16_t CODE_SELECTOR = 0x08;
constexpr uint16_t DATA_SELECTOR = 0x10;
constexpr uint32_t IDT_LIMIT = 256 * 8 - 1;
constexpr uint64_t CR0_PE = 1;
constexpr uint64_t EFLAGS_RESERVED = 0x2;
constexpr uint64_t EFLAGS_DF = 0x400;

// Callee-saved registers get these before a call and must hold them after.
constexpr uint32_t MARK_EBX = 0xB0B0B0B0u;
constexpr uint32_t MARK_ESI = 0x51515151u;
constexpr uint32_t MARK_EDI = 0xD1D1D1D1u;
constexpr uint32_t MARK_EBP = 0xEBEBEBEBu;
constexpr uint32_t SCRATCH = 0x5C5C5C5Cu;  // unlike the stack paint
constexpr uint32_t ARGUMENT_ROOM = 64;     // between the stack top and the arguments

class Ia32 : public ArchitecturePart {
 public:
  const Architecture& Info() const override { return INFO; }
  const MemoryLayout& Layout() const override { return LAYOUT_32; }
  uc_arch UnicornArch() const override { return UC_ARCH_X86; }
  uc_mode UnicornMode() const override { return UC_MODE_32; }

  bool SetUp(Machine& Cpu, uint64_t ServicesPointer, const std::string&,
             std::string& Error) const override {
    const MemoryLayout& At = Layout();
    if (!Cpu.Map(At.GdtPage(), PAGE, UC_PROT_READ, "the GDT", Error) ||
        !Cpu.Map(At.IdtPage(), PAGE, UC_PROT_READ, "the IDT", Error)) {
      return false;
    }
    const uint64_t Gdt[3] = {0, GDT_CODE, GDT_DATA};
    Cpu.Write(At.GdtPage(), Gdt, sizeof(Gdt));
    uc_x86_mmr Gdtr = {};
    Gdtr.base = At.GdtPage();
    Gdtr.limit = sizeof(Gdt) - 1;
    uc_reg_write(Cpu.Uc(), UC_X86_REG_GDTR, &Gdtr);
    Cpu.SetReg(UC_X86_REG_CR0, Cpu.Reg(UC_X86_REG_CR0) | CR0_PE);
    for (int Segment :
         {UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS}) {
      Cpu.SetReg(Segment, DATA_SELECTOR);
    }
    Cpu.SetReg(UC_X86_REG_CS, CODE_SELECTOR);
    uc_x86_mmr Idtr = {};
    Idtr.base = At.IdtBase();
    Idtr.limit = IDT_LIMIT;
    uc_reg_write(Cpu.Uc(), UC_X86_REG_IDTR, &Idtr);
    return Cpu.WriteWord(At.IdtBase() - 4, 4, ServicesPointer);
  }

  CallFrame PrepareCall(Machine& Cpu, const std::vector<uint64_t>& Arguments, uint64_t StackTop,
                        uint64_t ReturnAddress) const override {
    CallFrame Frame;
    Frame.StackPointer = StackTop - ARGUMENT_ROOM - 4 * Arguments.size();
    Frame.CallerEdge = Frame.StackPointer + 4;  // the return address is the callee's use
    Cpu.WriteWord(Frame.StackPointer, 4, ReturnAddress);
    for (size_t Index = 0; Index < Arguments.size(); Index++) {
      Cpu.WriteWord(Frame.StackPointer + 4 + 4 * Index, 4, Arguments[Index]);
    }
    Cpu.SetReg(UC_X86_REG_ESP, Frame.StackPointer);
    Cpu.SetReg(UC_X86_REG_EBP, MARK_EBP);
    Cpu.SetReg(UC_X86_REG_EBX, MARK_EBX);
    Cpu.SetReg(UC_X86_REG_ESI, MARK_ESI);
    Cpu.SetReg(UC_X86_REG_EDI, MARK_EDI);
    for (int Register : {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX}) {
      Cpu.SetReg(Register, SCRATCH);
    }
    Cpu.SetReg(UC_X86_REG_EFLAGS, EFLAGS_RESERVED);  // direction flag clear
    return Frame;
  }

  std::string CheckReturn(const Machine& Cpu, const CallFrame& Frame) const override {
    if (Cpu.Reg(UC_X86_REG_ESP) != Frame.StackPointer + 4) {
      return "the call returned with ESP " + Hex(Cpu.Reg(UC_X86_REG_ESP)) + " instead of " +
             Hex(Frame.StackPointer + 4) + " (the caller pops the arguments)";
    }
    if (Cpu.Reg(UC_X86_REG_EBX) != MARK_EBX || Cpu.Reg(UC_X86_REG_ESI) != MARK_ESI ||
        Cpu.Reg(UC_X86_REG_EDI) != MARK_EDI || Cpu.Reg(UC_X86_REG_EBP) != MARK_EBP) {
      return "the call did not preserve EBX, ESI, EDI and EBP";
    }
    if ((Cpu.Reg(UC_X86_REG_EFLAGS) & EFLAGS_DF) != 0) {
      return "the call returned with the direction flag set";
    }
    return "";
  }

  uint64_t ReturnValue(const Machine& Cpu) const override { return Cpu.Reg(UC_X86_REG_EAX); }
  uint64_t ProgramCounter(const Machine& Cpu) const override { return Cpu.Reg(UC_X86_REG_EIP); }

  std::string CheckServiceCall(Machine& Cpu) const override {
    if ((Cpu.Reg(UC_X86_REG_EFLAGS) & EFLAGS_DF) != 0) {
      return "a service was called with the direction flag set";
    }
    return "";
  }

  uint64_t ServiceArgument(const Machine& Cpu, unsigned Index) const override {
    uint64_t Value = 0;
    Cpu.ReadWord(Cpu.Reg(UC_X86_REG_ESP) + 4 + 4 * Index, 4, Value);  // [ESP]: return address
    return Value;
  }

  void ReturnFromService(Machine& Cpu, uint64_t Status) const override {
    Cpu.SetReg(UC_X86_REG_EAX, Status);
    Cpu.SetReg(UC_X86_REG_ECX, SCRATCH);
    Cpu.SetReg(UC_X86_REG_EDX, SCRATCH);
  }

  std::vector<uint8_t> ReturnInstruction() const override { return {0xC3}; }  // ret

 private:
  static constexpr Architecture INFO = Describe(
      TovanArchitectures::IA32, "services pointer in the 4 bytes below the IDT base (SIDT); cdecl");
};

}  // namespace

const ArchitecturePart& Ia32Part() {
  static const Ia32 Part;
  return Part;
}

}  // namespace PeiEmulator
