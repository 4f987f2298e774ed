// SPDX-License-Identifier: BSD-2-Clause-Patent
// Services lookup of the ARM image: the PEI Foundation keeps the pointer to
// the services-table pointer in the user read/write thread ID register,
// TPIDRURW (coprocessor 15, c13, c0, 2).
#include "LocatePeiServices.h"

static_assert(sizeof(UINTN) == 4, "this lookup belongs to 32-bit ARM builds");

const EFI_PEI_SERVICES** LocatePeiServices() {
  UINTN Value;
  // Volatile: the register is read at every use, never cached.
  __asm__ __volatile__("mrc p15, 0, %0, c13, c0, 2" : "=r"(Value));
  return reinterpret_cast<const EFI_PEI_SERVICES**>(Value);
}
