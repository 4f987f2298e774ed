// SPDX-License-Identifier: BSD-2-Clause-Patent
// The virt machine's NS16550A console and the SiFive test device's exit,
// and the CLINT's machine timer.
#include "boot/core/Boot.h"
#include "boot/core/Console.h"
#include "boot/riscv64/Machine.h"

namespace {

using namespace BootRiscV64;

constexpr uint64_t UART_LINE_STATUS = UART_BASE + 5;
constexpr uint8_t LINE_STATUS_THR_EMPTY = 1u << 5;
// The test device ends QEMU: 0x5555 with status 0, (code << 16) | 0x3333 with code.
constexpr uint32_t FINISHER_PASS = 0x5555;
constexpr uint32_t FINISHER_FAIL = 0x3333;

void PutCharacter(char Character) {
  while ((*reinterpret_cast<volatile uint8_t*>(UART_LINE_STATUS) & LINE_STATUS_THR_EMPTY) == 0) {
  }
  *reinterpret_cast<volatile uint8_t*>(UART_BASE) = static_cast<uint8_t>(Character);
}

}  // namespace

void Boot::ConsoleWrite(const char* Text) {
  for (; *Text != '\0'; Text++) {
    PutCharacter(*Text);
  }
}

Boot::TimerReading Boot::ReadTimer() {
  return {*reinterpret_cast<volatile uint64_t*>(CLINT_MTIME), TIMER_HZ, "machine timer"};
}

void Boot::ExitBoot(UINT32 Status) {
  *reinterpret_cast<volatile uint32_t*>(TEST_DEVICE) =
      Status == EXIT_PASS ? FINISHER_PASS : (Status << 16 | FINISHER_FAIL);
  for (;;) {
    __asm__ __volatile__("wfi");
  }
}
