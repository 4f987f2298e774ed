// SPDX-License-Identifier: BSD-2-Clause-Patent
// A stand-in for the PEI Foundation on an ordinary host, so that the module's
// own code runs unchanged in tests, tools and fuzzers.
//
// - InstallPpi records each descriptor it is given and returns a chosen status.
// - AllocatePages hands out page-aligned runs of whole 4096-byte pages, each
//   fenced by an inaccessible page on either side, so that any access outside
//   the run faults at once. Fresh pages are filled with POISON_BYTE so that
//   nothing can rely on them being zero (callers that only read back what
//   the module wrote may switch that off and save the pass).
// - A lender may serve requests from memory of its own instead (the library
//   lends the module its output's destination and its scratch this way).
// - Allocations can fail on demand (the k-th call), answer with a warning
//   status, and are refused above a page limit, so that a request for 2^20 + 1
//   pages fails cleanly instead of exhausting the machine.
//
// Constructing a HostPeiFoundation makes it the current Foundation of the
// calling thread: the host build's LocatePeiServices reads the services
// pointer from just below this thread's IDT stand-in, as the IA-32 image reads
// it from below the real interrupt descriptor table. Each thread can have its
// own, so independent decodes can run side by side.
#ifndef TOVAN_HOST_PEI_FOUNDATION_H_
#define TOVAN_HOST_PEI_FOUNDATION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TovanPiTypes.h"
#include "TovanStandIn.h"

namespace HostPei {

using StandIn::DEFAULT_PAGE_LIMIT;
using StandIn::FAILED_ALLOCATION_ADDRESS;
using StandIn::POISON_BYTE;

struct AllocationRecord {
  EFI_MEMORY_TYPE MemoryType;
  UINTN Pages;
  EFI_STATUS Status;
  uint8_t* Address;  // null when the call failed
};

struct InstallRecord {
  const EFI_PEI_SERVICES** Services;
  const EFI_PEI_PPI_DESCRIPTOR* Descriptor;
};

class HostPeiFoundation {
 public:
  HostPeiFoundation();
  ~HostPeiFoundation();
  HostPeiFoundation(const HostPeiFoundation&) = delete;
  HostPeiFoundation& operator=(const HostPeiFoundation&) = delete;

  // The value the Foundation stores below the IDT, and passes to services.
  const EFI_PEI_SERVICES** Services() { return &Block.Table; }
  // Replaces what lies below this thread's IDT stand-in (to show that the
  // module looks there and nowhere else); null restores Services().
  void SetServicesBelowIdt(const EFI_PEI_SERVICES** Value);

  // Configuration.
  void SetInstallStatus(EFI_STATUS Status) { InstallStatus = Status; }
  void FailAllocationCall(size_t CallNumber) { FailingCall = CallNumber; }  // 1-based; 0: none
  void SetFailureStatus(EFI_STATUS Status) { FailureStatus = Status; }
  void SetSuccessStatus(EFI_STATUS Status) { SuccessStatus = Status; }  // e.g. a warning
  void SetPageLimit(UINT64 Pages) { PageLimit = Pages; }
  void SetPoisonFreshPages(bool Poison) { PoisonFreshPages = Poison; }
  // A lender of memory in place of fresh pages: called for each request that
  // the failure injection and the page limit let through, it returns the
  // address of a run of its own for Pages pages (0: the stand-in maps fresh
  // pages), or sets *Refused to answer EFI_OUT_OF_RESOURCES. Lent runs need
  // not be page-aligned (the lender knows which bytes of them the module
  // uses); they are neither fenced, poisoned nor unmapped here, and count
  // against the page limit as any other.
  using PageLender = EFI_PHYSICAL_ADDRESS (*)(void* Context, UINTN Pages, bool* Refused);
  void SetPageLender(PageLender Lender, void* Context) {
    Lend = Lender;
    LendContext = Context;
  }
  // Called at the start of every AllocatePages call, before it is served:
  // a test acts there at a known point of a Decompress call (by its first
  // allocation the module has read and checked the stream header).
  void SetAllocationHook(void (*Hook)(void* Context), void* Context) {
    AllocationHook = Hook;
    AllocationHookContext = Context;
  }

  // Observations.
  const std::vector<InstallRecord>& Installs() const { return InstallLog; }
  const std::vector<AllocationRecord>& Allocations() const { return AllocationLog; }
  size_t AllocationCalls() const { return AllocationLog.size(); }
  UINT64 PagesAllocated() const { return PagesOutstanding; }
  // True when [Address, Address + Length) lies inside one allocated run.
  bool InsideAllocation(const void* Address, size_t Length) const;

 private:
  static EFI_STATUS EFIAPI InstallPpiService(const EFI_PEI_SERVICES** PeiServices,
                                             const EFI_PEI_PPI_DESCRIPTOR* PpiList);
  static EFI_STATUS EFIAPI AllocatePagesService(const EFI_PEI_SERVICES** PeiServices,
                                                EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                EFI_PHYSICAL_ADDRESS* Memory);
  static HostPeiFoundation* FromServices(const EFI_PEI_SERVICES** PeiServices);
  EFI_STATUS Allocate(EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);

  // The services pointer and its owner side by side, so that a service can
  // find its Foundation from the pointer it is called with.
  struct ServicesBlock {
    const EFI_PEI_SERVICES* Table;
    HostPeiFoundation* Owner;
  };
  // An IDT stand-in: the pointer-sized slot right below Base is what the
  // host's LocatePeiServices reads.
  struct IdtStandIn {
    const EFI_PEI_SERVICES** SlotBelowBase;
    uint8_t Base[8];
  };
  struct Mapping {
    uint8_t* Start;  // first accessible byte
    size_t Length;   // accessible bytes
  };

  EFI_PEI_SERVICES ServicesTable;
  ServicesBlock Block;
  IdtStandIn Idt;
  const uint8_t* PreviousIdtBase;

  EFI_STATUS InstallStatus = EFI_SUCCESS;
  EFI_STATUS SuccessStatus = EFI_SUCCESS;
  EFI_STATUS FailureStatus = EFI_OUT_OF_RESOURCES;
  size_t FailingCall = 0;
  UINT64 PageLimit = DEFAULT_PAGE_LIMIT;
  bool PoisonFreshPages = true;
  PageLender Lend = nullptr;
  void* LendContext = nullptr;
  void (*AllocationHook)(void* Context) = nullptr;
  void* AllocationHookContext = nullptr;
  UINT64 PagesOutstanding = 0;
  std::vector<InstallRecord> InstallLog;
  std::vector<AllocationRecord> AllocationLog;
  std::vector<Mapping> Mappings;
};

// The IDT base of the calling thread's current Foundation, or null.
const uint8_t* CurrentIdtBase();

}  // namespace HostPei

#endif  // TOVAN_HOST_PEI_FOUNDATION_H_
