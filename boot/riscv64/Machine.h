// SPDX-License-Identifier: BSD-2-Clause-Patent
// QEMU's virt machine with a RISC-V 64 CPU as the boot stand-in uses it:
// memory map and physical memory protection.
#ifndef TOVAN_BOOT_RISCV64_MACHINE_H_
#define TOVAN_BOOT_RISCV64_MACHINE_H_

#include <stdint.h>

namespace BootRiscV64 {

constexpr uint64_t MIB = 1ull << 20;

constexpr uint64_t TEST_DEVICE = 0x00100000;  // SiFive test finisher: the exit status
constexpr uint64_t CLINT_MTIME = 0x0200BFF8;  // the machine timer, 10 MHz from reset
constexpr uint64_t TIMER_HZ = 10000000;
constexpr uint64_t UART_BASE = 0x10000000;    // NS16550A
constexpr uint64_t DEVICES_END = 0x20000000;  // test device, CLINT, UART, fw_cfg below here
// flash0: the stand-in from its start, the module's firmware volume 1 MiB on.
constexpr uint64_t FLASH_BASE = 0x20000000;
constexpr uint64_t FLASH_SIZE = 32 * MIB;
// RAM from 2 GiB (the machine is given 256 MiB).
constexpr uint64_t RAM_BASE = 0x80000000;
constexpr uint64_t RAM_SIZE = 256 * MIB;
constexpr uint64_t STAND_IN_RAM_BASE = RAM_BASE;  // data, stacks, services: RAM in flash.ld
constexpr uint64_t PAGE_ARENA_BASE = 0x88000000;  // the pages AllocatePages hands out
constexpr uint64_t PAGE_ARENA_END = 0x90000000;
// The boot case's block, loaded by the runner (ConfigBlock.cpp).
constexpr uint64_t CONFIG_BLOCK = 0x87FFF000;

// Locks PMP entries that hold machine mode to them too: flash read and
// execute only, RAM read and write only, the devices read and write only;
// the rest of the address space is in no entry. Locked entries stay until
// reset.
void LockMemory();

}  // namespace BootRiscV64

#endif  // TOVAN_BOOT_RISCV64_MACHINE_H_
