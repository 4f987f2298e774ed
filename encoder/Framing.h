// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a section or bare stream declares, checked against the bytes that hold
// it, for every host program: whether the module can be given the bytes at
// all, what it answers from the headers alone (status and reason), the
// output it will allocate for, and what lies after it. The library, the
// tool and through the library the Python module explain a header refusal
// with these words; a refused bitstream is explained by Inspect.h.
#ifndef TOVAN_ENCODER_FRAMING_H_
#define TOVAN_ENCODER_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "TovanPiTypes.h"

namespace TovanEncoder {

struct SectionHeaderInfo {
  bool Complete = false;  // the bytes hold the whole header
  bool Extended = false;  // Size is EFI_SECTION_SIZE_EXTENDED
  uint32_t Size = 0;      // the 24-bit Size field
  uint8_t Type = 0;
  uint32_t SectionLength = 0;  // Size, or ExtendedSize in the extended form
  uint32_t HeaderLength = 0;   // 9 or 13
  uint32_t UncompressedLength = 0;
  uint8_t CompressionType = 0;
};

// Reads the header fields that Bytes hold; Complete tells whether all of them.
SectionHeaderInfo ReadSectionHeader(const uint8_t* Bytes, size_t Size);

// What the module answers from a section's or stream's headers, before it
// allocates anything.
struct HeaderVerdict {
  EFI_STATUS Status = EFI_SUCCESS;  // EFI_SUCCESS: it goes on to decode or copy
  std::string Reason;               // why, when it refuses
};

struct SectionFraming {
  SectionHeaderInfo Header;
  // Empty when the module can be given the bytes: it reads nothing beyond
  // them. Otherwise why not; the caller refuses such input itself.
  std::string Unreadable;
  HeaderVerdict Verdict;
  // The output size the module allocates for, when its header tests pass:
  // UncompressedLength when not compressed, DecodedSize of the stream.
  uint32_t DeclaredOutput = 0;
  bool HasStream = false;  // a standard section whose stream header was read
  uint32_t CompressedSize = 0;
  uint32_t DecodedSize = 0;
  uint32_t PayloadSize = 0;    // section length less the header, when readable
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

// Whether bytes look like the other kind of input than the one asked for:
// what `compress --raw` writes (a stream header and exactly its bitstream),
// or a compression section whose headers the module accepts.
bool LooksLikeBareStream(const uint8_t* Bytes, size_t Size);
bool LooksLikeSection(const uint8_t* Bytes, size_t Size);

}  // namespace TovanEncoder

#endif  // TOVAN_ENCODER_FRAMING_H_
