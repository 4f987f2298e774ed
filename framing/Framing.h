// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a section or bare stream declares, checked against the bytes that hold
// it, for every host program: whether the module can be given the bytes at
// all, what it answers from the headers alone (status and reason), the
// output it will allocate for, and what lies after it; the writing of
// section headers; and the hints for input of the other kind. The library,
// the tool and through the library the Python module explain a header
// refusal with these words; a refused bitstream is explained by Inspect.h.
#ifndef TOVAN_FRAMING_FRAMING_H_
#define TOVAN_FRAMING_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "TovanPiTypes.h"

namespace TovanFraming {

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
  // Both readable and accepted by the module's header tests.
  bool HeadersPass() const { return Unreadable.empty() && !EFI_ERROR(Verdict.Status); }
};

struct StreamFraming {
  std::string Unreadable;  // as for a section: the stream is not inside the bytes
  uint32_t CompressedSize = 0;
  uint32_t DecodedSize = 0;
  uint64_t TrailingBytes = 0;  // after the bitstream
};

SectionFraming CheckSectionFraming(const uint8_t* Bytes, size_t Size);
StreamFraming CheckStreamFraming(const uint8_t* Bytes, size_t Size);

// The bytes a section or stream declares it spans (headers included), from
// as few of its first bytes as that takes: for reading a pipe no further
// than the input can need. UINT64_MAX while Size is too short to tell.
uint64_t DeclaredSectionBytes(const uint8_t* Bytes, size_t Size);
uint64_t DeclaredStreamBytes(const uint8_t* Bytes, size_t Size);

// The largest input of each kind: the sizes in section and stream headers
// are 32-bit, and a stream's 8-byte header comes before its bitstream.
constexpr uint64_t LARGEST_SECTION_BYTES = UINT32_MAX;
constexpr uint64_t LARGEST_STREAM_BYTES = uint64_t{UINT32_MAX} + 8;

// ---------------------------------------------------------------------------
// What follows a section. Sections lie back to back as in an FFS file: each
// starts on a 4-byte boundary, and the bytes up to it are padding of 0x00
// or 0xFF. Anything else after a section is trailing garbage.
constexpr size_t SECTION_ALIGNMENT = 4;

enum class Following {
  Nothing,         // the end of the input, maybe after padding
  AnotherSection,  // a compression section header starts at Next
  Garbage,         // the bytes from Next on are neither padding nor a section
};

struct AfterSection {
  Following What = Following::Nothing;
  size_t Next = 0;          // where the next section or the garbage starts; Size for Nothing
  size_t PaddingBytes = 0;  // between the section's end and Next
};

// SectionEnd is where the section at Bytes ends (its declared length, at
// most Size).
AfterSection WhatFollows(const uint8_t* Bytes, size_t Size, size_t SectionEnd);

// The one wording of trailing garbage, for the library, Python and the tool.
std::string TrailingGarbageReason(size_t Bytes);

// ---------------------------------------------------------------------------
// Writing section headers.

// The header length of a compression section around PayloadSize bytes: the
// normal 9 bytes when the section fits the 24-bit Size, else (or always,
// with AlwaysExtended) 13. 0 when the section would exceed 4 GiB.
uint32_t CompressionHeaderLength(uint64_t PayloadSize, bool AlwaysExtended);

// Writes a common section header of either form at Header (4 or 8 bytes,
// per Extended) for a section of SectionLength bytes.
void WriteCommonHeader(uint8_t* Header, bool Extended, uint32_t SectionLength, uint8_t Type);

// Writes the compression section header of HeaderLength bytes (9 or 13) in
// front of a payload of PayloadSize bytes.
void WriteCompressionHeader(uint8_t* Header, uint32_t HeaderLength, uint32_t PayloadSize,
                            uint32_t UncompressedLength, uint8_t CompressionType);

// ---------------------------------------------------------------------------
// Input of the other kind.

// Whether bytes look like the other kind of input than the one asked for:
// what `compress --raw` writes (a stream header and exactly its bitstream),
// or a compression section whose headers the module accepts.
bool LooksLikeBareStream(const uint8_t* Bytes, size_t Size);
bool LooksLikeSection(const uint8_t* Bytes, size_t Size);

// The tool's hints for them, naming its options: the text, and the text
// when the bytes look like the other kind (empty when they do not).
extern const char* const BARE_STREAM_HINT;
extern const char* const SECTION_HINT;
std::string BareStreamHint(const uint8_t* Bytes, size_t Size);
std::string SectionHint(const uint8_t* Bytes, size_t Size);

// Why the module answered Status for a section whose header tests passed:
// the stream's refusal as the stream walk finds it, or the pages it could
// not get. Empty when neither explains it.
std::string SectionRefusalReason(const uint8_t* Bytes, const SectionFraming& Framing,
                                 EFI_STATUS Status);

}  // namespace TovanFraming

#endif  // TOVAN_FRAMING_FRAMING_H_
