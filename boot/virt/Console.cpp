// SPDX-License-Identifier: BSD-2-Clause-Patent
// The console of QEMU's virt machine, for both of its ARM parts: the PL011
// UART at 0x09000000 (mapped as Device memory by either part's tables).
#include <stdint.h>

#include "boot/core/Boot.h"

namespace {

constexpr uintptr_t UART_BASE = 0x09000000;
constexpr uintptr_t UART_DATA = UART_BASE + 0x00;
constexpr uintptr_t UART_FLAGS = UART_BASE + 0x18;
constexpr uint32_t UART_FLAG_TX_FULL = 1u << 5;

void PutCharacter(char Character) {
  auto* Flags = reinterpret_cast<volatile uint32_t*>(UART_FLAGS);
  auto* Data = reinterpret_cast<volatile uint32_t*>(UART_DATA);
  while ((*Flags & UART_FLAG_TX_FULL) != 0) {
  }
  *Data = static_cast<uint8_t>(Character);
}

}  // namespace

void Boot::ConsoleWrite(const char* Text) {
  for (; *Text != '\0'; Text++) {
    PutCharacter(*Text);
  }
}
