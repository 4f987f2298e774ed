// SPDX-License-Identifier: BSD-2-Clause-Patent
// The standard-compression path of the section service.
#ifndef TOVAN_STANDARD_COMPRESSION_H_
#define TOVAN_STANDARD_COMPRESSION_H_

#include "TovanPiTypes.h"

// Where a served section's contents ended up: n bytes from Start. Both paths
// of the service report their output in this shape.
struct SERVED_OUTPUT {
  UINT8* Start;
  UINT32 Size;
};

// Checks the stream header against the payload, decodes into fresh pages and
// fills Output on success. Every refused stream is EFI_NOT_FOUND; missing
// pages are EFI_OUT_OF_RESOURCES.
EFI_STATUS DecompressStandardPayload(const UINT8* Payload, UINT32 PayloadSize,
                                     SERVED_OUTPUT* Output);

#endif  // TOVAN_STANDARD_COMPRESSION_H_
