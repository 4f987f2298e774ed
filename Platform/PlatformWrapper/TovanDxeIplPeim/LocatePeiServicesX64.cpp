// SPDX-License-Identifier: BSD-2-Clause-Patent
// Services lookup of the X64 image: the PEI Foundation stores the pointer to
// the services-table pointer in the 8 bytes right below the base of the
// interrupt descriptor table.
#include "Platform/PlatformWrapper/TovanDxeIplPeim/LocatePeiServices.h"

namespace {

#pragma pack(push, 1)
struct IDT_REGISTER {
  UINT16 Limit;
  UINT64 Base;
};
#pragma pack(pop)
static_assert(sizeof(IDT_REGISTER) == 10,
              "SIDT in long mode stores a 16-bit limit and a 64-bit base");
static_assert(sizeof(UINTN) == 8, "this lookup belongs to 64-bit builds");

}  // namespace

const EFI_PEI_SERVICES** LocatePeiServices() {
  IDT_REGISTER Idtr;
  __asm__ __volatile__("sidt %0" : "=m"(Idtr));
  // The value is used as found: the Foundation set it before dispatching us.
  const auto* Slot = reinterpret_cast<const EFI_PEI_SERVICES** const*>(Idtr.Base - sizeof(UINT64));
  return *Slot;
}
