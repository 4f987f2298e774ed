// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PEI services the Foundation serves (InstallPpi, AllocatePages), the
// traps behind every other slot, and the memory handed to the module: fresh
// poisoned pages with an unmapped page between runs, and the input section
// flush against an unmapped page.
#include <algorithm>
#include <vector>

#include "emulator/Foundation.h"
#include "hostutil/Text.h"

namespace PeiEmulator {
namespace {

using TovanUtil::Hex;

constexpr uint64_t POISON_CHUNK = 1u << 20;

}  // namespace

using State = EmulatedFoundation::State;

void State::OnTrap(uint64_t Address) {
  const MemoryLayout& At = Layout();
  if (Address == At.ReturnTrap()) {
    return;  // reached only as the stop address of a call
  }
  const bool Served = Address == At.InstallTrap() || Address == At.AllocateTrap();
  if (Served) {
    const std::string Breach = Part->CheckServiceCall(Cpu);
    if (!Breach.empty()) {
      Cpu.Fail(Breach);
      return;
    }
  }
  const auto Argument = [this](unsigned Index) { return Part->ServiceArgument(Cpu, Index); };
  if (Address == At.InstallTrap()) {
    Part->ReturnFromService(Cpu, InstallPpi(Argument(0), Argument(1)));
  } else if (Address == At.AllocateTrap()) {
    // MemoryType is a 32-bit enumeration; the rest of its register is undefined.
    Part->ReturnFromService(Cpu, AllocatePages(Argument(0), static_cast<uint32_t>(Argument(1)),
                                               Argument(2), Argument(3)));
  } else if (Address >= At.DecoyTraps()) {
    Cpu.Fail("service slot " + std::to_string((Address - At.DecoyTraps()) / TRAP_SPACING) +
             " of the decoy table (behind the entry's PeiServices argument, or the register the "
             "Foundation did not choose) was called; the module must find the services where "
             "the Foundation publishes them");
  } else if (Address >= At.UnusedTraps()) {
    Cpu.Fail("PEI service slot " + std::to_string((Address - At.UnusedTraps()) / TRAP_SPACING) +
             " was called; only InstallPpi and AllocatePages are served");
  } else {
    Cpu.Fail("jump into the service traps at " + Hex(Address));
  }
}

uint64_t State::InstallPpi(uint64_t Services, uint64_t Descriptor) {
  const unsigned Word = WordBytes();
  InstallRecord Record;
  Record.Services = Services;
  Record.Descriptor = Descriptor;
  if (Services != Layout().ServicesPointer()) {
    Cpu.Fail("InstallPpi was called with " + Hex(Services) + " instead of the services pointer " +
             Hex(Layout().ServicesPointer()));
  }
  // The descriptor (Flags, Guid, Ppi, each a word), its GUID and the PPI must be readable.
  if (!Cpu.ReadWord(Descriptor, Word, Record.Flags) ||
      !Cpu.ReadWord(Descriptor + Word, Word, Record.GuidAddress) ||
      !Cpu.ReadWord(Descriptor + 2 * Word, Word, Record.Ppi) ||
      !Cpu.Read(Record.GuidAddress, Record.Guid.data(), Record.Guid.size()) ||
      !Cpu.ReadWord(Record.Ppi, Word, Record.DecompressAddress)) {
    Cpu.Fail("InstallPpi was given a descriptor that cannot be read at " + Hex(Descriptor));
  }
  Installs.push_back(Record);
  return StatusInWidth(Options.InstallStatus, 64, Part->Info().WordBits);
}

uint64_t State::AllocatePages(uint64_t Services, uint32_t MemoryType, uint64_t Pages,
                              uint64_t Memory) {
  const unsigned Bits = Part->Info().WordBits;
  const uint64_t OutOfResources = StatusInWidth(STATUS_OUT_OF_RESOURCES, 64, Bits);
  if (Services != Layout().ServicesPointer()) {
    Cpu.Fail("AllocatePages was called with " + Hex(Services) + " instead of the services pointer");
    return OutOfResources;
  }
  RewriteSection();
  const size_t CallNumber = Allocations.size() + 1;
  AllocationRecord Record{MemoryType, Pages, 0, 0};
  uint64_t Address = FAILED_ALLOCATION_ADDRESS;
  const uint64_t MaxPages = (Layout().ArenaEnd - Layout().ArenaBase) / PAGE;
  if (CallNumber == Options.FailAllocationCall) {
    Record.Status = StatusInWidth(Options.FailureStatus, 64, Bits);
  } else if (Pages == 0 || Pages > Options.PageLimit - PagesOutstanding || Pages > MaxPages ||
             NextArena + Pages * PAGE > Layout().ArenaEnd) {
    Record.Status = OutOfResources;
  } else {
    const uint64_t Length = Pages * PAGE;
    const uint64_t Start = NextArena;
    if (!Cpu.Map(Start, Length, UC_PROT_READ | UC_PROT_WRITE, "allocated pages", Error)) {
      Cpu.Fail(Error);
      return OutOfResources;
    }
    // Fresh pages hold no zeros to rely on; written a chunk at a time.
    const std::vector<uint8_t> Poison(static_cast<size_t>(std::min(Length, POISON_CHUNK)),
                                      POISON_BYTE);
    for (uint64_t Done = 0; Done < Length; Done += Poison.size()) {
      Cpu.Write(Start + Done, Poison.data(),
                static_cast<size_t>(std::min<uint64_t>(Poison.size(), Length - Done)));
    }
    NextArena = Start + Length + PAGE;  // an unmapped page between runs
    PagesOutstanding += Pages;
    AllocatedRuns.push_back({Start, Length});
    Record.Status = StatusInWidth(Options.SuccessStatus, 64, Bits);
    Record.Address = Start;
    Address = Start;
  }
  // EFI_PHYSICAL_ADDRESS is 64 bits wide on every architecture.
  if (!Cpu.WriteWord(Memory, 8, Address)) {
    Cpu.Fail("AllocatePages was given an unwritable Memory pointer " + Hex(Memory));
  }
  Allocations.push_back(Record);
  return Record.Status;
}

bool State::InsideAllocation(uint64_t Address, uint64_t Length) const {
  for (const Run& Pages : AllocatedRuns) {
    if (Address >= Pages.Start && Address + Length <= Pages.Start + Pages.Length &&
        Address + Length >= Address) {
      return true;
    }
  }
  return false;
}

void State::RewriteSection() {
  if (Rewritten || Options.RewriteBytes.empty() || InputMapped == 0) {
    return;
  }
  Cpu.Write(InputStart + Options.RewriteOffset, Options.RewriteBytes.data(),
            Options.RewriteBytes.size());
  Rewritten = true;
}

bool State::PlaceInput(const std::vector<uint8_t>& Section) {
  const MemoryLayout& At = Layout();
  if (InputMapped != 0) {
    Cpu.Unmap(At.InputBase, InputMapped);
    InputMapped = 0;
  }
  const uint64_t Length = RoundUpToPage(Section.size() == 0 ? 1 : Section.size());
  if (At.InputBase + Length > At.ArenaBase) {
    Error = "the section is too large for the emulator's input area";
    return false;
  }
  if (!Cpu.Map(At.InputBase, Length, UC_PROT_READ, "the input section", Error)) {
    return false;
  }
  InputMapped = Length;
  // Flush against the unmapped page behind it, so that any over-read faults.
  InputStart = At.InputBase + Length - Section.size();
  Cpu.Write(InputStart, Section.data(), Section.size());
  return true;
}

}  // namespace PeiEmulator
