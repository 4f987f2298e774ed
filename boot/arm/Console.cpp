// SPDX-License-Identifier: BSD-2-Clause-Patent
// The semihosting exit of the virt machine, with the time from reset (the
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

void Boot::ExitBoot(UINT32 Status) {
  // The generic timer counts from the machine's reset; the boot lasts far
  // less than the low word's wrap, and 32-bit division needs no helper.
  UINT32 CountLow, CountHigh, Frequency;
  __asm__ __volatile__("isb; mrrc p15, 0, %0, %1, c14" : "=r"(CountLow), "=r"(CountHigh));
  __asm__ __volatile__("mrc p15, 0, %0, c14, c0, 0" : "=r"(Frequency));
  if (Frequency >= 10000 && CountHigh == 0) {
    Boot::Write("boot: ");
    Boot::WriteDecimal(CountLow / (Frequency / 10000) * 100);
    Boot::Write(" us from reset to exit (generic timer)\n");
  }
  register UINT32 Operation __asm__("r0") = SYS_EXIT;
  register UINT32 Reason __asm__("r1") =
      Status == EXIT_PASS ? ADP_STOPPED_APPLICATION_EXIT : ADP_STOPPED_RUN_TIME_ERROR;
  __asm__ __volatile__("svc 0x123456" ::"r"(Operation), "r"(Reason) : "memory");
  // Without semihosting the SVC is an exception; ReportException ends there.
  for (;;) {
    __asm__ __volatile__("wfi");
  }
}
