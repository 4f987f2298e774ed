// SPDX-License-Identifier: BSD-2-Clause-Patent
// The UEFI/PI types, constants and byte layouts that the decompression module
// uses, declared here so that the module needs no platform headers.
//
// Every build (the image of each architecture and the host build) sees the
// same names; only the width of UINTN follows the target, as UEFI defines it.
#ifndef TOVAN_PI_TYPES_H_
#define TOVAN_PI_TYPES_H_

#include <stddef.h>
#include <stdint.h>

#include "TovanStatusWidth.h"

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef uintptr_t UINTN;  // the native word: 32 bits on IA-32
typedef intptr_t INTN;
typedef void VOID;

// Calling convention of UEFI interfaces. On IA-32 it is the C convention.
// The X64 and AArch64 images are compiled for the *-windows-msvc targets,
// whose default is the UEFI one (Microsoft x64, AAPCS64); the host build
// calls only its own stand-ins, so it uses the default too. A build for
// another target (the boot stand-in's ELF builds) defines EFIAPI first.
#if defined(EFIAPI)
#elif defined(__i386__) || defined(_M_IX86)
#define EFIAPI __attribute__((cdecl))
#else
#define EFIAPI
#endif

// ---------------------------------------------------------------------------
// Status codes. An error has the top bit of the word set; a nonzero status
// with that bit clear is a warning and counts as success.
typedef UINTN EFI_STATUS;

constexpr unsigned EFI_STATUS_BITS = sizeof(EFI_STATUS) * 8;
constexpr EFI_STATUS EFI_ERROR_BIT = static_cast<EFI_STATUS>(StatusErrorBit(EFI_STATUS_BITS));
constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;
constexpr EFI_STATUS EFI_NOT_FOUND = EFI_ERROR_BIT | 14;

constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

// This build's statuses in another width: StatusInWidth(Status, EFI_STATUS_BITS, 32)
// is the word the IA-32 image returns, whatever the build.
static_assert(StatusInWidth(EFI_NOT_FOUND, EFI_STATUS_BITS, 32) == 0x8000000Eu,
              "error codes keep their IA-32 value");
static_assert(StatusInWidth(EFI_INVALID_PARAMETER, EFI_STATUS_BITS, 32) == 0x80000002u, "");
static_assert(StatusInWidth(EFI_OUT_OF_RESOURCES, EFI_STATUS_BITS, 32) == 0x80000009u, "");

// ---------------------------------------------------------------------------
// Memory.
typedef UINT64 EFI_PHYSICAL_ADDRESS;

typedef enum {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
} EFI_MEMORY_TYPE;
static_assert(sizeof(EFI_MEMORY_TYPE) == 4, "memory types are passed as 32-bit values");

constexpr UINT32 EFI_PAGE_SIZE = 4096;

// ---------------------------------------------------------------------------
// GUIDs: a 32-bit and two 16-bit little-endian fields, then 8 bytes.
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
static_assert(sizeof(EFI_GUID) == 16, "a GUID is 16 bytes");

// ---------------------------------------------------------------------------
// PEI services. The module calls two services of the table and declares only
// the slots up to the second of them; the rest of the table is the PEI
// Foundation's.
typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "the table header is 24 bytes");

typedef struct EFI_PEI_SERVICES EFI_PEI_SERVICES;
typedef struct EFI_PEI_PPI_DESCRIPTOR EFI_PEI_PPI_DESCRIPTOR;

typedef EFI_STATUS(EFIAPI* EFI_PEI_INSTALL_PPI)(const EFI_PEI_SERVICES** PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR* PpiList);
typedef EFI_STATUS(EFIAPI* EFI_PEI_ALLOCATE_PAGES)(const EFI_PEI_SERVICES** PeiServices,
                                                   EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                   EFI_PHYSICAL_ADDRESS* Memory);

// Services 2 to 12 (ReInstallPpi to InstallPeiMemory), which the module never calls.
constexpr UINTN PEI_SERVICES_BETWEEN_INSTALL_AND_ALLOCATE = 11;

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;  // service 1
  VOID* UnusedServices[PEI_SERVICES_BETWEEN_INSTALL_AND_ALLOCATE];
  EFI_PEI_ALLOCATE_PAGES AllocatePages;  // service 13
};
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 24, "InstallPpi follows the header");
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePages) == 24 + 12 * sizeof(VOID*),
              "AllocatePages is the thirteenth service");

// PPI descriptors.
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

// The pointers are const here because the module's descriptor, GUID and PPI
// live in read-only memory; the layout is the same as with plain pointers.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  const VOID* Ppi;
};

// PEIM entry point.
typedef const VOID* EFI_PEI_FILE_HANDLE;
typedef EFI_STATUS(EFIAPI* EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES** PeiServices);

// ---------------------------------------------------------------------------
// Compression sections. All fields are packed little-endian and need not be
// aligned; the module reads them byte by byte through the offsets below.
constexpr UINT8 EFI_SECTION_COMPRESSION = 0x01;
constexpr UINT8 EFI_NOT_COMPRESSED = 0x00;
constexpr UINT8 EFI_STANDARD_COMPRESSION = 0x01;

// Size field value that marks the extended header form.
constexpr UINT32 EFI_SECTION_SIZE_EXTENDED = 0xFFFFFF;

#pragma pack(push, 1)
typedef struct {
  UINT8 Size[3];
  UINT8 Type;
} EFI_COMMON_SECTION_HEADER;

typedef struct {
  UINT8 Size[3];
  UINT8 Type;
  UINT32 ExtendedSize;
} EFI_COMMON_SECTION_HEADER2;

typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT32 UncompressedLength;
  UINT8 CompressionType;
} EFI_COMPRESSION_SECTION;

typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  UINT32 UncompressedLength;
  UINT8 CompressionType;
} EFI_COMPRESSION_SECTION2;
#pragma pack(pop)

static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4, "");
static_assert(sizeof(EFI_COMPRESSION_SECTION) == 9, "normal header form is 9 bytes");
static_assert(sizeof(EFI_COMPRESSION_SECTION2) == 13, "extended header form is 13 bytes");
static_assert(offsetof(EFI_COMPRESSION_SECTION, UncompressedLength) == 4, "");
static_assert(offsetof(EFI_COMPRESSION_SECTION, CompressionType) == 8, "");
static_assert(offsetof(EFI_COMPRESSION_SECTION2, UncompressedLength) == 8, "");
static_assert(offsetof(EFI_COMPRESSION_SECTION2, CompressionType) == 12, "");

// ---------------------------------------------------------------------------
// The decompression PPI.
typedef struct EFI_PEI_DECOMPRESS_PPI EFI_PEI_DECOMPRESS_PPI;

typedef EFI_STATUS(EFIAPI* EFI_PEI_DECOMPRESS_DECOMPRESS)(
    const EFI_PEI_DECOMPRESS_PPI* This, const EFI_COMPRESSION_SECTION* InputSection,
    VOID** OutputBuffer, UINTN* OutputSize);

struct EFI_PEI_DECOMPRESS_PPI {
  EFI_PEI_DECOMPRESS_DECOMPRESS Decompress;
};

#endif  // TOVAN_PI_TYPES_H_
