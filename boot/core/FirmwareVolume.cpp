// SPDX-License-Identifier: BSD-2-Clause-Patent
// Volume header checks and the file and section walks.
#include "boot/core/FirmwareVolume.h"

namespace Boot {
namespace {

// The first item of Type on the walk that Step (NextFile or NextSection)
// takes; Found holds the item before the current one on the way.
template <typename Item, typename StepFunction>
bool FindFirst(UINT8 Type, Item& Found, const char*& Reason, StepFunction Step) {
  // Found is overwritten as the walk goes, so when nothing matches it is left holding the last
  // item stepped over; use it only after true. After false, a null Reason means the walk reached
  // its end and a set one means it stopped at a malformed item.
  Item Current;
  const Item* Previous = nullptr;
  while (Step(Previous, Current, Reason)) {
    if (Current.Type == Type) {
      Found = Current;
      return true;
    }
    Found = Current;
    Previous = &Found;
  }
  return false;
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

// The XOR comes before the multiplication, which is what makes this FNV-1a rather than FNV-1. The
// product wraps modulo 2^64 by design, and a Size of 0 returns the starting constant.
UINT64 Fnv1a64(const UINT8* Data, UINTN Size) {
  UINT64 Hash = 0xCBF29CE484222325ull;
  for (UINTN Index = 0; Index < Size; Index++) {
    Hash = (Hash ^ Data[Index]) * 0x100000001B3ull;
  }
  return Hash;
}

bool OpenVolume(const UINT8* Base, UINT64 Available, Volume& Opened, const char*& Reason) {
  if (Available < FV_HEADER_SIZE) {
    Reason = "no room for a volume header";
    return false;
  }
  if (Read32(Base + FV_SIGNATURE_OFFSET) != EFI_FVH_SIGNATURE) {
    Reason = "no _FVH signature";
    return false;
  }
  if (!SameGuid(*reinterpret_cast<const EFI_GUID*>(Base + FV_FILE_SYSTEM_OFFSET),
                EFI_FIRMWARE_FILE_SYSTEM2_GUID)) {
    Reason = "the file system is not FFS2";
    return false;
  }
  const UINT64 Length = Read64(Base + FV_LENGTH_OFFSET);
  const UINT32 HeaderLength = Read16(Base + FV_HEADER_LENGTH_OFFSET);
  // The checksum loop and the block map walk both trust HeaderLength, so it is bounded first:
  // HeaderLength <= Length <= Available. It must be even because the checksum reads 16-bit words.
  if (HeaderLength < FV_HEADER_SIZE || HeaderLength % 2 != 0 || HeaderLength > Length ||
      Length > Available) {
    Reason = "the header or volume length does not fit";
    return false;
  }
  // The stored checksum is one of the words added, so a good header sums to 0 modulo 0x10000: if
  // the other words add up to 0x1234, the field holds 0xEDCC. At most 32767 words are added, so
  // the 32-bit sum cannot overflow.
  UINT32 Sum = 0;
  for (UINT32 Offset = 0; Offset < HeaderLength; Offset += 2) {
    Sum += Read16(Base + Offset);
  }
  if ((Sum & 0xFFFF) != 0) {
    Reason = "the header checksum is wrong";
    return false;
  }
  if (Base[FV_REVISION_OFFSET] != EFI_FVH_REVISION) {
    Reason = "the header revision is not 2";
    return false;
  }
  // The block map must cover the volume exactly.
  UINT64 Covered = 0;
  UINT32 Entry = FV_BLOCK_MAP_OFFSET;
  for (;; Entry += FV_BLOCK_MAP_ENTRY_SIZE) {
    // The terminator has to lie inside the header too. Without this test a map lacking one would
    // be read on into the file area.
    if (Entry + FV_BLOCK_MAP_ENTRY_SIZE > HeaderLength) {
      Reason = "the block map has no terminator";
      return false;
    }
    const UINT32 Blocks = Read32(Base + Entry);
    const UINT32 BlockLength = Read32(Base + Entry + 4);
    if (Blocks == 0 && BlockLength == 0) {
      break;
    }
    // Widened before multiplying, since 0x10000 blocks of 0x10000 bytes would come to 0 in 32
    // bits.
    Covered += static_cast<UINT64>(Blocks) * BlockLength;
  }
  if (Covered != Length) {
    Reason = "the block map does not cover the volume";
    return false;
  }
  // Opened is written only after every check has passed, so a failed call leaves it as it was.
  Opened.Base = Base;
  Opened.Length = Length;
  Opened.HeaderLength = static_cast<UINT16>(HeaderLength);
  Opened.ErasePolarity = (Read32(Base + FV_ATTRIBUTES_OFFSET) & EFI_FVB2_ERASE_POLARITY) != 0;
  return true;
}

bool NextFile(const Volume& Fv, const File* Previous, File& Next, const char*& Reason) {
  Reason = nullptr;
  // Alignment is counted from the volume base, not from the memory address. With 8-byte alignment,
  // a file at offset 0x48 of size 0x1D ends at 0x65 and the next one starts at 0x68.
  const UINT64 Start =
      Previous == nullptr
          ? AlignUp(Fv.HeaderLength, FFS_FILE_ALIGNMENT)
          : AlignUp(static_cast<UINT64>(Previous->Header - Fv.Base) + Previous->Size,
                    FFS_FILE_ALIGNMENT);
  // A tail too short for a header is the normal end of the walk, so Reason stays null.
  if (Start + FFS_FILE_HEADER_SIZE > Fv.Length) {
    return false;
  }
  const UINT8* Header = Fv.Base + Start;
  const UINT8 Erased = Fv.ErasePolarity ? 0xFF : 0x00;
  bool AllErased = true;
  for (UINT32 Index = 0; Index < FFS_FILE_HEADER_SIZE; Index++) {
    AllErased = AllErased && Header[Index] == Erased;
  }
  if (AllErased) {
    return false;  // free space: the end of the files
  }
  UINT8 Sum = 0;
  // The file checksum and State bytes count as zero, because State changes after the header has
  // been summed. The header's own checksum byte is included, which brings a good sum to 0.
  for (UINT32 Index = 0; Index < FFS_FILE_HEADER_SIZE; Index++) {
    Sum = static_cast<UINT8>(
        Sum + (Index == FFS_FILE_CHECKSUM_OFFSET || Index == FFS_STATE_OFFSET ? 0 : Header[Index]));
  }
  const UINT8 Attributes = Header[FFS_ATTRIBUTES_OFFSET];
  const bool Large = (Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
  const UINT32 HeaderSize = Large ? FFS_FILE_HEADER2_SIZE : FFS_FILE_HEADER_SIZE;
  if (Large) {
    for (UINT32 Index = FFS_FILE_HEADER_SIZE; Index < HeaderSize && Start + HeaderSize <= Fv.Length;
         Index++) {
      Sum = static_cast<UINT8>(Sum + Header[Index]);
    }
  }
  if (Sum != 0) {
    Reason = "a file header checksum is wrong";
    return false;
  }
  const UINT64 Size =
      Large ? Read64(Header + FFS_EXTENDED_SIZE_OFFSET) : Read24(Header + FFS_SIZE_OFFSET);
  // A Size of at least HeaderSize keeps DataSize from going below zero and makes the next step
  // move forward. The 32-bit limit also catches an extended size so large that Start + Size wraps
  // round.
  if (Size < HeaderSize || Start + Size > Fv.Length || Size > 0xFFFFFFFFu) {
    Reason = "a file's size runs past the volume";
    return false;
  }
  // With erase polarity set, a raw 0xF8 becomes 0x07, which has the data-valid bit. A file marked
  // deleted or for update stops the walk with a reason; it is not skipped.
  const UINT8 State =
      Fv.ErasePolarity ? static_cast<UINT8>(~Header[FFS_STATE_OFFSET]) : Header[FFS_STATE_OFFSET];
  if ((State & EFI_FILE_DATA_VALID) == 0 ||
      (State & (EFI_FILE_MARKED_FOR_UPDATE | EFI_FILE_DELETED | EFI_FILE_HEADER_INVALID)) != 0) {
    Reason = "a file's state is not valid";
    return false;
  }
  // The fields point into the volume, so its memory must outlive Next. They are filled before the
  // data checksum runs, so Next may be changed even when the result is false.
  Next.Header = Header;
  Next.Name = reinterpret_cast<const EFI_GUID*>(Header);
  Next.Type = Header[FFS_TYPE_OFFSET];
  Next.Attributes = Attributes;
  Next.Size = static_cast<UINT32>(Size);
  Next.Data = Header + HeaderSize;
  Next.DataSize = Next.Size - HeaderSize;
  if ((Attributes & FFS_ATTRIB_CHECKSUM) != 0) {
    // Starting from the stored byte lets a good file sum to 0: data adding up to 0x30 needs a
    // stored 0xD0. The header is not part of this sum.
    UINT8 DataSum = Header[FFS_FILE_CHECKSUM_OFFSET];
    for (UINT32 Index = 0; Index < Next.DataSize; Index++) {
      DataSum = static_cast<UINT8>(DataSum + Next.Data[Index]);
    }
    if (DataSum != 0) {
      Reason = "a file's data checksum is wrong";
      return false;
    }
  } else if (Header[FFS_FILE_CHECKSUM_OFFSET] != FFS_FIXED_CHECKSUM) {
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
    // Alignment is relative to Begin, the start of the file's data. Padding after the last section
    // may carry Offset to End or beyond, which is a plain end and not an error.
    const UINT64 Offset = AlignUp(static_cast<UINT64>(Previous->Header - Begin) + Previous->Size,
                                  FFS_SECTION_ALIGNMENT);
    if (Offset >= static_cast<UINT64>(End - Begin)) {
      return false;
    }
    At = Begin + Offset;
  }
  const UINT64 Left = static_cast<UINT64>(End - At);
  if (Left == 0) {
    return false;
  }
  if (Left < FFS_SECTION_HEADER_SIZE) {
    Reason = "a section header runs past its file";
    return false;
  }
  UINT32 Size = Read24(At);
  UINT32 HeaderSize = FFS_SECTION_HEADER_SIZE;
  // This marker in the 24-bit field means that the real size is in the 32-bit field of the longer
  // header, whose presence has to be checked before it is read.
  if (Size == EFI_SECTION_SIZE_EXTENDED) {
    if (Left < FFS_SECTION_HEADER2_SIZE) {
      Reason = "a section header runs past its file";
      return false;
    }
    Size = Read32(At + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize));
    HeaderSize = FFS_SECTION_HEADER2_SIZE;
  }
  // A size of 0 would return the same section for ever, so anything smaller than its own header is
  // refused.
  if (Size < HeaderSize || Size > Left) {
    Reason = "a section's size runs past its file";
    return false;
  }
  Next.Header = At;
  Next.Type = At[offsetof(EFI_COMMON_SECTION_HEADER, Type)];
  Next.Size = Size;
  Next.Data = At + HeaderSize;
  Next.DataSize = Size - HeaderSize;
  return true;
}

bool FindFile(const Volume& Fv, UINT8 Type, File& Found, const char*& Reason) {
  return FindFirst(Type, Found, Reason, [&Fv](const File* Previous, File& Next, const char*& Why) {
    return NextFile(Fv, Previous, Next, Why);
  });
}

bool FindSection(const File& In, UINT8 Type, Section& Found, const char*& Reason) {
  return FindFirst(Type, Found, Reason,
                   [&In](const Section* Previous, Section& Next, const char*& Why) {
                     return NextSection(In.Data, In.Data + In.DataSize, Previous, Next, Why);
                   });
}

}  // namespace Boot
