// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a section or bare stream declares, checked against the bytes that hold
// it: whether the module can be given the bytes at all, the output it will
// allocate for, what lies after it, and why the module refuses it. Shared by
// `decompress` (which runs the module) and `info` (which only describes).
#ifndef TOVAN_TOOL_FRAMING_H_
#define TOVAN_TOOL_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "TovanPiTypes.h"
#include "decompress/Format.h"
#include "encoder/Inspect.h"

namespace TovanTool {

// The module's tests of a section or stream header, made before it
// allocates anything.
struct HeaderVerdict {
  EFI_STATUS Status = EFI_SUCCESS;  // what the module answers; EFI_SUCCESS: it goes on
  std::string Reason;               // why, when it refuses
};

struct SectionFraming {
  TovanEncoder::SectionHeaderInfo Header;
  // Empty when the module can be given the bytes: it reads nothing beyond
  // them. Otherwise why not; the tool refuses such a file itself.
  std::string Unreadable;
  HeaderVerdict Verdict;
  // The output size the module allocates for, when its header tests pass:
  // UncompressedLength when not compressed, DecodedSize of the stream.
  uint32_t DeclaredOutput = 0;
  bool HasStream = false;  // a standard section whose stream header was read
  uint32_t CompressedSize = 0;
  uint32_t DecodedSize = 0;
  uint64_t TrailingBytes = 0;  // after the declared section
};

struct StreamFraming {
  std::string Unreadable;  // as for a section: the stream is not inside the bytes
  uint32_t CompressedSize = 0;
  uint32_t DecodedSize = 0;
  uint64_t TrailingBytes = 0;  // after the bitstream
};

SectionFraming CheckSectionFraming(const uint8_t* Bytes, size_t Size);
StreamFraming CheckStreamFraming(const uint8_t* Bytes, size_t Size);

// Why the module answered Status for a section whose header tests passed:
// the stream's refusal, or the pages it could not get.
std::string SectionRefusalReason(const uint8_t* Bytes, size_t Size, const SectionFraming& Framing,
                                 EFI_STATUS Status);

// A hint when the bytes look like the other kind of input than the one asked
// for: a bare stream given as a section, or a section given with --raw.
// Empty when they do not.
std::string BareStreamHint(const uint8_t* Bytes, size_t Size);
std::string SectionHint(const uint8_t* Bytes, size_t Size);

}  // namespace TovanTool

#endif  // TOVAN_TOOL_FRAMING_H_
