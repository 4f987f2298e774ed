// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in's translation table, constant in flash (the access flag is
// not used, so the walker never writes it), and the sequence that turns the
// MMU on. Identity map, short descriptors: one first-level table of 4096
// sections of 1 MiB each.
#include "boot/arm/Machine.h"

namespace BootArm {
namespace {

constexpr uint32_t ENTRIES = 4096;

// Section descriptor bits (no TEX remap, no access flag: SCTLR.TRE and AFE clear).
constexpr uint32_t SECTION = 0x2;
constexpr uint32_t BUFFERABLE = 1u << 2;
constexpr uint32_t CACHEABLE = 1u << 3;
constexpr uint32_t EXECUTE_NEVER = 1u << 4;
constexpr uint32_t AP_PRIVILEGED = 1u << 10;  // AP[1:0] = 01: privileged access only
constexpr uint32_t AP_READ_ONLY = 1u << 15;   // AP[2]: with 01 above, privileged read-only
constexpr uint32_t TEX_NORMAL = 1u << 12;     // TEX 001 with C and B: write-back, write-allocate
constexpr uint32_t SHAREABLE = 1u << 16;
constexpr uint32_t NORMAL = TEX_NORMAL | CACHEABLE | BUFFERABLE | SHAREABLE;
constexpr uint32_t DEVICE = BUFFERABLE;  // TEX 000, C 0, B 1: shareable Device

constexpr uint32_t FLASH_SECTION = SECTION | NORMAL | AP_PRIVILEGED | AP_READ_ONLY;
constexpr uint32_t RAM_SECTION = SECTION | NORMAL | AP_PRIVILEGED | EXECUTE_NEVER;
constexpr uint32_t DEVICE_SECTION = SECTION | DEVICE | AP_PRIVILEGED | EXECUTE_NEVER;

// Domain 0, the only one used, as a client: the descriptors' permissions hold.
constexpr uint32_t DACR_CLIENT = 0x1;
// SCTLR: MMU, data and instruction caches, and writable-implies-execute-never;
// the alignment check on request. Exceptions stay in ARM state (TE clear) at
// the vector base (V clear: VBAR).
constexpr uint32_t SCTLR_MMU = 1u << 0;
constexpr uint32_t SCTLR_ALIGNMENT = 1u << 1;
constexpr uint32_t SCTLR_DATA_CACHE = 1u << 2;
constexpr uint32_t SCTLR_INSTRUCTION_CACHE = 1u << 12;
constexpr uint32_t SCTLR_WXN = 1u << 19;

struct alignas(16384) TranslationTable {
  uint32_t Entry[ENTRIES];
};

constexpr TranslationTable MakeTable() {
  TranslationTable Table{};
  for (uint32_t Base = FLASH_BASE; Base < FLASH_BASE + FLASH_SIZE; Base += MIB) {
    Table.Entry[Base / MIB] = Base | FLASH_SECTION;
  }
  Table.Entry[UART_BASE / MIB] = (UART_BASE / MIB * MIB) | DEVICE_SECTION;
  Table.Entry[STAND_IN_RAM_BASE / MIB] = STAND_IN_RAM_BASE | RAM_SECTION;
  for (uint32_t Base = PAGE_ARENA_BASE; Base < PAGE_ARENA_END; Base += MIB) {
    Table.Entry[Base / MIB] = Base | RAM_SECTION;
  }
  return Table;
}

static_assert(PAGE_TABLES_ADDRESS % 16384 == 0, "TTBR0 takes a 16 KiB aligned table");
static_assert(UART_BASE / MIB != STAND_IN_RAM_BASE / MIB, "");

[[gnu::section(".pagetables"), gnu::used]] constexpr TranslationTable PAGE_TABLES = MakeTable();

}  // namespace

bool EnableMmu(bool CheckAlignment) {
  if (reinterpret_cast<uint32_t>(&PAGE_TABLES) != PAGE_TABLES_ADDRESS) {
    return false;
  }
  uint32_t Control;
  __asm__ __volatile__("mrc p15, 0, %0, c1, c0, 0" : "=r"(Control));
  Control |= SCTLR_MMU | SCTLR_DATA_CACHE | SCTLR_INSTRUCTION_CACHE | SCTLR_WXN;
  if (CheckAlignment) {
    Control |= SCTLR_ALIGNMENT;
  }
  __asm__ __volatile__(
      "mcr p15, 0, %0, c2, c0, 2\n"  // TTBCR: TTBR0 only, short descriptors
      "mcr p15, 0, %1, c2, c0, 0\n"  // TTBR0
      "mcr p15, 0, %2, c3, c0, 0\n"  // DACR
      "mcr p15, 0, %0, c8, c7, 0\n"  // TLBIALL
      "dsb\n"
      "isb\n"
      "mcr p15, 0, %3, c1, c0, 0\n"  // SCTLR
      "isb\n" ::"r"(0u),
      "r"(PAGE_TABLES_ADDRESS), "r"(DACR_CLIENT), "r"(Control)
      : "memory");
  return true;
}

}  // namespace BootArm
