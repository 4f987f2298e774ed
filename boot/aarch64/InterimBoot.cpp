// SPDX-License-Identifier: BSD-2-Clause-Patent
// A minimal AArch64 boot: the module's TE image found in flash at its linked
// base, its entry called in place with the services pointer in TPIDR_EL0,
// its PPI's Decompress run on a compression section in flash and the output
// compared with the expected bytes, also in flash.
#include "TovanPiTypes.h"
#include "boot/aarch64/FirmwareConfig.h"
#include "boot/aarch64/Machine.h"

using namespace BootAArch64;

// Runs one test case from a freshly started CPU to a result line and an exit status. StartBoot
// makes the calls in a fixed order, and each step relies on the one before. The module calls back
// through the services table: InstallPpi leaves its descriptor in Installed, which StartBoot reads
// once the entry has returned, and AllocatePages moves NextPage up through the page arena. A CPU
// fault goes to FaultTaken instead, where FlashWriteProbe decides whether that fault was the
// wanted outcome.
extern "C" char BootStackBottom[];
extern "C" char BootStackTop[];

namespace {

constexpr uint64_t IMAGE_BASE = 0x00100000;
constexpr uint64_t SECTION_ADDRESS = 0x00200000;
constexpr uint64_t DAMAGED_SECTION_ADDRESS = 0x00300000;
constexpr uint64_t EXPECTED_ADDRESS = 0x00400000;
constexpr uint16_t TE_SIGNATURE = 0x5A56;
constexpr uint16_t MACHINE_ARM64 = 0xAA64;
// Fill value for unused stack. A word that running code happens to set to this same value counts
// as untouched.
constexpr uint64_t STACK_PAINT = 0x5354414B5354414Bull;

constexpr uint32_t EXIT_PASS = 0;
constexpr uint32_t EXIT_FAIL = 1;

// Digits come out lowest first, so they collect in Text and are copied backwards into Out. The
// do-while gives zero its one digit. The longest decimal value has 20 digits, which fits Text. For
// 255 in hex the remainders are 15 and 15, giving 0xff.
void WriteNumber(uint64_t Value, bool AsHex) {
  char Text[24];
  int Length = 0;
  const unsigned Base = AsHex ? 16 : 10;
  do {
    const unsigned Digit = static_cast<unsigned>(Value % Base);
    Text[Length++] = static_cast<char>(Digit < 10 ? '0' + Digit : 'a' + Digit - 10);
    Value /= Base;
  } while (Value != 0);
  char Out[28];
  int At = 0;
  if (AsHex) {
    Out[At++] = '0';
    Out[At++] = 'x';
  }
  while (Length > 0) {
    Out[At++] = Text[--Length];
  }
  Out[At] = '\0';
  ConsoleWrite(Out);
}

// The loop stops at the first difference or at the end of Left, so the last comparison is true
// only when both strings end together. "good" against "goods" compares the terminator with 's' and
// fails.
bool SameText(const char* Left, const char* Right) {
  for (; *Left != '\0' && *Left == *Right; Left++, Right++) {
  }
  return *Left == *Right;
}

[[noreturn]] void Finish(bool Pass, const char* Detail) {
  ConsoleWrite(Pass ? "RESULT PASS " : "RESULT FAIL ");
  ConsoleWrite(Detail);
  ConsoleWrite("\n");
  ExitBoot(Pass ? EXIT_PASS : EXIT_FAIL);
}

// --- services ---------------------------------------------------------------
const EFI_PEI_PPI_DESCRIPTOR* Installed;
uint64_t NextPage;  // set at start: writable data starts zeroed
uint64_t AllocationCalls;
// Counted from 1: AllocatePages raises its counter before comparing, so the first call is number
// 1.
uint64_t FailingCall;  // 0: none
uint64_t PagesHandedOut;

// Keeps the pointer and not a copy, so the descriptor must stay in place until StartBoot has read
// it. A second call replaces the first.
EFI_STATUS InstallPpi(const EFI_PEI_SERVICES**, const EFI_PEI_PPI_DESCRIPTOR* List) {
  Installed = List;
  ConsoleWrite("InstallPpi: descriptor at ");
  WriteNumber(reinterpret_cast<uint64_t>(List), true);
  ConsoleWrite("\n");
  return EFI_SUCCESS;
}

EFI_STATUS AllocatePages(const EFI_PEI_SERVICES**, EFI_MEMORY_TYPE, UINTN Pages,
                         EFI_PHYSICAL_ADDRESS* Memory) {
  AllocationCalls++;
  // Compares page counts instead of computing an end address, which could wrap for a huge request.
  // A refused call still counts but leaves NextPage and Memory alone, so with FailingCall at 2 a
  // third call can succeed again.
  if (AllocationCalls == FailingCall || Pages > (PAGE_ARENA_END - NextPage) / EFI_PAGE_SIZE) {
    ConsoleWrite("AllocatePages: call refused\n");
    return EFI_OUT_OF_RESOURCES;
  }
  *Memory = NextPage;
  ConsoleWrite("AllocatePages: ");
  WriteNumber(Pages, false);
  ConsoleWrite(" pages at ");
  WriteNumber(NextPage, true);
  ConsoleWrite("\n");
  NextPage += Pages * EFI_PAGE_SIZE;
  PagesHandedOut += Pages;
  return EFI_SUCCESS;
}

// Fills slots of differing signatures. It reads no arguments and does not return, so one function
// can serve them.
[[noreturn]] void UnexpectedService() { Finish(false, "the module called a service it must not"); }

struct ServicesTable {
  EFI_TABLE_HEADER Hdr;
  void* Services[40];
};
ServicesTable Table;
const ServicesTable* TablePointer;
ServicesTable DecoyTable;
const ServicesTable* DecoyPointer;

uint64_t FlashWriteProbe;  // the address the flash-write case writes, 0 otherwise

// In memory order: the first three GUID fields are little-endian, so 1A36E4E7 starts with e7.
const uint8_t DECOMPRESS_GUID[16] = {0xe7, 0xe4, 0x36, 0x1a, 0xb6, 0xfa, 0x6a, 0x47,
                                     0x8e, 0x75, 0x69, 0x5a, 0x05, 0x76, 0xfd, 0xd7};

// Builds a little-endian value from the highest byte down. Byte accesses make any alignment work.
// The bytes 56 5A give 0x5A first, then 0x5A56. Bytes may be at most 8.
uint64_t Read(uint64_t Address, unsigned Bytes) {
  uint64_t Value = 0;
  for (unsigned Index = Bytes; Index > 0; Index--) {
    Value = (Value << 8) | *reinterpret_cast<const volatile uint8_t*>(Address + Index - 1);
  }
  return Value;
}

void PaintStack() {
  // The 256-byte margin keeps the loop away from this function's own live frame.
  uint64_t Here = reinterpret_cast<uint64_t>(__builtin_frame_address(0)) - 256;
  for (auto* Word = reinterpret_cast<volatile uint64_t*>(BootStackBottom);
       reinterpret_cast<uint64_t>(Word) < Here; Word++) {
    *Word = STACK_PAINT;
  }
}

// Needs PaintStack to have run. The stack grows down, so the first changed word from the bottom
// marks the deepest use.
uint64_t LowestTouched() {
  auto* Word = reinterpret_cast<volatile uint64_t*>(BootStackBottom);
  while (*Word == STACK_PAINT) {
    Word++;
  }
  return reinterpret_cast<uint64_t>(Word);
}

}  // namespace

void BootAArch64::FaultTaken(const Fault& Taken) {
  // The probe must be set first, or a write fault at address 0 in another case would match its
  // idle value.
  if (FlashWriteProbe != 0 &&
      ExceptionClass(Taken.Syndrome) == EXCEPTION_CLASS_DATA_ABORT_SAME_EL &&
      IsWriteAbort(Taken.Syndrome) && Taken.Address == FlashWriteProbe) {
    Finish(true, "flash-write: the write to the image's flash page faulted");
  }
  Finish(false, "fault");
}

extern "C" [[noreturn]] void StartBoot(uint64_t StartLevel) {
  ConsoleWrite("boot: AArch64 stand-in, started at EL");
  WriteNumber(StartLevel, false);
  ConsoleWrite(StartLevel == 1 ? ", running at EL1\n" : ", dropped to EL1\n");
  // The map is an identity map, so code, stack and console addresses stay valid across the switch.
  if (!EnableMmu()) {
    Finish(false, "the page tables are not where the linker script puts them");
  }
  ConsoleWrite("boot: MMU on\n");
  NextPage = PAGE_ARENA_BASE;

  char Case[64] = "good";
  ReadFirmwareConfigFile("opt/tovan/case", Case, sizeof Case);
  char Failing[24] = "";
  if (ReadFirmwareConfigFile("opt/tovan/fail-allocation", Failing, sizeof Failing)) {
    // Stops at the first character that is not a digit. "12" goes 1, then 1 * 10 + 2 = 12; text
    // without a leading digit leaves 0, so no call is refused.
    for (const char* Digit = Failing; *Digit >= '0' && *Digit <= '9'; Digit++) {
      FailingCall = FailingCall * 10 + static_cast<uint64_t>(*Digit - '0');
    }
  }
  ConsoleWrite("boot: case ");
  ConsoleWrite(Case);
  ConsoleWrite("\n");

  // The TE header lies at base + StrippedSize - 40.
  uint64_t Header = 0;
  for (uint64_t Offset = 0; Offset < 0x1000 && Header == 0; Offset += 4) {
    const uint64_t At = IMAGE_BASE + Offset;
    // The signature alone could occur by chance in other data, so StrippedSize must also fit the
    // position. With StrippedSize 0x200 the header is at offset 0x200 - 40 = 0x1D8.
    if (Read(At, 2) == TE_SIGNATURE && Read(At + 6, 2) == Offset + 40) {
      Header = At;
    }
  }
  if (Header == 0 || Read(Header + 2, 2) != MACHINE_ARM64 || Read(Header + 16, 8) != IMAGE_BASE) {
    Finish(false, "no AArch64 TE image at its linked base");
  }
  // The entry offset counts from the image base, not from the TE header, so StrippedSize plays no
  // part here.
  const uint64_t Entry = IMAGE_BASE + Read(Header + 8, 4);
  ConsoleWrite("boot: TE image at ");
  WriteNumber(Header, true);
  ConsoleWrite(", entry ");
  WriteNumber(Entry, true);
  ConsoleWrite("\n");

  if (SameText(Case, "flash-write")) {
    // Must be set before the store, because FaultTaken reads it when the store faults.
    FlashWriteProbe = Header;
    *reinterpret_cast<volatile uint8_t*>(Header) = 0;
    Finish(false, "flash-write: the write to flash did not fault");
  }

  Table.Hdr.Signature = 0x5652455320494550ull;  // "PEI SERV"
  Table.Services[0] = reinterpret_cast<void*>(&InstallPpi);
  for (int Index = 1; Index < 40; Index++) {
    Table.Services[Index] = reinterpret_cast<void*>(&UnexpectedService);
    DecoyTable.Services[Index] = reinterpret_cast<void*>(&UnexpectedService);
  }
  DecoyTable.Services[0] = reinterpret_cast<void*>(&UnexpectedService);
  Table.Services[12] = reinterpret_cast<void*>(&AllocatePages);
  TablePointer = &Table;
  DecoyPointer = &DecoyTable;
  SetServicesPointer(&TablePointer);

  auto* EntryPoint = reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(Entry);
  // In the decoy case the argument and the published pointer lead to different tables. A module
  // that uses the argument ends in UnexpectedService.
  auto* Argument = reinterpret_cast<const EFI_PEI_SERVICES**>(
      SameText(Case, "decoy") ? &DecoyPointer : &TablePointer);
  PaintStack();
  const EFI_STATUS EntryStatus = EntryPoint(nullptr, Argument);
  if (EntryStatus != EFI_SUCCESS || Installed == nullptr) {
    Finish(false, "the entry point failed");
  }
  bool SameGuid = true;
  for (int Index = 0; Index < 16; Index++) {
    SameGuid = SameGuid &&
               reinterpret_cast<const uint8_t*>(Installed->Guid)[Index] == DECOMPRESS_GUID[Index];
  }
  if (!SameGuid) {
    Finish(false, "the installed PPI is not the decompression PPI");
  }
  const auto* Ppi = static_cast<const EFI_PEI_DECOMPRESS_PPI*>(Installed->Ppi);
  const uint64_t Section = SameText(Case, "damaged") ? DAMAGED_SECTION_ADDRESS : SECTION_ADDRESS;
  VOID* Output = nullptr;
  UINTN OutputSize = 0;
  const EFI_STATUS Status = Ppi->Decompress(
      Ppi, reinterpret_cast<const EFI_COMPRESSION_SECTION*>(Section), &Output, &OutputSize);
  // The stack was painted once, before the entry call, so this figure covers the entry, Decompress
  // and the console output between them.
  const uint64_t StackUsed = reinterpret_cast<uint64_t>(BootStackTop) - LowestTouched();
  ConsoleWrite("boot: Decompress returned ");
  WriteNumber(Status, true);
  ConsoleWrite(", ");
  WriteNumber(OutputSize, false);
  ConsoleWrite(" bytes at ");
  WriteNumber(reinterpret_cast<uint64_t>(Output), true);
  ConsoleWrite("; stack used ");
  WriteNumber(StackUsed, false);
  ConsoleWrite(" bytes (the stand-in's frames included)\n");
  // An error status gets its own result form, in whatever case it arises, and still exits with
  // EXIT_FAIL.
  if (EFI_ERROR(Status)) {
    ConsoleWrite("RESULT STATUS ");
    WriteNumber(Status, true);
    ConsoleWrite("\n");
    ExitBoot(EXIT_FAIL);
  }
  const uint64_t ExpectedSize = Read(Section + 4, 4);
  // With unequal sizes the loop does not run, so no output byte is read.
  bool Same = OutputSize == ExpectedSize;
  for (uint64_t Index = 0; Same && Index < OutputSize; Index++) {
    Same = static_cast<const uint8_t*>(Output)[Index] ==
           *reinterpret_cast<const uint8_t*>(EXPECTED_ADDRESS + Index);
  }
  Finish(Same, Same ? "the output matches" : "the output differs");
}
