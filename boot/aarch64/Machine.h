// SPDX-License-Identifier: BSD-2-Clause-Patent
// The AArch64 virt machine as the boot stand-in uses it: memory map and MMU.
#ifndef TOVAN_BOOT_AARCH64_MACHINE_H_
#define TOVAN_BOOT_AARCH64_MACHINE_H_

#include <stdint.h>

namespace BootAArch64 {

constexpr uint64_t MIB = 1ull << 20;
constexpr uint64_t GIB = 1ull << 30;

// flash0: the stand-in from 0, the module's firmware volume after it.
constexpr uint64_t FLASH_BASE = 0;
constexpr uint64_t FLASH_SIZE = 64 * MIB;
constexpr uint64_t UART_BASE = 0x09000000;  // PL011
// RAM starts at 1 GiB; the machine is given 6 GiB, so it ends at 7 GiB. Only
// the part above 4 GiB is mapped: a pointer cut to 32 bits lands in
// unmapped memory and faults.
constexpr uint64_t STAND_IN_RAM_BASE = 5 * GIB;  // data, stacks, services: RAM in flash.ld
constexpr uint64_t PAGE_ARENA_BASE = 6 * GIB;    // the pages AllocatePages hands out
constexpr uint64_t PAGE_ARENA_END = 7 * GIB;

// Where the page tables lie in flash; flash.ld places them there.
constexpr uint64_t PAGE_TABLES_ADDRESS = 0x000FE000;

// Turns the MMU on with the stand-in's page tables: flash Normal read-only
// executable, RAM Normal read-write execute-never, the UART Device memory;
// alignment checking (SCTLR_EL1.A) on when CheckAlignment.
// Returns false, with the MMU still off, if the tables are not where flash.ld
// was meant to put them.
bool EnableMmu(bool CheckAlignment);

}  // namespace BootAArch64

#endif  // TOVAN_BOOT_AARCH64_MACHINE_H_
