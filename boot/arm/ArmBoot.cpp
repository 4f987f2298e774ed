// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ARM part's hand-over to the portable core: the MMU on, then the boot
// with the virt machine's flash, pages and stack.
#include "boot/arm/Machine.h"
#include "boot/core/Boot.h"
#include "boot/core/Console.h"
#include "boot/virt/MemoryMode.h"

extern "C" char BootStackBottom[];
extern "C" char BootStackTop[];
extern "C" char ExceptionStackTop[];  // the end of the stand-in's RAM in flash.ld
extern "C" char BootBssStart[];       // its start

namespace {

constexpr UINT16 TE_MACHINE_ARM_THUMB = 0x01C2;
// The outer firmware volume follows the stand-in; the module's image, linked
// at 0x00100000, lies inside it.
constexpr UINTN VOLUME_ADDRESS = 0x00100000;

}  // namespace

void Boot::PublishServicesPointer(const EFI_PEI_SERVICES** Pointer) {
  __asm__ __volatile__("mcr p15, 0, %0, c13, c0, 2" ::"r"(Pointer));  // TPIDRURW
}

extern "C" [[noreturn]] void StartBoot() {
  using namespace BootArm;
  Boot::Write("boot: ARM started in ARM state\n");
  // flash.ld and the translation table must agree on where the stand-in's
  // RAM is, or the first stack access after the switch faults, and so does
  // the exception's report.
  if (reinterpret_cast<UINTN>(BootBssStart) < STAND_IN_RAM_BASE ||
      reinterpret_cast<UINTN>(ExceptionStackTop) > STAND_IN_RAM_BASE + MIB) {
    Boot::Finish(false, "the stand-in's RAM in flash.ld is not the RAM its translation table maps");
  }
  const BootVirt::MemoryMode Mode = BootVirt::ReadMemoryMode();
  if (Mode.MmuOff) {
    Boot::Write("boot: MMU off: all memory strongly ordered, every unaligned access faults\n");
  } else {
    if (!EnableMmu(Mode.CheckAlignment)) {
      Boot::Finish(false, "the translation table is not where the linker script puts it");
    }
    Boot::Write("boot: MMU on: flash read-only executable, RAM execute-never from ");
    Boot::WriteHex(STAND_IN_RAM_BASE);
    Boot::Write(Mode.CheckAlignment ? ", UART device memory, alignment checking on\n"
                                    : ", UART device memory\n");
  }
  const Boot::Platform Virt = {"ARM",
                               TE_MACHINE_ARM_THUMB,
                               VOLUME_ADDRESS,
                               static_cast<UINTN>(FLASH_BASE),
                               FLASH_SIZE,
                               PAGE_ARENA_BASE,
                               PAGE_ARENA_END,
                               reinterpret_cast<UINTN>(BootStackBottom),
                               reinterpret_cast<UINTN>(BootStackTop)};
  Boot::RunBoot(Virt);
}
