// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Crc32Section.h"

#include <cstring>

#include "TovanPiTypes.h"
#include "memory/ByteOrder.h"

namespace TovanTool {
namespace {

constexpr uint8_t SECTION_GUID_DEFINED = 0x02;
// The first three GUID fields are stored little-endian, so FC1BCDB0 appears as B0 CD 1B FC; the
// last eight bytes keep their written order.
constexpr uint8_t CRC32_GUID[16] = {0xB0, 0xCD, 0x1B, 0xFC, 0x31, 0x7D, 0xAA, 0x49,
                                    0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83};
constexpr uint16_t ATTRIBUTE_AUTH_STATUS_VALID = 0x02;
// After the common header: the GUID, DataOffset, Attributes and the CRC32.
constexpr size_t GUID_HEADER_TAIL = 16 + 2 + 2 + 4;
constexpr size_t NORMAL_HEADER = sizeof(EFI_COMMON_SECTION_HEADER) + GUID_HEADER_TAIL;
constexpr size_t EXTENDED_HEADER = sizeof(EFI_COMMON_SECTION_HEADER2) + GUID_HEADER_TAIL;
static_assert(NORMAL_HEADER == 0x1C, "DataOffset of the normal form");
static_assert(EXTENDED_HEADER == 0x20, "DataOffset of the extended form");

// The IEEE 802.3 CRC32 (reflected polynomial 0xEDB88320, initial and final
// value all ones), as zlib's crc32 computes it; one table of 256 words.
struct Crc32Table {
  uint32_t Entries[256];
  // Each entry is the CRC register after shifting one byte value through eight steps, which lets
  // Crc32 handle a whole byte per lookup.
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

// Empty input gives 0, as the initial and final inversions cancel out.
uint32_t Crc32(const uint8_t* Data, size_t Size) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (size_t Index = 0; Index < Size; Index++) {
    Crc = CRC32_TABLE.Entries[(Crc ^ Data[Index]) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFu;
}

// Low byte first, whatever the host's byte order; Put32 builds on this.
void Put16(uint8_t* At, uint16_t Value) {
  At[0] = static_cast<uint8_t>(Value);
  At[1] = static_cast<uint8_t>(Value >> 8);
}

void Put32(uint8_t* At, uint32_t Value) {
  Put16(At, static_cast<uint16_t>(Value));
  Put16(At + 2, static_cast<uint16_t>(Value >> 16));
}

}  // namespace

bool WrapInCrc32Section(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Section) {
  // The comparison includes equality because a 24-bit size of 0xFFFFFF is the marker for the
  // extended form. With 16777187 data bytes the normal total would be 16777187 + 28 = 0xFFFFFF, so
  // that size already takes the 32-byte header.
  const bool Extended = Size + NORMAL_HEADER >= EFI_SECTION_SIZE_EXTENDED;
  const size_t Header = Extended ? EXTENDED_HEADER : NORMAL_HEADER;
  // Subtracting on the right keeps the test free of overflow, and the cast below then cannot lose
  // bits. Section is left untouched on this path.
  if (Size > UINT32_MAX - Header) {
    return false;
  }
  const auto Total = static_cast<uint32_t>(Size + Header);
  // Section is overwritten before Data is read, so Data must not point into it.
  Section.assign(Header, 0);
  Put32(Section.data(), Extended ? EFI_SECTION_SIZE_EXTENDED : Total);
  // Byte 3 shares the first word with the 24-bit size. Put32 above writes that byte too, so the
  // type has to be stored after it.
  Section[3] = SECTION_GUID_DEFINED;
  size_t At = sizeof(EFI_COMMON_SECTION_HEADER);
  if (Extended) {
    Put32(Section.data() + At, Total);
    At += 4;
  }
  std::memcpy(Section.data() + At, CRC32_GUID, sizeof(CRC32_GUID));
  At += sizeof(CRC32_GUID);
  Put16(Section.data() + At, static_cast<uint16_t>(Header));
  Put16(Section.data() + At + 2, ATTRIBUTE_AUTH_STATUS_VALID);
  Put32(Section.data() + At + 4, Crc32(Data, Size));
  Section.insert(Section.end(), Data, Data + Size);
  return true;
}

Crc32Contents ReadCrc32Section(const uint8_t* Bytes, size_t Size) {
  Crc32Contents Contents;
  if (Size < NORMAL_HEADER || Bytes[3] != SECTION_GUID_DEFINED) {
    return Contents;
  }
  // The mask drops the type byte: 20 00 00 02 reads as 0x02000020 and leaves a size of 0x20, which
  // is 28 header bytes and 4 data bytes.
  const uint32_t Short = ReadLittleEndian32(Bytes) & EFI_SECTION_SIZE_EXTENDED;
  const bool Extended = Short == EFI_SECTION_SIZE_EXTENDED;
  if (Extended && Size < EXTENDED_HEADER) {
    return Contents;
  }
  const uint64_t Total = Extended ? ReadLittleEndian32(Bytes + 4) : Short;
  const size_t At =
      Extended ? sizeof(EFI_COMMON_SECTION_HEADER2) : sizeof(EFI_COMMON_SECTION_HEADER);
  // The size tests above guarantee that the whole header is there before these bytes are read.
  const size_t DataOffset = Bytes[At + 16] | static_cast<size_t>(Bytes[At + 17]) << 8;
  // DataOffset may lie beyond the minimum of 28 or 32, and may equal Size, which means empty data.
  if (Total != Size || std::memcmp(Bytes + At, CRC32_GUID, sizeof(CRC32_GUID)) != 0 ||
      DataOffset < At + GUID_HEADER_TAIL || DataOffset > Size) {
    return Contents;
  }
  // Present is set before the checksum is compared, so a caller must also test Matches.
  Contents.Present = true;
  Contents.Recorded = ReadLittleEndian32(Bytes + At + 20);
  Contents.DataOffset = DataOffset;
  Contents.DataSize = Size - DataOffset;
  Contents.Computed = Crc32(Bytes + DataOffset, Contents.DataSize);
  Contents.Matches = Contents.Computed == Contents.Recorded;
  return Contents;
}

}  // namespace TovanTool
