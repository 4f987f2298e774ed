// Compression sections for tests, in either header form.
#ifndef TOVAN_TESTS_SECTIONS_H_
#define TOVAN_TESTS_SECTIONS_H_

#include <cstdint>
#include <vector>

namespace TestSupport {

// Builds a section as raw bytes, little-endian header fields and then the payload, without
// checking that the declared length matches the payload.
inline void PutLittleEndian(std::vector<uint8_t>& Out, uint32_t Value, int Bytes) {
  for (int Index = 0; Index < Bytes; Index++) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * Index)));
  }
}

struct SectionFields {
  uint8_t Type = 0x01;
  uint8_t CompressionType = 0x00;
  uint32_t UncompressedLength = 0;
  bool Extended = false;
  // Size (normal form) or ExtendedSize; when unset, header + payload size.
  int64_t DeclaredLength = -1;
};

inline std::vector<uint8_t> MakeSection(const SectionFields& Fields,
                                        const std::vector<uint8_t>& Payload) {
  const uint32_t HeaderLength = Fields.Extended ? 13 : 9;
  // Zero counts as declared; a negative value selects the computed length, so a 5-byte payload
  // gives 14, or 18 in extended form.
  const uint32_t Length = Fields.DeclaredLength >= 0
                              ? static_cast<uint32_t>(Fields.DeclaredLength)
                              : HeaderLength + static_cast<uint32_t>(Payload.size());
  std::vector<uint8_t> Section;
  // Three bytes keep the low 24 bits: a normal-form length of 0x1000005 comes out as 05 00 00.
  PutLittleEndian(Section, Fields.Extended ? 0xFFFFFFu : Length, 3);
  Section.push_back(Fields.Type);
  if (Fields.Extended) {
    // These four bytes move UncompressedLength from offset 4 to offset 8.
    PutLittleEndian(Section, Length, 4);
  }
  PutLittleEndian(Section, Fields.UncompressedLength, 4);
  Section.push_back(Fields.CompressionType);
  Section.insert(Section.end(), Payload.begin(), Payload.end());
  return Section;
}

}  // namespace TestSupport

#endif  // TOVAN_TESTS_SECTIONS_H_
