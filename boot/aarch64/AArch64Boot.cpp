// SPDX-License-Identifier: BSD-2-Clause-Patent
// The AArch64 part's hand-over to the portable core: where the CPU started,
// the MMU on, then the boot with the virt machine's flash, pages and stack.
#include "boot/aarch64/Machine.h"
#include "boot/core/Boot.h"
#include "boot/core/Console.h"
#include "boot/virt/MemoryMode.h"

extern "C" char BootStackBottom[];
extern "C" char BootStackTop[];
extern "C" char ExceptionStackTop[];  // the end of the stand-in's RAM in flash.ld
extern "C" char BootBssStart[];       // its start

namespace {

constexpr UINT16 TE_MACHINE_ARM64 = 0xAA64;
// The outer firmware volume follows the stand-in; the module's image, linked
// at 0x00100000, lies inside it.
constexpr UINTN VOLUME_ADDRESS = 0x00100000;

}  // namespace

void Boot::PublishServicesPointer(const EFI_PEI_SERVICES** Pointer) {
  __asm__ __volatile__("msr tpidr_el0, %0" ::"r"(Pointer));
}

extern "C" [[noreturn]] void StartBoot(UINT64 StartLevel) {
  using namespace BootAArch64;
  UINT64 Level;
  __asm__ __volatile__("mrs %0, CurrentEL" : "=r"(Level));
  Level = (Level >> 2) & 3;
  Boot::Write("boot: AArch64 started at EL");
  Boot::WriteDecimal(static_cast<UINTN>(StartLevel));
  Boot::Write(", running at EL");
  Boot::WriteDecimal(static_cast<UINTN>(Level));
  Boot::Write("\n");
  if (Level != 1) {
    Boot::Finish(false, "the stand-in is not running at EL1");
  }
  // flash.ld and the page tables must agree on where the stand-in's RAM is,
  // or the first stack access after the switch faults, and so does the
  // exception's report.
  if (reinterpret_cast<UINT64>(BootBssStart) < STAND_IN_RAM_BASE ||
      reinterpret_cast<UINT64>(ExceptionStackTop) > PAGE_ARENA_BASE) {
    Boot::Finish(false, "the stand-in's RAM in flash.ld is not the RAM its page tables map");
  }
  const BootVirt::MemoryMode Mode = BootVirt::ReadMemoryMode();
  if (Mode.MmuOff) {
    Boot::Write("boot: MMU off: all memory Device-nGnRnE, every unaligned access faults\n");
  } else {
    if (!EnableMmu(Mode.CheckAlignment)) {
      Boot::Finish(false, "the page tables are not where the linker script puts them");
    }
    Boot::Write("boot: MMU on: flash read-only executable, RAM execute-never from ");
    Boot::WriteHex(STAND_IN_RAM_BASE);
    Boot::Write(Mode.CheckAlignment
                    ? ", RAM below 4 GiB unmapped, UART device memory, alignment checking on\n"
                    : ", RAM below 4 GiB unmapped, UART device memory\n");
  }
  const Boot::Platform Virt = {"AArch64",
                               TE_MACHINE_ARM64,
                               VOLUME_ADDRESS,
                               static_cast<UINTN>(FLASH_BASE),
                               FLASH_SIZE,
                               PAGE_ARENA_BASE,
                               PAGE_ARENA_END,
                               reinterpret_cast<UINTN>(BootStackBottom),
                               reinterpret_cast<UINTN>(BootStackTop)};
  Boot::RunBoot(Virt);
}
