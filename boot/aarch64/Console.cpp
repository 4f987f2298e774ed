// SPDX-License-Identifier: BSD-2-Clause-Patent
// The semihosting exit of the virt machine and the generic timer (the
// console is boot/virt/Console.cpp).
#include "boot/aarch64/Machine.h"
#include "boot/core/Boot.h"
#include "boot/core/Console.h"

namespace {

// Semihosting: the operation in W0, its parameter block's address in X1,
// then HLT #0xF000.
constexpr uint64_t SYS_EXIT = 0x18;
constexpr uint64_t ADP_STOPPED_APPLICATION_EXIT = 0x20026;

}  // namespace

Boot::TimerReading Boot::ReadTimer() {
  // The generic timer counts from the machine's reset.
  UINT64 Count, Frequency;
  __asm__ __volatile__("isb; mrs %0, cntpct_el0" : "=r"(Count));
  __asm__ __volatile__("mrs %0, cntfrq_el0" : "=r"(Frequency));
  return {Count, static_cast<UINT32>(Frequency), "generic timer"};
}

void Boot::ExitBoot(UINT32 Status) {
  // On AArch64 SYS_EXIT takes a block of {reason, subcode}; QEMU exits with
  // the subcode as its status when the reason is an application exit.
  volatile uint64_t Block[2] = {ADP_STOPPED_APPLICATION_EXIT, Status};
  register uint64_t Operation __asm__("x0") = SYS_EXIT;
  register volatile uint64_t* Parameters __asm__("x1") = Block;
  __asm__ __volatile__("hlt #0xf000" ::"r"(Operation), "r"(Parameters) : "memory");
  // Without -semihosting the HLT traps; ReportException ends there.
  for (;;) {
    __asm__ __volatile__("wfi");
  }
}
