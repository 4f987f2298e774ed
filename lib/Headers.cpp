// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/Headers.h"

namespace TovanLibrary {

CheckedInput CheckInput(bool Section, const uint8_t* In, size_t Size, DetailsWriter& Details) {
  CheckedInput Input;
  Input.IsSection = Section;
  std::string Unreadable;
  if (Section) {
    Input.Section = TovanFraming::CheckSectionFraming(In, Size);
    Unreadable = Input.Section.Unreadable;
    Input.Output = Input.Section.DeclaredOutput;
  } else {
    Input.Stream = TovanFraming::CheckStreamFraming(In, Size);
    Unreadable = Input.Stream.Unreadable;
    Input.Output = Input.Stream.DecodedSize;
  }
  if (!Unreadable.empty()) {
    Input.Result = TOVAN_ERROR_DATA;
    Details.Reason("%s", Unreadable.c_str());
  }
  return Input;
}

void NoteOtherKind(bool Section, const uint8_t* In, size_t Size, DetailsWriter& Details) {
  Details.LooksLikeOtherKind(Section ? TovanFraming::LooksLikeBareStream(In, Size)
                                     : TovanFraming::LooksLikeSection(In, Size));
}

tovan_info InfoOf(const CheckedInput& Input) {
  tovan_info Info = {};
  Info.output_size = Input.Output;
  if (!Input.IsSection) {
    Info.has_stream_header = 1;
    Info.compressed_size = Input.Stream.CompressedSize;
    Info.decoded_size = Input.Stream.DecodedSize;
    return Info;
  }
  const TovanFraming::SectionFraming& Framing = Input.Section;
  Info.is_section = 1;
  Info.extended = Framing.Header.Extended;
  Info.header_size = Framing.Header.HeaderLength;
  Info.section_size = Framing.Header.SectionLength;
  Info.section_type = Framing.Header.Type;
  Info.compression_type = Framing.Header.CompressionType;
  Info.uncompressed_length = Framing.Header.UncompressedLength;
  Info.payload_size = Framing.PayloadSize;
  Info.has_stream_header = Framing.HasStream;
  Info.compressed_size = Framing.CompressedSize;
  Info.decoded_size = Framing.DecodedSize;
  return Info;
}

}  // namespace TovanLibrary
