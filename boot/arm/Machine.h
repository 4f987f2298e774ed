// SPDX-License-Identifier: BSD-2-Clause-Patent
// QEMU's virt machine with a 32-bit ARM CPU as the boot stand-in uses it:
// memory map and MMU.
#ifndef TOVAN_BOOT_ARM_MACHINE_H_
#define TOVAN_BOOT_ARM_MACHINE_H_

#include <stdint.h>

namespace BootArm {

constexpr uint32_t MIB = 1u << 20;

// flash0: the stand-in from 0, the module's firmware volume after it.
constexpr uint32_t FLASH_BASE = 0;
constexpr uint32_t FLASH_SIZE = 64 * MIB;
constexpr uint32_t UART_BASE = 0x09000000;  // PL011; fw_cfg lies in the same MiB
// RAM starts at 1 GiB (the machine is given 1 GiB).
constexpr uint32_t STAND_IN_RAM_BASE = 0x40000000;  // data, stacks, services: RAM in flash.ld
constexpr uint32_t PAGE_ARENA_BASE = 0x48000000;    // the pages AllocatePages hands out
constexpr uint32_t PAGE_ARENA_END = 0x50000000;

// Where the translation table lies in flash; flash.ld places it there.
constexpr uint32_t PAGE_TABLES_ADDRESS = 0x000F8000;

// Turns the MMU on with the stand-in's translation table: flash Normal
// read-only executable, the stand-in's RAM and the page arena Normal
// read-write execute-never, the UART and fw_cfg Device memory; nothing else
// is mapped. Alignment checking (SCTLR.A) on when CheckAlignment. Returns
// false, with the MMU still off, if the table is not where flash.ld was
// meant to put it.
bool EnableMmu(bool CheckAlignment);

}  // namespace BootArm

#endif  // TOVAN_BOOT_ARM_MACHINE_H_
