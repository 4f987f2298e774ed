// SPDX-License-Identifier: BSD-2-Clause-Patent
// The X64 Foundation: 64-bit long mode; the services pointer in the 8 bytes
// below the IDT base; the Microsoft x64 convention: arguments in RCX, RDX, R8
// and R9 with 32 bytes of shadow space above the return address, the stack
// 16-byte aligned at every call, RAX returns, RBX, RBP, RDI, RSI, R12 to R15
// and XMM6 to XMM15 callee-saved, the direction flag clear.
#include "emulator/Architecture.h"
#include "hostutil/Text.h"

namespace PeiEmulator {
namespace {

using TovanUtil::Hex;

// Lays out Microsoft x64 calls into the image and polices the calls it makes to services. SetUp
// must come first, since it maps the IDT page and stores the services pointer below the table.
// PrepareCall then builds the stack and marks the callee-saved registers, and CheckReturn compares
// them with the same tables once the image returns. At a service trap, CheckServiceCall runs
// before the service, ServiceArgument reads its operands, and ReturnFromService leaves garbage in
// volatile registers along with the status.
constexpr uint32_t IDT_LIMIT = 256 * 16 - 1;
constexpr uint64_t RFLAGS_RESERVED = 0x2;
constexpr uint64_t RFLAGS_DF = 0x400;
constexpr uint64_t SHADOW_SPACE = 32;
constexpr uint64_t STACK_ALIGNMENT = 16;
constexpr uint64_t ARGUMENT_ROOM = 64;  // between the stack top and the shadow space
constexpr uint8_t SHADOW_SCRIBBLE = 0xEE;
constexpr uint64_t SCRATCH = 0x5C5C5C5C5C5C5C5Cull;  // unlike the stack paint

// In argument order: PrepareCall and ServiceArgument both index this table by argument number.
const int ARGUMENT_REGISTERS[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
// RAX is volatile too but is left out, because ReturnFromService puts the status there.
const int VOLATILE_REGISTERS[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8,
                                  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11};

struct Mark {
  int Register;
  const char* Name;
  uint64_t Value;
};
// The values differ from one another, so swapped restores are noticed as well as lost ones.
const Mark CALLEE_SAVED[] = {
    {UC_X86_REG_RBX, "RBX", 0xB0B0B0B0B0B0B0B0ull}, {UC_X86_REG_RBP, "RBP", 0xEBEBEBEBEBEBEBEBull},
    {UC_X86_REG_RDI, "RDI", 0xD1D1D1D1D1D1D1D1ull}, {UC_X86_REG_RSI, "RSI", 0x5151515151515151ull},
    {UC_X86_REG_R12, "R12", 0x1212121212121212ull}, {UC_X86_REG_R13, "R13", 0x1313131313131313ull},
    {UC_X86_REG_R14, "R14", 0x1414141414141414ull}, {UC_X86_REG_R15, "R15", 0x1515151515151515ull},
};
constexpr int FIRST_SAVED_XMM = 6;
constexpr int XMM_COUNT = 16;

// Each byte is cut to 8 bits: XMM6 holds 0xC0 to 0xCF, and XMM10 wraps round to 0x00 to 0x0F.
// Indexes 6 to 15 still give ten different ranges, and the bytes within a register differ, so
// shuffled bytes show up too.
std::array<uint8_t, 16> XmmMark(int Index) {
  std::array<uint8_t, 16> Value;
  for (size_t Byte = 0; Byte < Value.size(); Byte++) {
    Value[Byte] = static_cast<uint8_t>(0x60 + Index * 16 + static_cast<int>(Byte));
  }
  return Value;
}

class X64 : public ArchitecturePart {
 public:
  const Architecture& Info() const override { return INFO; }
  const MemoryLayout& Layout() const override { return LAYOUT_64; }
  uc_arch UnicornArch() const override { return UC_ARCH_X86; }
  uc_mode UnicornMode() const override { return UC_MODE_64; }

  bool SetUp(Machine& Cpu, uint64_t ServicesPointer, const std::string&,
             std::string& Error) const override {
    const MemoryLayout& At = Layout();
    if (!Cpu.Map(At.IdtPage(), PAGE, UC_PROT_READ, "the IDT", Error)) {
      return false;
    }
    uc_x86_mmr Idtr = {};
    Idtr.base = At.IdtBase();
    // An IDT limit is the offset of the last byte, not the size: 256 gates of 16 bytes give 4095.
    Idtr.limit = IDT_LIMIT;
    uc_reg_write(Cpu.Uc(), UC_X86_REG_IDTR, &Idtr);
    // The page mapped above must also cover these 8 bytes below the table, or the write fails and
    // SetUp with it.
    return Cpu.WriteWord(At.IdtBase() - 8, 8, ServicesPointer);
  }

  CallFrame PrepareCall(Machine& Cpu, const std::vector<uint64_t>& Arguments, uint64_t StackTop,
                        uint64_t ReturnAddress) const override {
    CallFrame Frame;
    const uint64_t StackArguments = Arguments.size() > 4 ? Arguments.size() - 4 : 0;
    // Aligned to 16 at the call, so 8 off once the return address is pushed.
    const uint64_t AtCall = (StackTop - ARGUMENT_ROOM - SHADOW_SPACE - 8 * StackArguments) /
                            STACK_ALIGNMENT * STACK_ALIGNMENT;
    // With StackTop 0x10000 and five arguments, 0x10000 - 64 - 32 - 8 is 0xFF98, rounded down to
    // an AtCall of 0xFF90. The return address then goes to 0xFF88 and the fifth argument to
    // 0xFFB0. Rounding down can only widen the gap below StackTop.
    Frame.StackPointer = AtCall - 8;
    // The return address lies below this edge and counts as the callee's stack use; the shadow
    // space lies above it and does not.
    Frame.CallerEdge = AtCall;
    Cpu.WriteWord(Frame.StackPointer, 8, ReturnAddress);
    for (size_t Index = 0; Index < Arguments.size(); Index++) {
      if (Index < 4) {
        Cpu.SetReg(ARGUMENT_REGISTERS[Index], Arguments[Index]);
      } else {
        Cpu.WriteWord(AtCall + SHADOW_SPACE + 8 * (Index - 4), 8, Arguments[Index]);
      }
    }
    Cpu.SetReg(UC_X86_REG_RSP, Frame.StackPointer);
    for (const Mark& Saved : CALLEE_SAVED) {
      Cpu.SetReg(Saved.Register, Saved.Value);
    }
    for (int Index = FIRST_SAVED_XMM; Index < XMM_COUNT; Index++) {
      Cpu.SetVector(UC_X86_REG_XMM0 + Index, XmmMark(Index));
    }
    for (int Register : {UC_X86_REG_RAX, UC_X86_REG_R10, UC_X86_REG_R11}) {
      Cpu.SetReg(Register, SCRATCH);
    }
    Cpu.SetReg(UC_X86_REG_RFLAGS, RFLAGS_RESERVED);  // direction flag clear
    return Frame;
  }

  std::string CheckReturn(const Machine& Cpu, const CallFrame& Frame) const override {
    // The callee's ret pops the return address and nothing else, so RSP must end 8 above its value
    // at entry.
    if (Cpu.Reg(UC_X86_REG_RSP) != Frame.StackPointer + 8) {
      return "the call returned with RSP " + Hex(Cpu.Reg(UC_X86_REG_RSP)) + " instead of " +
             Hex(Frame.StackPointer + 8);
    }
    for (const Mark& Saved : CALLEE_SAVED) {
      if (Cpu.Reg(Saved.Register) != Saved.Value) {
        return std::string("the call did not preserve ") + Saved.Name;
      }
    }
    for (int Index = FIRST_SAVED_XMM; Index < XMM_COUNT; Index++) {
      // All 16 bytes are compared, since this convention preserves the whole XMM register and not
      // just its low half.
      if (Cpu.Vector(UC_X86_REG_XMM0 + Index) != XmmMark(Index)) {
        return "the call did not preserve XMM" + std::to_string(Index);
      }
    }
    if ((Cpu.Reg(UC_X86_REG_RFLAGS) & RFLAGS_DF) != 0) {
      return "the call returned with the direction flag set";
    }
    return "";
  }

  uint64_t ReturnValue(const Machine& Cpu) const override { return Cpu.Reg(UC_X86_REG_RAX); }
  uint64_t ProgramCounter(const Machine& Cpu) const override { return Cpu.Reg(UC_X86_REG_RIP); }

  std::string CheckServiceCall(Machine& Cpu) const override {
    const uint64_t Rsp = Cpu.Reg(UC_X86_REG_RSP);
    // At the trap RSP already points at the pushed return address, so 8 is added to recover the
    // caller's value: 0xFF88 passes because 0xFF90 is a multiple of 16.
    if ((Rsp + 8) % STACK_ALIGNMENT != 0) {
      return "a service was called with RSP " + Hex(Rsp + 8) +
             " before the call, not 16-byte aligned";
    }
    if ((Cpu.Reg(UC_X86_REG_RFLAGS) & RFLAGS_DF) != 0) {
      return "a service was called with the direction flag set";
    }
    // The shadow space belongs to the callee: a caller that keeps anything
    // there loses it, as it would with a real service.
    const std::vector<uint8_t> Scribble(SHADOW_SPACE, SHADOW_SCRIBBLE);
    // This check changes guest memory. It reports an error only if the 32 bytes cannot be written;
    // a caller that reserved too little within its stack has its own data overwritten instead.
    // Arguments are unaffected, as they lie in registers or above the shadow space.
    if (!Cpu.Write(Rsp + 8, Scribble.data(), Scribble.size())) {
      return "a service was called without 32 bytes of shadow space above the return address";
    }
    return "";
  }

  uint64_t ServiceArgument(const Machine& Cpu, unsigned Index) const override {
    if (Index < 4) {
      return Cpu.Reg(ARGUMENT_REGISTERS[Index]);
    }
    uint64_t Value = 0;
    // Skips the return address and the shadow space, so the fifth argument, Index 4, is at RSP +
    // 40.
    Cpu.ReadWord(Cpu.Reg(UC_X86_REG_RSP) + 8 + SHADOW_SPACE + 8 * (Index - 4), 8, Value);
    return Value;
  }

  void ReturnFromService(Machine& Cpu, uint64_t Status) const override {
    for (int Register : VOLATILE_REGISTERS) {
      Cpu.SetReg(Register, SCRATCH);
    }
    std::array<uint8_t, 16> Garbage;
    Garbage.fill(0x5C);
    // Stops at XMM5, because the module may rely on XMM6 and up surviving the service.
    for (int Index = 0; Index < FIRST_SAVED_XMM; Index++) {
      Cpu.SetVector(UC_X86_REG_XMM0 + Index, Garbage);
    }
    Cpu.SetReg(UC_X86_REG_RAX, Status);
  }

  std::vector<uint8_t> ReturnInstruction() const override { return {0xC3}; }  // ret

 private:
  static constexpr Architecture INFO =
      Describe(TovanArchitectures::X64,
               "services pointer in the 8 bytes below the IDT base (SIDT); Microsoft x64");
};

}  // namespace

const ArchitecturePart& X64Part() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference. Sharing one object works because it has no fields that vary between machines.
  static const X64 Part;
  return Part;
}

}  // namespace PeiEmulator
