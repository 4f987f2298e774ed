// SPDX-License-Identifier: BSD-2-Clause-Patent
// What differs between the emulated Foundations of the architectures:
// the CPU mode, where the services pointer is published, the calling
// convention of calls into the image and of the services it calls, and the
// return instruction that fills the trap page. Everything else (memory,
// image mapping, the services, stack painting) is shared.
#ifndef TOVAN_EMULATOR_ARCHITECTURE_H_
#define TOVAN_EMULATOR_ARCHITECTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "TovanArchitectures.h"
#include "emulator/Machine.h"
#include "emulator/MemoryLayout.h"
#include "emulator/PeiEmulator.h"

namespace PeiEmulator {

// A part's description: its row of the architecture table and its convention.
constexpr Architecture Describe(const TovanArchitectures::Architecture& Row,
                                const char* Convention) {
  return {Row.Name,
          Row.Machine,
          Row.WordBits,
          Convention,
          Row.StrictAlignment,
          Row.ServicesRegister,
          Row.ServicesRegisterChoices};
}

// A call into the image as laid out by PrepareCall.
struct CallFrame {
  uint64_t StackPointer = 0;  // at the first instruction of the callee
  uint64_t CallerEdge = 0;    // stack above this address is the caller's; use is measured below
};

// How the register-first conventions (ARM, AArch64, RISC-V) pass a call's
// arguments: the first RegisterCount in consecutive registers from
// FirstRegister (Unicorn's numbering), the rest in word slots from the
// callee's stack pointer up. That stack pointer lies ArgumentRoom below
// StackTop, under the slots, at the convention's alignment.
struct RegisterArguments {
  int FirstRegister;
  unsigned RegisterCount;
  unsigned WordBytes;
  uint64_t ArgumentRoom;
  uint64_t StackAlignment;
};

// Places Arguments by Convention and returns the frame; the part sets the
// return address, the stack pointer and its marks itself.
CallFrame PlaceRegisterArguments(Machine& Cpu, const std::vector<uint64_t>& Arguments,
                                 uint64_t StackTop, const RegisterArguments& Convention);

class ArchitecturePart {
 public:
  virtual ~ArchitecturePart() = default;

  virtual const Architecture& Info() const = 0;
  virtual const MemoryLayout& Layout() const = 0;
  virtual uc_arch UnicornArch() const = 0;
  virtual uc_mode UnicornMode() const = 0;
  // Unicorn's CPU model of the machine, or -1 for Unicorn's default.
  virtual int CpuModel() const { return -1; }
  unsigned WordBytes() const { return Info().WordBits / 8; }

  // Sets up the CPU for the machine's life and publishes ServicesPointer
  // where the module looks for it (the shared regions are mapped already):
  // in ServicesRegister, one of Info().ServicesRegisterChoices, where the
  // architecture offers a choice (empty otherwise).
  virtual bool SetUp(Machine& Cpu, uint64_t ServicesPointer, const std::string& ServicesRegister,
                     std::string& Error) const = 0;

  // Arguments, return address, callee-saved marks and scratch registers for
  // a call whose stack ends at StackTop; the caller sets the program counter.
  virtual CallFrame PrepareCall(Machine& Cpu, const std::vector<uint64_t>& Arguments,
                                uint64_t StackTop, uint64_t ReturnAddress) const = 0;
  // Empty when the callee kept the convention; a message otherwise.
  virtual std::string CheckReturn(const Machine& Cpu, const CallFrame& Frame) const = 0;
  virtual uint64_t ReturnValue(const Machine& Cpu) const = 0;
  virtual uint64_t ProgramCounter(const Machine& Cpu) const = 0;

  // At a service trap, before the service runs: empty when the module
  // called it by the convention (stack alignment, shadow space).
  virtual std::string CheckServiceCall(Machine& Cpu) const = 0;
  virtual uint64_t ServiceArgument(const Machine& Cpu, unsigned Index) const = 0;
  // Leaves Status in the return register and garbage in every register the
  // convention lets a callee change, so that the module cannot rely on them.
  virtual void ReturnFromService(Machine& Cpu, uint64_t Status) const = 0;

  // One return instruction: the trap page holds nothing else, so that a
  // served trap returns to its caller.
  virtual std::vector<uint8_t> ReturnInstruction() const = 0;
};

// The part for a TE machine value, or null when none is emulated.
const ArchitecturePart* ArchitecturePartFor(uint16_t Machine);

// One part per row of the architecture table.
const ArchitecturePart& Ia32Part();
const ArchitecturePart& X64Part();
const ArchitecturePart& AArch64Part();
const ArchitecturePart& ArmPart();
const ArchitecturePart& RiscV64Part();

}  // namespace PeiEmulator

#endif  // TOVAN_EMULATOR_ARCHITECTURE_H_
