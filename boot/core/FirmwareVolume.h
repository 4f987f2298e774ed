// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading PI firmware volumes in memory as a PEI dispatcher does: the
// volume header (signature, checksum, file system, length, block map), the
// FFS files in it (header and data checksums, state under the erase
// polarity) and the sections of a file. Every read stays inside the bounds
// it is given; a malformed structure gets a reason, never a wild read.
#ifndef TOVAN_BOOT_CORE_FIRMWARE_VOLUME_H_
#define TOVAN_BOOT_CORE_FIRMWARE_VOLUME_H_

#include "TovanFirmwareFiles.h"

namespace Boot {

struct Volume {
  const UINT8* Base;
  UINT64 Length;  // FvLength
  UINT16 HeaderLength;
  bool ErasePolarity;  // free space is 0xFF and State bytes are stored inverted
};

struct File {
  const UINT8* Header;
  const EFI_GUID* Name;
  UINT8 Type;
  UINT8 Attributes;
  UINT32 Size;  // header included
  const UINT8* Data;
  UINT32 DataSize;
};

struct Section {
  const UINT8* Header;
  UINT8 Type;
  UINT32 Size;  // header included
  const UINT8* Data;
  UINT32 DataSize;
};

// Checks the volume header at Base, at most Available bytes long. On
// failure returns false with Reason set.
bool OpenVolume(const UINT8* Base, UINT64 Available, Volume& Opened, const char*& Reason);

// Steps to the next file after Previous (null: the first). Returns false at
// the end of the files, with Reason null, or on a malformed file, with
// Reason set. Pad files are returned like any other.
bool NextFile(const Volume& Fv, const File* Previous, File& Next, const char*& Reason);

// Steps to the next section of [Begin, End) after Previous (null: the
// first), in either header form. False at the end (Reason null) or with a
// reason.
bool NextSection(const UINT8* Begin, const UINT8* End, const Section* Previous, Section& Next,
                 const char*& Reason);

// The first file of Type in the volume; false with Reason (null when there
// is none).
bool FindFile(const Volume& Fv, UINT8 Type, File& Found, const char*& Reason);

// The first section of Type in the file's data (not searched recursively).
bool FindSection(const File& In, UINT8 Type, Section& Found, const char*& Reason);

// Little-endian reads.
inline UINT32 Read16(const UINT8* At) { return static_cast<UINT32>(At[0] | At[1] << 8); }
inline UINT32 Read24(const UINT8* At) { return Read16(At) | static_cast<UINT32>(At[2]) << 16; }
inline UINT32 Read32(const UINT8* At) { return Read24(At) | static_cast<UINT32>(At[3]) << 24; }
inline UINT64 Read64(const UINT8* At) {
  return Read32(At) | static_cast<UINT64>(Read32(At + 4)) << 32;
}

bool SameGuid(const EFI_GUID& Left, const EFI_GUID& Right);

// 64-bit FNV-1a, the digest the flash build records for the inner files.
UINT64 Fnv1a64(const UINT8* Data, UINTN Size);

}  // namespace Boot

#endif  // TOVAN_BOOT_CORE_FIRMWARE_VOLUME_H_
