// SPDX-License-Identifier: BSD-2-Clause-Patent
// The RISC-V 64 part's hand-over to the portable core: the PMP entries
// locked, the services context behind mscratch, then the boot with the virt
// machine's flash, pages and stack.
#include "boot/core/Boot.h"
#include "boot/core/Console.h"
#include "boot/riscv64/Machine.h"

extern "C" char BootStackBottom[];
extern "C" char BootStackTop[];

namespace {

constexpr UINT16 TE_MACHINE_RISCV64 = 0x5064;
// The outer firmware volume follows the stand-in; the module's image, linked
// at 0x20100000, lies inside it.
constexpr UINTN VOLUME_ADDRESS = 0x20100000;

// The machine-mode context mscratch points at: the module reads its first
// member, the pointer to the services-table pointer.
struct MachineContext {
  UINT64 PeiServices;
};
MachineContext Context;

}  // namespace

void Boot::PublishServicesPointer(const EFI_PEI_SERVICES** Pointer) {
  Context.PeiServices = reinterpret_cast<UINT64>(Pointer);
  __asm__ __volatile__("csrw mscratch, %0" ::"r"(&Context) : "memory");
}

extern "C" [[noreturn]] void StartBoot() {
  using namespace BootRiscV64;
  Boot::Write("boot: RISC-V 64 started in machine mode\n");
  LockMemory();
  Boot::Write("boot: PMP locked: flash read-only executable, RAM non-executable from ");
  Boot::WriteHex(RAM_BASE);
  Boot::Write(", devices read-write\n");
  const Boot::Platform Virt = {"RISC-V 64",
                               TE_MACHINE_RISCV64,
                               VOLUME_ADDRESS,
                               static_cast<UINTN>(FLASH_BASE),
                               FLASH_SIZE,
                               PAGE_ARENA_BASE,
                               PAGE_ARENA_END,
                               reinterpret_cast<UINTN>(BootStackBottom),
                               reinterpret_cast<UINTN>(BootStackTop)};
  Boot::RunBoot(Virt);
}
