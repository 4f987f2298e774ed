// SPDX-License-Identifier: BSD-2-Clause-Patent
// One call into the image: the stack painted, the call laid out by the
// architecture's convention, the run bounded in time, and afterwards the
// deepest stack use and every breach of the convention.
#include <cstdio>
#include <vector>

#include "emulator/Foundation.h"
#include "hostutil/Text.h"

namespace PeiEmulator {
namespace {

constexpr uint8_t PAINT_BYTE = 0xCC;

}  // namespace

CallResult EmulatedFoundation::State::Call(uint64_t Function,
                                           const std::vector<uint64_t>& Arguments) {
  CallResult Result;
  Result.StatusBits = Part->Info().WordBits;
  Cpu.ClearFault();
  const uint64_t StackBase = Layout().StackBase;
  const std::vector<uint8_t> Paint(StackTop - StackBase, PAINT_BYTE);
  Cpu.Write(StackBase, Paint.data(), Paint.size());
  const CallFrame Frame = Part->PrepareCall(Cpu, Arguments, StackTop, Layout().ReturnTrap());

  const uint64_t Timeout = static_cast<uint64_t>(Options.TimeoutSeconds * 1e6);
  const uc_err Status = uc_emu_start(Cpu.Uc(), Function, Layout().ReturnTrap(), Timeout, 0);
  const uint64_t Pc = Part->ProgramCounter(Cpu);

  std::vector<uint8_t> Stack(Paint.size());
  Cpu.Read(StackBase, Stack.data(), Stack.size());
  // Compared a word-sized slot at a time: the stack pointer stays word
  // aligned, and a single byte may well equal the paint (an address ending
  // in 0xCC).
  const size_t Slot = WordBytes();
  size_t Lowest = 0;
  const auto Painted = [&Stack, Slot](size_t At) {
    for (size_t Byte = 0; Byte < Slot; Byte++) {
      if (Stack[At + Byte] != PAINT_BYTE) {
        return false;
      }
    }
    return true;
  };
  while (Lowest + Slot <= Stack.size() && Painted(Lowest)) {
    Lowest += Slot;
  }
  const uint64_t Deepest = StackBase + Lowest;
  Result.StackBytes =
      static_cast<uint32_t>(Frame.CallerEdge > Deepest ? Frame.CallerEdge - Deepest : 0);

  if (!Cpu.Fault().empty()) {
    Result.Failure = Cpu.Fault();
  } else if (Status != UC_ERR_OK) {
    Result.Failure = std::string("emulation stopped: ") + uc_strerror(Status) + " at " + NameOf(Pc);
  } else if (Pc != Layout().ReturnTrap()) {
    char Seconds[32];
    std::snprintf(Seconds, sizeof(Seconds), "%g", Options.TimeoutSeconds);
    Result.Failure = std::string("the call did not return within ") + Seconds + " s (stopped at " +
                     NameOf(Pc) + ")";
    Result.TimedOut = true;
  } else {
    Result.Failure = Part->CheckReturn(Cpu, Frame);
    Result.Completed = Result.Failure.empty();
  }
  Result.Status = Part->ReturnValue(Cpu);
  return Result;
}

}  // namespace PeiEmulator
