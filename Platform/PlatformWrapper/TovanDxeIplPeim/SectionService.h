// SPDX-License-Identifier: BSD-2-Clause-Patent
// The section service behind the PPI.
#ifndef TOVAN_SECTION_SERVICE_H_
#define TOVAN_SECTION_SERVICE_H_

#include "TovanPiTypes.h"

// The PPI's only operation: serves a compression section of either header
// form, copied or decoded into fresh pages.
EFI_STATUS EFIAPI Decompress(const EFI_PEI_DECOMPRESS_PPI* This,
                             const EFI_COMPRESSION_SECTION* InputSection, VOID** OutputBuffer,
                             UINTN* OutputSize);

#endif  // TOVAN_SECTION_SERVICE_H_
