// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decompress: parses a compression section, dispatches on its compression
// type, serves the not-compressed path and fills the out-parameters.
#include "Platform/PlatformWrapper/TovanDxeIplPeim/SectionService.h"
#include "memory/MemoryHelpers.h"
#include "memory/ByteOrder.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/PageAllocation.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/StandardCompression.h"

namespace {

// The fields of either header form, read into one shape.
struct SECTION_FIELDS {
  const UINT8* Payload;  // first byte after the header
  UINT32 PayloadSize;    // section length less the header
  UINT32 UncompressedLength;
  UINT8 CompressionType;
};

// The two forms differ only in the 32-bit ExtendedSize after the common
// header, which moves the rest of the header back by 4 bytes.
static_assert(offsetof(EFI_COMPRESSION_SECTION, UncompressedLength) ==
                  sizeof(EFI_COMMON_SECTION_HEADER),
              "");
static_assert(offsetof(EFI_COMPRESSION_SECTION2, UncompressedLength) ==
                  sizeof(EFI_COMMON_SECTION_HEADER2),
              "");
constexpr UINT32 HEADER_TAIL_LENGTH =
    sizeof(EFI_COMPRESSION_SECTION) - sizeof(EFI_COMMON_SECTION_HEADER);
static_assert(sizeof(EFI_COMPRESSION_SECTION2) - sizeof(EFI_COMMON_SECTION_HEADER2) ==
                  HEADER_TAIL_LENGTH,
              "");

// Reads the header of either form. The section's own length comes first, and
// no byte past the length field is read unless that length covers the whole
// header. Returns false for a section shorter than its header.
bool ReadSectionFields(const UINT8* Section, SECTION_FIELDS* Fields) {
  const UINT32 Size = ReadLittleEndian24(Section);
  const bool Extended = Size == EFI_SECTION_SIZE_EXTENDED;
  const UINT32 SectionLength =
      Extended ? ReadLittleEndian32(Section + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize))
               : Size;
  const UINT32 CommonLength =
      Extended ? sizeof(EFI_COMMON_SECTION_HEADER2) : sizeof(EFI_COMMON_SECTION_HEADER);
  const UINT32 HeaderLength = CommonLength + HEADER_TAIL_LENGTH;
  // Too short for its own header: there is no payload size to speak of.
  if (SectionLength < HeaderLength) {
    return false;
  }
  const UINT8* Tail = Section + CommonLength;
  Fields->UncompressedLength = ReadLittleEndian32(Tail);
  Fields->CompressionType = Tail[sizeof(UINT32)];
  Fields->Payload = Section + HeaderLength;
  Fields->PayloadSize = SectionLength - HeaderLength;
  return true;
}

EFI_STATUS CopyStoredPayload(const UINT8* Payload, UINT32 PayloadSize, UINT32 Length,
                             SERVED_OUTPUT* Output) {
  // The copy would read beyond the section.
  if (Length > PayloadSize) {
    return EFI_NOT_FOUND;
  }
  UINT8* Start = AllocateOutputBuffer(Length);
  if (Start == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(Start, Payload, Length);
  *Output = {Start, Length};
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI Decompress(const EFI_PEI_DECOMPRESS_PPI* This,
                             const EFI_COMPRESSION_SECTION* InputSection, VOID** OutputBuffer,
                             UINTN* OutputSize) {
  (void)This;
  if (InputSection == nullptr || OutputBuffer == nullptr || OutputSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* Section = reinterpret_cast<const UINT8*>(InputSection);
  if (Section[offsetof(EFI_COMMON_SECTION_HEADER, Type)] != EFI_SECTION_COMPRESSION) {
    return EFI_INVALID_PARAMETER;
  }
  SECTION_FIELDS Fields;
  if (!ReadSectionFields(Section, &Fields)) {
    return EFI_INVALID_PARAMETER;
  }
  SERVED_OUTPUT Output = {nullptr, 0};
  EFI_STATUS Status;
  switch (Fields.CompressionType) {
    case EFI_NOT_COMPRESSED:
      Status =
          CopyStoredPayload(Fields.Payload, Fields.PayloadSize, Fields.UncompressedLength, &Output);
      break;
    case EFI_STANDARD_COMPRESSION:
      Status = DecompressStandardPayload(Fields.Payload, Fields.PayloadSize, &Output);
      break;
    default:
      return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Out-parameters are written on success only: the size first, then the pointer.
  *OutputSize = Output.Size;
  *OutputBuffer = Output.Start;
  return EFI_SUCCESS;
}
