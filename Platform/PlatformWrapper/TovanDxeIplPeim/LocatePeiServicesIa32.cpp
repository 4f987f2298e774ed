// SPDX-License-Identifier: BSD-2-Clause-Patent
// Services lookup of the IA-32 image: the PEI Foundation stores the pointer
// to the services-table pointer in the 4 bytes right below the base of the
// interrupt descriptor table.
#include "Platform/PlatformWrapper/TovanDxeIplPeim/LocatePeiServices.h"

namespace {

#pragma pack(push, 1)
struct IDT_REGISTER {
  UINT16 Limit;
  UINT32 Base;
};
#pragma pack(pop)
static_assert(sizeof(IDT_REGISTER) == 6, "SIDT stores a 16-bit limit and a 32-bit base");

}  // namespace

const EFI_PEI_SERVICES** LocatePeiServices() {
  IDT_REGISTER Idtr;
  __asm__ __volatile__("sidt %0" : "=m"(Idtr));
  // The value is used as found: the Foundation set it before dispatching us.
  const auto* Slot = reinterpret_cast<const EFI_PEI_SERVICES** const*>(Idtr.Base - sizeof(UINT32));
  return *Slot;
}
