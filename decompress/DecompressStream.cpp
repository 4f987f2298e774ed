// SPDX-License-Identifier: BSD-2-Clause-Patent
// The decoder's entry: the record's set-up for the sizes its caller read
// from the stream header, priming, the output loop and its result.
#include "decompress/DecoderRoutines.h"

void InitDecoderRecord(DECODER_SCRATCH* Scratch, const UINT8* Bitstream, UINT32 CompressedSize,
                       UINT8* Destination, UINT32 DecodedSize) {
  ClearBytes(Scratch, sizeof(*Scratch));
  Scratch->DestinationBase = Destination;
  Scratch->DecodedSize = DecodedSize;
  Scratch->PositionCountBits = POSITION_COUNT_BITS;
  Scratch->SourceBase = Bitstream;
  Scratch->CompressedLeft = CompressedSize;
}

EFI_STATUS DecompressStream(const VOID* Source, UINT32 CompressedSize, VOID* Destination,
                            UINT32 DecodedSize, VOID* Scratch) {
  const auto* Stream = static_cast<const UINT8*>(Source);
  if (DecodedSize == 0) {
    return EFI_SUCCESS;
  }
  auto* Record = static_cast<DECODER_SCRATCH*>(Scratch);
  InitDecoderRecord(Record, Stream + STREAM_HEADER_SIZE, CompressedSize,
                    static_cast<UINT8*>(Destination), DecodedSize);
  // Priming: the fresh record's 32 empty window bits dropped, which fetches
  // the first four bitstream bytes (through the out-of-line field read,
  // which the image already has).
  TakeFieldBits(Record, 32);
  RunDecoder(Record);
  return Record->BadTable != 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
