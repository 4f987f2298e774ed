// SPDX-License-Identifier: BSD-2-Clause-Patent
// Volume header checks and the file and section walks.
#include "boot/core/FirmwareVolume.h"

namespace Boot {
namespace {

constexpr UINT32 FV_SIGNATURE = 0x4856465F;  // "_FVH"
constexpr UINT32 FVB2_ERASE_POLARITY = 0x800;
constexpr UINT32 FV_HEADER_MIN = 0x48;  // header with one block-map entry and its terminator
constexpr UINT32 FILE_HEADER_SIZE = 24;
constexpr UINT32 FILE_HEADER2_SIZE = 32;
constexpr UINT8 FFS_ATTRIB_LARGE_FILE = 0x01;
constexpr UINT8 FFS_ATTRIB_CHECKSUM = 0x40;
constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;
constexpr UINT8 FILE_DATA_VALID = 0x04;
constexpr UINT8 FILE_MARKED_FOR_UPDATE = 0x08;
constexpr UINT8 FILE_DELETED = 0x10;
constexpr UINT8 FILE_HEADER_INVALID = 0x20;

const EFI_GUID FFS2_FILE_SYSTEM = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

UINT64 AlignUp(UINT64 Value, UINT64 Alignment) {
  return (Value + Alignment - 1) & ~(Alignment - 1);
}

}  // namespace

bool SameGuid(const EFI_GUID& Left, const EFI_GUID& Right) {
  const auto* A = reinterpret_cast<const UINT8*>(&Left);
  const auto* B = reinterpret_cast<const UINT8*>(&Right);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (A[Index] != B[Index]) {
      return false;
    }
  }
  return true;
}

UINT64 Fnv1a64(const UINT8* Data, UINTN Size) {
  UINT64 Hash = 0xCBF29CE484222325ull;
  for (UINTN Index = 0; Index < Size; Index++) {
    Hash = (Hash ^ Data[Index]) * 0x100000001B3ull;
  }
  return Hash;
}

bool OpenVolume(const UINT8* Base, UINT64 Available, Volume& Opened, const char*& Reason) {
  if (Available < FV_HEADER_MIN) {
    Reason = "no room for a volume header";
    return false;
  }
  if (Read32(Base + 40) != FV_SIGNATURE) {
    Reason = "no _FVH signature";
    return false;
  }
  if (!SameGuid(*reinterpret_cast<const EFI_GUID*>(Base + 16), FFS2_FILE_SYSTEM)) {
    Reason = "the file system is not FFS2";
    return false;
  }
  const UINT64 Length = Read64(Base + 32);
  const UINT32 HeaderLength = Read16(Base + 48);
  if (HeaderLength < FV_HEADER_MIN || HeaderLength % 2 != 0 || HeaderLength > Length ||
      Length > Available) {
    Reason = "the header or volume length does not fit";
    return false;
  }
  UINT32 Sum = 0;
  for (UINT32 Offset = 0; Offset < HeaderLength; Offset += 2) {
    Sum += Read16(Base + Offset);
  }
  if ((Sum & 0xFFFF) != 0) {
    Reason = "the header checksum is wrong";
    return false;
  }
  if (Base[55] != 2) {
    Reason = "the header revision is not 2";
    return false;
  }
  // Block map from 0x38: {NumBlocks, Length} pairs ending in {0, 0}, which
  // must cover the volume exactly.
  UINT64 Covered = 0;
  UINT32 Entry = 0x38;
  for (;; Entry += 8) {
    if (Entry + 8 > HeaderLength) {
      Reason = "the block map has no terminator";
      return false;
    }
    const UINT32 Blocks = Read32(Base + Entry);
    const UINT32 BlockLength = Read32(Base + Entry + 4);
    if (Blocks == 0 && BlockLength == 0) {
      break;
    }
    Covered += static_cast<UINT64>(Blocks) * BlockLength;
  }
  if (Covered != Length) {
    Reason = "the block map does not cover the volume";
    return false;
  }
  Opened.Base = Base;
  Opened.Length = Length;
  Opened.HeaderLength = static_cast<UINT16>(HeaderLength);
  Opened.ErasePolarity = (Read32(Base + 44) & FVB2_ERASE_POLARITY) != 0;
  return true;
}

bool NextFile(const Volume& Fv, const File* Previous, File& Next, const char*& Reason) {
  Reason = nullptr;
  const UINT64 Start =
      Previous == nullptr
          ? AlignUp(Fv.HeaderLength, 8)
          : AlignUp(static_cast<UINT64>(Previous->Header - Fv.Base) + Previous->Size, 8);
  if (Start + FILE_HEADER_SIZE > Fv.Length) {
    return false;
  }
  const UINT8* Header = Fv.Base + Start;
  const UINT8 Erased = Fv.ErasePolarity ? 0xFF : 0x00;
  bool AllErased = true;
  for (UINT32 Index = 0; Index < FILE_HEADER_SIZE; Index++) {
    AllErased = AllErased && Header[Index] == Erased;
  }
  if (AllErased) {
    return false;  // free space: the end of the files
  }
  UINT8 Sum = 0;
  for (UINT32 Index = 0; Index < FILE_HEADER_SIZE; Index++) {
    Sum = static_cast<UINT8>(Sum + (Index == 17 || Index == 23 ? 0 : Header[Index]));
  }
  const UINT8 Attributes = Header[19];
  const bool Large = (Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
  const UINT32 HeaderSize = Large ? FILE_HEADER2_SIZE : FILE_HEADER_SIZE;
  if (Large) {
    for (UINT32 Index = FILE_HEADER_SIZE; Index < HeaderSize && Start + HeaderSize <= Fv.Length;
         Index++) {
      Sum = static_cast<UINT8>(Sum + Header[Index]);
    }
  }
  if (Sum != 0) {
    Reason = "a file header checksum is wrong";
    return false;
  }
  const UINT64 Size = Large ? Read64(Header + 24) : Read24(Header + 20);
  if (Size < HeaderSize || Start + Size > Fv.Length || Size > 0xFFFFFFFFu) {
    Reason = "a file's size runs past the volume";
    return false;
  }
  const UINT8 State = Fv.ErasePolarity ? static_cast<UINT8>(~Header[23]) : Header[23];
  if ((State & FILE_DATA_VALID) == 0 ||
      (State & (FILE_MARKED_FOR_UPDATE | FILE_DELETED | FILE_HEADER_INVALID)) != 0) {
    Reason = "a file's state is not valid";
    return false;
  }
  Next.Header = Header;
  Next.Name = reinterpret_cast<const EFI_GUID*>(Header);
  Next.Type = Header[18];
  Next.Attributes = Attributes;
  Next.Size = static_cast<UINT32>(Size);
  Next.Data = Header + HeaderSize;
  Next.DataSize = Next.Size - HeaderSize;
  if ((Attributes & FFS_ATTRIB_CHECKSUM) != 0) {
    UINT8 DataSum = Header[17];
    for (UINT32 Index = 0; Index < Next.DataSize; Index++) {
      DataSum = static_cast<UINT8>(DataSum + Next.Data[Index]);
    }
    if (DataSum != 0) {
      Reason = "a file's data checksum is wrong";
      return false;
    }
  } else if (Header[17] != FFS_FIXED_CHECKSUM) {
    Reason = "a file without a data checksum does not carry 0xAA";
    return false;
  }
  return true;
}

bool NextSection(const UINT8* Begin, const UINT8* End, const Section* Previous, Section& Next,
                 const char*& Reason) {
  Reason = nullptr;
  const UINT8* At = Begin;
  if (Previous != nullptr) {
    const UINT64 Offset =
        AlignUp(static_cast<UINT64>(Previous->Header - Begin) + Previous->Size, 4);
    if (Offset >= static_cast<UINT64>(End - Begin)) {
      return false;
    }
    At = Begin + Offset;
  }
  const UINT64 Left = static_cast<UINT64>(End - At);
  if (Left == 0) {
    return false;
  }
  if (Left < 4) {
    Reason = "a section header runs past its file";
    return false;
  }
  UINT32 Size = Read24(At);
  UINT32 HeaderSize = 4;
  if (Size == EFI_SECTION_SIZE_EXTENDED) {
    if (Left < 8) {
      Reason = "a section header runs past its file";
      return false;
    }
    Size = Read32(At + 4);
    HeaderSize = 8;
  }
  if (Size < HeaderSize || Size > Left) {
    Reason = "a section's size runs past its file";
    return false;
  }
  Next.Header = At;
  Next.Type = At[3];
  Next.Size = Size;
  Next.Data = At + HeaderSize;
  Next.DataSize = Size - HeaderSize;
  return true;
}

bool FindFile(const Volume& Fv, UINT8 Type, File& Found, const char*& Reason) {
  File Current;
  const File* Previous = nullptr;
  while (NextFile(Fv, Previous, Current, Reason)) {
    if (Current.Type == Type) {
      Found = Current;
      return true;
    }
    Found = Current;
    Previous = &Found;
  }
  return false;
}

bool FindSection(const File& In, UINT8 Type, Section& Found, const char*& Reason) {
  Section Current;
  const Section* Previous = nullptr;
  while (NextSection(In.Data, In.Data + In.DataSize, Previous, Current, Reason)) {
    if (Current.Type == Type) {
      Found = Current;
      return true;
    }
    Found = Current;
    Previous = &Found;
  }
  return false;
}

}  // namespace Boot
