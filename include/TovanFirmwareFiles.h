// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware volumes and the FFS files and sections in them: types, attribute
// and state bits, header layouts and their byte offsets, shared by the boot
// stand-in that reads volumes and the host tools that build and check them.
//
// Freestanding like TovanPiTypes.h. The fields are little-endian and need
// not be aligned where they lie; readers take them byte by byte through the
// offsets below rather than through the structures.
#ifndef TOVAN_FIRMWARE_FILES_H_
#define TOVAN_FIRMWARE_FILES_H_

#include "TovanPiTypes.h"

// ---------------------------------------------------------------------------
// File types.
constexpr UINT8 EFI_FV_FILETYPE_RAW = 0x01;
constexpr UINT8 EFI_FV_FILETYPE_FREEFORM = 0x02;
constexpr UINT8 EFI_FV_FILETYPE_SECURITY_CORE = 0x03;
constexpr UINT8 EFI_FV_FILETYPE_PEI_CORE = 0x04;
constexpr UINT8 EFI_FV_FILETYPE_DXE_CORE = 0x05;
constexpr UINT8 EFI_FV_FILETYPE_PEIM = 0x06;
constexpr UINT8 EFI_FV_FILETYPE_DRIVER = 0x07;
constexpr UINT8 EFI_FV_FILETYPE_APPLICATION = 0x09;
constexpr UINT8 EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;
constexpr UINT8 EFI_FV_FILETYPE_FFS_PAD = 0xF0;

// Section types besides EFI_SECTION_COMPRESSION (TovanPiTypes.h, with the
// section headers).
constexpr UINT8 EFI_SECTION_GUID_DEFINED = 0x02;
constexpr UINT8 EFI_SECTION_PE32 = 0x10;
constexpr UINT8 EFI_SECTION_TE = 0x12;
constexpr UINT8 EFI_SECTION_USER_INTERFACE = 0x15;
constexpr UINT8 EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
constexpr UINT8 EFI_SECTION_RAW = 0x19;
constexpr UINT8 EFI_SECTION_PEI_DEPEX = 0x1B;

// Dependency-expression opcodes.
constexpr UINT8 EFI_DEP_TRUE = 0x06;
constexpr UINT8 EFI_DEP_END = 0x08;

constexpr UINT32 FFS_SECTION_HEADER_SIZE = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr UINT32 FFS_SECTION_HEADER2_SIZE = sizeof(EFI_COMMON_SECTION_HEADER2);
static_assert(FFS_SECTION_HEADER2_SIZE == 8, "the extended form adds a UINT32 size");
constexpr UINT32 FFS_SECTION_ALIGNMENT = 4;  // sections start 4-byte aligned from the file start
constexpr UINT32 FFS_FILE_ALIGNMENT = 8;     // files start 8-byte aligned from the volume start

// Value rounded up to a multiple of Alignment, a power of two.
constexpr UINT64 AlignUp(UINT64 Value, UINT64 Alignment) {
  return (Value + Alignment - 1) & ~(Alignment - 1);
}

// ---------------------------------------------------------------------------
// FFS files.
constexpr UINT8 FFS_ATTRIB_LARGE_FILE = 0x01;  // the 64-bit ExtendedSize follows the header
constexpr UINT8 FFS_ATTRIB_FIXED = 0x04;       // the file must not move: its image runs in place
constexpr UINT8 FFS_ATTRIB_CHECKSUM = 0x40;    // FileChecksum sums the data; else it is 0xAA
constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;

// State bits, as positive bits; a volume with erase polarity 1 stores them
// inverted.
constexpr UINT8 EFI_FILE_HEADER_CONSTRUCTION = 0x01;
constexpr UINT8 EFI_FILE_HEADER_VALID = 0x02;
constexpr UINT8 EFI_FILE_DATA_VALID = 0x04;
constexpr UINT8 EFI_FILE_MARKED_FOR_UPDATE = 0x08;
constexpr UINT8 EFI_FILE_DELETED = 0x10;
constexpr UINT8 EFI_FILE_HEADER_INVALID = 0x20;
// A complete file: header built, header valid, data valid.
constexpr UINT8 FFS_FILE_STATE_VALID =
    EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
static_assert(FFS_FILE_STATE_VALID == 0x07, "");

// The header checksum makes the header's bytes sum to 0 with FileChecksum
// and State counted as 0; the data checksum (with FFS_ATTRIB_CHECKSUM) makes
// FileChecksum and the data sum to 0.
#pragma pack(push, 1)
typedef struct {
  EFI_GUID Name;
  UINT8 HeaderChecksum;
  UINT8 FileChecksum;
  UINT8 Type;
  UINT8 Attributes;
  UINT8 Size[3];  // header included
  UINT8 State;
} EFI_FFS_FILE_HEADER;

typedef struct {
  EFI_FFS_FILE_HEADER Header;  // Size 0 and FFS_ATTRIB_LARGE_FILE set
  UINT64 ExtendedSize;
} EFI_FFS_FILE_HEADER2;
#pragma pack(pop)

constexpr UINT32 FFS_FILE_HEADER_SIZE = sizeof(EFI_FFS_FILE_HEADER);
constexpr UINT32 FFS_FILE_HEADER2_SIZE = sizeof(EFI_FFS_FILE_HEADER2);
constexpr UINT32 FFS_HEADER_CHECKSUM_OFFSET = offsetof(EFI_FFS_FILE_HEADER, HeaderChecksum);
constexpr UINT32 FFS_FILE_CHECKSUM_OFFSET = offsetof(EFI_FFS_FILE_HEADER, FileChecksum);
constexpr UINT32 FFS_TYPE_OFFSET = offsetof(EFI_FFS_FILE_HEADER, Type);
constexpr UINT32 FFS_ATTRIBUTES_OFFSET = offsetof(EFI_FFS_FILE_HEADER, Attributes);
constexpr UINT32 FFS_SIZE_OFFSET = offsetof(EFI_FFS_FILE_HEADER, Size);
constexpr UINT32 FFS_STATE_OFFSET = offsetof(EFI_FFS_FILE_HEADER, State);
constexpr UINT32 FFS_EXTENDED_SIZE_OFFSET = offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize);
static_assert(FFS_FILE_HEADER_SIZE == 24 && FFS_FILE_HEADER2_SIZE == 32, "");
static_assert(FFS_HEADER_CHECKSUM_OFFSET == 16 && FFS_FILE_CHECKSUM_OFFSET == 17, "");
static_assert(FFS_TYPE_OFFSET == 18 && FFS_ATTRIBUTES_OFFSET == 19, "");
static_assert(FFS_SIZE_OFFSET == 20 && FFS_STATE_OFFSET == 23 && FFS_EXTENDED_SIZE_OFFSET == 24,
              "");

// ---------------------------------------------------------------------------
// Firmware volumes.
constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"
constexpr UINT8 EFI_FVH_REVISION = 2;
constexpr UINT32 EFI_FVB2_ERASE_POLARITY = 0x800;  // erased flash and free space read 0xFF

// 8C8CE578-8A3D-4F1C-9935-896185C32DD3: the volume holds FFS files.
constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

// The block map lists {NumBlocks, Length} runs that cover the volume and
// ends in {0, 0}.
typedef struct {
  UINT32 NumBlocks;
  UINT32 Length;
} EFI_FV_BLOCK_MAP_ENTRY;

typedef struct {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  UINT32 Attributes;
  UINT16 HeaderLength;
  UINT16 Checksum;  // makes the header's 16-bit words sum to 0
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
} EFI_FIRMWARE_VOLUME_HEADER;

constexpr UINT32 FV_FILE_SYSTEM_OFFSET = offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid);
constexpr UINT32 FV_LENGTH_OFFSET = offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength);
constexpr UINT32 FV_SIGNATURE_OFFSET = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature);
constexpr UINT32 FV_ATTRIBUTES_OFFSET = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes);
constexpr UINT32 FV_HEADER_LENGTH_OFFSET = offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength);
constexpr UINT32 FV_CHECKSUM_OFFSET = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum);
constexpr UINT32 FV_REVISION_OFFSET = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision);
constexpr UINT32 FV_BLOCK_MAP_OFFSET = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
constexpr UINT32 FV_BLOCK_MAP_ENTRY_SIZE = sizeof(EFI_FV_BLOCK_MAP_ENTRY);
// The shortest header: one block-map run and the terminator.
constexpr UINT32 FV_HEADER_SIZE = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + FV_BLOCK_MAP_ENTRY_SIZE;
static_assert(FV_FILE_SYSTEM_OFFSET == 16 && FV_LENGTH_OFFSET == 32, "");
static_assert(FV_SIGNATURE_OFFSET == 40 && FV_ATTRIBUTES_OFFSET == 44, "");
static_assert(FV_HEADER_LENGTH_OFFSET == 48 && FV_CHECKSUM_OFFSET == 50, "");
static_assert(FV_REVISION_OFFSET == 55 && FV_BLOCK_MAP_OFFSET == 0x38, "");
static_assert(FV_HEADER_SIZE == 0x48, "the shortest volume header is 72 bytes");

#endif  // TOVAN_FIRMWARE_FILES_H_
