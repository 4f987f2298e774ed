// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Framing.h"

#include "encoder/Inspect.h"

namespace TovanTool {

// Framing must come from the same Bytes and Size, or the subtraction below could wrap. An empty
// result means there is no stream refusal to explain.
std::string SectionRefusalReason(const uint8_t* Bytes, size_t Size, const SectionFraming& Framing,
                                 EFI_STATUS Status) {
  if (Status == EFI_OUT_OF_RESOURCES) {
    return "no pages for " + std::to_string(Framing.DeclaredOutput) + " output bytes";
  }
  if (Status != EFI_NOT_FOUND || !Framing.HasStream) {
    return "";
  }
  const size_t Start = Framing.Header.HeaderLength;
  // The payload lies between the header and the trailing bytes: 100 bytes with a 9-byte header and
  // 3 trailing bytes leave 88.
  const size_t PayloadSize = Size - Framing.TrailingBytes - Start;
  return TovanEncoder::RefusalReason(TovanEncoder::InspectStream(Bytes + Start, PayloadSize, 0));
}

// Meant for input refused as a section; SectionHint is its counterpart for input refused under
// --raw.
std::string BareStreamHint(const uint8_t* Bytes, size_t Size) {
  if (!TovanEncoder::LooksLikeBareStream(Bytes, Size)) {
    return "";
  }
  return "this looks like a bare stream (its CompressedSize matches the file); give --raw to "
         "decode it as one";
}

std::string SectionHint(const uint8_t* Bytes, size_t Size) {
  if (!TovanEncoder::LooksLikeSection(Bytes, Size)) {
    return "";
  }
  return "this looks like a compression section; decode it without --raw";
}

}  // namespace TovanTool
