// Decompress: parses a compression section, dispatches on its compression
// type, serves the not-compressed path and fills the out-parameters.
#include "DecompressPeim.h"
#include "memory/MemoryHelpers.h"
#include "memory/ByteOrder.h"
#include "SectionService.h"

namespace {

// The fields of either header form, read into one shape.
struct SECTION_FIELDS {
  UINT32 HeaderLength;   // 9 or 13
  UINT32 PayloadSize;    // section length less the header
  UINT32 UncompressedLength;
  UINT8 CompressionType;
};

// Reads the header of either form. The section's own length comes first, and
// no byte past the length field is read unless that length covers the whole
// header. Returns false for a section shorter than its header.
bool ReadSectionFields(const UINT8* Section, SECTION_FIELDS* Fields) {
  const UINT32 Size = ReadLittleEndian24(Section);
  const bool Extended = Size == EFI_SECTION_SIZE_EXTENDED;
  const UINT32 SectionLength =
      Extended ? ReadLittleEndian32(Section + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize)) : Size;
  Fields->HeaderLength = Extended ? sizeof(EFI_COMPRESSION_SECTION2) : sizeof(EFI_COMPRESSION_SECTION);
  // Too short for its own header: there is no payload size to speak of.
  if (SectionLength < Fields->HeaderLength) {
    return false;
  }
  Fields->PayloadSize = SectionLength - Fields->HeaderLength;
  if (Extended) {
    Fields->UncompressedLength =
        ReadLittleEndian32(Section + offsetof(EFI_COMPRESSION_SECTION2, UncompressedLength));
    Fields->CompressionType = Section[offsetof(EFI_COMPRESSION_SECTION2, CompressionType)];
  } else {
    Fields->UncompressedLength =
        ReadLittleEndian32(Section + offsetof(EFI_COMPRESSION_SECTION, UncompressedLength));
    Fields->CompressionType = Section[offsetof(EFI_COMPRESSION_SECTION, CompressionType)];
  }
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

UINT8* AllocateOutputBuffer(UINT32 Size) {
  auto* Buffer = static_cast<UINT8*>(AllocateDataPages(OutputPageCount(Size)));
  return Buffer == nullptr ? nullptr : Buffer + OUTPUT_START_OFFSET;
}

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
  const UINT8* Payload = Section + Fields.HeaderLength;
  const UINT32 PayloadSize = Fields.PayloadSize;

  SERVED_OUTPUT Output = {nullptr, 0};
  EFI_STATUS Status;
  switch (Fields.CompressionType) {
    case EFI_NOT_COMPRESSED:
      Status = CopyStoredPayload(Payload, PayloadSize, Fields.UncompressedLength, &Output);
      break;
    case EFI_STANDARD_COMPRESSION:
      Status = DecompressStandardPayload(Payload, PayloadSize, &Output);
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
