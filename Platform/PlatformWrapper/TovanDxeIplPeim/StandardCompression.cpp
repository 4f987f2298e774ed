// SPDX-License-Identifier: BSD-2-Clause-Patent
// The standard-compression path of Decompress: stream header tests, scratch
// and output pages, and the decoder's status turned into the service's.
#include "Platform/PlatformWrapper/TovanDxeIplPeim/StandardCompression.h"
#include "memory/ByteOrder.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/PageAllocation.h"
#include "decompress/Decompress.h"

static_assert(sizeof(DECODER_SCRATCH) <= SCRATCH_PAGES * EFI_PAGE_SIZE,
              "DECODER_SCRATCH fits in the scratch pages");

EFI_STATUS DecompressStandardPayload(const UINT8* Payload, UINT32 PayloadSize,
                                     SERVED_OUTPUT* Output) {
  // The payload cannot hold the 8-byte stream header.
  if (PayloadSize < STREAM_HEADER_SIZE) {
    return EFI_NOT_FOUND;
  }
  // Each size is read once, here, and the decoder is given the values read:
  // memory that another agent can write may hold other sizes by the time it
  // runs. The bitstream must lie inside the payload; then the decoder reads
  // nothing beyond the section, and writes nothing beyond the pages
  // allocated for DecodedSize.
  const UINT32 CompressedSize = ReadLittleEndian32(Payload + COMPRESSED_SIZE_OFFSET);
  if (CompressedSize > PayloadSize - STREAM_HEADER_SIZE) {
    return EFI_NOT_FOUND;
  }
  const UINT32 DecodedSize = ReadLittleEndian32(Payload + DECODED_SIZE_OFFSET);

  VOID* Scratch = AllocateDataPages(SCRATCH_PAGES);
  if (Scratch == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8* Start = AllocateOutputBuffer(DecodedSize);
  if (Start == nullptr) {
    return EFI_OUT_OF_RESOURCES;  // the scratch pages stay allocated
  }
  const EFI_STATUS Status = DecompressStream(Payload, CompressedSize, Start, DecodedSize, Scratch);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  *Output = {Start, DecodedSize};
  return EFI_SUCCESS;
}
