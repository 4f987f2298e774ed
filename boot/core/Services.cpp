// SPDX-License-Identifier: BSD-2-Clause-Patent
// The services table, the PPI database and the page allocator.
#include "boot/core/Services.h"

#include "boot/core/Console.h"
#include "boot/core/FirmwareVolume.h"

namespace Boot {
namespace {

constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ull;  // "PEI SERV"
// The major number is in the upper 16 bits and the minor in the lower, giving 0x00010046.
constexpr UINT32 PEI_SERVICES_REVISION = (1u << 16) | 70;
constexpr UINTN MAX_PPIS = 16;

// Unexpected indexes this by slot number, so the order must follow the slots of ServicesTable.
const char* const SERVICE_NAMES[SERVICE_COUNT] = {
    "InstallPpi",
    "ReInstallPpi",
    "LocatePpi",
    "NotifyPpi",
    "GetBootMode",
    "SetBootMode",
    "GetHobList",
    "CreateHob",
    "FfsFindNextVolume",
    "FfsFindNextFile",
    "FfsFindSectionData",
    "InstallPeiMemory",
    "AllocatePages",
    "AllocatePool",
    "CopyMem",
    "SetMem",
    "ReportStatusCode",
    "ResetSystem",
    "CpuIo",
    "PciCfg",
    "FfsFindFileByName",
    "FfsGetFileInfo",
    "FfsGetVolumeInfo",
    "RegisterForShadow",
    "FindSectionData3",
    "FfsGetFileInfo2",
    "ResetSystem2",
    "FreePages",
};

ServicesTable Table;
ServicesTable DecoyTable;
// Callers are handed the address of this pointer, not of the table, so it has to be a static that
// outlives InitServices.
const ServicesTable* TablePointer;
const ServicesTable* DecoyPointer;

// Only the descriptors' addresses are kept, so the installer must leave them and their GUIDs in
// place. The first PpiCount entries are in use.
const EFI_PEI_PPI_DESCRIPTOR* Ppis[MAX_PPIS];
UINTN PpiCount;

// The pages still free are [NextPage, PagesEnd). NextPage only moves up during allocation, and
// nothing is handed back.
UINT64 NextPage;
UINT64 PagesEnd;
UINTN FailingCall;
AllocationRecord Record;

[[noreturn]] void Unexpected(UINTN Slot, bool Decoy) {
  Write(Decoy ? "services: the module called the decoy table's " : "services: unexpected call to ");
  Write(SERVICE_NAMES[Slot]);
  Write("\n");
  Finish(false, Decoy ? "the module used the services argument instead of its own lookup"
                      : "the module called a service it does not use");
}

// A stub cannot tell from its call which slot it was reached through, so each slot gets its own
// instantiation with the number built in. It does not return, so the arguments passed for the real
// signature can be ignored.
template <UINTN Slot, bool Decoy>
EFI_STATUS EFIAPI UnexpectedService() {
  Unexpected(Slot, Decoy);
}

typedef EFI_STATUS(EFIAPI* ServiceStub)();

// The numbers must run from 0 to SERVICE_COUNT - 1 in order. If SERVICE_COUNT grew without this
// list, the extra slots would be null pointers and a call would not be reported by name.
#define TOVAN_BOOT_STUBS(Decoy)                                                                   \
  {                                                                                               \
    &UnexpectedService<0, Decoy>, &UnexpectedService<1, Decoy>, &UnexpectedService<2, Decoy>,     \
        &UnexpectedService<3, Decoy>, &UnexpectedService<4, Decoy>, &UnexpectedService<5, Decoy>, \
        &UnexpectedService<6, Decoy>, &UnexpectedService<7, Decoy>, &UnexpectedService<8, Decoy>, \
        &UnexpectedService<9, Decoy>, &UnexpectedService<10, Decoy>,                              \
        &UnexpectedService<11, Decoy>, &UnexpectedService<12, Decoy>,                             \
        &UnexpectedService<13, Decoy>, &UnexpectedService<14, Decoy>,                             \
        &UnexpectedService<15, Decoy>, &UnexpectedService<16, Decoy>,                             \
        &UnexpectedService<17, Decoy>, &UnexpectedService<18, Decoy>,                             \
        &UnexpectedService<19, Decoy>, &UnexpectedService<20, Decoy>,                             \
        &UnexpectedService<21, Decoy>, &UnexpectedService<22, Decoy>,                             \
        &UnexpectedService<23, Decoy>, &UnexpectedService<24, Decoy>,                             \
        &UnexpectedService<25, Decoy>, &UnexpectedService<26, Decoy>,                             \
        &UnexpectedService<27, Decoy>,                                                            \
  }

const ServiceStub UNEXPECTED_STUBS[SERVICE_COUNT] = TOVAN_BOOT_STUBS(false);
const ServiceStub DECOY_STUBS[SERVICE_COUNT] = TOVAN_BOOT_STUBS(true);

// Descriptors are installed one at a time and are not rolled back: if the third is refused, the
// first two stay findable through LocatePpi.
EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES**, const EFI_PEI_PPI_DESCRIPTOR* List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const EFI_PEI_PPI_DESCRIPTOR* Descriptor = List;; Descriptor++) {
    // Checked before storing, because LocatePpi dereferences the GUID of every stored descriptor
    // without looking again.
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || Descriptor->Guid == nullptr) {
      Write("InstallPpi: a descriptor without the PPI flag or a GUID\n");
      return EFI_INVALID_PARAMETER;
    }
    if (PpiCount == MAX_PPIS) {
      return EFI_OUT_OF_RESOURCES;
    }
    Ppis[PpiCount++] = Descriptor;
    Write("InstallPpi: ");
    WriteGuid(*Descriptor->Guid);
    Write(" flags ");
    WriteHex(Descriptor->Flags);
    Write(", descriptor at ");
    WriteHex(reinterpret_cast<UINTN>(Descriptor));
    Write(", PPI at ");
    WriteHex(reinterpret_cast<UINTN>(Descriptor->Ppi));
    Write("\n");
    // The end flag sits on the last real descriptor, not on an empty one after it, so it is tested
    // only once that descriptor has been stored.
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES**, const EFI_GUID* Guid, UINTN Instance,
                            const EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, const VOID** Ppi) {
  if (Guid == nullptr || Ppi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < PpiCount; Index++) {
    // Instance is counted down only on a GUID match, because && skips the decrement otherwise. For
    // Instance 1, the first match sees 1 and lowers it to 0, and the second match is returned.
    if (SameGuid(*Ppis[Index]->Guid, *Guid) && Instance-- == 0) {
      if (PpiDescriptor != nullptr) {
        *PpiDescriptor = Ppis[Index];
      }
      *Ppi = Ppis[Index]->Ppi;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI AllocatePages(const EFI_PEI_SERVICES**, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS* Memory) {
  // Counted before any check, so refused calls have numbers too. As the first call is 1, a
  // FailingCall of 0 matches none.
  Record.Calls++;
  Write("AllocatePages: call ");
  WriteDecimal(Record.Calls);
  Write(", type ");
  WriteDecimal(static_cast<UINTN>(MemoryType));
  Write(", ");
  WriteDecimal(Pages);
  Write(" pages: ");
  if (Record.Calls == FailingCall) {
    Write("refused as told (EFI_OUT_OF_RESOURCES)\n");
    return EFI_OUT_OF_RESOURCES;
  }
  // Dividing the space left avoids the overflow that Pages * EFI_PAGE_SIZE could have: with 0x3000
  // bytes left and 4 KiB pages, 3 pages pass and 4 are refused. It needs NextPage <= PagesEnd,
  // which InitServices must be given.
  if (Memory == nullptr || Pages == 0 || Pages > (PagesEnd - NextPage) / EFI_PAGE_SIZE) {
    Write("refused, out of range\n");
    return Memory == nullptr ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }
  *Memory = NextPage;
  // Zero stands for "nothing yet", so the range must not start at address 0. Pages are given out
  // upwards, so the first address stays the lowest.
  if (Record.Lowest == 0) {
    Record.Lowest = NextPage;
  }
  // Widened first because UINTN has 32 bits on IA-32. Highest is the last byte, not the end: two 4
  // KiB pages from 0x1000000 give 0x1001FFF.
  NextPage += static_cast<UINT64>(Pages) * EFI_PAGE_SIZE;
  Record.Highest = NextPage - 1;
  Record.Pages += Pages;
  WriteHex(*Memory);
  Write("\n");
  return EFI_SUCCESS;
}

void Fill(ServicesTable& Target, const ServiceStub* Stubs) {
  Target.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  Target.Hdr.Revision = PEI_SERVICES_REVISION;
  Target.Hdr.HeaderSize = sizeof(ServicesTable);
  for (UINTN Index = 0; Index < SERVICE_COUNT; Index++) {
    Target.Slot[Index] = reinterpret_cast<VOID*>(Stubs[Index]);
  }
}

}  // namespace

void InitServices(UINT64 PagesBase, UINT64 End, UINTN FailingCallNumber) {
  // Fill writes every slot, so the working services must be put in after it or they would be
  // replaced by stubs. Record and PpiCount are not reset here; they start at zero as statics.
  Fill(Table, UNEXPECTED_STUBS);
  Table.Slot[SLOT_INSTALL_PPI] = reinterpret_cast<VOID*>(&InstallPpi);
  Table.Slot[SLOT_LOCATE_PPI] = reinterpret_cast<VOID*>(&LocatePpi);
  Table.Slot[SLOT_ALLOCATE_PAGES] = reinterpret_cast<VOID*>(&AllocatePages);
  Fill(DecoyTable, DECOY_STUBS);
  TablePointer = &Table;
  DecoyPointer = &DecoyTable;
  NextPage = PagesBase;
  PagesEnd = End;
  FailingCall = FailingCallNumber;
}

// The cast relies on ServicesTable having the layout of EFI_PEI_SERVICES; the header asserts this
// for two of the slots.
const EFI_PEI_SERVICES** ServicesPointer() {
  return reinterpret_cast<const EFI_PEI_SERVICES**>(&TablePointer);
}

const EFI_PEI_SERVICES** DecoyServicesPointer() {
  return reinterpret_cast<const EFI_PEI_SERVICES**>(&DecoyPointer);
}

AllocationRecord Allocations() { return Record; }

UINTN InstalledPpiCount() { return PpiCount; }

}  // namespace Boot
