#include "emulator/PeiEmulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "teformat/LinkerMap.h"
#include "teformat/TeImage.h"
#include "hostutil/Files.h"
#include "hostutil/Text.h"

namespace PeiEmulator {
namespace {

using TovanUtil::Hex;

constexpr uint32_t PAGE = 4096;

// Emulated memory below the image. Everything but the stack, the
// out-parameters and the allocated pages is read-only for the module.
constexpr uint32_t GDT_BASE = 0x00001000;
constexpr uint32_t IDT_PAGE = 0x00002000;
constexpr uint32_t IDT_BASE = IDT_PAGE + 0x10;  // the services pointer lies right below
constexpr uint32_t IDT_LIMIT = 256 * 8 - 1;
constexpr uint32_t SERVICES_PAGE = 0x00003000;
constexpr uint32_t SERVICES_POINTER = SERVICES_PAGE;  // holds the table's address
constexpr uint32_t SERVICES_TABLE = SERVICES_PAGE + 0x40;
constexpr uint32_t DECOY_POINTER = SERVICES_PAGE + 0x800;  // passed as the entry's argument
constexpr uint32_t DECOY_TABLE = SERVICES_PAGE + 0x840;
constexpr uint32_t TRAP_PAGE = 0x00004000;
constexpr uint32_t INSTALL_TRAP = TRAP_PAGE;
constexpr uint32_t ALLOCATE_TRAP = TRAP_PAGE + 0x10;
constexpr uint32_t RETURN_TRAP = TRAP_PAGE + 0x20;    // where calls into the image return
constexpr uint32_t UNUSED_TRAPS = TRAP_PAGE + 0x100;  // one per other service
constexpr uint32_t DECOY_TRAPS = TRAP_PAGE + 0x800;   // one per slot of the decoy table
constexpr uint32_t TRAP_SPACING = 0x10;
constexpr uint32_t OUT_PAGE = 0x00005000;
constexpr uint32_t OUT_BUFFER_SLOT = OUT_PAGE;
constexpr uint32_t OUT_SIZE_SLOT = OUT_PAGE + 4;
constexpr uint32_t STACK_BASE = 0x00100000;  // unmapped pages lie below it
constexpr uint32_t INPUT_BASE = 0x02000000;
constexpr uint32_t ARENA_BASE = 0x10000000;
constexpr uint32_t ARENA_END = 0xE0000000;

// The services table: header, then the slots of the PI services.
constexpr uint32_t TABLE_HEADER_SIZE = 24;
constexpr uint32_t SERVICE_SLOTS = 32;
constexpr uint32_t INSTALL_PPI_SLOT = 0;
constexpr uint32_t ALLOCATE_PAGES_SLOT = 12;
constexpr uint64_t PEI_SERVICES_SIGNATURE = 0x5652455320494550ull;  // "PEI SERV"

// Flat 4 GiB code and data segments, accessed bits preset so that the CPU
// never writes the read-only GDT.
constexpr uint64_t GDT_CODE = 0x00CF9B000000FFFFull;
constexpr uint64_t GDT_DATA = 0x00CF93000000FFFFull;
constexpr uint16_t CODE_SELECTOR = 0x08;
constexpr uint16_t DATA_SELECTOR = 0x10;

// Callee-saved registers get these before a call and must hold them after.
constexpr uint32_t MARK_EBX = 0xB0B0B0B0u;
constexpr uint32_t MARK_ESI = 0x51515151u;
constexpr uint32_t MARK_EDI = 0xD1D1D1D1u;
constexpr uint32_t MARK_EBP = 0xEBEBEBEBu;
constexpr uint8_t PAINT_BYTE = 0xCC;
// Arguments of the entry point that are not the services pointer.
constexpr uint32_t FAKE_FILE_HANDLE = 0x0F11E000u;

constexpr uint8_t RET = 0xC3;
constexpr uint64_t POISON_CHUNK = 1u << 20;

uint32_t RoundUpToPage(uint64_t Bytes) {
  return static_cast<uint32_t>((Bytes + PAGE - 1) / PAGE * PAGE);
}

}  // namespace

struct EmulatedFoundation::State {
  EmulatorOptions Options;
  uc_engine* Uc = nullptr;
  std::string Error;
  bool Loaded = false;
  TeFormat::LinkerMap Map;
  bool HaveMap = false;
  uint32_t ImageStart = 0;
  uint32_t ImageEnd = 0;
  uint32_t Entry = 0;
  uint32_t StackTop = 0;
  std::vector<InstallRecord> Installs;
  std::vector<AllocationRecord> Allocations;
  struct Run {
    uint32_t Start;
    uint32_t Length;
  };
  std::vector<Run> AllocatedRuns;
  uint32_t PagesOutstanding = 0;
  uint32_t NextArena = ARENA_BASE;
  uint32_t InputStart = 0;
  uint32_t InputMapped = 0;
  std::string Fault;  // set by a hook; ends the current call

  ~State() {
    if (Uc != nullptr) {
      uc_close(Uc);
    }
  }

  uint32_t Reg(int Register) {
    uint32_t Value = 0;
    uc_reg_read(Uc, Register, &Value);
    return Value;
  }
  void SetReg(int Register, uint32_t Value) { uc_reg_write(Uc, Register, &Value); }
  bool Read32(uint32_t Address, uint32_t& Value) {
    return uc_mem_read(Uc, Address, &Value, 4) == UC_ERR_OK;
  }
  bool Write(uint32_t Address, const void* Bytes, size_t Length) {
    return uc_mem_write(Uc, Address, Bytes, Length) == UC_ERR_OK;
  }
  bool Write32(uint32_t Address, uint32_t Value) { return Write(Address, &Value, 4); }

  void SetFault(const std::string& Message) {
    if (Fault.empty()) {
      Fault = Message;
    }
    uc_emu_stop(Uc);
  }

  std::string NameOf(uint32_t Address) const {
    if (Address >= ImageStart && Address < ImageEnd && HaveMap) {
      if (const TeFormat::MapSymbol* Symbol = Map.Containing(Address)) {
        return Hex(Address) + " (" + Symbol->PlainName + "+" + Hex(Address - Symbol->Address) + ")";
      }
    }
    return Hex(Address);
  }

  bool MapRegion(uint32_t Address, uint32_t Length, uint32_t Protection, const char* What) {
    const uc_err Status = uc_mem_map(Uc, Address, Length, Protection);
    if (Status != UC_ERR_OK) {
      Error = std::string("cannot map ") + What + " at " + Hex(Address) + " (" + Hex(Length) +
              " bytes): " + uc_strerror(Status);
      return false;
    }
    return true;
  }

  bool SetUpMachine();
  bool MapImage(const std::vector<uint8_t>& TeBytes);
  CallResult Call(uint32_t Function, const std::vector<uint32_t>& Arguments);
  void OnTrap(uint32_t Address);
  uint32_t InstallPpi(uint32_t Services, uint32_t Descriptor);
  uint32_t AllocatePages(uint32_t Services, uint32_t MemoryType, uint32_t Pages, uint32_t Memory);
  bool PlaceInput(const std::vector<uint8_t>& Section);
  bool InsideAllocation(uint32_t Address, uint64_t Length) const;
};

namespace {

void CodeHook(uc_engine*, uint64_t Address, uint32_t, void* User) {
  static_cast<EmulatedFoundation::State*>(User)->OnTrap(static_cast<uint32_t>(Address));
}

bool MemoryHook(uc_engine* Uc, uc_mem_type Type, uint64_t Address, int Size, int64_t, void* User) {
  auto* Self = static_cast<EmulatedFoundation::State*>(User);
  const char* Kind = "invalid access";
  switch (Type) {
    case UC_MEM_READ_UNMAPPED:
      Kind = "read of unmapped memory";
      break;
    case UC_MEM_WRITE_UNMAPPED:
      Kind = "write to unmapped memory";
      break;
    case UC_MEM_FETCH_UNMAPPED:
      Kind = "jump to unmapped memory";
      break;
    case UC_MEM_WRITE_PROT:
      Kind = "write to read-only memory";
      break;
    case UC_MEM_READ_PROT:
      Kind = "read of unreadable memory";
      break;
    case UC_MEM_FETCH_PROT:
      Kind = "execution of non-executable memory";
      break;
    default:
      break;
  }
  uint32_t Eip = 0;
  uc_reg_read(Uc, UC_X86_REG_EIP, &Eip);
  std::string Where = Hex(Address);
  if (Address >= Self->ImageStart && Address < Self->ImageEnd) {
    Where += " (inside the image)";
  }
  Self->SetFault(std::string(Kind) + " at " + Where + ", " + std::to_string(Size) +
                 " bytes, by the instruction at " + Self->NameOf(Eip));
  return false;
}

void InterruptHook(uc_engine* Uc, uint32_t Number, void* User) {
  auto* Self = static_cast<EmulatedFoundation::State*>(User);
  uint32_t Eip = 0;
  uc_reg_read(Uc, UC_X86_REG_EIP, &Eip);
  Self->SetFault("CPU exception or interrupt " + std::to_string(Number) + " near " +
                 Self->NameOf(Eip));
}

bool InvalidInstructionHook(uc_engine* Uc, void* User) {
  auto* Self = static_cast<EmulatedFoundation::State*>(User);
  uint32_t Eip = 0;
  uc_reg_read(Uc, UC_X86_REG_EIP, &Eip);
  Self->SetFault("invalid instruction at " + Self->NameOf(Eip));
  return false;
}

}  // namespace

bool EmulatedFoundation::State::SetUpMachine() {
  const uc_err Opened = uc_open(UC_ARCH_X86, UC_MODE_32, &Uc);
  if (Opened != UC_ERR_OK) {
    Uc = nullptr;
    Error = std::string("cannot start the emulator: ") + uc_strerror(Opened);
    return false;
  }
  const uint32_t StackLength = RoundUpToPage(Options.StackBytes);
  if (!MapRegion(GDT_BASE, PAGE, UC_PROT_READ, "the GDT") ||
      !MapRegion(IDT_PAGE, PAGE, UC_PROT_READ, "the IDT") ||
      !MapRegion(SERVICES_PAGE, PAGE, UC_PROT_READ, "the services table") ||
      !MapRegion(TRAP_PAGE, PAGE, UC_PROT_READ | UC_PROT_EXEC, "the service traps") ||
      !MapRegion(OUT_PAGE, PAGE, UC_PROT_READ | UC_PROT_WRITE, "the out-parameters") ||
      !MapRegion(STACK_BASE, StackLength, UC_PROT_READ | UC_PROT_WRITE, "the stack")) {
    return false;
  }
  StackTop = STACK_BASE + StackLength;

  // Flat protected mode: null, code and data descriptors.
  const uint64_t Gdt[3] = {0, GDT_CODE, GDT_DATA};
  Write(GDT_BASE, Gdt, sizeof(Gdt));
  uc_x86_mmr Gdtr = {};
  Gdtr.base = GDT_BASE;
  Gdtr.limit = sizeof(Gdt) - 1;
  uc_reg_write(Uc, UC_X86_REG_GDTR, &Gdtr);
  SetReg(UC_X86_REG_CR0, Reg(UC_X86_REG_CR0) | 1u);  // PE
  for (int Segment : {UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS}) {
    SetReg(Segment, DATA_SELECTOR);
  }
  SetReg(UC_X86_REG_CS, CODE_SELECTOR);

  // The IDT, with the pointer to the services pointer in the 4 bytes below its base.
  uc_x86_mmr Idtr = {};
  Idtr.base = IDT_BASE;
  Idtr.limit = IDT_LIMIT;
  uc_reg_write(Uc, UC_X86_REG_IDTR, &Idtr);
  Write32(IDT_BASE - 4, SERVICES_POINTER);

  // The real table and a decoy (reached only through the entry's argument).
  Write32(SERVICES_POINTER, SERVICES_TABLE);
  Write32(DECOY_POINTER, DECOY_TABLE);
  for (uint32_t Table : {SERVICES_TABLE, DECOY_TABLE}) {
    const uint32_t Header[6] = {static_cast<uint32_t>(PEI_SERVICES_SIGNATURE),
                                static_cast<uint32_t>(PEI_SERVICES_SIGNATURE >> 32),
                                0x00010046,
                                TABLE_HEADER_SIZE + SERVICE_SLOTS * 4,
                                0,
                                0};
    Write(Table, Header, sizeof(Header));
    for (uint32_t Slot = 0; Slot < SERVICE_SLOTS; Slot++) {
      uint32_t Target = (Table == DECOY_TABLE ? DECOY_TRAPS : UNUSED_TRAPS) + Slot * TRAP_SPACING;
      if (Table == SERVICES_TABLE && Slot == INSTALL_PPI_SLOT) {
        Target = INSTALL_TRAP;
      } else if (Table == SERVICES_TABLE && Slot == ALLOCATE_PAGES_SLOT) {
        Target = ALLOCATE_TRAP;
      }
      Write32(Table + TABLE_HEADER_SIZE + Slot * 4, Target);
    }
  }
  // Every trap is a return; the harness does its work in the code hook first.
  std::vector<uint8_t> Traps(PAGE, RET);
  Write(TRAP_PAGE, Traps.data(), Traps.size());

  uc_hook Hook;
  uc_hook_add(Uc, &Hook, UC_HOOK_CODE, reinterpret_cast<void*>(CodeHook), this, TRAP_PAGE,
              TRAP_PAGE + PAGE - 1);
  uc_hook_add(Uc, &Hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(MemoryHook), this, 1, 0);
  uc_hook_add(Uc, &Hook, UC_HOOK_INTR, reinterpret_cast<void*>(InterruptHook), this, 1, 0);
  uc_hook_add(Uc, &Hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(InvalidInstructionHook),
              this, 1, 0);
  return true;
}

bool EmulatedFoundation::State::MapImage(const std::vector<uint8_t>& TeBytes) {
  TeFormat::TeImage Image;
  if (!TeFormat::ParseTeImage(TeBytes, Image, Error)) {
    return false;
  }
  const uint64_t Header = Image.HeaderAddress();
  const uint64_t End = Header + TeBytes.size();
  // The image must fit the 32-bit address space where its base puts it.
  if (Image.Header.ImageBase % PAGE != 0 || End > (1ull << 32)) {
    Error = "the image's linked base " + Hex(Image.Header.ImageBase) +
            " is not a page-aligned 32-bit address";
    return false;
  }
  for (const TeFormat::TeSection& Section : Image.Sections) {
    if (Section.Writable()) {
      Error = "section " + Section.Name + " is writable";
      return false;
    }
    // Running in place needs each section's bytes where its RVA says.
    if (Section.SizeOfRawData != 0 &&
        Header + Section.FileOffset != Image.Header.ImageBase + Section.VirtualAddress) {
      Error = "section " + Section.Name + " does not lie at its RVA when the image runs in place";
      return false;
    }
    if (Section.VirtualSize > Section.SizeOfRawData) {
      Error = "section " + Section.Name + " has uninitialised data";
      return false;
    }
  }
  const TeFormat::TeSection* EntrySection = Image.SectionAt(Image.Header.AddressOfEntryPoint);
  if (EntrySection == nullptr || !EntrySection->Executable()) {
    Error = "the entry point lies in no executable section";
    return false;
  }
  const uint32_t MapStart = static_cast<uint32_t>(Header / PAGE * PAGE);
  const uint32_t MapLength = RoundUpToPage(End - MapStart);
  if (!MapRegion(MapStart, MapLength, UC_PROT_READ | UC_PROT_EXEC, "the image")) {
    return false;
  }
  Write(static_cast<uint32_t>(Header), TeBytes.data(), TeBytes.size());
  ImageStart = MapStart;
  ImageEnd = MapStart + MapLength;
  Entry = static_cast<uint32_t>(Image.EntryAddress());
  return true;
}

void EmulatedFoundation::State::OnTrap(uint32_t Address) {
  const uint32_t Esp = Reg(UC_X86_REG_ESP);
  uint32_t Arguments[4] = {};
  for (uint32_t Index = 0; Index < 4; Index++) {
    Read32(Esp + 4 + 4 * Index, Arguments[Index]);  // [Esp] is the return address
  }
  if (Address == INSTALL_TRAP) {
    SetReg(UC_X86_REG_EAX, InstallPpi(Arguments[0], Arguments[1]));
  } else if (Address == ALLOCATE_TRAP) {
    SetReg(UC_X86_REG_EAX, AllocatePages(Arguments[0], Arguments[1], Arguments[2], Arguments[3]));
  } else if (Address == RETURN_TRAP) {
    // Reached only as the stop address of a call.
  } else if (Address >= DECOY_TRAPS) {
    SetFault(
        "service slot " + std::to_string((Address - DECOY_TRAPS) / TRAP_SPACING) +
        " of the table behind the entry's PeiServices argument was called; the module must find "
        "the services below the IDT");
  } else if (Address >= UNUSED_TRAPS) {
    SetFault("PEI service slot " + std::to_string((Address - UNUSED_TRAPS) / TRAP_SPACING) +
             " was called; only InstallPpi and AllocatePages are served");
  } else {
    SetFault("jump into the service traps at " + Hex(Address));
  }
}

uint32_t EmulatedFoundation::State::InstallPpi(uint32_t Services, uint32_t Descriptor) {
  InstallRecord Record;
  Record.Services = Services;
  Record.Descriptor = Descriptor;
  if (Services != SERVICES_POINTER) {
    SetFault("InstallPpi was called with " + Hex(Services) + " instead of the services pointer " +
             Hex(SERVICES_POINTER));
  }
  // The descriptor, its GUID and the PPI must be readable.
  if (!Read32(Descriptor, Record.Flags) || !Read32(Descriptor + 4, Record.GuidAddress) ||
      !Read32(Descriptor + 8, Record.Ppi) ||
      uc_mem_read(Uc, Record.GuidAddress, Record.Guid.data(), Record.Guid.size()) != UC_ERR_OK ||
      !Read32(Record.Ppi, Record.DecompressAddress)) {
    SetFault("InstallPpi was given a descriptor that cannot be read at " + Hex(Descriptor));
  }
  Installs.push_back(Record);
  return Options.InstallStatus;
}

uint32_t EmulatedFoundation::State::AllocatePages(uint32_t Services, uint32_t MemoryType,
                                                  uint32_t Pages, uint32_t Memory) {
  if (Services != SERVICES_POINTER) {
    SetFault("AllocatePages was called with " + Hex(Services) + " instead of the services pointer");
    return STATUS_OUT_OF_RESOURCES;
  }
  const size_t CallNumber = Allocations.size() + 1;
  AllocationRecord Record{MemoryType, Pages, 0, 0};
  uint32_t Address = FAILED_ALLOCATION_ADDRESS;
  const uint64_t Length = uint64_t{Pages} * PAGE;
  if (CallNumber == Options.FailAllocationCall) {
    Record.Status = Options.FailureStatus;
  } else if (Pages == 0 || Pages > Options.PageLimit - PagesOutstanding ||
             uint64_t{NextArena} + Length > ARENA_END) {
    Record.Status = STATUS_OUT_OF_RESOURCES;
  } else {
    const uint32_t Start = NextArena;
    if (!MapRegion(Start, static_cast<uint32_t>(Length), UC_PROT_READ | UC_PROT_WRITE,
                   "allocated pages")) {
      SetFault(Error);
      return STATUS_OUT_OF_RESOURCES;
    }
    // Fresh pages hold no zeros to rely on; written a chunk at a time.
    const std::vector<uint8_t> Poison(
        static_cast<size_t>(Length < POISON_CHUNK ? Length : POISON_CHUNK), POISON_BYTE);
    for (uint64_t Done = 0; Done < Length; Done += Poison.size()) {
      Write(static_cast<uint32_t>(Start + Done), Poison.data(),
            static_cast<size_t>(std::min<uint64_t>(Poison.size(), Length - Done)));
    }
    NextArena = static_cast<uint32_t>(Start + Length + PAGE);  // an unmapped page between runs
    PagesOutstanding += Pages;
    AllocatedRuns.push_back({Start, static_cast<uint32_t>(Length)});
    Record.Status = Options.SuccessStatus;
    Record.Address = Start;
    Address = Start;
  }
  // EFI_PHYSICAL_ADDRESS is 64 bits wide, also on IA-32.
  const uint32_t Value[2] = {Address, 0};
  if (!Write(Memory, Value, sizeof(Value))) {
    SetFault("AllocatePages was given an unwritable Memory pointer " + Hex(Memory));
  }
  Allocations.push_back(Record);
  return Record.Status;
}

bool EmulatedFoundation::State::InsideAllocation(uint32_t Address, uint64_t Length) const {
  for (const Run& Pages : AllocatedRuns) {
    if (Address >= Pages.Start &&
        uint64_t{Address} + Length <= uint64_t{Pages.Start} + Pages.Length) {
      return true;
    }
  }
  return false;
}

bool EmulatedFoundation::State::PlaceInput(const std::vector<uint8_t>& Section) {
  if (InputMapped != 0) {
    uc_mem_unmap(Uc, INPUT_BASE, InputMapped);
    InputMapped = 0;
  }
  const uint32_t Length = RoundUpToPage(Section.size() == 0 ? 1 : Section.size());
  if (uint64_t{INPUT_BASE} + Length > ARENA_BASE) {
    Error = "the section is too large for the emulator's input area";
    return false;
  }
  if (!MapRegion(INPUT_BASE, Length, UC_PROT_READ, "the input section")) {
    return false;
  }
  InputMapped = Length;
  // Flush against the unmapped page behind it, so that any over-read faults.
  InputStart = INPUT_BASE + Length - static_cast<uint32_t>(Section.size());
  Write(InputStart, Section.data(), Section.size());
  return true;
}

CallResult EmulatedFoundation::State::Call(uint32_t Function,
                                           const std::vector<uint32_t>& Arguments) {
  CallResult Result;
  Fault.clear();
  // Paint the whole stack, then lay out return address and arguments at its top.
  const std::vector<uint8_t> Paint(StackTop - STACK_BASE, PAINT_BYTE);
  Write(STACK_BASE, Paint.data(), Paint.size());
  const uint32_t Esp = StackTop - 64 - 4 * static_cast<uint32_t>(Arguments.size());
  Write32(Esp, RETURN_TRAP);
  for (size_t Index = 0; Index < Arguments.size(); Index++) {
    Write32(Esp + 4 + 4 * static_cast<uint32_t>(Index), Arguments[Index]);
  }
  SetReg(UC_X86_REG_ESP, Esp);
  SetReg(UC_X86_REG_EBP, MARK_EBP);
  SetReg(UC_X86_REG_EBX, MARK_EBX);
  SetReg(UC_X86_REG_ESI, MARK_ESI);
  SetReg(UC_X86_REG_EDI, MARK_EDI);
  SetReg(UC_X86_REG_EAX, 0xAAAAAAAAu);
  SetReg(UC_X86_REG_ECX, 0xCCCCCCCCu);
  SetReg(UC_X86_REG_EDX, 0xDDDDDDDDu);
  SetReg(UC_X86_REG_EFLAGS, 0x2);  // direction flag clear, as the convention demands

  const uint64_t Timeout = static_cast<uint64_t>(Options.TimeoutSeconds * 1e6);
  const uc_err Status = uc_emu_start(Uc, Function, RETURN_TRAP, Timeout, 0);
  const uint32_t Eip = Reg(UC_X86_REG_EIP);

  std::vector<uint8_t> Stack(StackTop - STACK_BASE);
  uc_mem_read(Uc, STACK_BASE, Stack.data(), Stack.size());
  // Compared a 4-byte slot at a time: ESP stays 4-byte aligned, and a single
  // byte may well equal the paint (a return address ending in 0xCC).
  size_t Lowest = 0;
  while (Lowest + 4 <= Stack.size() && Stack[Lowest] == PAINT_BYTE &&
         Stack[Lowest + 1] == PAINT_BYTE && Stack[Lowest + 2] == PAINT_BYTE &&
         Stack[Lowest + 3] == PAINT_BYTE) {
    Lowest += 4;
  }
  Result.StackBytes = Esp + 4 - (STACK_BASE + static_cast<uint32_t>(Lowest));

  if (!Fault.empty()) {
    Result.Failure = Fault;
  } else if (Status != UC_ERR_OK) {
    Result.Failure =
        std::string("emulation stopped: ") + uc_strerror(Status) + " at " + NameOf(Eip);
  } else if (Eip != RETURN_TRAP) {
    char Seconds[32];
    std::snprintf(Seconds, sizeof(Seconds), "%g", Options.TimeoutSeconds);
    Result.Failure = std::string("the call did not return within ") + Seconds + " s (stopped at " +
                     NameOf(Eip) + ")";
  } else if (Reg(UC_X86_REG_ESP) != Esp + 4) {
    Result.Failure = "the call returned with ESP " + Hex(Reg(UC_X86_REG_ESP)) + " instead of " +
                     Hex(Esp + 4) + " (the caller pops the arguments)";
  } else if (Reg(UC_X86_REG_EBX) != MARK_EBX || Reg(UC_X86_REG_ESI) != MARK_ESI ||
             Reg(UC_X86_REG_EDI) != MARK_EDI || Reg(UC_X86_REG_EBP) != MARK_EBP) {
    Result.Failure = "the call did not preserve EBX, ESI, EDI and EBP";
  } else if ((Reg(UC_X86_REG_EFLAGS) & 0x400) != 0) {
    Result.Failure = "the call returned with the direction flag set";
  } else {
    Result.Completed = true;
  }
  Result.Status = Reg(UC_X86_REG_EAX);
  return Result;
}

EmulatedFoundation::EmulatedFoundation(const EmulatorOptions& Options) : Self(new State) {
  Self->Options = Options;
  if (!Options.MapPath.empty()) {
    Self->HaveMap = TeFormat::ReadLinkerMap(Options.MapPath, Self->Map, Self->Error);
  }
}

EmulatedFoundation::~EmulatedFoundation() = default;

bool EmulatedFoundation::Load(const std::string& ImagePath) {
  std::vector<uint8_t> Bytes;
  if (!TovanUtil::ReadWholeFile(ImagePath, Bytes, Self->Error)) {
    return false;
  }
  return Load(Bytes);
}

bool EmulatedFoundation::Load(const std::vector<uint8_t>& TeBytes) {
  if (Self->Uc != nullptr) {
    Self->Error = "an image is already loaded";
    return false;
  }
  Self->Error.clear();
  Self->Loaded = Self->SetUpMachine() && Self->MapImage(TeBytes);
  return Self->Loaded;
}

CallResult EmulatedFoundation::RunEntry() {
  if (!Self->Loaded) {
    CallResult Result;
    Result.Failure = "no image loaded";
    return Result;
  }
  return Self->Call(Self->Entry, {FAKE_FILE_HANDLE, DECOY_POINTER});
}

EmulatedCall EmulatedFoundation::CallDecompress(const std::vector<uint8_t>& Section) {
  EmulatedCall Result;
  if (Self->Installs.empty()) {
    Result.Failure = "no PPI has been installed";
    return Result;
  }
  if (!Self->PlaceInput(Section)) {
    Result.Failure = Self->Error;
    return Result;
  }
  const InstallRecord& Ppi = Self->Installs.back();
  Self->Write32(OUT_BUFFER_SLOT, UNTOUCHED_BUFFER);
  Self->Write32(OUT_SIZE_SLOT, UNTOUCHED_SIZE);
  const size_t AllocationsBefore = Self->Allocations.size();
  static_cast<CallResult&>(Result) = Self->Call(
      Ppi.DecompressAddress, {Ppi.Ppi, Self->InputStart, OUT_BUFFER_SLOT, OUT_SIZE_SLOT});
  Result.Allocations.assign(
      Self->Allocations.begin() + static_cast<std::ptrdiff_t>(AllocationsBefore),
      Self->Allocations.end());
  Self->Read32(OUT_BUFFER_SLOT, Result.OutputBuffer);
  Self->Read32(OUT_SIZE_SLOT, Result.OutputSize);
  if (Result.Completed && (Result.Status & 0x80000000u) == 0) {
    // The convention promises room for at least 4 bytes behind the output.
    Result.OutputInsideAllocation =
        Self->InsideAllocation(Result.OutputBuffer, uint64_t{Result.OutputSize} + 4);
    if (!Result.OutputInsideAllocation) {
      Result.Completed = false;
      Result.Failure = "the output " + Hex(Result.OutputBuffer) + " (+" +
                       std::to_string(Result.OutputSize) +
                       " bytes) does not lie inside an allocation";
    } else {
      Result.Output.resize(Result.OutputSize);
      uc_mem_read(Self->Uc, Result.OutputBuffer, Result.Output.data(), Result.Output.size());
    }
  }
  return Result;
}

const std::string& EmulatedFoundation::Error() const { return Self->Error; }
const std::vector<InstallRecord>& EmulatedFoundation::Installs() const { return Self->Installs; }
const std::vector<AllocationRecord>& EmulatedFoundation::Allocations() const {
  return Self->Allocations;
}
uint32_t EmulatedFoundation::ServicesPointer() const { return SERVICES_POINTER; }
uint32_t EmulatedFoundation::ImageStart() const { return Self->ImageStart; }
uint32_t EmulatedFoundation::ImageEnd() const { return Self->ImageEnd; }
uint32_t EmulatedFoundation::EntryAddress() const { return Self->Entry; }
std::string EmulatedFoundation::NameOf(uint32_t Address) const { return Self->NameOf(Address); }

std::string CheckInstall(const InstallRecord& Install, const EmulatedFoundation& Foundation) {
  const auto InImage = [&Foundation](uint32_t Address, uint32_t Length) {
    return Address >= Foundation.ImageStart() &&
           uint64_t{Address} + Length <= Foundation.ImageEnd();
  };
  if (Install.Services != Foundation.ServicesPointer()) {
    return "called with " + Hex(Install.Services) + ", not the services pointer";
  }
  if (Install.Flags != DECOMPRESS_PPI_DESCRIPTOR_FLAGS) {
    return "descriptor flags " + Hex(Install.Flags) + ", not " +
           Hex(DECOMPRESS_PPI_DESCRIPTOR_FLAGS);
  }
  if (Install.Guid != DECOMPRESS_PPI_GUID_BYTES) {
    return "the descriptor's GUID is not EFI_PEI_DECOMPRESS_PPI_GUID";
  }
  if (!InImage(Install.Descriptor, 12) || !InImage(Install.GuidAddress, 16) ||
      !InImage(Install.Ppi, 4)) {
    return "the descriptor, its GUID or the PPI does not lie in the image";
  }
  if (!InImage(Install.DecompressAddress, 1)) {
    return "the PPI's Decompress member " + Hex(Install.DecompressAddress) +
           " does not point into the image";
  }
  return "";
}

EmulatedRun RunDecompress(const std::string& ImagePath, const std::vector<uint8_t>& Section,
                          const EmulatorOptions& Options) {
  EmulatedRun Run;
  EmulatedFoundation Foundation(Options);
  if (!Foundation.Load(ImagePath)) {
    Run.Failure = Foundation.Error();
    return Run;
  }
  const CallResult Entry = Foundation.RunEntry();
  Run.EntryStatus = Entry.Status;
  Run.EntryStackBytes = Entry.StackBytes;
  Run.Installs = Foundation.Installs();
  if (!Entry.Completed) {
    Run.Failure = "entry point: " + Entry.Failure;
    return Run;
  }
  if (Run.Installs.size() != 1) {
    Run.Failure =
        "the entry point called InstallPpi " + std::to_string(Run.Installs.size()) + " times";
    return Run;
  }
  if (Entry.Status != Options.InstallStatus) {
    Run.Failure = "the entry point returned " + Hex(Entry.Status) + ", InstallPpi " +
                  Hex(Options.InstallStatus);
    return Run;
  }
  const std::string Refusal = CheckInstall(Run.Installs.front(), Foundation);
  if (!Refusal.empty()) {
    Run.Failure = "InstallPpi: " + Refusal;
    return Run;
  }
  if ((Entry.Status & 0x80000000u) != 0) {
    Run.Completed = true;  // the PPI was refused; there is nothing to call
    return Run;
  }
  Run.DecompressCalled = true;
  Run.Decompress = Foundation.CallDecompress(Section);
  if (!Run.Decompress.Completed) {
    Run.Failure = "Decompress: " + Run.Decompress.Failure;
    return Run;
  }
  Run.Completed = true;
  return Run;
}

}  // namespace PeiEmulator
