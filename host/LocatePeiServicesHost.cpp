// SPDX-License-Identifier: BSD-2-Clause-Patent
// Services lookup of the host build: the pointer-sized slot right below the
// calling thread's IDT stand-in, which its HostPeiFoundation fills.
#include <cstring>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/LocatePeiServices.h"
#include "host/HostPeiFoundation.h"

const EFI_PEI_SERVICES** LocatePeiServices() {
  const EFI_PEI_SERVICES** Services = nullptr;
  std::memcpy(&Services, HostPei::CurrentIdtBase() - sizeof(Services), sizeof(Services));
  return Services;
}
