// SPDX-License-Identifier: BSD-2-Clause-Patent
// The emulated machine of a Foundation: the CPU of the image's architecture,
// the Foundation's own memory, the services table with its traps, and the
// hooks that turn every fault into the run's failure.
#include <vector>

#include "emulator/Foundation.h"
#include "hostutil/Text.h"

namespace PeiEmulator {
namespace {

using TovanUtil::Hex;

// The services table: header, then the slots of the PI services.
constexpr uint64_t TABLE_HEADER_SIZE = 24;
constexpr uint64_t SERVICE_SLOTS = 32;
// Slots count from the end of the header, so InstallPpi's pointer lies at table offset 24 and
// AllocatePages' at 24 + 12 * 8 = 120 with 8-byte words, or 72 with 4-byte words.
constexpr uint64_t INSTALL_PPI_SLOT = 0;
constexpr uint64_t ALLOCATE_PAGES_SLOT = 12;
constexpr uint64_t PEI_SERVICES_SIGNATURE = 0x5652455320494550ull;  // "PEI SERV"
constexpr uint32_t PEI_SERVICES_REVISION = 0x00010046;

using State = EmulatedFoundation::State;

// Runs before the instruction at a trap address executes. OnTrap gets the address, which tells
// which service was called, and the return instruction there then goes back to the caller.
void CodeHook(uc_engine*, uint64_t Address, uint32_t, void* User) {
  static_cast<State*>(User)->OnTrap(Address);
}

const char* AccessKind(uc_mem_type Type) {
  switch (Type) {
    case UC_MEM_READ_UNMAPPED:
      return "read of unmapped memory";
    case UC_MEM_WRITE_UNMAPPED:
      return "write to unmapped memory";
    case UC_MEM_FETCH_UNMAPPED:
      return "jump to unmapped memory";
    case UC_MEM_WRITE_PROT:
      return "write to read-only memory";
    case UC_MEM_READ_PROT:
      return "read of unreadable memory";
    case UC_MEM_FETCH_PROT:
      return "execution of non-executable memory";
    default:
      return "invalid access";
  }
}

// Covers unmapped and protected accesses alike. Returning false tells Unicorn that the access was
// not repaired, so the run ends with an engine error as well; Call looks at Fault first and so
// reports the fuller message built here.
bool MemoryHook(uc_engine*, uc_mem_type Type, uint64_t Address, int Size, int64_t, void* User) {
  auto* Self = static_cast<State*>(User);
  std::string Where = Hex(Address);
  if (Address >= Self->ImageStart && Address < Self->ImageEnd) {
    Where += " (inside the image)";
  }
  Self->Cpu.Fail(std::string(AccessKind(Type)) + " at " + Where + ", " + std::to_string(Size) +
                 " bytes, by the instruction at " +
                 Self->NameOf(Self->Part->ProgramCounter(Self->Cpu)));
  return false;
}

// No interrupt is served: each one ends the run. This hook has no return value to refuse with, so
// the stop comes from Fail.
void InterruptHook(uc_engine*, uint32_t Number, void* User) {
  auto* Self = static_cast<State*>(User);
  Self->Cpu.Fail("CPU exception or interrupt " + std::to_string(Number) + " near " +
                 Self->NameOf(Self->Part->ProgramCounter(Self->Cpu)));
}

// On a machine of strict alignment, every access of the image must be
// aligned to its size (Unicorn itself ignores the CPUs' alignment checks).
void AlignmentHook(uc_engine*, uc_mem_type Type, uint64_t Address, int Size, int64_t, void* User) {
  // A 4-byte access at 0x1002 leaves a remainder of 2 and fails, while one at 0x1004 passes.
  // Single bytes cannot be misaligned.
  if (Size <= 1 || Address % static_cast<uint64_t>(Size) == 0) {
    return;
  }
  auto* Self = static_cast<State*>(User);
  Self->Cpu.Fail(std::string("unaligned ") + std::to_string(Size) + "-byte " +
                 (Type == UC_MEM_WRITE ? "write to " : "read of ") + Hex(Address) +
                 " by the instruction at " + Self->NameOf(Self->Part->ProgramCounter(Self->Cpu)));
}

bool InvalidInstructionHook(uc_engine*, void* User) {
  auto* Self = static_cast<State*>(User);
  Self->Cpu.Fail("invalid instruction at " + Self->NameOf(Self->Part->ProgramCounter(Self->Cpu)));
  return false;
}

}  // namespace

// Needs Part to be set, since the layout and the word size come from it, and must come before
// MapImage, which maps into the engine opened here. The hooks keep this pointer as their user
// data, so the State must stay at its address as long as the engine lives.
bool State::SetUpMachine() {
  if (!Cpu.Open(Part->UnicornArch(), Part->UnicornMode(), Part->CpuModel(), Error)) {
    return false;
  }
  const MemoryLayout& At = Layout();
  const unsigned Word = WordBytes();
  // Mapping works in whole pages: a request of 5000 bytes gives a stack of 8192.
  const uint64_t StackLength = RoundUpToPage(Options.StackBytes);
  std::string Register;
  if (!ChooseServicesRegister(Register)) {
    return false;
  }
  // Stops at the first failure, which leaves its message in Error. The protections bind the
  // emulated code; uc_mem_write ignores them, so the read-only table and the trap page can still
  // be filled below.
  if (!Cpu.Map(At.ServicesPage, PAGE, UC_PROT_READ, "the services table", Error) ||
      !Cpu.Map(At.TrapPage, PAGE, UC_PROT_READ | UC_PROT_EXEC, "the service traps", Error) ||
      !Cpu.Map(At.OutPage, PAGE, UC_PROT_READ | UC_PROT_WRITE, "the out-parameters", Error) ||
      !Cpu.Map(At.StackBase, StackLength, UC_PROT_READ | UC_PROT_WRITE, "the stack", Error) ||
      !Part->SetUp(Cpu, At.ServicesPointer(), Register, Error)) {
    return false;
  }
  // One past the highest stack byte. Call paints everything from StackBase up to here.
  StackTop = At.StackBase + StackLength;
  NextArena = At.ArenaBase;

  // The real table and a decoy (reached only through the entry's argument, and
  // on RISC-V through the scratch register the image must not read).
  Cpu.WriteWord(At.ServicesPointer(), Word, At.ServicesTable());
  Cpu.WriteWord(At.DecoyPointer(), Word, At.DecoyTable());
  for (const uint64_t Table : {At.ServicesTable(), At.DecoyTable()}) {
    const bool Real = Table == At.ServicesTable();
    Cpu.WriteWord(Table, 8, PEI_SERVICES_SIGNATURE);
    Cpu.WriteWord(Table + 8, 4, PEI_SERVICES_REVISION);
    // The size field covers the header and all slots: 24 + 32 * 8 = 280 bytes with 8-byte words,
    // 152 with 4-byte words.
    Cpu.WriteWord(Table + 12, 4, TABLE_HEADER_SIZE + SERVICE_SLOTS * Word);
    for (uint64_t Slot = 0; Slot < SERVICE_SLOTS; Slot++) {
      // Gives each slot a trap of its own, so the address alone tells the table and the slot. Slot
      // 5 of the real table leads to TrapPage + 0x150, slot 5 of the decoy to TrapPage + 0x850.
      // The two services that are carried out get their named traps instead.
      uint64_t Target = (Real ? At.UnusedTraps() : At.DecoyTraps()) + Slot * TRAP_SPACING;
      if (Real && Slot == INSTALL_PPI_SLOT) {
        Target = At.InstallTrap();
      } else if (Real && Slot == ALLOCATE_PAGES_SLOT) {
        Target = At.AllocateTrap();
      }
      Cpu.WriteWord(Table + TABLE_HEADER_SIZE + Slot * Word, Word, Target);
    }
  }
  // Every trap is a return; the harness does its work in the code hook first.
  const std::vector<uint8_t> Return = Part->ReturnInstruction();
  std::vector<uint8_t> Traps;
  // Fills the whole page with back-to-back returns. The instruction's length must divide
  // TRAP_SPACING, or a trap address could fall into the middle of one. The last copy may overshoot
  // the page, so exactly PAGE bytes are written.
  while (Traps.size() < PAGE) {
    Traps.insert(Traps.end(), Return.begin(), Return.end());
  }
  Cpu.Write(At.TrapPage, Traps.data(), PAGE);

  // One handle variable serves all these hooks because none is removed singly; they last until the
  // engine closes.
  uc_hook Hook;
  uc_hook_add(Cpu.Uc(), &Hook, UC_HOOK_CODE, reinterpret_cast<void*>(CodeHook), this, At.TrapPage,
              At.TrapPage + PAGE - 1);
  // A begin above the end, here 1 and 0, makes Unicorn apply the hook to every address.
  uc_hook_add(Cpu.Uc(), &Hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(MemoryHook), this, 1,
              0);
  uc_hook_add(Cpu.Uc(), &Hook, UC_HOOK_INTR, reinterpret_cast<void*>(InterruptHook), this, 1, 0);
  uc_hook_add(Cpu.Uc(), &Hook, UC_HOOK_INSN_INVALID,
              reinterpret_cast<void*>(InvalidInstructionHook), this, 1, 0);
  if (Part->Info().StrictAlignment) {
    uc_hook_add(Cpu.Uc(), &Hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                reinterpret_cast<void*>(AlignmentHook), this, 1, 0);
  }
  return true;
}

// The architecture's default is taken without a check. A register named in the options must be
// among the architecture's choices, a list separated by '|' that is empty where there is no
// choice. On failure Register already holds the refused name, so callers must go by the result.
bool State::ChooseServicesRegister(std::string& Register) {
  const Architecture& Arch = Part->Info();
  const std::string Choices = Arch.ServicesRegisterChoices;
  Register = Options.ServicesRegister.empty() ? Arch.ServicesRegister : Options.ServicesRegister;
  if (Options.ServicesRegister.empty()) {
    return true;
  }
  if (Choices.empty()) {
    Error = std::string("the ") + Arch.Name + " Foundation has no choice of services register";
    return false;
  }
  // A whole name between the separators.
  if (("|" + Choices + "|").find("|" + Register + "|") == std::string::npos) {
    Error = std::string("the ") + Arch.Name +
            " Foundation publishes the services pointer in one of " + Choices + ", not '" +
            Register + "'";
    return false;
  }
  return true;
}

// An address 0x24 bytes into a symbol is given as the address followed by the symbol's name and
// +0x24. Without a map, outside the image or where no symbol contains the address, the bare number
// is returned. Before MapImage both image bounds are 0, so no address counts as inside.
std::string State::NameOf(uint64_t Address) const {
  if (Address >= ImageStart && Address < ImageEnd && HaveMap) {
    if (const TeFormat::MapSymbol* Symbol = Map.Containing(Address)) {
      return Hex(Address) + " (" + Symbol->PlainName + "+" + Hex(Address - Symbol->Address) + ")";
    }
  }
  return Hex(Address);
}

}  // namespace PeiEmulator
