// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the emulated Foundation keeps its own memory. Every region but the
// stack, the out-parameters and the allocated pages is read-only for the
// module; unmapped pages lie between the regions.
//
// The layout is one set of offsets from a base: 0 on IA-32, 4 GiB on the
// 64-bit architectures, so that there a pointer cut to 32 bits faults.
#ifndef TOVAN_EMULATOR_MEMORY_LAYOUT_H_
#define TOVAN_EMULATOR_MEMORY_LAYOUT_H_

#include <cstdint>

namespace PeiEmulator {

struct MemoryLayout {
  uint64_t DescriptorTables;  // the x86 parts' GDT page and IDT page
  uint64_t ServicesPage;      // services pointer, table, and the entry's decoy pair
  uint64_t TrapPage;          // one return instruction at each trap address
  uint64_t OutPage;           // the out-parameters of Decompress
  uint64_t StackBase;         // lowest stack address; unmapped pages lie below
  uint64_t InputBase;         // the section, flush against the input area's end
  uint64_t ArenaBase;         // the pages AllocatePages hands out
  uint64_t ArenaEnd;

  uint64_t GdtPage() const { return DescriptorTables; }
  uint64_t IdtPage() const { return DescriptorTables + 0x1000; }
  // The services pointer lies right below the IDT base on x86.
  uint64_t IdtBase() const { return IdtPage() + 0x10; }
  uint64_t ServicesPointer() const { return ServicesPage; }  // holds the table's address
  uint64_t ServicesTable() const { return ServicesPage + 0x40; }
  uint64_t DecoyPointer() const { return ServicesPage + 0x800; }  // passed as the entry's argument
  // A context structure whose first member is the services pointer's
  // address (RISC-V's scratch register points at it), and one for the decoy.
  uint64_t ServicesContext() const { return ServicesPage + 0x20; }
  uint64_t DecoyContext() const { return ServicesPage + 0x820; }
  uint64_t DecoyTable() const { return ServicesPage + 0x840; }
  uint64_t InstallTrap() const { return TrapPage; }
  uint64_t AllocateTrap() const { return TrapPage + 0x10; }
  uint64_t ReturnTrap() const { return TrapPage + 0x20; }    // where calls into the image return
  uint64_t UnusedTraps() const { return TrapPage + 0x100; }  // one per other service
  uint64_t DecoyTraps() const { return TrapPage + 0x800; }   // one per slot of the decoy table
  uint64_t OutBufferSlot() const { return OutPage; }
  uint64_t OutSizeSlot() const { return OutPage + 8; }
};

constexpr uint64_t TRAP_SPACING = 0x10;

constexpr MemoryLayout LayoutFrom(uint64_t Base, uint64_t ArenaEnd) {
  return {Base + 0x1000,     Base + 0x3000,     Base + 0x4000,     Base + 0x5000,
          Base + 0x00100000, Base + 0x02000000, Base + 0x10000000, ArenaEnd};
}

// IA-32: below the image's default base of 0xFFF00000.
constexpr MemoryLayout LAYOUT_32 = LayoutFrom(0, 0xE0000000u);
// 64-bit: from 4 GiB, below the 40 address bits that both emulated CPUs have.
constexpr MemoryLayout LAYOUT_64 = LayoutFrom(1ull << 32, 1ull << 39);

}  // namespace PeiEmulator

#endif  // TOVAN_EMULATOR_MEMORY_LAYOUT_H_
