// How the module finds the PEI services. Each build links exactly one
// definition: LocatePeiServicesIa32.cpp in the IA-32 image, the host
// stand-in's host/LocatePeiServicesHost.cpp in the host build.
#ifndef TOVAN_LOCATE_PEI_SERVICES_H_
#define TOVAN_LOCATE_PEI_SERVICES_H_

#include "TovanPiTypes.h"

// The pointer to the services-table pointer, fetched anew at every use.
const EFI_PEI_SERVICES** LocatePeiServices();

#endif  // TOVAN_LOCATE_PEI_SERVICES_H_
