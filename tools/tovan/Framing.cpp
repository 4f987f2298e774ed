// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Framing.h"

#include "hostutil/Text.h"

namespace TovanTool {
namespace {

using TovanEncoder::SectionHeaderInfo;
using TovanUtil::Hex;

// Bytes the module reads before it knows the section's length: Size and Type,
// and ExtendedSize in the extended form.
constexpr size_t COMMON_HEADER_BYTES = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr size_t EXTENDED_COMMON_HEADER_BYTES = sizeof(EFI_COMMON_SECTION_HEADER2);

std::string Count(uint64_t Value, const char* Unit) {
  return std::to_string(Value) + " " + Unit + (Value == 1 ? "" : "s");
}

// The tests the module makes of the stream header inside a standard payload.
HeaderVerdict CheckPayloadStream(const uint8_t* Payload, uint32_t PayloadSize,
                                 SectionFraming& Framing) {
  if (PayloadSize < STREAM_HEADER_SIZE) {
    return {EFI_NOT_FOUND, "the payload holds " + Count(PayloadSize, "byte") +
                               ", too few for the 8-byte stream header"};
  }
  const STREAM_SIZES Sizes = ReadStreamSizes(Payload);
  Framing.HasStream = true;
  Framing.CompressedSize = Sizes.CompressedSize;
  Framing.DecodedSize = Sizes.DecodedSize;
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

SectionFraming CheckSectionFraming(const uint8_t* Bytes, size_t Size) {
  SectionFraming Framing;
  Framing.Header = TovanEncoder::ReadSectionHeader(Bytes, Size);
  const SectionHeaderInfo& Header = Framing.Header;
  if (Size < COMMON_HEADER_BYTES || (Header.Extended && Size < EXTENDED_COMMON_HEADER_BYTES)) {
    Framing.Unreadable = Count(Size, "byte") + ", too short for a section header";
    return Framing;
  }
  // The type byte is the first thing the module tests.
  if (Header.Type != EFI_SECTION_COMPRESSION) {
    Framing.Verdict = {EFI_INVALID_PARAMETER, "not a compression section: its type byte is " +
                                                  Hex(Header.Type, 2) + ", not " +
                                                  Hex(EFI_SECTION_COMPRESSION, 2)};
    return Framing;
  }
  const uint32_t Length = Header.Extended ? Header.SectionLength : Header.Size;
  if (Length < Header.HeaderLength) {
    Framing.Verdict = {EFI_INVALID_PARAMETER,
                       "the section declares " + Count(Length, "byte") + ", less than its " +
                           std::to_string(Header.HeaderLength) + "-byte header"};
    return Framing;
  }
  // From here on the module trusts the declared length.
  if (Length > Size) {
    Framing.Unreadable = "the section declares " + Count(Length, "byte") + " but the file holds " +
                         std::to_string(Size);
    return Framing;
  }
  Framing.TrailingBytes = Size - Length;
  const uint8_t* Payload = Bytes + Header.HeaderLength;
  const uint32_t PayloadSize = Length - Header.HeaderLength;
  switch (Header.CompressionType) {
    case EFI_NOT_COMPRESSED:
      if (Header.UncompressedLength > PayloadSize) {
        Framing.Verdict = {EFI_NOT_FOUND,
                           "UncompressedLength " + std::to_string(Header.UncompressedLength) +
                               " is beyond the " + Count(PayloadSize, "byte") + " payload"};
      } else {
        Framing.DeclaredOutput = Header.UncompressedLength;
      }
      break;
    case EFI_STANDARD_COMPRESSION:
      Framing.Verdict = CheckPayloadStream(Payload, PayloadSize, Framing);
      break;
    default:
      Framing.Verdict = {EFI_NOT_FOUND, "compression type " + Hex(Header.CompressionType, 2) +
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
                         " but the file holds " + std::to_string(Bitstream) +
                         " after the stream header";
    return Framing;
  }
  Framing.TrailingBytes = Bitstream - Framing.CompressedSize;
  return Framing;
}

std::string SectionRefusalReason(const uint8_t* Bytes, size_t Size, const SectionFraming& Framing,
                                 EFI_STATUS Status) {
  if (Status == EFI_OUT_OF_RESOURCES) {
    return "no pages for " + Count(Framing.DeclaredOutput, "output byte");
  }
  if (Status != EFI_NOT_FOUND || !Framing.HasStream) {
    return "";
  }
  const size_t Start = Framing.Header.HeaderLength;
  const size_t PayloadSize = Size - Framing.TrailingBytes - Start;
  return TovanEncoder::RefusalReason(TovanEncoder::InspectStream(Bytes + Start, PayloadSize));
}

std::string BareStreamHint(const uint8_t* Bytes, size_t Size) {
  // What `compress --raw` writes: a header and exactly its bitstream.
  if (Size < STREAM_HEADER_SIZE ||
      ReadStreamSizes(Bytes).CompressedSize != Size - STREAM_HEADER_SIZE) {
    return "";
  }
  return "this looks like a bare stream (its CompressedSize matches the file); give --raw to "
         "decode it as one";
}

std::string SectionHint(const uint8_t* Bytes, size_t Size) {
  const SectionHeaderInfo Header = TovanEncoder::ReadSectionHeader(Bytes, Size);
  if (!Header.Complete || Header.Type != EFI_SECTION_COMPRESSION || Header.SectionLength > Size ||
      Header.SectionLength < Header.HeaderLength ||
      (Header.CompressionType != EFI_NOT_COMPRESSED &&
       Header.CompressionType != EFI_STANDARD_COMPRESSION)) {
    return "";
  }
  return "this looks like a compression section; decode it without --raw";
}

}  // namespace TovanTool
