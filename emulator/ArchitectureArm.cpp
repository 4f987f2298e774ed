// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ARM Foundation: a Cortex-A15, the services pointer in TPIDRURW; AAPCS:
// arguments in R0 to R3 and then on the stack, R0 returns, the return
// address in LR, SP 8-byte aligned at calls, R4 to R11 (R9 included) and SP
// callee-saved. The image is Thumb code and is entered through the low bit
// of its addresses; the Foundation's own code (the traps) is ARM code at
// even addresses, so every call between the two must interwork.
#include "emulator/Architecture.h"
#include "hostutil/Text.h"

namespace PeiEmulator {
namespace {

using TovanUtil::Hex;

constexpr uint64_t STACK_ALIGNMENT = 8;
constexpr uint64_t ARGUMENT_ROOM = 64;  // between the stack top and the caller's SP
constexpr uint32_t SCRATCH = 0x5C5C5C5Cu;
constexpr unsigned ARGUMENT_REGISTERS = 4;
constexpr int FIRST_SAVED = 4;
constexpr int LAST_SAVED = 11;
constexpr uint64_t CPSR_THUMB = 1u << 5;

// The Foundation's own memory lies where QEMU's virt machine has its RAM,
// clear of the image's default base in flash.
constexpr MemoryLayout LAYOUT_ARM = LayoutFrom(0x40000000u, 0xE0000000u);

// R0 to R12 are consecutive in Unicorn's numbering.
int RRegister(int Index) { return UC_ARM_REG_R0 + Index; }
uint32_t RMark(int Index) { return 0x01010101u * static_cast<unsigned>(Index); }

// A coprocessor 15 register of the 32-bit ARM system registers, by its
// MRC/MCR operands.
uc_arm_cp_reg Cp15(uint32_t Crn, uint32_t Crm, uint32_t Opc1, uint32_t Opc2) {
  uc_arm_cp_reg Register = {};
  Register.cp = 15;
  Register.crn = Crn;
  Register.crm = Crm;
  Register.opc1 = Opc1;
  Register.opc2 = Opc2;
  return Register;
}

class Arm : public ArchitecturePart {
 public:
  const Architecture& Info() const override { return INFO; }
  const MemoryLayout& Layout() const override { return LAYOUT_ARM; }
  uc_arch UnicornArch() const override { return UC_ARCH_ARM; }
  uc_mode UnicornMode() const override { return UC_MODE_ARM; }
  int CpuModel() const override { return UC_CPU_ARM_CORTEX_A15; }

  bool SetUp(Machine& Cpu, uint64_t ServicesPointer, const std::string&,
             std::string& Error) const override {
    uc_arm_cp_reg ThreadId = Cp15(13, 0, 0, 2);  // TPIDRURW
    ThreadId.val = ServicesPointer;
    if (uc_reg_write(Cpu.Uc(), UC_ARM_REG_CP_REG, &ThreadId) != UC_ERR_OK) {
      Error = "cannot write TPIDRURW";
      return false;
    }
    return true;
  }

  CallFrame PrepareCall(Machine& Cpu, const std::vector<uint64_t>& Arguments, uint64_t StackTop,
                        uint64_t ReturnAddress) const override {
    const CallFrame Frame = PlaceRegisterArguments(
        Cpu, Arguments, StackTop,
        {RRegister(0), ARGUMENT_REGISTERS, 4, ARGUMENT_ROOM, STACK_ALIGNMENT});
    for (size_t Index = Arguments.size(); Index < ARGUMENT_REGISTERS; Index++) {
      Cpu.SetReg(RRegister(static_cast<int>(Index)), SCRATCH);
    }
    for (int Index = FIRST_SAVED; Index <= LAST_SAVED; Index++) {
      Cpu.SetReg(RRegister(Index), RMark(Index));
    }
    Cpu.SetReg(UC_ARM_REG_R12, SCRATCH);
    Cpu.SetReg(UC_ARM_REG_LR, ReturnAddress);
    Cpu.SetReg(UC_ARM_REG_SP, Frame.StackPointer);
    return Frame;
  }

  std::string CheckReturn(const Machine& Cpu, const CallFrame& Frame) const override {
    if (Cpu.Reg(UC_ARM_REG_SP) != Frame.StackPointer) {
      return "the call returned with SP " + Hex(Cpu.Reg(UC_ARM_REG_SP)) + " instead of " +
             Hex(Frame.StackPointer);
    }
    for (int Index = FIRST_SAVED; Index <= LAST_SAVED; Index++) {
      if (Cpu.Reg(RRegister(Index)) != RMark(Index)) {
        return "the call did not preserve R" + std::to_string(Index);
      }
    }
    if ((Cpu.Reg(UC_ARM_REG_CPSR) & CPSR_THUMB) != 0) {
      return "the call returned to ARM code in Thumb state";
    }
    return "";
  }

  uint64_t ReturnValue(const Machine& Cpu) const override { return Cpu.Reg(UC_ARM_REG_R0); }
  uint64_t ProgramCounter(const Machine& Cpu) const override { return Cpu.Reg(UC_ARM_REG_PC); }

  std::string CheckServiceCall(Machine& Cpu) const override {
    const uint64_t Sp = Cpu.Reg(UC_ARM_REG_SP);
    if (Sp % STACK_ALIGNMENT != 0) {
      return "a service was called with SP " + Hex(Sp) + ", not 8-byte aligned";
    }
    if ((Cpu.Reg(UC_ARM_REG_CPSR) & CPSR_THUMB) != 0) {
      return "a service (ARM code) was called in Thumb state, without interworking";
    }
    return "";
  }

  uint64_t ServiceArgument(const Machine& Cpu, unsigned Index) const override {
    if (Index < ARGUMENT_REGISTERS) {
      return Cpu.Reg(RRegister(static_cast<int>(Index)));
    }
    uint64_t Value = 0;
    Cpu.ReadWord(Cpu.Reg(UC_ARM_REG_SP) + 4 * (Index - ARGUMENT_REGISTERS), 4, Value);
    return Value;
  }

  void ReturnFromService(Machine& Cpu, uint64_t Status) const override {
    for (int Index = 1; Index < static_cast<int>(ARGUMENT_REGISTERS); Index++) {
      Cpu.SetReg(RRegister(Index), SCRATCH);
    }
    Cpu.SetReg(UC_ARM_REG_R12, SCRATCH);
    Cpu.SetReg(UC_ARM_REG_R0, Status);
  }

  std::vector<uint8_t> ReturnInstruction() const override {
    return {0x1E, 0xFF, 0x2F, 0xE1};  // bx lr, in ARM state
  }

 private:
  static constexpr Architecture INFO =
      Describe(TovanArchitectures::ARM, "services pointer in TPIDRURW; AAPCS, Thumb-2");
};

}  // namespace

const ArchitecturePart& ArmPart() {
  static const Arm Part;
  return Part;
}

}  // namespace PeiEmulator
