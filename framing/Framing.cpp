// SPDX-License-Identifier: BSD-2-Clause-Patent
// The header checks of sections and bare streams, in the order the module
// makes them, with one wording for each refusal; what follows a section;
// the section header writers.
#include "framing/Framing.h"

#include <algorithm>
#include <cstdio>

#include "decompress/Format.h"
#include "framing/Inspect.h"

namespace TovanFraming {
namespace {

// Turns raw header bytes into plain records, judges them against the input's size, and writes
// headers in the same layout. CheckSectionFraming works on what ReadSectionHeader could read and
// keeps two outcomes apart: Unreadable, when the input is too short for a header or for the length
// it declares, and Verdict, the status for a header that can be read but is refused.
// SectionRefusalReason later needs that record together with the same bytes to explain a status.
// The functions keep no state between calls.
static_assert(LARGEST_STREAM_BYTES == uint64_t{UINT32_MAX} + STREAM_HEADER_SIZE, "");

constexpr size_t COMMON_HEADER_BYTES = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr size_t EXTENDED_COMMON_HEADER_BYTES = sizeof(EFI_COMMON_SECTION_HEADER2);

std::string HexByte(uint8_t Value) {
  char Text[8];
  std::snprintf(Text, sizeof(Text), "0x%02X", Value);
  return Text;
}

// Writes the low Bytes bytes and drops the rest, so a 3-byte field needs a Value below 2^24:
// 0x012345 becomes 45 23 01.
void PutLittleEndian(uint8_t* Out, uint32_t Value, int Bytes) {
  for (int Index = 0; Index < Bytes; Index++) {
    Out[Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

std::string Count(uint64_t Value, const char* Unit) {
  return std::to_string(Value) + " " + Unit + (Value == 1 ? "" : "s");
}

// The tests the module makes of the stream header inside a standard payload.
HeaderVerdict CheckPayloadStream(const uint8_t* Payload, uint32_t PayloadSize,
                                 SectionFraming& Framing) {
  // Without this test the stream header could be read past the payload, and the subtraction below
  // would wrap.
  if (PayloadSize < STREAM_HEADER_SIZE) {
    return {EFI_NOT_FOUND, "the payload holds " + Count(PayloadSize, "byte") +
                               ", too few for the 8-byte stream header"};
  }
  const STREAM_SIZES Sizes = ReadStreamSizes(Payload);
  // Set before the size test, so that a stream refused for its CompressedSize still counts as
  // present.
  Framing.HasStream = true;
  Framing.CompressedSize = Sizes.CompressedSize;
  Framing.DecodedSize = Sizes.DecodedSize;
  // Spare payload bytes after the bitstream are accepted; only a shortage is refused. A 20-byte
  // payload has room for a CompressedSize of up to 12.
  if (Framing.CompressedSize > PayloadSize - STREAM_HEADER_SIZE) {
    return {EFI_NOT_FOUND,
            "the stream declares " + Count(Framing.CompressedSize, "bitstream byte") +
                " but the payload holds " + std::to_string(PayloadSize - STREAM_HEADER_SIZE) +
                " after the stream header"};
  }
  Framing.DeclaredOutput = Framing.DecodedSize;
  return {};
}

}  // namespace

// Fills in as much as Size allows: the size and type from the common header, the extended size
// from the longer one, the rest from the full compression header. Complete is set only in the last
// case; without it some fields may still hold their defaults.
SectionHeaderInfo ReadSectionHeader(const uint8_t* Bytes, size_t Size) {
  SectionHeaderInfo Info;
  if (Size < COMMON_HEADER_BYTES) {
    return Info;
  }
  Info.Size = ReadLittleEndian24(Bytes);
  Info.Type = Bytes[offsetof(EFI_COMMON_SECTION_HEADER, Type)];
  Info.Extended = Info.Size == EFI_SECTION_SIZE_EXTENDED;
  Info.HeaderLength =
      Info.Extended ? sizeof(EFI_COMPRESSION_SECTION2) : sizeof(EFI_COMPRESSION_SECTION);
  if (Info.Extended && Size >= EXTENDED_COMMON_HEADER_BYTES) {
    Info.SectionLength =
        ReadLittleEndian32(Bytes + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize));
  } else if (!Info.Extended) {
    Info.SectionLength = Info.Size;
  }
  if (Size < Info.HeaderLength) {
    return Info;
  }
  if (Info.Extended) {
    Info.UncompressedLength =
        ReadLittleEndian32(Bytes + offsetof(EFI_COMPRESSION_SECTION2, UncompressedLength));
    Info.CompressionType = Bytes[offsetof(EFI_COMPRESSION_SECTION2, CompressionType)];
  } else {
    Info.UncompressedLength =
        ReadLittleEndian32(Bytes + offsetof(EFI_COMPRESSION_SECTION, UncompressedLength));
    Info.CompressionType = Bytes[offsetof(EFI_COMPRESSION_SECTION, CompressionType)];
  }
  Info.Complete = true;
  return Info;
}

SectionFraming CheckSectionFraming(const uint8_t* Bytes, size_t Size) {
  SectionFraming Framing;
  Framing.Header = ReadSectionHeader(Bytes, Size);
  const SectionHeaderInfo& Header = Framing.Header;
  if (Size < COMMON_HEADER_BYTES || (Header.Extended && Size < EXTENDED_COMMON_HEADER_BYTES)) {
    Framing.Unreadable = Count(Size, "byte") + ", too short for a section header";
    return Framing;
  }
  // The type byte is the first thing the module tests.
  if (Header.Type != EFI_SECTION_COMPRESSION) {
    Framing.Verdict = {EFI_INVALID_PARAMETER, "not a compression section: its type byte is " +
                                                  HexByte(Header.Type) + ", not " +
                                                  HexByte(EFI_SECTION_COMPRESSION)};
    return Framing;
  }
  const uint32_t Length = Header.SectionLength;
  if (Length < Header.HeaderLength) {
    Framing.Verdict = {EFI_INVALID_PARAMETER,
                       "the section declares " + Count(Length, "byte") + ", less than its " +
                           std::to_string(Header.HeaderLength) + "-byte header"};
    return Framing;
  }
  // From here on the module trusts the declared length.
  if (Length > Size) {
    Framing.Unreadable = "the section declares " + Count(Length, "byte") + " but the input holds " +
                         std::to_string(Size);
    return Framing;
  }
  // HeaderLength <= Length <= Size holds from here, so the compression fields were really read and
  // neither subtraction can wrap.
  Framing.TrailingBytes = Size - Length;
  const uint8_t* Payload = Bytes + Header.HeaderLength;
  Framing.PayloadSize = Length - Header.HeaderLength;
  switch (Header.CompressionType) {
    case EFI_NOT_COMPRESSED:
      // The payload may be longer than UncompressedLength but not shorter: 5 bytes declared in an
      // 8-byte payload pass, 9 do not.
      if (Header.UncompressedLength > Framing.PayloadSize) {
        Framing.Verdict = {EFI_NOT_FOUND,
                           "UncompressedLength " + std::to_string(Header.UncompressedLength) +
                               " is beyond the " + std::to_string(Framing.PayloadSize) +
                               "-byte payload"};
      } else {
        Framing.DeclaredOutput = Header.UncompressedLength;
      }
      break;
    case EFI_STANDARD_COMPRESSION:
      // The output size comes from the stream's DecodedSize here; UncompressedLength plays no part
      // in this branch.
      Framing.Verdict = CheckPayloadStream(Payload, Framing.PayloadSize, Framing);
      break;
    default:
      Framing.Verdict = {EFI_NOT_FOUND, "compression type " + HexByte(Header.CompressionType) +
                                            " is neither EFI_NOT_COMPRESSED (0x00) nor "
                                            "EFI_STANDARD_COMPRESSION (0x01)"};
      break;
  }
  return Framing;
}

StreamFraming CheckStreamFraming(const uint8_t* Bytes, size_t Size) {
  StreamFraming Framing;
  if (Size < STREAM_HEADER_SIZE) {
    Framing.Unreadable = Count(Size, "byte") + ", too short for the 8-byte stream header";
    return Framing;
  }
  const STREAM_SIZES Sizes = ReadStreamSizes(Bytes);
  Framing.CompressedSize = Sizes.CompressedSize;
  Framing.DecodedSize = Sizes.DecodedSize;
  const uint64_t Bitstream = Size - STREAM_HEADER_SIZE;
  if (Framing.CompressedSize > Bitstream) {
    Framing.Unreadable = "the stream declares " + Count(Framing.CompressedSize, "bitstream byte") +
                         " but the input holds " + std::to_string(Bitstream) +
                         " after the stream header";
    return Framing;
  }
  Framing.TrailingBytes = Bitstream - Framing.CompressedSize;
  return Framing;
}

// CompressedSize must match exactly, so a 100-byte input has to declare 92. The size test comes
// first to keep the header read in bounds and the subtraction from wrapping.
bool LooksLikeBareStream(const uint8_t* Bytes, size_t Size) {
  return Size >= STREAM_HEADER_SIZE &&
         ReadStreamSizes(Bytes).CompressedSize == Size - STREAM_HEADER_SIZE;
}

bool LooksLikeSection(const uint8_t* Bytes, size_t Size) {
  const SectionFraming Framing = CheckSectionFraming(Bytes, Size);
  return Framing.Unreadable.empty() && !EFI_ERROR(Framing.Verdict.Status);
}

// UINT64_MAX means that so few bytes do not give the length. A declared length below the common
// header is raised to it, so 0 gives 4 in the normal form and 8 in the extended one. The type is
// not looked at.
uint64_t DeclaredSectionBytes(const uint8_t* Bytes, size_t Size) {
  if (Size < COMMON_HEADER_BYTES) {
    return UINT64_MAX;
  }
  const uint32_t Length = ReadLittleEndian24(Bytes);
  if (Length != EFI_SECTION_SIZE_EXTENDED) {
    return std::max<uint64_t>(Length, COMMON_HEADER_BYTES);
  }
  return Size < EXTENDED_COMMON_HEADER_BYTES
             ? UINT64_MAX
             : std::max<uint64_t>(
                   ReadLittleEndian32(Bytes + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize)),
                   EXTENDED_COMMON_HEADER_BYTES);
}

// The sum is made in 64 bits, because a CompressedSize near UINT32_MAX plus the header does not
// fit 32; the largest declared length is LARGEST_STREAM_BYTES.
uint64_t DeclaredStreamBytes(const uint8_t* Bytes, size_t Size) {
  return Size < STREAM_HEADER_SIZE
             ? UINT64_MAX
             : STREAM_HEADER_SIZE + uint64_t{ReadStreamSizes(Bytes).CompressedSize};
}

AfterSection WhatFollows(const uint8_t* Bytes, size_t Size, size_t SectionEnd) {
  AfterSection After;
  const size_t End = std::min(SectionEnd, Size);
  // Alignment counts from Bytes, not from the section's start. An End of 13 gives 16, or 14 if the
  // input ends there; an End of 16 stays, and no padding is looked for.
  const size_t Boundary =
      std::min(Size, (End + SECTION_ALIGNMENT - 1) / SECTION_ALIGNMENT * SECTION_ALIGNMENT);
  size_t At = End;
  while (At < Boundary && (Bytes[At] == 0x00 || Bytes[At] == 0xFF)) {
    At++;
  }
  After.PaddingBytes = At - End;
  After.Next = At;
  if (At == Size) {
    return After;
  }
  // A section starts on the boundary with a readable common header of the
  // compression type; the decode of it judges the rest.
  const bool Section =
      At == Boundary && Size - At >= COMMON_HEADER_BYTES &&
      Bytes[At + offsetof(EFI_COMMON_SECTION_HEADER, Type)] == EFI_SECTION_COMPRESSION;
  // Whatever follows padding that stops before the boundary is garbage. Three zeros at 13 to 15
  // and a compression header at 16 give PaddingBytes 3, Next 16 and AnotherSection.
  After.What = Section ? Following::AnotherSection : Following::Garbage;
  return After;
}

std::string TrailingGarbageReason(size_t Bytes) {
  return Count(Bytes, "byte") +
         " after the section: neither padding (0x00 or 0xFF to a 4-byte boundary) nor a "
         "compression section; trailing garbage ignored";
}

// The form follows from the total length: 16777205 payload bytes plus the 9-byte header make
// 0xFFFFFE and fit; one more equals the extended marker and needs the longer header. 0 means that
// the section's 32-bit size would overflow.
uint32_t CompressionHeaderLength(uint64_t PayloadSize, bool AlwaysExtended) {
  const bool Extended =
      AlwaysExtended || PayloadSize + sizeof(EFI_COMPRESSION_SECTION) >= EFI_SECTION_SIZE_EXTENDED;
  const uint32_t Length =
      Extended ? sizeof(EFI_COMPRESSION_SECTION2) : sizeof(EFI_COMPRESSION_SECTION);
  return PayloadSize > UINT32_MAX - Length ? 0 : Length;
}

// The type byte lies at the same offset in both forms. SectionLength counts the header too;
// without Extended it must be below the 0xFFFFFF marker, or the section would be read as extended.
void WriteCommonHeader(uint8_t* Header, bool Extended, uint32_t SectionLength, uint8_t Type) {
  PutLittleEndian(Header, Extended ? EFI_SECTION_SIZE_EXTENDED : SectionLength, 3);
  Header[offsetof(EFI_COMMON_SECTION_HEADER, Type)] = Type;
  if (Extended) {
    PutLittleEndian(Header + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize), SectionLength, 4);
  }
}

void WriteCompressionHeader(uint8_t* Header, uint32_t HeaderLength, uint32_t PayloadSize,
                            uint32_t UncompressedLength, uint8_t CompressionType) {
  // HeaderLength, as CompressionHeaderLength gives it, selects the form, so the caller must have
  // refused its 0 before.
  const bool Extended = HeaderLength == sizeof(EFI_COMPRESSION_SECTION2);
  WriteCommonHeader(Header, Extended, HeaderLength + PayloadSize, EFI_SECTION_COMPRESSION);
  const size_t Fields = Extended ? offsetof(EFI_COMPRESSION_SECTION2, UncompressedLength)
                                 : offsetof(EFI_COMPRESSION_SECTION, UncompressedLength);
  PutLittleEndian(Header + Fields, UncompressedLength, 4);
  Header[Fields + sizeof(UINT32)] = CompressionType;
}

const char* const BARE_STREAM_HINT =
    "this looks like a bare stream (its CompressedSize matches the file); give --raw to decode "
    "it as one";
const char* const SECTION_HINT = "this looks like a compression section; decode it without --raw";

std::string BareStreamHint(const uint8_t* Bytes, size_t Size) {
  return LooksLikeBareStream(Bytes, Size) ? BARE_STREAM_HINT : "";
}

std::string SectionHint(const uint8_t* Bytes, size_t Size) {
  return LooksLikeSection(Bytes, Size) ? SECTION_HINT : "";
}

// Framing must come from the same Bytes. The header's own reason is used only when Status is the
// one it predicted; an EFI_NOT_FOUND that the header does not explain is passed on to the stream's
// own check. An empty result means that no reason is known here.
std::string SectionRefusalReason(const uint8_t* Bytes, const SectionFraming& Framing,
                                 EFI_STATUS Status) {
  if (EFI_ERROR(Framing.Verdict.Status) && Status == Framing.Verdict.Status) {
    return Framing.Verdict.Reason;
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    return "no pages for " + std::to_string(Framing.DeclaredOutput) + " output bytes";
  }
  if (Status != EFI_NOT_FOUND || !Framing.HasStream) {
    return "";
  }
  return StreamRefusalReason(Bytes + Framing.Header.HeaderLength, Framing.PayloadSize);
}

}  // namespace TovanFraming
