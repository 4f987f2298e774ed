// SPDX-License-Identifier: BSD-2-Clause-Patent
// The semihosting exit of the virt machine and the generic timer (the
// console is boot/virt/Console.cpp).
#include "boot/arm/Machine.h"
#include "boot/core/Boot.h"
#include "boot/core/Console.h"

namespace {

// Semihosting in ARM state: the operation in R0, its parameter in R1, then
// SVC 0x123456. On 32-bit ARM SYS_EXIT takes only the reason: QEMU exits
// with 0 for an application exit and 1 for any other.
constexpr uint32_t SYS_EXIT = 0x18;
constexpr uint32_t ADP_STOPPED_APPLICATION_EXIT = 0x20026;
constexpr uint32_t ADP_STOPPED_RUN_TIME_ERROR = 0x20023;

}  // namespace

Boot::TimerReading Boot::ReadTimer() {
  // The generic timer counts from the machine's reset.
  UINT32 CountLow, CountHigh, Frequency;
  __asm__ __volatile__("isb; mrrc p15, 0, %0, %1, c14" : "=r"(CountLow), "=r"(CountHigh));
  __asm__ __volatile__("mrc p15, 0, %0, c14, c0, 0" : "=r"(Frequency));
  return {static_cast<UINT64>(CountHigh) << 32 | CountLow, Frequency, "generic timer"};
}

void Boot::ExitBoot(UINT32 Status) {
  register UINT32 Operation __asm__("r0") = SYS_EXIT;
  register UINT32 Reason __asm__("r1") =
      Status == EXIT_PASS ? ADP_STOPPED_APPLICATION_EXIT : ADP_STOPPED_RUN_TIME_ERROR;
  __asm__ __volatile__("svc 0x123456" ::"r"(Operation), "r"(Reason) : "memory");
  // Without semihosting the SVC is an exception; ReportException ends there.
  for (;;) {
    __asm__ __volatile__("wfi");
  }
}
