// SPDX-License-Identifier: BSD-2-Clause-Patent
// The AArch64 Foundation: the services pointer in TPIDR_EL0; AAPCS64:
// arguments in X0 to X7, X0 returns, the return address in X30, SP 16-byte
// aligned, X19 to X29, SP and the low halves of V8 to V15 (D8 to D15)
// callee-saved, and X18, the platform register, left alone.
#include "emulator/Architecture.h"
#include "hostutil/Text.h"

namespace PeiEmulator {
namespace {

using TovanUtil::Hex;

// Holds the emulated CPU to AAPCS64 on both sides of the image's boundary. For a call into the
// image, PrepareCall loads arguments, scratch values and register marks, and CheckReturn later
// looks for the same marks, so the frame it gets must come from that PrepareCall. For a service
// trap, CheckServiceCall tests the stack, ServiceArgument fetches operands, and ReturnFromService
// spoils what a callee may change. The class has no state of its own: everything that passes
// between these steps lives in the Machine or the CallFrame.
constexpr uint64_t STACK_ALIGNMENT = 16;
constexpr uint64_t ARGUMENT_ROOM = 64;               // between the stack top and the caller's SP
constexpr uint64_t CPACR_FP_ENABLED = 3ull << 20;    // FP and SIMD instructions do not trap
constexpr uint64_t SCRATCH = 0x5C5C5C5C5C5C5C5Cull;  // unlike the stack paint
constexpr unsigned ARGUMENT_REGISTERS = 8;
constexpr int PLATFORM_REGISTER = 18;
constexpr int FIRST_SAVED = 19;
constexpr int LAST_SAVED = 29;  // the frame pointer
constexpr int FIRST_SAVED_D = 8;
constexpr int LAST_SAVED_D = 15;

// X0 to X28 are consecutive in Unicorn's numbering; X29 and X30 are not.
int XRegister(int Index) {
  return Index == 29 ? UC_ARM64_REG_X29 : Index == 30 ? UC_ARM64_REG_X30 : UC_ARM64_REG_X0 + Index;
}

// Repeats the register number in every byte, so X19 gets 0x1313131313131313. Each mark is
// different, so a callee that restores two saved registers in swapped order is caught too.
uint64_t XMark(int Index) { return 0x0101010101010101ull * static_cast<unsigned>(Index); }
uint64_t DMark(int Index) { return 0xD0D0D0D000000000ull | static_cast<unsigned>(Index); }

class AArch64 : public ArchitecturePart {
 public:
  const Architecture& Info() const override { return INFO; }
  const MemoryLayout& Layout() const override { return LAYOUT_64; }
  uc_arch UnicornArch() const override { return UC_ARCH_ARM64; }
  uc_mode UnicornMode() const override { return UC_MODE_ARM; }

  bool SetUp(Machine& Cpu, uint64_t ServicesPointer, const std::string&,
             std::string&) const override {
    // The bits are ORed in to keep the rest of CPACR_EL1. Without them the image's first
    // floating-point or SIMD instruction would raise an exception.
    Cpu.SetReg(UC_ARM64_REG_CPACR_EL1, Cpu.Reg(UC_ARM64_REG_CPACR_EL1) | CPACR_FP_ENABLED);
    Cpu.SetReg(UC_ARM64_REG_TPIDR_EL0, ServicesPointer);
    return true;
  }

  CallFrame PrepareCall(Machine& Cpu, const std::vector<uint64_t>& Arguments, uint64_t StackTop,
                        uint64_t ReturnAddress) const override {
    const CallFrame Frame = PlaceRegisterArguments(
        Cpu, Arguments, StackTop,
        {XRegister(0), ARGUMENT_REGISTERS, 8, ARGUMENT_ROOM, STACK_ALIGNMENT});
    // Starts after the last argument: with three arguments, X3 to X17 get scratch, so a callee
    // that reads an argument it was not given finds 0x5C bytes.
    for (size_t Index = Arguments.size(); Index < 18; Index++) {
      Cpu.SetReg(XRegister(static_cast<int>(Index)), SCRATCH);
    }
    // Starts at X18 rather than X19, so that CheckReturn can also tell whether the platform
    // register was touched.
    for (int Index = PLATFORM_REGISTER; Index <= LAST_SAVED; Index++) {
      Cpu.SetReg(XRegister(Index), XMark(Index));
    }
    // Only the D halves are marked, because the convention lets a callee change the upper halves
    // of V8 to V15.
    for (int Index = FIRST_SAVED_D; Index <= LAST_SAVED_D; Index++) {
      Cpu.SetReg(UC_ARM64_REG_D0 + Index, DMark(Index));
    }
    Cpu.SetReg(UC_ARM64_REG_X30, ReturnAddress);
    Cpu.SetReg(UC_ARM64_REG_SP, Frame.StackPointer);
    Cpu.SetReg(UC_ARM64_REG_NZCV, 0);
    return Frame;
  }

  std::string CheckReturn(const Machine& Cpu, const CallFrame& Frame) const override {
    // The return address travels in X30 and the callee pops nothing, so SP must come back exactly
    // as it was at entry.
    if (Cpu.Reg(UC_ARM64_REG_SP) != Frame.StackPointer) {
      return "the call returned with SP " + Hex(Cpu.Reg(UC_ARM64_REG_SP)) + " instead of " +
             Hex(Frame.StackPointer);
    }
    for (int Index = FIRST_SAVED; Index <= LAST_SAVED; Index++) {
      if (Cpu.Reg(XRegister(Index)) != XMark(Index)) {
        return "the call did not preserve X" + std::to_string(Index);
      }
    }
    if (Cpu.Reg(XRegister(PLATFORM_REGISTER)) != XMark(PLATFORM_REGISTER)) {
      return "the call changed X18, the platform register";
    }
    for (int Index = FIRST_SAVED_D; Index <= LAST_SAVED_D; Index++) {
      if (Cpu.Reg(UC_ARM64_REG_D0 + Index) != DMark(Index)) {
        return "the call did not preserve D" + std::to_string(Index);
      }
    }
    return "";
  }

  uint64_t ReturnValue(const Machine& Cpu) const override { return Cpu.Reg(UC_ARM64_REG_X0); }
  uint64_t ProgramCounter(const Machine& Cpu) const override { return Cpu.Reg(UC_ARM64_REG_PC); }

  std::string CheckServiceCall(Machine& Cpu) const override {
    const uint64_t Sp = Cpu.Reg(UC_ARM64_REG_SP);
    if (Sp % STACK_ALIGNMENT != 0) {
      return "a service was called with SP " + Hex(Sp) + ", not 16-byte aligned";
    }
    return "";
  }

  uint64_t ServiceArgument(const Machine& Cpu, unsigned Index) const override {
    if (Index < ARGUMENT_REGISTERS) {
      return Cpu.Reg(XRegister(static_cast<int>(Index)));
    }
    uint64_t Value = 0;
    // A call on AArch64 pushes nothing, so the stack arguments begin right at SP: Index 8 is read
    // from SP and Index 9 from SP + 8.
    Cpu.ReadWord(Cpu.Reg(UC_ARM64_REG_SP) + 8 * (Index - ARGUMENT_REGISTERS), 8, Value);
    return Value;
  }

  void ReturnFromService(Machine& Cpu, uint64_t Status) const override {
    // Stops before X18. X30 must also stay as it is, since the trap's ret jumps through it.
    for (int Index = 1; Index < PLATFORM_REGISTER; Index++) {
      Cpu.SetReg(XRegister(Index), SCRATCH);
    }
    std::array<uint8_t, 16> Garbage;
    Garbage.fill(0x5C);
    for (int Index = 0; Index < 32; Index++) {
      // Writing a Q register replaces its low half as well, so V8 to V15 are skipped whole to keep
      // the caller's D8 to D15.
      if (Index < FIRST_SAVED_D || Index > LAST_SAVED_D) {
        Cpu.SetVector(UC_ARM64_REG_Q0 + Index, Garbage);
      }
    }
    Cpu.SetReg(UC_ARM64_REG_X0, Status);
  }

  std::vector<uint8_t> ReturnInstruction() const override {
    return {0xC0, 0x03, 0x5F, 0xD6};  // ret (to X30)
  }

 private:
  static constexpr Architecture INFO =
      Describe(TovanArchitectures::AARCH64, "services pointer in TPIDR_EL0; AAPCS64");
};

}  // namespace

const ArchitecturePart& AArch64Part() {
  static const AArch64 Part;
  return Part;
}

}  // namespace PeiEmulator
