// SPDX-License-Identifier: BSD-2-Clause-Patent
// How the module finds the PEI services. Each build links exactly one
// definition: in an image the row's LOOKUP of cmake/Architectures.cmake
// (LocatePeiServicesIa32.cpp, ...RiscV64.cpp), in the host build the host
// stand-in's host/LocatePeiServicesHost.cpp.
#ifndef TOVAN_LOCATE_PEI_SERVICES_H_
#define TOVAN_LOCATE_PEI_SERVICES_H_

#include "TovanPiTypes.h"

// The pointer to the services-table pointer, fetched anew at every use.
const EFI_PEI_SERVICES** LocatePeiServices();

#endif  // TOVAN_LOCATE_PEI_SERVICES_H_
