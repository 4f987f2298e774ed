// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "host/HostPeiFoundation.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace HostPei {

namespace {

// Null until a Foundation is constructed on this thread. Each constructor saves the earlier value
// and its destructor puts it back, so Foundations nested on one thread must be destroyed in
// reverse order, on the thread that made them.
thread_local const uint8_t* ThreadIdtBase = nullptr;

[[noreturn]] void Fatal(const char* Message) {
  std::fprintf(stderr, "host PEI stand-in: %s\n", Message);
  std::abort();
}

}  // namespace

const uint8_t* CurrentIdtBase() { return ThreadIdtBase; }

HostPeiFoundation::HostPeiFoundation() {
  // Entries other than the two services set below stay zero, so a call through any of them is a
  // call through a null pointer.
  std::memset(&ServicesTable, 0, sizeof(ServicesTable));
  ServicesTable.InstallPpi = InstallPpiService;
  ServicesTable.AllocatePages = AllocatePagesService;
  Block.Table = &ServicesTable;
  Block.Owner = this;
  // The slot holds the address of Block.Table inside this very object, so the object must keep its
  // address for as long as it is current.
  Idt.SlotBelowBase = Services();
  std::memset(Idt.Base, 0, sizeof(Idt.Base));
  PreviousIdtBase = ThreadIdtBase;
  ThreadIdtBase = Idt.Base;
}

HostPeiFoundation::~HostPeiFoundation() {
  ThreadIdtBase = PreviousIdtBase;
  for (const Mapping& Run : Mappings) {
    // Start lies one page into the mapping, so the unmapping steps back over the front fence and
    // covers both fences.
    munmap(Run.Start - EFI_PAGE_SIZE, Run.Length + 2 * EFI_PAGE_SIZE);
  }
}

void HostPeiFoundation::SetServicesBelowIdt(const EFI_PEI_SERVICES** Value) {
  Idt.SlotBelowBase = Value != nullptr ? Value : Services();
}

bool HostPeiFoundation::InsideAllocation(const void* Address, size_t Length) const {
  const auto* Begin = static_cast<const uint8_t*>(Address);
  for (const Mapping& Run : Mappings) {
    // Length is compared with the bytes left in the run, so no end address can overflow: 4000
    // bytes into a 4096-byte run, up to 96 pass. At the very end only a length of 0 does.
    if (Begin >= Run.Start && Begin <= Run.Start + Run.Length &&
        Length <= static_cast<size_t>(Run.Start + Run.Length - Begin)) {
      return true;
    }
  }
  return false;
}

HostPeiFoundation* HostPeiFoundation::FromServices(const EFI_PEI_SERVICES** PeiServices) {
  // The cast below turns a pointer to Table into one to its block, which holds only while Table
  // comes first and the caller passes the value of Services().
  static_assert(offsetof(ServicesBlock, Table) == 0, "the services pointer leads the block");
  return reinterpret_cast<const ServicesBlock*>(PeiServices)->Owner;
}

EFI_STATUS EFIAPI HostPeiFoundation::InstallPpiService(const EFI_PEI_SERVICES** PeiServices,
                                                       const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  HostPeiFoundation* Self = FromServices(PeiServices);
  Self->InstallLog.push_back({PeiServices, PpiList});
  return Self->InstallStatus;
}

EFI_STATUS EFIAPI HostPeiFoundation::AllocatePagesService(const EFI_PEI_SERVICES** PeiServices,
                                                          EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                          EFI_PHYSICAL_ADDRESS* Memory) {
  return FromServices(PeiServices)->Allocate(MemoryType, Pages, Memory);
}

EFI_STATUS HostPeiFoundation::Allocate(EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                       EFI_PHYSICAL_ADDRESS* Memory) {
  // Running before any setting is read, the hook can still change how this same call is answered.
  if (AllocationHook != nullptr) {
    AllocationHook(AllocationHookContext);
  }
  // Refused calls are logged too, so they count towards the number at which a failure is injected.
  const size_t CallNumber = AllocationLog.size() + 1;
  if (CallNumber == FailingCall || Pages == 0 || Pages > PageLimit - PagesOutstanding) {
    *Memory = FAILED_ALLOCATION_ADDRESS;
    const EFI_STATUS Status = CallNumber == FailingCall ? FailureStatus : EFI_OUT_OF_RESOURCES;
    AllocationLog.push_back({MemoryType, Pages, Status, nullptr});
    return Status;
  }
  if (Lend != nullptr) {
    bool Refused = false;
    const EFI_PHYSICAL_ADDRESS Lent = Lend(LendContext, Pages, &Refused);
    if (Refused) {
      *Memory = FAILED_ALLOCATION_ADDRESS;
      AllocationLog.push_back({MemoryType, Pages, EFI_OUT_OF_RESOURCES, nullptr});
      return EFI_OUT_OF_RESOURCES;
    }
    if (Lent != 0) {
      PagesOutstanding += Pages;
      AllocationLog.push_back({MemoryType, Pages, SuccessStatus,
                               reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Lent))});
      *Memory = Lent;
      return SuccessStatus;
    }
  }
  const size_t Length = static_cast<size_t>(Pages) * EFI_PAGE_SIZE;
  void* Region = mmap(nullptr, Length + 2 * EFI_PAGE_SIZE, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Region == MAP_FAILED) {
    *Memory = FAILED_ALLOCATION_ADDRESS;
    AllocationLog.push_back({MemoryType, Pages, EFI_OUT_OF_RESOURCES, nullptr});
    return EFI_OUT_OF_RESOURCES;
  }
  uint8_t* Start = static_cast<uint8_t*>(Region) + EFI_PAGE_SIZE;
  // Only the middle is opened: for 2 pages, 4 are mapped and the first and last stay inaccessible.
  if (mprotect(Start, Length, PROT_READ | PROT_WRITE) != 0) {
    Fatal("mprotect failed");
  }
  if (PoisonFreshPages) {
    std::memset(Start, POISON_BYTE, Length);
  }
  Mappings.push_back({Start, Length});
  PagesOutstanding += Pages;
  AllocationLog.push_back({MemoryType, Pages, SuccessStatus, Start});
  *Memory = reinterpret_cast<uintptr_t>(Start);
  return SuccessStatus;
}

}  // namespace HostPei
