// One function per fuzz target: what the target does with one input. The
// fuzz targets call them and abort on a failure; the regression test replays
// every kept input through the same function.
#ifndef TOVAN_FUZZ_TARGETS_H_
#define TOVAN_FUZZ_TARGETS_H_

#include <string>
#include <vector>

#include "fuzz/support/Harness.h"
#include "fuzz/support/StreamGenerator.h"

namespace FuzzSupport {

// The section service on the section the input describes.
inline std::string RunSectionInput(const uint8_t* Data, size_t Size) {
  return CheckService(SectionFromInput(Data, Size)).Failure;
}

// DecompressStream on the stream the input describes, then the same stream
// through the service in a section of either form.
inline std::string RunStreamInput(const uint8_t* Data, size_t Size, bool AlsoService) {
  const std::vector<uint8_t> Stream = StreamFromInput(Data, Size);
  std::string Failure = CheckStream(Stream).Failure;
  if (Failure.empty() && AlsoService) {
    Failure = CheckService(StandardSection(Stream, Size > 0 && (Data[0] & 1) != 0, 0)).Failure;
  }
  return Failure;
}

// A generated stream: decoded on its own and through the service, and when
// the generator knows the result, compared with it too.
inline std::string RunStructuredInput(const uint8_t* Data, size_t Size) {
  const uint8_t Form = Size > 0 ? Data[0] : 0;
  const GeneratedStream Generated = StreamGenerator::Generate(Size > 0 ? Data + 1 : Data, Size > 0 ? Size - 1 : 0,
                                                              MAX_FUZZ_OUTPUT);
  const StreamOutcome Stream = CheckStream(Generated.Stream);
  if (!Stream.Failure.empty()) {
    return "stream: " + Stream.Failure;
  }
  if (Generated.Known && (Stream.Status != EFI_SUCCESS || Stream.Output != Generated.Expected)) {
    return "stream: the decode differs from what the generator encoded";
  }
  const ServiceOutcome Service = CheckService(StandardSection(Generated.Stream, (Form & 1) != 0, Form));
  if (!Service.Failure.empty()) {
    return "service: " + Service.Failure;
  }
  if (Generated.Known && (Service.Status != EFI_SUCCESS || Service.Output != Generated.Expected)) {
    return "service: the decode differs from what the generator encoded";
  }
  return "";
}

}  // namespace FuzzSupport

#endif  // TOVAN_FUZZ_TARGETS_H_
