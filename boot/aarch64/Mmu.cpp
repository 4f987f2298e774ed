// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in's page tables, constant in flash (the walker only reads them,
// and the access flags are preset, so nothing is ever written back), and the
// sequence that turns the MMU on. Identity map, 4 KiB granule, 39-bit
// addresses: one level-1 table of 1 GiB entries and one level-2 table of
// 2 MiB blocks for the first gigabyte (flash and devices).
#include "boot/aarch64/Machine.h"

namespace BootAArch64 {
namespace {

constexpr uint64_t ENTRIES = 512;
constexpr uint64_t BLOCK_2M = 2 * MIB;

// Descriptor bits.
constexpr uint64_t VALID_BLOCK = 0x1;
constexpr uint64_t VALID_TABLE = 0x3;
constexpr uint64_t ATTR_NORMAL = 0 << 2;  // MAIR index 0
constexpr uint64_t ATTR_DEVICE = 1 << 2;  // MAIR index 1
constexpr uint64_t AP_READ_ONLY = 2 << 6;
constexpr uint64_t INNER_SHAREABLE = 3 << 8;
constexpr uint64_t ACCESS_FLAG = 1 << 10;
constexpr uint64_t PRIVILEGED_EXECUTE_NEVER = 1ull << 53;
constexpr uint64_t UNPRIVILEGED_EXECUTE_NEVER = 1ull << 54;
constexpr uint64_t EXECUTE_NEVER = PRIVILEGED_EXECUTE_NEVER | UNPRIVILEGED_EXECUTE_NEVER;

constexpr uint64_t FLASH_BLOCK = VALID_BLOCK | ATTR_NORMAL | AP_READ_ONLY | INNER_SHAREABLE |
                                 ACCESS_FLAG | UNPRIVILEGED_EXECUTE_NEVER;
constexpr uint64_t DEVICE_BLOCK = VALID_BLOCK | ATTR_DEVICE | ACCESS_FLAG | EXECUTE_NEVER;
constexpr uint64_t RAM_BLOCK =
    VALID_BLOCK | ATTR_NORMAL | INNER_SHAREABLE | ACCESS_FLAG | EXECUTE_NEVER;

// MAIR_EL1: index 0 Normal write-back read/write-allocate, index 1 Device-nGnRE.
constexpr uint64_t MAIR = 0xFF | (0x04 << 8);
// TCR_EL1: T0SZ 25 (39-bit space, walks start at level 1), inner and outer
// write-back walks, inner shareable, 4 KiB granule, no TTBR1 walks (EPD1),
// 40-bit physical addresses.
constexpr uint64_t TCR =
    25 | (1 << 8) | (1 << 10) | (3 << 12) | (0 << 14) | (1 << 23) | (2ull << 32);
// SCTLR_EL1: its RES1 bits, then MMU, stack alignment check, data and
// instruction caches, and writable-implies-execute-never.
constexpr uint64_t SCTLR = 0x30D00800 | (1 << 0) | (1 << 2) | (1 << 3) | (1 << 12) | (1 << 19);
// SCTLR_EL1.A: every unaligned data access faults.
constexpr uint64_t SCTLR_ALIGNMENT_CHECK = 1 << 1;

struct alignas(4096) PageTable {
  uint64_t Entry[ENTRIES];
};

struct PageTables {
  PageTable Level1;
  PageTable Level2Low;  // the first gigabyte, in 2 MiB blocks
};

constexpr PageTables MakePageTables() {
  PageTables Tables{};
  Tables.Level1.Entry[0] = (PAGE_TABLES_ADDRESS + sizeof(PageTable)) | VALID_TABLE;
  for (uint64_t Base = STAND_IN_RAM_BASE; Base < PAGE_ARENA_END; Base += GIB) {
    Tables.Level1.Entry[Base / GIB] = Base | RAM_BLOCK;
  }
  for (uint64_t Base = FLASH_BASE; Base < FLASH_BASE + FLASH_SIZE; Base += BLOCK_2M) {
    Tables.Level2Low.Entry[Base / BLOCK_2M] = Base | FLASH_BLOCK;
  }
  Tables.Level2Low.Entry[UART_BASE / BLOCK_2M] = (UART_BASE / BLOCK_2M * BLOCK_2M) | DEVICE_BLOCK;
  return Tables;
}

static_assert(UART_BASE < GIB && FLASH_BASE + FLASH_SIZE <= GIB, "devices lie in the first GiB");
static_assert(STAND_IN_RAM_BASE >= 4 * GIB && STAND_IN_RAM_BASE % GIB == 0, "");
static_assert(PAGE_ARENA_END <= (1ull << 39), "inside the 39-bit space");
static_assert(PAGE_TABLES_ADDRESS % 4096 == 0, "");

[[gnu::section(".pagetables"), gnu::used]] constexpr PageTables PAGE_TABLES = MakePageTables();

}  // namespace

bool EnableMmu(bool CheckAlignment) {
  if (reinterpret_cast<uint64_t>(&PAGE_TABLES) != PAGE_TABLES_ADDRESS) {
    return false;
  }
  __asm__ __volatile__(
      "msr mair_el1, %0\n"
      "msr tcr_el1, %1\n"
      "msr ttbr0_el1, %2\n"
      "isb\n"
      "tlbi vmalle1\n"
      "dsb nsh\n"
      "isb\n"
      "msr sctlr_el1, %3\n"
      "isb\n" ::"r"(MAIR),
      "r"(TCR), "r"(PAGE_TABLES_ADDRESS), "r"(SCTLR | (CheckAlignment ? SCTLR_ALIGNMENT_CHECK : 0))
      : "memory");
  return true;
}

}  // namespace BootAArch64
