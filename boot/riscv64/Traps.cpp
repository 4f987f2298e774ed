// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the trap vector calls: the cause, the trapping pc and the trap value
// on the console, then the boot's verdict.
#include "boot/core/Boot.h"
#include "boot/core/Console.h"

namespace BootRiscV64 {
namespace {

constexpr uint64_t CAUSE_INTERRUPT = 1ull << 63;
constexpr uint64_t CAUSE_INSTRUCTION_ACCESS_FAULT = 1;
constexpr uint64_t CAUSE_STORE_ACCESS_FAULT = 7;

const char* const CAUSE_NAMES[] = {"instruction address misaligned",
                                   "instruction access fault",
                                   "illegal instruction",
                                   "breakpoint",
                                   "load address misaligned",
                                   "load access fault",
                                   "store address misaligned",
                                   "store access fault",
                                   "environment call from U-mode",
                                   "environment call from S-mode",
                                   "reserved",
                                   "environment call from M-mode",
                                   "instruction page fault",
                                   "load page fault",
                                   "reserved",
                                   "store page fault"};

// Set on the first trap; a second one (the report itself trapping) stops
// the CPU rather than recursing.
bool InTrap;

}  // namespace

extern "C" [[noreturn]] void ReportTrap(uint64_t Cause, uint64_t Pc, uint64_t Value) {
  if (InTrap) {
    for (;;) {
      __asm__ __volatile__("wfi");
    }
  }
  InTrap = true;
  Boot::Write("trap: ");
  if ((Cause & CAUSE_INTERRUPT) != 0) {
    Boot::Write("interrupt");
  } else if (Cause < sizeof(CAUSE_NAMES) / sizeof(CAUSE_NAMES[0])) {
    Boot::Write(CAUSE_NAMES[Cause]);
  } else {
    Boot::Write("exception");
  }
  Boot::Write(", mcause ");
  Boot::WriteHex(Cause);
  Boot::Write(", mepc ");
  Boot::WriteHex(Pc);
  Boot::Write(", mtval ");
  Boot::WriteHex(Value);
  Boot::Write("\n");
  if (Cause == CAUSE_INSTRUCTION_ACCESS_FAULT) {
    Boot::FaultTaken(Pc, false);
  }
  Boot::FaultTaken(Value, Cause == CAUSE_STORE_ACCESS_FAULT);
}

}  // namespace BootRiscV64
