// SPDX-License-Identifier: BSD-2-Clause-Patent
// The header checks of sections and bare streams, in the order the module
// makes them, with one wording for each refusal.
#include "Framing.h"

#include <cstdio>

#include "decompress/Format.h"
#include "memory/ByteOrder.h"

namespace TovanEncoder {
namespace {

// Turns the leading bytes of a section or bare stream into a record of declared sizes and, for a
// section, one of three outcomes: an Unreadable text, a failing Verdict, or neither.
// CheckSectionFraming takes the fields from ReadSectionHeader, tests type, then length, then
// compression type, and hands a standard payload to CheckPayloadStream. CheckStreamFraming does
// the shorter job for a stream without a section around it. Unreadable has to be looked at before
// Verdict, because Verdict keeps its EFI_SUCCESS default when the bytes are unreadable.
constexpr size_t COMMON_HEADER_BYTES = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr size_t EXTENDED_COMMON_HEADER_BYTES = sizeof(EFI_COMMON_SECTION_HEADER2);

std::string HexByte(uint8_t Value) {
  char Text[8];
  std::snprintf(Text, sizeof(Text), "0x%02X", Value);
  return Text;
}

// Unit is passed in the singular: 1 gives "1 byte", 0 gives "0 bytes".
std::string Count(uint64_t Value, const char* Unit) {
  return std::to_string(Value) + " " + Unit + (Value == 1 ? "" : "s");
}

// The tests the module makes of the stream header inside a standard payload.
HeaderVerdict CheckPayloadStream(const uint8_t* Payload, uint32_t PayloadSize,
                                 SectionFraming& Framing) {
  // Has to come first: it guards both the read of the two sizes and the unsigned subtraction
  // below, which would wrap for a payload under 8 bytes.
  if (PayloadSize < STREAM_HEADER_SIZE) {
    return {EFI_NOT_FOUND, "the payload holds " + Count(PayloadSize, "byte") +
                               ", too few for the 8-byte stream header"};
  }
  const STREAM_SIZES Sizes = ReadStreamSizes(Payload);
  // Recorded before the next test, so a refusal still reports the sizes the stream declared;
  // DeclaredOutput stays 0 in that case.
  Framing.HasStream = true;
  Framing.CompressedSize = Sizes.CompressedSize;
  Framing.DecodedSize = Sizes.DecodedSize;
  // A 20-byte payload leaves 12 for the bitstream: 12 or less passes, 13 is refused. Subtracting
  // here avoids adding 8 to a declared size near 2^32, which could wrap.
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

// Works in stages and judges nothing: fields the bytes don't reach keep their zero defaults.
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
  // An extended header cut off before ExtendedSize leaves SectionLength at 0, so callers have to
  // rule that case out before using it.
  if (Info.Extended && Size >= EXTENDED_COMMON_HEADER_BYTES) {
    Info.SectionLength =
        ReadLittleEndian32(Bytes + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize));
  } else if (!Info.Extended) {
    Info.SectionLength = Info.Size;
  }
  // Type and SectionLength can already be valid here although Complete stays false.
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
  // Asks only for the bytes that the type and length tests need, so a 6-byte input with a wrong
  // type byte and a normal Size gets a Verdict, not Unreadable.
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
  // Keeps the PayloadSize subtraction below from wrapping, as a declared length of 8 with a 9-byte
  // header would.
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
  Framing.TrailingBytes = Size - Length;
  // At this point HeaderLength <= Length <= Size, so the header was read in full, CompressionType
  // is real and the payload lies inside Bytes. The payload may still be empty.
  const uint8_t* Payload = Bytes + Header.HeaderLength;
  Framing.PayloadSize = Length - Header.HeaderLength;
  switch (Header.CompressionType) {
    case EFI_NOT_COMPRESSED:
      // A shorter UncompressedLength is accepted: 10 in a 12-byte payload passes and declares 10
      // bytes of output.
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

// StreamFraming has no Verdict, so a bitstream that overruns the input is reported through
// Unreadable, where the same overrun inside a section is a Verdict.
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
  // Cannot wrap, since the test above returned for any larger CompressedSize.
  Framing.TrailingBytes = Bitstream - Framing.CompressedSize;
  return Framing;
}

// The match is exact: 20 bytes must declare a bitstream of 12, and one trailing byte makes the
// answer false. The size test runs first because it guards the read and the subtraction.
bool LooksLikeBareStream(const uint8_t* Bytes, size_t Size) {
  return Size >= STREAM_HEADER_SIZE &&
         ReadStreamSizes(Bytes).CompressedSize == Size - STREAM_HEADER_SIZE;
}

// Unlike the bare stream test this allows trailing bytes. Only headers are examined, so a section
// with a corrupt bitstream can still return true.
bool LooksLikeSection(const uint8_t* Bytes, size_t Size) {
  const SectionFraming Framing = CheckSectionFraming(Bytes, Size);
  return Framing.Unreadable.empty() && !EFI_ERROR(Framing.Verdict.Status);
}

}  // namespace TovanEncoder
