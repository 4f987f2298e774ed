// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bytes around a bitstream: the 8-byte stream header and the compression
// section header in either form. Sections may be malformed on purpose (any
// type, compression type or declared length), which is what most callers
// want them for. The values are written out here rather than taken from the
// module's headers, so that a wrong constant there cannot hide in both.
#ifndef TOVAN_TESTSUPPORT_SECTION_WRITER_H_
#define TOVAN_TESTSUPPORT_SECTION_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TestSupport {

constexpr uint8_t SECTION_TYPE_COMPRESSION = 0x01;
constexpr uint8_t NOT_COMPRESSED = 0x00;
constexpr uint8_t STANDARD_COMPRESSION = 0x01;
constexpr uint32_t SIZE_EXTENDED = 0xFFFFFF;  // Size value that announces ExtendedSize
constexpr uint32_t NORMAL_HEADER_LENGTH = 9;
constexpr uint32_t EXTENDED_HEADER_LENGTH = 13;

inline void PutLittleEndian(std::vector<uint8_t>& Out, uint32_t Value, int Bytes) {
  for (int Index = 0; Index < Bytes; Index++) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * Index)));
  }
}

// Rewrites a header field of a stream built before, e.g. after cutting it.
inline void SetCompressedSize(std::vector<uint8_t>& Stream, uint32_t Size) {
  for (size_t Index = 0; Index < 4; Index++) {
    Stream[Index] = static_cast<uint8_t>(Size >> (8 * Index));
  }
}
inline void SetDecodedSize(std::vector<uint8_t>& Stream, uint32_t Size) {
  for (size_t Index = 0; Index < 4; Index++) {
    Stream[4 + Index] = static_cast<uint8_t>(Size >> (8 * Index));
  }
}

// A stream: CompressedSize and DecodedSize, then the bitstream.
inline std::vector<uint8_t> MakeStream(const std::vector<uint8_t>& Bitstream, uint32_t DecodedSize,
                                       uint32_t CompressedSize) {
  std::vector<uint8_t> Stream;
  PutLittleEndian(Stream, CompressedSize, 4);
  PutLittleEndian(Stream, DecodedSize, 4);
  Stream.insert(Stream.end(), Bitstream.begin(), Bitstream.end());
  return Stream;
}

inline std::vector<uint8_t> MakeStream(const std::vector<uint8_t>& Bitstream,
                                       uint32_t DecodedSize) {
  return MakeStream(Bitstream, DecodedSize, static_cast<uint32_t>(Bitstream.size()));
}

struct SectionFields {
  uint8_t Type = SECTION_TYPE_COMPRESSION;
  uint8_t CompressionType = NOT_COMPRESSED;
  uint32_t UncompressedLength = 0;
  bool Extended = false;
  // Size (normal form) or ExtendedSize; when unset, header + payload size.
  int64_t DeclaredLength = -1;

  // The fields by name, for tables of cases:
  // SectionFields().WithType(0x02).WithUncompressedLength(1).
  SectionFields& WithType(uint8_t Value) { return Set(Type, Value); }
  SectionFields& WithCompressionType(uint8_t Value) { return Set(CompressionType, Value); }
  SectionFields& WithUncompressedLength(uint32_t Value) { return Set(UncompressedLength, Value); }
  SectionFields& InExtendedForm() { return Set(Extended, true); }
  SectionFields& WithDeclaredLength(int64_t Value) { return Set(DeclaredLength, Value); }

 private:
  template <typename Field>
  SectionFields& Set(Field& Member, Field Value) {
    Member = Value;
    return *this;
  }
};

inline std::vector<uint8_t> MakeSection(const SectionFields& Fields,
                                        const std::vector<uint8_t>& Payload) {
  const uint32_t HeaderLength = Fields.Extended ? EXTENDED_HEADER_LENGTH : NORMAL_HEADER_LENGTH;
  const uint32_t Length = Fields.DeclaredLength >= 0
                              ? static_cast<uint32_t>(Fields.DeclaredLength)
                              : HeaderLength + static_cast<uint32_t>(Payload.size());
  std::vector<uint8_t> Section;
  PutLittleEndian(Section, Fields.Extended ? SIZE_EXTENDED : Length, 3);
  Section.push_back(Fields.Type);
  if (Fields.Extended) {
    PutLittleEndian(Section, Length, 4);
  }
  PutLittleEndian(Section, Fields.UncompressedLength, 4);
  Section.push_back(Fields.CompressionType);
  Section.insert(Section.end(), Payload.begin(), Payload.end());
  return Section;
}

// A well-formed standard-compression section around a stream.
inline std::vector<uint8_t> StandardSection(const std::vector<uint8_t>& Stream,
                                            bool Extended = false,
                                            uint32_t UncompressedLength = 0) {
  SectionFields Fields;
  Fields.CompressionType = STANDARD_COMPRESSION;
  Fields.Extended = Extended;
  Fields.UncompressedLength = UncompressedLength;
  return MakeSection(Fields, Stream);
}

}  // namespace TestSupport

#endif  // TOVAN_TESTSUPPORT_SECTION_WRITER_H_
