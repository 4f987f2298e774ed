// SPDX-License-Identifier: BSD-2-Clause-Patent
// Services lookup of the AArch64 image: the PEI Foundation keeps the pointer
// to the services-table pointer in the thread ID register TPIDR_EL0.
#include "Platform/PlatformWrapper/TovanDxeIplPeim/LocatePeiServices.h"

static_assert(sizeof(UINTN) == 8, "this lookup belongs to 64-bit builds");

const EFI_PEI_SERVICES** LocatePeiServices() {
  UINTN Value;
  // Volatile: the register is read at every use, never cached.
  __asm__ __volatile__("mrs %0, tpidr_el0" : "=r"(Value));
  return reinterpret_cast<const EFI_PEI_SERVICES**>(Value);
}
