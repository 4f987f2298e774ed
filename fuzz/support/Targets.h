// SPDX-License-Identifier: BSD-2-Clause-Patent
// One function per fuzz target: what the target does with one input. The
// fuzz targets call them and abort on a failure; the regression test replays
// every kept input through the same function.
#ifndef TOVAN_FUZZ_TARGETS_H_
#define TOVAN_FUZZ_TARGETS_H_

#include <string>
#include <vector>

#include "fuzz/support/Harness.h"
#include "fuzz/support/StreamGenerator.h"
#include "framing/Inspect.h"
#include "encoder/Encoder.h"

namespace FuzzSupport {

// Room for a block of 2^16 symbols and more after it, small enough to keep
// generated runs quick.
constexpr uint32_t MAX_GENERATED_OUTPUT = 96 * 1024;

// The section service on the section the input describes. With
// StrictLength only the section's declared bytes are readable, so that any
// read past them faults: for another section type only Size and Type (the
// type is all the service may look at), for a declared length below the
// header only the length field itself. Without it, the whole padded input is.
inline std::string RunSectionInput(const uint8_t* Data, size_t Size, bool StrictLength = true) {
  const std::vector<uint8_t> Section = SectionFromInput(Data, Size);
  ServiceOptions Options;
  if (StrictLength) {
    const bool Extended = Le24(Section.data()) == EFI_SECTION_SIZE_EXTENDED;
    const uint32_t Declared = Extended ? Le32(&Section[4]) : Le24(Section.data());
    Options.Readable = Section[3] != EFI_SECTION_COMPRESSION
                           ? sizeof(EFI_COMMON_SECTION_HEADER)
                           : std::max<size_t>(Declared, Extended ? 8 : 4);
  }
  return CheckService(Section, Options).Failure;
}

// DecompressStream on the stream the input describes, then the same stream
// through the service in a section of either form.
// The stream walk (the tool's and the library's explanation of a refusal)
// holds to the decoder: where it reaches a verdict it is the decoder's, and
// a refusal names the block and bit at which the reference model stopped.
inline std::string CheckStreamWalk(const std::vector<uint8_t>& Stream, EFI_STATUS Status,
                                   const ReferenceResult& Reference) {
  const TovanFraming::StreamInfo Walk =
      TovanFraming::InspectStream(Stream.data(), Stream.size(), 0);
  const bool Refused = EFI_ERROR(Status);
  const std::string Ending = TovanFraming::DescribeEnding(Walk.Ending);
  switch (Walk.Ending) {
    case TovanFraming::StreamEnding::Complete:
    case TovanFraming::StreamEnding::NothingToDecode:
      return Refused ? "the stream walk ends in '" + Ending + "' where the decoder refuses" : "";
    case TovanFraming::StreamEnding::UnusableSet:
    case TovanFraming::StreamEnding::UnusableAfterEnd:
    case TovanFraming::StreamEnding::MatchBeforeStart:
      break;
    default:
      return "";  // the walk stopped where it does not follow the decoder
  }
  if (!Refused) {
    return "the stream walk refuses (" + TovanFraming::RefusalReason(Walk) +
           ") where the decoder accepts";
  }
  const bool Match = Walk.Ending == TovanFraming::StreamEnding::MatchBeforeStart;
  if (Match != (Reference.End == ReferenceEnd::MatchBeforeStart)) {
    return "the stream walk ends in '" + Ending + "', the reference model otherwise";
  }
  // A header read after the output is complete is a block of the model's,
  // not of the walk's.
  const bool AfterEnd = Walk.Ending == TovanFraming::StreamEnding::UnusableAfterEnd;
  const uint64_t Blocks = Walk.BlockCount + (AfterEnd ? 1 : 0);
  const uint64_t Bit = AfterEnd ? Walk.BitsConsumed : Walk.LastBlock.BitOffset;
  if (Blocks != Reference.BlocksStarted || Bit != Reference.LastBlockBit) {
    return "the stream walk refuses in block " + std::to_string(Blocks - 1) + " at bit " +
           std::to_string(Bit) + ", the reference model in block " +
           std::to_string(Reference.BlocksStarted - 1) + " at bit " +
           std::to_string(Reference.LastBlockBit);
  }
  if (Match && Walk.OutputDecoded != Reference.Output.size()) {
    return "the stream walk's match before the start is at output byte " +
           std::to_string(Walk.OutputDecoded) + ", the reference model's at " +
           std::to_string(Reference.Output.size());
  }
  return "";
}

inline std::string RunStreamInput(const uint8_t* Data, size_t Size, bool AlsoService) {
  const std::vector<uint8_t> Stream = StreamFromInput(Data, Size);
  const ReferenceResult Reference = ReferenceDecoder::Decode(Stream.data());
  const StreamOutcome Decoded = CheckStream(Stream, &Reference);
  std::string Failure = Decoded.Failure;
  if (Failure.empty()) {
    Failure = CheckStreamWalk(Stream, Decoded.Status, Reference);
  }
  if (Failure.empty() && AlsoService) {
    ServiceOptions Options;
    Options.Reference = &Reference;
    Failure =
        CheckService(StandardSection(Stream, Size > 0 && (Data[0] & 1) != 0, 0), Options).Failure;
  }
  return Failure;
}

// A generated stream: decoded on its own and through the service, and when
// the generator knows the result, compared with it too.
inline std::string RunStructuredInput(const uint8_t* Data, size_t Size) {
  const uint8_t Form = Size > 0 ? Data[0] : 0;
  const GeneratedStream Generated = StreamGenerator::Generate(
      Size > 0 ? Data + 1 : Data, Size > 0 ? Size - 1 : 0, MAX_GENERATED_OUTPUT);
  const ReferenceResult Reference = ReferenceDecoder::Decode(Generated.Stream.data());
  const StreamOutcome Stream = CheckStream(Generated.Stream, &Reference);
  if (!Stream.Failure.empty()) {
    return "stream: " + Stream.Failure;
  }
  if (Generated.Known && (Stream.Status != EFI_SUCCESS || Stream.Output != Generated.Expected)) {
    return "stream: the decode differs from what the generator encoded";
  }
  ServiceOptions Options;
  Options.Reference = &Reference;
  const ServiceOutcome Service =
      CheckService(StandardSection(Generated.Stream, (Form & 1) != 0, Form), Options);
  if (!Service.Failure.empty()) {
    return "service: " + Service.Failure;
  }
  if (Generated.Known && (Service.Status != EFI_SUCCESS || Service.Output != Generated.Expected)) {
    return "service: the decode differs from what the generator encoded";
  }
  return "";
}

// The input after its first byte, compressed at each level, decoded back
// through DecompressStream and through the service in a section (the first
// byte picks the header form); and the same data as a stored section.
inline std::string RunRoundTripInput(const uint8_t* Data, size_t Size) {
  const uint8_t Form = Size > 0 ? Data[0] : 0;
  const uint8_t* Payload = Size > 0 ? Data + 1 : Data;
  const size_t Length = Size > 0 ? Size - 1 : 0;
  const std::vector<uint8_t> Original(Payload, Payload + Length);
  const TovanEncoder::SectionForm SectionForm =
      (Form & 1) != 0 ? TovanEncoder::SectionForm::Extended : TovanEncoder::SectionForm::Auto;
  for (TovanEncoder::Level Level : {TovanEncoder::Level::Fast, TovanEncoder::Level::Best}) {
    const std::string Name = Level == TovanEncoder::Level::Fast ? "fast" : "best";
    const std::vector<uint8_t> Stream =
        TovanEncoder::CompressStream(Original.data(), Original.size(), Level);
    if (Stream.size() < STREAM_HEADER_SIZE ||
        Le32(&Stream[0]) != Stream.size() - STREAM_HEADER_SIZE ||
        Le32(&Stream[DECODED_SIZE_OFFSET]) != Original.size()) {
      return Name + ": the stream header does not describe the stream";
    }
    const StreamOutcome Decoded = CheckStream(Stream);
    if (!Decoded.Failure.empty()) {
      return Name + " stream: " + Decoded.Failure;
    }
    if (Decoded.Status != EFI_SUCCESS || Decoded.Output != Original) {
      return Name + " stream: did not come back identical";
    }
    ServiceOptions Options;
    Options.PageLimit = SectionPageBudget(static_cast<uint32_t>(Original.size()));
    const ServiceOutcome Served = CheckService(
        TovanEncoder::MakeCompressedSection(Original.data(), Original.size(), Level, SectionForm),
        Options);
    if (!Served.Failure.empty()) {
      return Name + " section: " + Served.Failure;
    }
    if (Served.Status != EFI_SUCCESS || Served.Output != Original) {
      return Name + " section: did not come back identical";
    }
  }
  const ServiceOutcome Stored =
      CheckService(TovanEncoder::MakeStoredSection(Original.data(), Original.size(), SectionForm));
  if (!Stored.Failure.empty() || Stored.Status != EFI_SUCCESS || Stored.Output != Original) {
    return "stored section: " +
           (Stored.Failure.empty() ? std::string("did not come back identical") : Stored.Failure);
  }
  return "";
}

}  // namespace FuzzSupport

#endif  // TOVAN_FUZZ_TARGETS_H_
