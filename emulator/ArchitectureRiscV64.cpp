// SPDX-License-Identifier: BSD-2-Clause-Patent
// The RISC-V 64 Foundation: machine mode; a scratch CSR (mscratch, or
// sscratch where the platform runs PEI in supervisor mode) points at a
// context whose first 64-bit member is the services pointer's address; the
// other scratch CSR points at a decoy context, so that an image reading the
// wrong one calls the decoy's services and fails. The standard convention
// (lp64): arguments in a0 to a7, a0 returns, the return address in ra, sp
// 16-byte aligned, s0 to s11 and sp callee-saved; gp and tp belong to the
// firmware and are left alone.
#include "emulator/Architecture.h"
#include "hostutil/Text.h"

namespace PeiEmulator {
namespace {

using TovanUtil::Hex;

constexpr uint64_t STACK_ALIGNMENT = 16;
constexpr uint64_t ARGUMENT_ROOM = 64;               // between the stack top and the caller's SP
constexpr uint64_t SCRATCH = 0x5C5C5C5C5C5C5C5Cull;  // unlike the stack paint
constexpr unsigned ARGUMENT_REGISTERS = 8;
constexpr int RA = 1, SP = 2, GP = 3, TP = 4;
constexpr int FIRST_ARGUMENT = 10;  // a0
// s0 and s1 are x8 and x9, s2 to s11 are x18 to x27.
constexpr int SAVED[] = {8, 9, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
// t0 to t2, t3 to t6, and the argument registers.
constexpr int TEMPORARIES[] = {5, 6, 7, 28, 29, 30, 31, 10, 11, 12, 13, 14, 15, 16, 17};

// x0 to x31 are consecutive in Unicorn's numbering.
int XRegister(int Index) { return UC_RISCV_REG_X0 + Index; }
uint64_t XMark(int Index) { return 0x0101010101010101ull * static_cast<unsigned>(Index); }

class RiscV64 : public ArchitecturePart {
 public:
  const Architecture& Info() const override { return INFO; }
  const MemoryLayout& Layout() const override { return LAYOUT_64; }
  uc_arch UnicornArch() const override { return UC_ARCH_RISCV; }
  uc_mode UnicornMode() const override { return UC_MODE_RISCV64; }

  bool SetUp(Machine& Cpu, uint64_t ServicesPointer, const std::string& ServicesRegister,
             std::string&) const override {
    const MemoryLayout& At = Layout();
    Cpu.WriteWord(At.ServicesContext(), 8, ServicesPointer);
    Cpu.WriteWord(At.DecoyContext(), 8, At.DecoyPointer());
    const bool Supervisor = ServicesRegister == "sscratch";
    Cpu.SetReg(UC_RISCV_REG_MSCRATCH, Supervisor ? At.DecoyContext() : At.ServicesContext());
    Cpu.SetReg(UC_RISCV_REG_SSCRATCH, Supervisor ? At.ServicesContext() : At.DecoyContext());
    return true;
  }

  CallFrame PrepareCall(Machine& Cpu, const std::vector<uint64_t>& Arguments, uint64_t StackTop,
                        uint64_t ReturnAddress) const override {
    // The temporaries include the argument registers: scratch first, arguments over it.
    for (const int Index : TEMPORARIES) {
      Cpu.SetReg(XRegister(Index), SCRATCH);
    }
    const CallFrame Frame = PlaceRegisterArguments(
        Cpu, Arguments, StackTop,
        {XRegister(FIRST_ARGUMENT), ARGUMENT_REGISTERS, 8, ARGUMENT_ROOM, STACK_ALIGNMENT});
    for (const int Index : SAVED) {
      Cpu.SetReg(XRegister(Index), XMark(Index));
    }
    Cpu.SetReg(XRegister(GP), XMark(GP));
    Cpu.SetReg(XRegister(TP), XMark(TP));
    Cpu.SetReg(XRegister(RA), ReturnAddress);
    Cpu.SetReg(XRegister(SP), Frame.StackPointer);
    return Frame;
  }

  std::string CheckReturn(const Machine& Cpu, const CallFrame& Frame) const override {
    if (Cpu.Reg(XRegister(SP)) != Frame.StackPointer) {
      return "the call returned with sp " + Hex(Cpu.Reg(XRegister(SP))) + " instead of " +
             Hex(Frame.StackPointer);
    }
    for (const int Index : SAVED) {
      if (Cpu.Reg(XRegister(Index)) != XMark(Index)) {
        return "the call did not preserve x" + std::to_string(Index);
      }
    }
    if (Cpu.Reg(XRegister(GP)) != XMark(GP) || Cpu.Reg(XRegister(TP)) != XMark(TP)) {
      return "the call changed gp or tp, which belong to the firmware";
    }
    return "";
  }

  uint64_t ReturnValue(const Machine& Cpu) const override {
    return Cpu.Reg(XRegister(FIRST_ARGUMENT));
  }
  uint64_t ProgramCounter(const Machine& Cpu) const override { return Cpu.Reg(UC_RISCV_REG_PC); }

  std::string CheckServiceCall(Machine& Cpu) const override {
    const uint64_t Sp = Cpu.Reg(XRegister(SP));
    if (Sp % STACK_ALIGNMENT != 0) {
      return "a service was called with sp " + Hex(Sp) + ", not 16-byte aligned";
    }
    return "";
  }

  uint64_t ServiceArgument(const Machine& Cpu, unsigned Index) const override {
    if (Index < ARGUMENT_REGISTERS) {
      return Cpu.Reg(XRegister(FIRST_ARGUMENT + static_cast<int>(Index)));
    }
    uint64_t Value = 0;
    Cpu.ReadWord(Cpu.Reg(XRegister(SP)) + 8 * (Index - ARGUMENT_REGISTERS), 8, Value);
    return Value;
  }

  void ReturnFromService(Machine& Cpu, uint64_t Status) const override {
    for (const int Index : TEMPORARIES) {
      Cpu.SetReg(XRegister(Index), SCRATCH);
    }
    Cpu.SetReg(XRegister(FIRST_ARGUMENT), Status);
  }

  std::vector<uint8_t> ReturnInstruction() const override {
    return {0x67, 0x80, 0x00, 0x00};  // ret (jalr zero, 0(ra))
  }

 private:
  static constexpr Architecture INFO =
      Describe(TovanArchitectures::RISCV64,
               "services pointer behind a scratch CSR (mscratch or sscratch); lp64, machine mode");
};

}  // namespace

const ArchitecturePart& RiscV64Part() {
  static const RiscV64 Part;
  return Part;
}

}  // namespace PeiEmulator
