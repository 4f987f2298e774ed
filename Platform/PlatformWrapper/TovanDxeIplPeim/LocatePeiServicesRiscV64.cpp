// SPDX-License-Identifier: BSD-2-Clause-Patent
// Services lookup of the RISC-V 64 image: a scratch CSR of the privilege
// level PEI runs at points at the Foundation's context structure, whose
// first member, 64 bits wide, is the pointer to the services-table pointer.
// Which CSR is the architecture table's choice (SERVICES_REGISTER in
// cmake/Architectures.cmake): mscratch where PEI runs in machine mode,
// sscratch where it runs in supervisor mode.
#include "Platform/PlatformWrapper/TovanDxeIplPeim/LocatePeiServices.h"

static_assert(sizeof(UINTN) == 8, "this lookup belongs to 64-bit builds");

#ifndef TOVAN_SERVICES_REGISTER
#error "TOVAN_SERVICES_REGISTER names the scratch CSR (mscratch or sscratch)"
#endif
#define TOVAN_CSR_NAME_(Register) #Register
#define TOVAN_CSR_NAME(Register) TOVAN_CSR_NAME_(Register)

const EFI_PEI_SERVICES** LocatePeiServices() {
  UINTN Context;
  // Volatile: the register is read at every use, never cached.
  __asm__ __volatile__("csrr %0, " TOVAN_CSR_NAME(TOVAN_SERVICES_REGISTER) : "=r"(Context));
  // The context's first member, read through a volatile pointer: the
  // Foundation may change it between calls.
  const UINT64 ServicesPointer = *reinterpret_cast<const volatile UINT64*>(Context);
  return reinterpret_cast<const EFI_PEI_SERVICES**>(static_cast<UINTN>(ServicesPointer));
}
