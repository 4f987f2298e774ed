// SPDX-License-Identifier: BSD-2-Clause-Patent
// Physical memory protection of the RISC-V 64 stand-in. Machine mode is held
// to an entry only when the entry is locked, so all are: a write to flash or
// a jump into RAM then faults in machine mode, where PEI runs.
#include "boot/riscv64/Machine.h"

namespace BootRiscV64 {
namespace {

constexpr uint64_t PMP_R = 1u << 0;
constexpr uint64_t PMP_W = 1u << 1;
constexpr uint64_t PMP_X = 1u << 2;
constexpr uint64_t PMP_TOR = 1u << 3;    // from the previous entry's address to this one's
constexpr uint64_t PMP_NAPOT = 3u << 3;  // a naturally aligned power-of-two range
constexpr uint64_t PMP_LOCKED = 1u << 7;

// pmpaddr of a NAPOT range: the base and size-1 over two, shifted by 2.
constexpr uint64_t Napot(uint64_t Base, uint64_t Size) { return (Base | (Size / 2 - 1)) >> 2; }
constexpr uint64_t Tor(uint64_t End) { return End >> 2; }

static_assert(FLASH_BASE % FLASH_SIZE == 0 && RAM_BASE % RAM_SIZE == 0,
              "NAPOT ranges are aligned to their size");

}  // namespace

void LockMemory() {
  // Entry 0 ends where entry 1 starts (TOR from address 0): the devices.
  // Entry 1: flash. Entry 2: RAM.
  const uint64_t Config = (PMP_R | PMP_W | PMP_TOR | PMP_LOCKED) |
                          (PMP_R | PMP_X | PMP_NAPOT | PMP_LOCKED) << 8 |
                          (PMP_R | PMP_W | PMP_NAPOT | PMP_LOCKED) << 16;
  __asm__ __volatile__("csrw pmpaddr0, %0" ::"r"(Tor(DEVICES_END)));
  __asm__ __volatile__("csrw pmpaddr1, %0" ::"r"(Napot(FLASH_BASE, FLASH_SIZE)));
  __asm__ __volatile__("csrw pmpaddr2, %0" ::"r"(Napot(RAM_BASE, RAM_SIZE)));
  __asm__ __volatile__("csrw pmpcfg0, %0; sfence.vma" ::"r"(Config) : "memory");
}

}  // namespace BootRiscV64
