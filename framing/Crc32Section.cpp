// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "framing/Crc32Section.h"

#include <cstdio>
#include <cstring>

#include "TovanFirmwareFiles.h"
#include "decompress/Format.h"
#include "framing/Framing.h"

namespace TovanFraming {
namespace {

// Builds a section that carries a CRC32 in front of its data, and checks such a section when it is
// read back. Writing picks the header length from the data size, fills in the header, then appends
// the data. Reading finds the GUID, tests the header fields in an order that keeps later reads
// inside the input, and computes the CRC32 only once the data's bounds are known. Both directions
// use the same GUID and offset constants, so a change to the layout belongs there.
constexpr uint8_t CRC32_GUID[16] = {0xB0, 0xCD, 0x1B, 0xFC, 0x31, 0x7D, 0xAA, 0x49,
                                    0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83};
constexpr uint16_t ATTRIBUTE_AUTH_STATUS_VALID = 0x02;
// After the common header: the GUID, DataOffset, Attributes and the CRC32.
constexpr size_t DATA_OFFSET_AT = sizeof(CRC32_GUID);
// Offsets here count from the end of the common header, where the GUID starts: DataOffset at 16,
// Attributes at 18, the CRC32 at 20, 24 bytes in all. With a common header of 4 or 8 bytes that
// makes 28 or 32.
constexpr size_t ATTRIBUTES_AT = DATA_OFFSET_AT + 2;
constexpr size_t CRC32_AT = ATTRIBUTES_AT + 2;
constexpr size_t GUID_HEADER_TAIL = CRC32_AT + 4;
constexpr size_t NORMAL_HEADER = FFS_SECTION_HEADER_SIZE + GUID_HEADER_TAIL;
constexpr size_t EXTENDED_HEADER = FFS_SECTION_HEADER2_SIZE + GUID_HEADER_TAIL;
static_assert(NORMAL_HEADER == 0x1C, "DataOffset of the normal form");
static_assert(EXTENDED_HEADER == 0x20, "DataOffset of the extended form");
static_assert(EXTENDED_HEADER == CRC32_SECTION_HEADER_MAX, "");
// A GUID this close to the CRC32 section's is that GUID damaged; another
// GUID-defined section's is never this close.
constexpr unsigned MOST_DAMAGED_GUID_BYTES = 2;

// The IEEE 802.3 CRC32 (reflected polynomial 0xEDB88320, initial and final
// value all ones), as zlib's crc32 computes it; one table of 256 words.
struct Crc32Table {
  uint32_t Entries[256];
  // An entry is its index after eight steps of the register. Index 128 is shifted seven times to
  // 1, and the eighth step shifts that bit out and leaves 0xEDB88320.
  constexpr Crc32Table() : Entries() {
    for (uint32_t Byte = 0; Byte < 256; Byte++) {
      uint32_t Value = Byte;
      for (int Bit = 0; Bit < 8; Bit++) {
        Value = (Value & 1) != 0 ? (Value >> 1) ^ 0xEDB88320u : Value >> 1;
      }
      Entries[Byte] = Value;
    }
  }
};
constexpr Crc32Table CRC32_TABLE;

void Put16(uint8_t* At, uint16_t Value) {
  At[0] = static_cast<uint8_t>(Value);
  At[1] = static_cast<uint8_t>(Value >> 8);
}

void Put32(uint8_t* At, uint32_t Value) {
  Put16(At, static_cast<uint16_t>(Value));
  Put16(At + 2, static_cast<uint16_t>(Value >> 16));
}

std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

unsigned DifferingGuidBytes(const uint8_t* Guid) {
  unsigned Differing = 0;
  for (size_t Index = 0; Index < sizeof(CRC32_GUID); Index++) {
    Differing += Guid[Index] != CRC32_GUID[Index] ? 1u : 0u;
  }
  return Differing;
}

// Where the GUID lies when the bytes carry a CRC32 section: after the
// normal common header, or after the extended one when Size reads
// EFI_SECTION_SIZE_EXTENDED. 0 when they carry none.
size_t Crc32GuidOffset(const uint8_t* Bytes, size_t Size) {
  if (Size < FFS_SECTION_HEADER_SIZE) {
    return 0;
  }
  const bool Extended = ReadLittleEndian24(Bytes) == EFI_SECTION_SIZE_EXTENDED;
  const size_t At = Extended ? FFS_SECTION_HEADER2_SIZE : FFS_SECTION_HEADER_SIZE;
  // The type byte is not tested here, so that a section with a good GUID and a wrong type is still
  // recognised and ReadCrc32Section can report it. The size test comes first because the GUID
  // comparison reads 16 bytes.
  if (Size < At + sizeof(CRC32_GUID) || DifferingGuidBytes(Bytes + At) > MOST_DAMAGED_GUID_BYTES) {
    return 0;
  }
  return At;
}

std::string CountBytes(uint64_t Count) {
  return std::to_string(Count) + (Count == 1 ? " byte" : " bytes");
}

}  // namespace

// A data byte is mixed into the register's low byte, which picks the table entry for eight steps
// at once. Empty input returns 0, since the two inversions cancel.
uint32_t Crc32(const uint8_t* Data, size_t Size) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (size_t Index = 0; Index < Size; Index++) {
    Crc = CRC32_TABLE.Entries[(Crc ^ Data[Index]) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFu;
}

size_t Crc32SectionHeaderLength(uint64_t Size) {
  // The 24-bit size field cannot hold a real length of 0xFFFFFF, which marks the extended form.
  // 16777186 data bytes give 0xFFFFFE and keep the 28-byte header; one more gives 0xFFFFFF and
  // takes the 32-byte one.
  const size_t Header =
      Size + NORMAL_HEADER >= EFI_SECTION_SIZE_EXTENDED ? EXTENDED_HEADER : NORMAL_HEADER;
  return Size > UINT32_MAX - Header ? 0 : Header;
}

// HeaderLength chooses the form and is also written as DataOffset. It must not be the 0 that
// reports an oversized section, because the total is cut to 32 bits here. The CRC32 covers the
// data alone, not the header.
void WriteCrc32SectionHeader(uint8_t* Header, size_t HeaderLength, const uint8_t* Data,
                             size_t Size) {
  const bool Extended = HeaderLength == EXTENDED_HEADER;
  WriteCommonHeader(Header, Extended, static_cast<uint32_t>(HeaderLength + Size),
                    EFI_SECTION_GUID_DEFINED);
  uint8_t* Tail = Header + (Extended ? FFS_SECTION_HEADER2_SIZE : FFS_SECTION_HEADER_SIZE);
  std::memcpy(Tail, CRC32_GUID, sizeof(CRC32_GUID));
  Put16(Tail + DATA_OFFSET_AT, static_cast<uint16_t>(HeaderLength));
  Put16(Tail + ATTRIBUTES_AT, ATTRIBUTE_AUTH_STATUS_VALID);
  Put32(Tail + CRC32_AT, Crc32(Data, Size));
}

// Section is replaced on success and left as it was on failure. Data must not point into it,
// because its old contents are overwritten before Data is read.
bool WrapInCrc32Section(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Section) {
  const size_t Header = Crc32SectionHeaderLength(Size);
  if (Header == 0) {
    return false;
  }
  Section.assign(Header, 0);
  WriteCrc32SectionHeader(Section.data(), Header, Data, Size);
  Section.insert(Section.end(), Data, Data + Size);
  return true;
}

Crc32Contents ReadCrc32Section(const uint8_t* Bytes, size_t Size) {
  Crc32Contents Contents;
  const size_t At = Crc32GuidOffset(Bytes, Size);
  if (At == 0) {
    return Contents;
  }
  Contents.Present = true;
  const unsigned Damaged = DifferingGuidBytes(Bytes + At);
  const uint8_t Type = Bytes[offsetof(EFI_COMMON_SECTION_HEADER, Type)];
  const size_t HeaderEnd = At + GUID_HEADER_TAIL;
  if (Damaged > 0) {
    Contents.Malformed =
        "a damaged CRC32 section: its GUID differs from the CRC32 GUID in " + CountBytes(Damaged);
    return Contents;
  }
  if (Type != EFI_SECTION_GUID_DEFINED) {
    Contents.Malformed = "a damaged CRC32 section: its type byte is " + Hex(Type, 2) + ", not " +
                         Hex(EFI_SECTION_GUID_DEFINED, 2) + " (EFI_SECTION_GUID_DEFINED)";
    return Contents;
  }
  // Finding the GUID proved only the bytes up to its end readable; the fields after it need the
  // whole header.
  if (Size < HeaderEnd) {
    Contents.Malformed = "the contents hold " + CountBytes(Size) + ", too few for the " +
                         std::to_string(HeaderEnd) + "-byte CRC32 section header";
    return Contents;
  }
  const uint64_t Declared = At == FFS_SECTION_HEADER2_SIZE
                                ? ReadLittleEndian32(Bytes + FFS_SECTION_HEADER_SIZE)
                                : ReadLittleEndian24(Bytes);
  if (Declared > Size) {
    Contents.Malformed = "the CRC32 section declares " + CountBytes(Declared) +
                         " but the contents hold only " + std::to_string(Size);
    return Contents;
  }
  if (Declared < Size) {
    Contents.Malformed = "the CRC32 section declares " + CountBytes(Declared) + ", and " +
                         CountBytes(Size - Declared) + " more follow it in the contents";
    return Contents;
  }
  const size_t DataOffset = ReadLittleEndian16(Bytes + At + DATA_OFFSET_AT);
  // A DataOffset beyond the header is accepted, and the bytes between are left out of the CRC32.
  // One equal to Size means empty data, whose CRC32 is 0.
  if (DataOffset < HeaderEnd) {
    Contents.Malformed = "the CRC32 section's DataOffset " + std::to_string(DataOffset) +
                         " lies inside its " + std::to_string(HeaderEnd) + "-byte header";
    return Contents;
  }
  if (DataOffset > Size) {
    Contents.Malformed = "the CRC32 section's DataOffset " + std::to_string(DataOffset) +
                         " lies beyond its " + CountBytes(Size);
    return Contents;
  }
  // Reached only by a well-formed section; the early returns leave these fields at their defaults,
  // with Matches false.
  Contents.Recorded = ReadLittleEndian32(Bytes + At + CRC32_AT);
  Contents.DataOffset = DataOffset;
  Contents.DataSize = Size - DataOffset;
  Contents.Computed = Crc32(Bytes + DataOffset, Contents.DataSize);
  Contents.Matches = Contents.Computed == Contents.Recorded;
  return Contents;
}

// Malformed comes before the mismatch text, because a malformed section has no CRC32 values to
// report.
std::string Crc32Refusal(const Crc32Contents& Contents) {
  if (!Contents.Present || Contents.Matches) {
    return "";
  }
  if (!Contents.Malformed.empty()) {
    return Contents.Malformed;
  }
  return "CRC32 mismatch: the data's CRC32 is " + Hex(Contents.Computed, 8) +
         ", its CRC32 section records " + Hex(Contents.Recorded, 8);
}

}  // namespace TovanFraming
