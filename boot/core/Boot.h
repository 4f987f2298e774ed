// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot stand-in's portable core as the architecture parts meet it: what
// each part supplies (console, exit, services pointer, case strings) and
// what the core offers (the boot itself, the verdict on a fault).
//
// An architecture part brings the CPU from reset to a flat, paged state with
// a stack, then calls RunBoot. The core walks the flash volume, dispatches
// the module, decompresses and verifies, and ends the boot through ExitBoot
// with a result line printed first.
#ifndef TOVAN_BOOT_CORE_BOOT_H_
#define TOVAN_BOOT_CORE_BOOT_H_

#include "TovanPiTypes.h"

namespace Boot {

// What the architecture part tells the core about its machine.
struct Platform {
  const char* Name;     // "IA-32", "X64", "AArch64": printed
  UINT16 TeMachine;     // the TE machine value the module's image must carry
  UINTN VolumeAddress;  // the outer firmware volume in flash
  UINTN FlashBase;      // the flash range (read-only under the page tables)
  UINT64 FlashSize;
  UINT64 PagesBase;  // the RAM that AllocatePages hands out, page-aligned
  UINT64 PagesEnd;
  UINTN StackBottom;  // the boot stack, painted around the module's calls
  UINTN StackTop;
};

// Exit statuses given to ExitBoot.
constexpr UINT32 EXIT_PASS = 0;
constexpr UINT32 EXIT_FAIL = 1;

// --- supplied by the architecture part -------------------------------------
// Writes NUL-terminated text to the console.
void ConsoleWrite(const char* Text);
// Ends the boot with EXIT_PASS or EXIT_FAIL; the machine model exits.
[[noreturn]] void ExitBoot(UINT32 Status);
// Publishes the pointer to the services-table pointer where the module looks
// for it (below the IDT base, TPIDR_EL0).
void PublishServicesPointer(const EFI_PEI_SERVICES** Pointer);
// Copies the firmware-configuration file Name (QEMU -fw_cfg name=...) into
// Buffer as a string; false if there is none or it does not fit Capacity.
bool ReadConfigFile(const char* Name, char* Buffer, UINT32 Capacity);
// A reading of the machine's free-running timer, which counts from reset in
// QEMU's virtual time (instructions executed, under -icount): the count, its
// frequency and the timer's name, printed beside the times the core reports.
struct TimerReading {
  UINT64 Ticks;
  UINT32 Hz;
  const char* Name;
};
TimerReading ReadTimer();

// --- supplied by the core --------------------------------------------------
// The boot, from the flash volume to the result line. Never returns.
[[noreturn]] void RunBoot(const Platform& Machine);

// Called by the architecture's exception handler after it has printed the
// vector, address and error code: the boot passes only when this is the
// write the flash-write case expected (a write to Address). Never returns.
[[noreturn]] void FaultTaken(UINT64 Address, bool Write);

// Prints the time from reset to now, the boot's last line before its exit
// ("boot: N us from reset to exit (timer)").
void ReportTimeToExit();

}  // namespace Boot

#endif  // TOVAN_BOOT_CORE_BOOT_H_
