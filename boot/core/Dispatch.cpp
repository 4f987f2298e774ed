// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot as a PEI dispatcher runs it: the outer volume checked, the
// module's PEIM found by type and called in place, its PPI located by GUID,
// the firmware-volume image decompressed through it, and the inner volume
// checked file by file against the digests recorded when the flash was built.
#include "boot/core/Boot.h"
#include "boot/core/Console.h"
#include "boot/core/FirmwareVolume.h"
#include "boot/core/Services.h"

namespace Boot {
namespace {

// Drives one boot from RunBoot down a single path on which a failed check prints a result line and
// exits, so later steps can rely on earlier ones. RunBoot sets Machine first, because the stack
// helpers and FindModule read it, and publishes the services before the module's entry runs. The
// probe variables link RunBoot to FaultTaken: a test case stores the address it is about to
// misuse, and the exception path compares the fault with it. Calls into the module run on a
// painted stack, so their depth can be measured afterwards.
constexpr UINT16 TE_SIGNATURE = 0x5A56;  // "VZ"
constexpr UINT32 TE_HEADER_SIZE = 40;
// Both 32-bit halves are the same, so the cast leaves the same repeating pattern on 32-bit and
// 64-bit targets.
constexpr UINTN STACK_PAINT = static_cast<UINTN>(0x5354414B5354414Bull);
constexpr UINTN STACK_PAINT_MARGIN = 0;  // nothing lives below the stack pointer: no red zone

// The decompression PPI's GUID.
const EFI_GUID DECOMPRESS_PPI_GUID = {
    0x1A36E4E7, 0xFAB6, 0x476A, {0x8E, 0x75, 0x69, 0x5A, 0x05, 0x76, 0xFD, 0xD7}};
// The free-form file of the outer volume holding the inner files' digests
// (a raw section of {GUID, UINT32 size, UINT32 reserved, UINT64 FNV-1a}).
const EFI_GUID DIGEST_FILE_GUID = {
    0x0606F5D7, 0x06FB, 0x4C71, {0xBC, 0x28, 0x26, 0xAE, 0x3E, 0xEB, 0x8F, 0x88}};
// 16 bytes of GUID, 4 of size, 4 reserved and 8 of digest.
constexpr UINT32 DIGEST_ENTRY_SIZE = 32;

// Points at the caller's structure without copying it; RunBoot does not return, so that structure
// has to last for the whole boot.
const Platform* Machine;
UINTN FlashWriteProbe;  // the address the flash-write case writes; 0 otherwise
UINTN RamExecuteProbe;  // the address the ram-execute case calls; 0 otherwise
UINT32 RamCode[4];      // a return instruction written to RAM by that case

// Reason may be null, and then the colon is left out. Callers carry on after the call without a
// return because this one does not come back.
[[noreturn]] void Fail(const char* What, const char* Reason) {
  Write("RESULT FAIL ");
  Write(What);
  if (Reason != nullptr) {
    Write(": ");
    Write(Reason);
  }
  Write("\n");
  ReportTimeToExit();
  ExitBoot(EXIT_FAIL);
}

[[noreturn]] void FailWithStatus(const char* What, EFI_STATUS Status) {
  Write("RESULT FAIL ");
  Write(What);
  Write(" ");
  WriteStatus(Status);
  Write("\n");
  ReportTimeToExit();
  ExitBoot(EXIT_FAIL);
}

// Must be inlined: the value wanted is the stack pointer of the function that asks, not that of a
// helper's own frame.
__attribute__((always_inline)) inline UINTN StackPointer() {
  UINTN Value;
#if defined(__i386__)
  __asm__ __volatile__("movl %%esp, %0" : "=r"(Value));
#elif defined(__x86_64__)
  __asm__ __volatile__("movq %%rsp, %0" : "=r"(Value));
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("mov %0, sp" : "=r"(Value));
#elif defined(__riscv)
  __asm__ __volatile__("mv %0, sp" : "=r"(Value));
#endif
  return Value;
}

// Fills the free stack from StackBottom up to Below, which must be the current stack pointer. It
// has to be inlined too, since a real call would put its return address or frame in the area being
// painted. The bound on the whole word keeps the last write from reaching into the caller's live
// frame.
__attribute__((always_inline)) inline void PaintStack(UINTN Below) {
  for (auto* Word = reinterpret_cast<volatile UINTN*>(Machine->StackBottom);
       reinterpret_cast<UINTN>(Word) + sizeof(UINTN) <= Below - STACK_PAINT_MARGIN; Word++) {
    *Word = STACK_PAINT;
  }
}

// Scans upwards from the bottom, so the first word that lost its paint marks the deepest use. The
// result is exact to one word, gives StackTop if all the paint is intact, and cannot notice a
// callee that stored the paint value itself.
UINTN LowestTouched() {
  auto* Word = reinterpret_cast<volatile UINTN*>(Machine->StackBottom);
  while (reinterpret_cast<UINTN>(Word) < Machine->StackTop && *Word == STACK_PAINT) {
    Word++;
  }
  return reinterpret_cast<UINTN>(Word);
}

void ReportStack(const char* Call, UINTN CallerStack) {
  // Measured before the first Write, because printing uses the same stretch of stack and could
  // disturb more paint. With the caller at 0x8000, the lowest touched word at 0x7C00 and the top
  // at 0x9000, the report says 1024 and 5120 bytes.
  const UINTN Lowest = LowestTouched();
  Write("stack: ");
  Write(Call);
  Write(" used ");
  WriteDecimal(CallerStack > Lowest ? CallerStack - Lowest : 0);
  Write(" bytes below the caller (return address included), ");
  WriteDecimal(Machine->StackTop - Lowest);
  Write(" from the top of the boot stack\n");
}

// Stops at the first character that is not a digit, so "12x" gives 12 and "x" gives 0. There is no
// overflow check.
UINTN ParseDecimal(const char* Text) {
  UINTN Value = 0;
  for (; *Text >= '0' && *Text <= '9'; Text++) {
    Value = Value * 10 + static_cast<UINTN>(*Text - '0');
  }
  return Value;
}

void WriteFileLine(const char* Prefix, const File& Found) {
  Write(Prefix);
  WriteGuid(*Found.Name);
  Write(" type ");
  WriteHex(Found.Type);
  Write(" at ");
  WriteHex(reinterpret_cast<UINTN>(Found.Header));
  Write(", ");
  WriteDecimal(Found.Size);
  Write(" bytes\n");
}

// The module's PEIM: the TE image must sit where it was linked to run.
struct Module {
  File Peim;
  UINTN Header;  // the TE header in flash
  UINTN Entry;
};

// Returns a module whose header address and entry point have been checked, so RunBoot can jump to
// the entry directly. The image is executed in place without relocation, which is why a wrong
// address ends the boot here.
Module FindModule(const Volume& Outer) {
  Module Found = {};
  const char* Reason = nullptr;
  if (!FindFile(Outer, EFI_FV_FILETYPE_PEIM, Found.Peim, Reason)) {
    Fail("no PEIM file in the outer volume", Reason);
  }
  Section Te;
  if (!FindSection(Found.Peim, EFI_SECTION_TE, Te, Reason)) {
    Fail("the PEIM has no TE section", Reason);
  }
  const UINT8* Header = Te.Data;
  // The size test comes first so that the header reads below stay inside the section.
  if (Te.DataSize < TE_HEADER_SIZE || Read16(Header) != TE_SIGNATURE) {
    Fail("the TE section holds no TE image", nullptr);
  }
  if (Read16(Header + 2) != Machine->TeMachine) {
    Fail("the TE image is for another machine", nullptr);
  }
  const UINT32 StrippedSize = Read16(Header + 6);
  const UINT64 ImageBase = Read64(Header + 16);
  // A TE image drops StrippedSize bytes of the original headers and puts a 40-byte header in their
  // place, while its addresses still count from the original base. With ImageBase 0xFFF00000 and
  // StrippedSize 0x200 the TE header belongs at 0xFFF001D8.
  const UINT64 Linked = ImageBase + StrippedSize - TE_HEADER_SIZE;
  WriteFileLine("module: PEIM ", Found.Peim);
  Write("module: TE image at ");
  WriteHex(reinterpret_cast<UINTN>(Header));
  Write(", linked base ");
  WriteHex(ImageBase);
  Write(" + StrippedSize ");
  WriteHex(StrippedSize);
  Write(" - 40 = ");
  WriteHex(Linked);
  Write("\n");
  if (Linked != reinterpret_cast<UINTN>(Header)) {
    Fail("the TE image is not at its linked address", nullptr);
  }
  Found.Header = reinterpret_cast<UINTN>(Header);
  // The entry offset counts from ImageBase, so StrippedSize plays no part here. The sum is a valid
  // flash address because the linked address has just been matched.
  Found.Entry = static_cast<UINTN>(ImageBase + Read32(Header + 8));
  // The entry must lie past the TE header and before the end of the section's data.
  if (Found.Entry < Found.Header + TE_HEADER_SIZE || Found.Entry >= Found.Header + Te.DataSize) {
    Fail("the TE image's entry point lies outside the image", nullptr);
  }
  return Found;
}

const EFI_PEI_DECOMPRESS_PPI* LocateDecompressPpi() {
  // Fetches LocatePpi from the services table's slot, as a module would, instead of calling the
  // core's function directly. This exercises the same table that the module was given.
  const auto* Table = reinterpret_cast<const ServicesTable*>(*ServicesPointer());
  const auto Locate = reinterpret_cast<EFI_PEI_LOCATE_PPI>(Table->Slot[SLOT_LOCATE_PPI]);
  const EFI_PEI_PPI_DESCRIPTOR* Descriptor = nullptr;
  const VOID* Ppi = nullptr;
  const EFI_STATUS Status = Locate(ServicesPointer(), &DECOMPRESS_PPI_GUID, 0, &Descriptor, &Ppi);
  // A success status alone is not enough, as the pointer is used for the Decompress call later.
  if (EFI_ERROR(Status) || Ppi == nullptr) {
    FailWithStatus("LocatePpi of the decompression PPI returned", Status);
  }
  Write("LocatePpi: ");
  WriteGuid(DECOMPRESS_PPI_GUID);
  Write(" found, PPI at ");
  WriteHex(reinterpret_cast<UINTN>(Ppi));
  Write("\n");
  return static_cast<const EFI_PEI_DECOMPRESS_PPI*>(Ppi);
}

// Decompress through the PPI, with the stack painted around the call.
EFI_STATUS CallDecompress(const EFI_PEI_DECOMPRESS_PPI* Ppi, const UINT8* CompressionSection,
                          const UINT8*& Output, UINTN& OutputSize, bool ReportUse) {
  VOID* Buffer = nullptr;
  OutputSize = 0;
  // Taken before painting and kept, because it is both the upper limit of the paint and the
  // reference point for the usage report.
  const UINTN Caller = StackPointer();
  PaintStack(Caller);
  // The two readings enclose just the call, which keeps the painting and the printing out of the
  // measured time.
  const TimerReading Before = ReadTimer();
  const EFI_STATUS Status =
      Ppi->Decompress(Ppi, reinterpret_cast<const EFI_COMPRESSION_SECTION*>(CompressionSection),
                      &Buffer, &OutputSize);
  const TimerReading After = ReadTimer();
  if (ReportUse) {
    ReportStack("Decompress", Caller);
    Write("time: Decompress took ");
    WriteMicroseconds(After.Ticks - Before.Ticks, After);
    Write(" (");
    Write(After.Name);
    Write(")\n");
  }
  // Set even when Status is an error, so callers test the status first and then the pointer for
  // null.
  Output = static_cast<const UINT8*>(Buffer);
  return Status;
}

struct DigestList {
  const UINT8* Entries;
  UINT32 Count;
};

// Returns a view into the outer volume, not a copy. Count is the section size over 32, so 96 bytes
// give 3 entries.
DigestList FindDigests(const Volume& Outer) {
  File Current;
  File Before;
  const File* Previous = nullptr;
  const char* Reason = nullptr;
  while (NextFile(Outer, Previous, Current, Reason)) {
    if (Current.Type == EFI_FV_FILETYPE_FREEFORM && SameGuid(*Current.Name, DIGEST_FILE_GUID)) {
      Section Raw;
      // A size that is no multiple of the entry size is refused with a null Reason, since
      // FindSection itself succeeded.
      if (!FindSection(Current, EFI_SECTION_RAW, Raw, Reason) ||
          Raw.DataSize % DIGEST_ENTRY_SIZE != 0) {
        Fail("the digest file holds no digest list", Reason);
      }
      return DigestList{Raw.Data, Raw.DataSize / DIGEST_ENTRY_SIZE};
    }
    // NextFile writes its result to Current, so the previous file is kept in a separate object and
    // the input does not alias the output.
    Before = Current;
    Previous = &Before;
  }
  // Reached at the end of the files, with Reason null, or at a malformed file, with Reason set.
  Fail("no digest file in the outer volume", Reason);
}

// A file stored in a not-compressed compression section goes through the
// PPI's copy path; its output must equal the stored bytes.
void CheckStoredFile(const EFI_PEI_DECOMPRESS_PPI* Ppi, const File& Inner) {
  Section Stored;
  const char* Reason = nullptr;
  // Files without such a section are passed over silently. The size test precedes the read of
  // Data[4], the compression type, which follows the 4-byte uncompressed length.
  if (!FindSection(Inner, EFI_SECTION_COMPRESSION, Stored, Reason) ||
      Stored.DataSize < sizeof(EFI_COMPRESSION_SECTION) - 4 ||
      Stored.Data[4] != EFI_NOT_COMPRESSED) {
    return;
  }
  const UINT8* Output = nullptr;
  UINTN OutputSize = 0;
  const EFI_STATUS Status = CallDecompress(Ppi, Stored.Header, Output, OutputSize, false);
  if (EFI_ERROR(Status)) {
    FailWithStatus("Decompress of a stored section returned", Status);
  }
  if (Output == nullptr) {
    Fail("Decompress of a stored section succeeded without an output buffer", nullptr);
  }
  // The length and type fields take 5 bytes, so 105 bytes of section data hold 100 bytes of
  // content starting at Data[5].
  const UINT32 Length = Stored.DataSize - 5;
  // Lengths are compared first, and a mismatch keeps the loop from running, so Output is not read
  // beyond the size reported for it.
  bool Same = OutputSize == Length;
  for (UINT32 Index = 0; Same && Index < Length; Index++) {
    Same = Output[Index] == Stored.Data[5 + Index];
  }
  if (!Same) {
    Fail("Decompress of a stored section gave other bytes", nullptr);
  }
  Write("inner: stored section copied by Decompress, ");
  WriteDecimal(OutputSize);
  Write(" bytes equal\n");
}

// Takes the decompressed output as a run of sections, opens the volume inside and matches its
// files against the digest list in both directions: a file without an entry fails, and so does an
// entry without a file. Returns the number of files verified, pad files not counted.
UINT32 VerifyInnerVolume(const EFI_PEI_DECOMPRESS_PPI* Ppi, const UINT8* Output, UINTN OutputSize,
                         const DigestList& Digests) {
  Section Image;
  Section Skipped;
  const Section* Previous = nullptr;
  const char* Reason = nullptr;
  bool Found = false;
  while (NextSection(Output, Output + OutputSize, Previous, Image, Reason)) {
    if (Image.Type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
      Found = true;
      break;
    }
    Skipped = Image;
    Previous = &Skipped;
  }
  // A separate flag is needed because Image may still hold the last section passed over.
  if (!Found) {
    Fail("the decompressed output holds no firmware-volume image section", Reason);
  }
  Volume Inner;
  if (!OpenVolume(Image.Data, Image.DataSize, Inner, Reason)) {
    Fail("the inner volume is not valid", Reason);
  }
  Write("inner: volume at ");
  WriteHex(reinterpret_cast<UINTN>(Image.Data));
  Write(", ");
  WriteDecimal(static_cast<UINTN>(Inner.Length));
  Write(" bytes, header checksum good\n");
  UINT32 Verified = 0;
  File Current;
  File Kept;
  const File* Before = nullptr;
  while (NextFile(Inner, Before, Current, Reason)) {
    // Pad files fill space and are not looked up in the digest list.
    if (Current.Type != EFI_FV_FILETYPE_FFS_PAD) {
      const UINT8* Entry = nullptr;
      // A linear search that ends at the first entry with the file's GUID.
      for (UINT32 Index = 0; Index < Digests.Count && Entry == nullptr; Index++) {
        const UINT8* Candidate = Digests.Entries + Index * DIGEST_ENTRY_SIZE;
        if (SameGuid(*reinterpret_cast<const EFI_GUID*>(Candidate), *Current.Name)) {
          Entry = Candidate;
        }
      }
      if (Entry == nullptr) {
        WriteFileLine("inner: file ", Current);
        Fail("an inner file has no recorded digest", nullptr);
      }
      const UINT64 Digest = Fnv1a64(Current.Data, Current.DataSize);
      WriteFileLine("inner: file ", Current);
      Write("inner:   FNV-1a ");
      WriteHex(Digest);
      // The GUID fills bytes 0 to 15, so the size is at 16 and the digest at 24, after the
      // reserved word. Both must agree.
      if (Read32(Entry + 16) != Current.DataSize || Read64(Entry + 24) != Digest) {
        Write(", recorded ");
        WriteHex(Read64(Entry + 24));
        Write("\n");
        Fail("an inner file's digest does not match the recorded one", nullptr);
      }
      Write(" matches the recorded digest\n");
      // Runs after the digest matched, so a difference found there points to Decompress and not to
      // the stored bytes.
      CheckStoredFile(Ppi, Current);
      Verified++;
    }
    Kept = Current;
    Before = &Kept;
  }
  // The loop ends the same way for the last file and for a malformed one; Reason tells them apart.
  if (Reason != nullptr) {
    Fail("an inner file is not valid", Reason);
  }
  // Catches files that vanished: 5 entries with 4 files verified fails, though each file present
  // was good.
  if (Verified != Digests.Count) {
    Fail("the inner volume lacks recorded files", nullptr);
  }
  return Verified;
}

}  // namespace

// A probe of 0 means that its case is not running, so in a normal boot an exception is a failure.
// The address must match exactly, and the access kind must fit: a write for flash, no write for
// the call into RAM. The parameter Write hides the function of that name here, so the output goes
// through Finish.
void FaultTaken(UINT64 Address, bool Write) {
  if (FlashWriteProbe != 0 && Write && Address == FlashWriteProbe) {
    Finish(true, "the write to the image's flash page faulted");
  }
  if (RamExecuteProbe != 0 && !Write && Address == RamExecuteProbe) {
    Finish(true, "the call into RAM faulted");
  }
  Finish(false, "the CPU took an exception");
}

void RunBoot(const Platform& Platform) {
  Machine = &Platform;
  Write("boot: ");
  Write(Platform.Name);
  Write(" stand-in, flash ");
  WriteHex(Platform.FlashBase);
  Write("-");
  // Prints the last byte of the range: base 0xFFF00000 with size 0x100000 ends at 0xFFFFFFFF.
  WriteHex(Platform.FlashBase + Platform.FlashSize - 1);
  Write(" read-only\n");

  // The name "good" is not compared anywhere below; a name other than flash-write, ram-execute or
  // decoy gives the normal boot.
  char Case[32] = "good";
  ReadConfigFile("opt/tovan/case", Case, sizeof Case);
  char Failing[24] = "";
  // 0 stands for no refused call, also when the file is absent or does not start with a digit.
  const UINTN FailingCall = ReadConfigFile("opt/tovan/fail-allocation", Failing, sizeof Failing)
                                ? ParseDecimal(Failing)
                                : 0;
  Write("boot: case ");
  Write(Case);
  if (FailingCall != 0) {
    Write(", AllocatePages call ");
    WriteDecimal(FailingCall);
    Write(" refused");
  }
  Write("\n");
  InitServices(Platform.PagesBase, Platform.PagesEnd, FailingCall);
  PublishServicesPointer(ServicesPointer());

  Volume Outer;
  const char* Reason = nullptr;
  // The volume may extend at most to the end of flash. With the flash above and the volume at
  // 0xFFF40000, 0xC0000 bytes are available.
  if (!OpenVolume(reinterpret_cast<const UINT8*>(Platform.VolumeAddress),
                  Platform.FlashBase + Platform.FlashSize - Platform.VolumeAddress, Outer,
                  Reason)) {
    Fail("the outer volume is not valid", Reason);
  }
  Write("volume: at ");
  WriteHex(Platform.VolumeAddress);
  Write(", ");
  WriteDecimal(static_cast<UINTN>(Outer.Length));
  Write(" bytes, header checksum good, erase polarity ");
  Write(Outer.ErasePolarity ? "1\n" : "0\n");
  {
    File Current;
    File Kept;
    const File* Previous = nullptr;
    // Walks the whole volume before any of it is used; the searches by type further down stop at
    // their first match and would not notice a bad file behind it.
    while (NextFile(Outer, Previous, Current, Reason)) {
      WriteFileLine("volume: file ", Current);
      Kept = Current;
      Previous = &Kept;
    }
    if (Reason != nullptr) {
      Fail("a file of the outer volume is not valid", Reason);
    }
  }

  const Module Peim = FindModule(Outer);
  if (SameText(Case, "flash-write")) {
    // Set before the write, because the fault arrives during it and FaultTaken needs the address
    // to count it as a pass. The Fail below is reached when no fault occurs.
    FlashWriteProbe = Peim.Header;
    Write("boot: writing to the image's flash page at ");
    WriteHex(Peim.Header);
    Write("\n");
    *reinterpret_cast<volatile UINT8*>(Peim.Header) = 0;
    Fail("the write to the image's flash page did not fault", nullptr);
  }

  if (SameText(Case, "ram-execute")) {
    // A lone return instruction: if RAM were executable the call would come back.
#if defined(__aarch64__)
    RamCode[0] = 0xD65F03C0;  // ret
#elif defined(__arm__)
    RamCode[0] = 0xE12FFF1E;  // bx lr, called in ARM state
#elif defined(__riscv)
    RamCode[0] = 0x00008067;  // ret
#else
    // On a little-endian CPU the low byte comes first in memory, so the one-byte instruction sits
    // at the address called.
    RamCode[0] = 0xC3;  // ret
#endif
    RamExecuteProbe = reinterpret_cast<UINTN>(&RamCode[0]);
    Write("boot: calling a return instruction written to RAM at ");
    WriteHex(RamExecuteProbe);
    Write("\n");
    reinterpret_cast<void (*)()>(RamExecuteProbe)();
    Fail("the call into RAM came back: RAM is executable", nullptr);
  }

  // The decoy changes just the argument of the entry; the published pointer still leads to the
  // real services table.
  const bool Decoy = SameText(Case, "decoy");
  Write("module: calling the entry at ");
  WriteHex(Peim.Entry);
  Write(Decoy ? " with a decoy services argument\n" : "\n");
  const auto Entry = reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(Peim.Entry);
  const UINTN Caller = StackPointer();
  PaintStack(Caller);
  const EFI_STATUS EntryStatus =
      Entry(Peim.Peim.Header, Decoy ? DecoyServicesPointer() : ServicesPointer());
  ReportStack("the entry", Caller);
  if (EFI_ERROR(EntryStatus)) {
    FailWithStatus("the module's entry returned", EntryStatus);
  }
  // A success status without an installed PPI would otherwise show up later as a lookup error that
  // hides the cause.
  if (InstalledPpiCount() == 0) {
    Fail("the module's entry installed no PPI", nullptr);
  }
  const EFI_PEI_DECOMPRESS_PPI* Ppi = LocateDecompressPpi();

  File Image;
  if (!FindFile(Outer, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, Image, Reason)) {
    Fail("no firmware-volume image file in the outer volume", Reason);
  }
  Section Compressed;
  if (!FindSection(Image, EFI_SECTION_COMPRESSION, Compressed, Reason)) {
    Fail("the firmware-volume image file has no compression section", Reason);
  }
  WriteFileLine("volume: firmware-volume image ", Image);
  Write("Decompress: compression section at ");
  WriteHex(reinterpret_cast<UINTN>(Compressed.Header));
  Write(", ");
  WriteDecimal(Compressed.Size);
  Write(" bytes\n");
  const UINT8* Output = nullptr;
  UINTN OutputSize = 0;
  // The section's header address is passed, not its data, since the PPI takes the whole
  // compression section.
  const EFI_STATUS Status = CallDecompress(Ppi, Compressed.Header, Output, OutputSize, true);
  if (EFI_ERROR(Status)) {
    FailWithStatus("Decompress returned", Status);
  }
  if (Output == nullptr) {
    Fail("Decompress succeeded without an output buffer", nullptr);
  }
  Write("Decompress: ");
  WriteStatus(Status);
  Write(", ");
  WriteDecimal(OutputSize);
  Write(" bytes at ");
  WriteHex(reinterpret_cast<UINTN>(Output));
  Write("\n");
  // Read before the inner files are checked, so the figures leave out pages requested while their
  // stored sections are copied.
  const AllocationRecord Pages = Allocations();
  Write("pages: ");
  WriteDecimal(Pages.Calls);
  Write(" AllocatePages calls, ");
  WriteDecimal(static_cast<UINTN>(Pages.Pages));
  Write(" pages in ");
  WriteHex(Pages.Lowest);
  Write("-");
  WriteHex(Pages.Highest);
  Write("\n");

  const UINT32 Verified = VerifyInnerVolume(Ppi, Output, OutputSize, FindDigests(Outer));
  // Printed piece by piece because Finish takes fixed text and this line contains a number. The
  // order is the same as in Finish: result, time, exit.
  Write("RESULT PASS ");
  WriteDecimal(Verified);
  Write(" inner files verified\n");
  ReportTimeToExit();
  ExitBoot(EXIT_PASS);
}

}  // namespace Boot
