// Pieces of the section service shared by its two compression paths.
#ifndef TOVAN_SECTION_SERVICE_H_
#define TOVAN_SECTION_SERVICE_H_

#include "TovanPiTypes.h"

// Where a served section's contents ended up: n bytes from Start.
struct SERVED_OUTPUT {
  UINT8* Start;
  UINT32 Size;
};

// Allocates an output buffer for Size bytes and returns its output start
// (4092 bytes into the first page), or null when no pages were given.
UINT8* AllocateOutputBuffer(UINT32 Size);

// The standard-compression path: checks the stream header against the
// payload, decodes into fresh pages and fills Output on success. Every
// refused stream is EFI_NOT_FOUND; missing pages are EFI_OUT_OF_RESOURCES.
EFI_STATUS DecompressStandardPayload(const UINT8* Payload, UINT32 PayloadSize,
                                     SERVED_OUTPUT* Output);

#endif  // TOVAN_SECTION_SERVICE_H_
