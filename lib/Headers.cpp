// SPDX-License-Identifier: BSD-2-Clause-Patent
// The header checks of the calls, and the header calls themselves:
// tovan_stream_info, tovan_section_info and tovan_section_next.
#include "lib/Headers.h"

namespace TovanLibrary {

// Fills either Section or Stream, as the flag chooses, and leaves the other at its defaults.
// HeadersPass reads Section.Verdict for both kinds, so a bare stream relies on that default not
// being an error.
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
  // Only unreadable framing changes Result. A section that the module would refuse from its
  // headers still leaves here with TOVAN_OK and no reason written, so callers must ask HeadersPass
  // before they trust Output.
  if (!Unreadable.empty()) {
    Input.Result = TOVAN_ERROR_DATA;
    Details.Reason("%s", Unreadable.c_str());
  }
  return Input;
}

void NoteOtherKind(bool Section, const uint8_t* In, size_t Size, DetailsWriter& Details) {
  // The tests are crossed on purpose: input given as a section is tried as a bare stream, and the
  // reverse.
  Details.LooksLikeOtherKind(Section ? TovanFraming::LooksLikeBareStream(In, Size)
                                     : TovanFraming::LooksLikeSection(In, Size));
}

tovan_info InfoOf(const CheckedInput& Input) {
  tovan_info Info = {};
  Info.output_size = Input.Output;
  // A bare stream returns early, and its section fields keep the zeros of the initialiser.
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

namespace {

using namespace TovanLibrary;

// A null pointer is accepted with a size of 0, so empty input goes on to the header checks and is
// judged there, not as a bad argument.
bool BadInputArguments(const void* In, size_t InSize) { return In == nullptr && InSize > 0; }

// The headers of a header call's input, which must pass: a refusal gives the
// reason and, for a section the module refuses from its headers, the status
// it answers, as a decode call reports them.
tovan_result CheckHeaders(bool Section, const uint8_t* Bytes, size_t InSize, CheckedInput& Input,
                          DetailsWriter& Details) {
  Input = CheckInput(Section, Bytes, InSize, Details);
  if (Input.HeadersPass()) {
    return TOVAN_OK;
  }
  // Result still being TOVAN_OK means that the refusal came from the section's verdict, whose
  // reason and status have not been reported yet. For unreadable input CheckInput has already
  // written the reason, and there is no module status to give.
  if (Input.Result == TOVAN_OK) {
    Details.Reason("%s", Input.Section.Verdict.Reason.c_str());
    Details.HeaderStatus(Input.Section.Verdict.Status);
  }
  NoteOtherKind(Section, Bytes, InSize, Details);
  return TOVAN_ERROR_DATA;
}

// Info is written only when the headers pass.
tovan_result ReadHeaderInfo(bool Section, const void* In, size_t InSize, tovan_info* Info,
                            tovan_details* Target) {
  // Built ahead of the argument check, so that the caller's details are cleared even when
  // TOVAN_ERROR_ARGUMENT is returned.
  DetailsWriter Details(Target);
  if (BadInputArguments(In, InSize) || Info == nullptr) {
    return TOVAN_ERROR_ARGUMENT;
  }
  CheckedInput Input;
  const tovan_result Result =
      CheckHeaders(Section, static_cast<const uint8_t*>(In), InSize, Input, Details);
  if (Result == TOVAN_OK) {
    *Info = InfoOf(Input);
  }
  return Result;
}

}  // namespace

extern "C" {

tovan_result tovan_stream_info(const void* in, size_t in_size, tovan_info* info,
                               tovan_details* details) {
  return ReadHeaderInfo(false, in, in_size, info, details);
}

tovan_result tovan_section_info(const void* in, size_t in_size, tovan_info* info,
                                tovan_details* details) {
  return ReadHeaderInfo(true, in, in_size, info, details);
}

// Steps through a run of sections: next is an offset from in, and it and follows are written only
// on TOVAN_OK. After any other result both keep what the caller had in them.
tovan_result tovan_section_next(const void* in, size_t in_size, size_t* next, int* follows,
                                tovan_details* details) {
  DetailsWriter Details(details);
  if (BadInputArguments(in, in_size) || next == nullptr || follows == nullptr) {
    return TOVAN_ERROR_ARGUMENT;
  }
  const auto* Bytes = static_cast<const uint8_t*>(in);
  CheckedInput Input;
  const tovan_result Result = CheckHeaders(true, Bytes, in_size, Input, Details);
  if (Result != TOVAN_OK) {
    return Result;
  }
  const TovanFraming::AfterSection After =
      TovanFraming::WhatFollows(Bytes, in_size, Input.Section.Header.SectionLength);
  switch (After.What) {
    case TovanFraming::Following::Nothing:
      *follows = TOVAN_FOLLOWS_NOTHING;
      break;
    case TovanFraming::Following::AnotherSection:
      *follows = TOVAN_FOLLOWS_SECTION;
      break;
    // Trailing garbage does not fail the call, since the section itself passed: the result is
    // still TOVAN_OK, and follows and the reason carry the news. With in_size 100 and After.Next
    // 96, the reason is made for 4 bytes.
    case TovanFraming::Following::Garbage:
      *follows = TOVAN_FOLLOWS_GARBAGE;
      Details.Reason("%s", TovanFraming::TrailingGarbageReason(in_size - After.Next).c_str());
      break;
  }
  *next = After.Next;
  return TOVAN_OK;
}

}  // extern "C"
