// SPDX-License-Identifier: BSD-2-Clause-Patent
// The AArch64 virt machine as the boot stand-in uses it: memory map, the
// PL011 console, semihosting exit, the MMU and the services pointer.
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
constexpr uint64_t STAND_IN_RAM_BASE = 5 * GIB;  // stack, services table, PPI database
constexpr uint64_t STAND_IN_RAM_SIZE = 1 * GIB;
constexpr uint64_t PAGE_ARENA_BASE = 6 * GIB;  // the pages AllocatePages hands out
constexpr uint64_t PAGE_ARENA_END = 7 * GIB;

// Where the page tables lie in flash; flash.ld places them there.
constexpr uint64_t PAGE_TABLES_ADDRESS = 0x000FE000;

// Writes text to the PL011 console.
void ConsoleWrite(const char* Text);

// Ends the boot: QEMU exits with Status (0 to 255) through semihosting.
[[noreturn]] void ExitBoot(uint32_t Status);

// Turns the MMU on with the stand-in's page tables: flash Normal read-only
// executable, RAM Normal read-write execute-never, the UART Device memory.
// Returns false, with the MMU still off, if the tables are not where flash.ld
// was meant to put them.
bool EnableMmu();

// Publishes the pointer to the services-table pointer where the module looks
// for it.
inline void SetServicesPointer(const void* Pointer) {
  __asm__ __volatile__("msr tpidr_el0, %0" ::"r"(Pointer));
}

// An exception taken at EL1, as the vectors saw it.
struct Fault {
  uint64_t Vector;         // 0 to 15: which of the sixteen vector entries
  uint64_t Syndrome;       // ESR_EL1
  uint64_t Address;        // FAR_EL1 (meaningful for aborts)
  uint64_t ReturnAddress;  // ELR_EL1: the faulting instruction
};

constexpr uint32_t EXCEPTION_CLASS_DATA_ABORT_SAME_EL = 0x25;
constexpr uint32_t ExceptionClass(uint64_t Syndrome) {
  return static_cast<uint32_t>(Syndrome >> 26) & 0x3F;
}
// For a data abort: the access was a write (ISS.WnR).
constexpr bool IsWriteAbort(uint64_t Syndrome) { return (Syndrome & (1u << 6)) != 0; }

// Decides what a fault means for the boot, after it has been reported on
// the console; supplied by the boot's main part. Never returns.
[[noreturn]] void FaultTaken(const Fault& Taken);

}  // namespace BootAArch64

#endif  // TOVAN_BOOT_AARCH64_MACHINE_H_
