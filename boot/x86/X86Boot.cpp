// SPDX-License-Identifier: BSD-2-Clause-Patent
// The x86 part of the boot stand-in (IA-32 and X64 on q35): page tables
// with flash read-only and RAM no-execute, the IDT in RAM with the services
// pointer just below it, exception reports, the 0xE9 debug console, the
// isa-debug-exit status, the ACPI PM timer and QEMU's firmware
// configuration (I/O ports).
#include "boot/core/Boot.h"
#include "boot/core/Console.h"

// Declared as arrays so that each name gives an address. ExceptionStubs holds one handler address
// per vector, which LoadIdt copies into the gates.
extern "C" char BootStackBottom[];
extern "C" char BootStackTop[];
extern "C" const UINTN ExceptionStubs[32];

namespace {

constexpr UINT64 GIB = 1ull << 30;
constexpr UINT64 TWO_MIB = 1ull << 21;
constexpr UINTN FLASH_BASE = 0xFFF00000;  // 1 MiB, ending at 4 GiB
// Kept in 64 bits because FLASH_BASE + FLASH_SIZE is exactly 0x100000000, which would wrap to 0 in
// a 32-bit UINTN.
constexpr UINT64 FLASH_SIZE = 0x100000;
// q35 given more than 2.75 GiB keeps 2 GiB of RAM below 4 GiB and puts the
// rest from 4 GiB; the boot tests give it 6 GiB.
constexpr UINT64 LOW_RAM_END = 2 * GIB;
constexpr UINT64 HIGH_RAM_BASE = 4 * GIB;
constexpr UINT64 HIGH_RAM_END = 8 * GIB;

#if defined(__x86_64__)
constexpr const char* NAME = "X64";
constexpr UINT16 TE_MACHINE = 0x8664;
constexpr UINTN MAPPED_GIB = 8;
// Pages above 4 GiB: an address cut to 32 bits lands in unmapped memory.
constexpr UINT64 PAGES_BASE = HIGH_RAM_BASE;
#else
constexpr const char* NAME = "IA-32";
constexpr UINT16 TE_MACHINE = 0x014C;
constexpr UINTN MAPPED_GIB = 4;
constexpr UINT64 PAGES_BASE = 0x01000000;
#endif
constexpr UINT64 PAGES_SIZE = 256ull << 20;

constexpr UINT64 PAGE_PRESENT = 0x1;
constexpr UINT64 PAGE_WRITABLE = 0x2;
constexpr UINT64 PAGE_LARGE = 0x80;
// Valid in an entry only while EFER.NXE is set; otherwise the bit is reserved and using the page
// faults.
constexpr UINT64 PAGE_NO_EXECUTE = 1ull << 63;
#if !defined(__x86_64__)  // X64 enters long mode with these set by the reset code
constexpr UINT32 CR0_WP = 1u << 16;
constexpr UINT32 CR0_PG = 1u << 31;
constexpr UINT32 CR4_PAE = 1u << 5;
constexpr UINT32 MSR_EFER = 0xC0000080;
constexpr UINT32 EFER_NXE = 1u << 11;
#endif

constexpr uint16_t DEBUG_CONSOLE_PORT = 0xE9;
constexpr uint16_t DEBUG_EXIT_PORT = 0xF4;
constexpr uint16_t FW_CFG_SELECTOR_PORT = 0x510;
constexpr uint16_t FW_CFG_DATA_PORT = 0x511;
constexpr uint16_t FW_CFG_FILE_DIR = 0x19;
constexpr UINT32 FW_CFG_NAME_SIZE = 56;
// The ACPI power-management timer of q35's ICH9 LPC bridge (bus 0, device
// 31): its I/O block placed at PM_BASE through the bridge's configuration
// space, then a 24-bit count at 3.579545 MHz from the machine's reset.
constexpr uint16_t PCI_CONFIG_ADDRESS_PORT = 0xCF8;
constexpr uint16_t PCI_CONFIG_DATA_PORT = 0xCFC;
constexpr UINT32 LPC_CONFIG = 0x80000000u | 31u << 11;
constexpr UINT32 LPC_PM_BASE = 0x40;
constexpr UINT32 LPC_ACPI_CONTROL = 0x44;
constexpr UINT8 ACPI_ENABLE = 0x80;
constexpr uint16_t PM_BASE = 0x600;
constexpr uint16_t PM_TIMER_PORT = PM_BASE + 8;
constexpr UINT32 PM_TIMER_HZ = 3579545;
constexpr UINT32 PM_TIMER_MASK = 0xFFFFFF;
// A selector is the descriptor's index times 8, so these are GDT entries 3 and 1. The GDT in force
// must have its code segment there, or the first exception cannot be delivered.
constexpr uint16_t CODE_SELECTOR = sizeof(UINTN) == 8 ? 0x18 : 0x08;

// One directory of 512 entries of 2 MiB maps 1 GiB. The tables need 4 KiB alignment because the
// low 12 bits of an entry that points to one hold flags.
alignas(4096) UINT64 Directories[MAPPED_GIB][512];
#if defined(__x86_64__)
alignas(4096) UINT64 Pdpt[512];
alignas(4096) UINT64 Pml4[512];
#else
alignas(32) UINT64 Pdpt[4];
#endif

// The IDT with the pointer to the services-table pointer in the word just
// below its base, where the module reads it with SIDT.
#if defined(__x86_64__)
struct Gate {
  uint16_t OffsetLow, Selector;
  uint8_t Ist, Type;
  uint16_t OffsetMiddle;
  UINT32 OffsetHigh, Reserved;
};
#else
struct Gate {
  uint16_t OffsetLow, Selector;
  uint8_t Zero, Type;
  uint16_t OffsetHigh;
};
#endif
struct alignas(16) IdtBlock {
  // Takes 8 bytes on X64 and 12 on IA-32, so that the pointer ends at offset 16, where the gates
  // begin.
  UINT8 Padding[16 - sizeof(VOID*)];
  const EFI_PEI_SERVICES** ServicesPointer;
  Gate Gates[32];
};
static_assert(offsetof(IdtBlock, Gates) == 16 &&
                  offsetof(IdtBlock, ServicesPointer) + sizeof(VOID*) == offsetof(IdtBlock, Gates),
              "the services pointer lies just below the IDT base");
IdtBlock Idt;

inline void Out8(uint16_t Port, UINT8 Value) {
  __asm__ __volatile__("outb %0, %1" ::"a"(Value), "Nd"(Port));
}
inline void Out16(uint16_t Port, uint16_t Value) {
  __asm__ __volatile__("outw %0, %1" ::"a"(Value), "Nd"(Port));
}
inline void Out32(uint16_t Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %1" ::"a"(Value), "Nd"(Port));
}
inline UINT8 In8(uint16_t Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
inline UINT32 In32(uint16_t Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

void EnablePmTimer() {
  Out32(PCI_CONFIG_ADDRESS_PORT, LPC_CONFIG | LPC_PM_BASE);
  Out32(PCI_CONFIG_DATA_PORT, PM_BASE | 1u);  // bit 0: an I/O address
  Out32(PCI_CONFIG_ADDRESS_PORT, LPC_CONFIG | LPC_ACPI_CONTROL);
  Out8(PCI_CONFIG_DATA_PORT, ACPI_ENABLE);
}

// The count beyond the timer's 24 bits, carried from reading to reading (it
// wraps every 4.7 s, and the boot reads it far more often).
UINT64 PmTimerHigh;
UINT32 PmTimerLast;

UINT64 LargePageEntry(UINT64 Address) {
  if (Address < LOW_RAM_END || (Address >= HIGH_RAM_BASE && Address < HIGH_RAM_END)) {
    return Address | PAGE_PRESENT | PAGE_WRITABLE | PAGE_LARGE | PAGE_NO_EXECUTE;
  }
  // Tests for overlap, because the flash is smaller than a large page and does not start on a 2
  // MiB boundary. The page at 0xFFE00000 starts below FLASH_BASE but ends at 0x100000000, so it is
  // mapped, along with the 1 MiB below the flash.
  if (Address + TWO_MIB > FLASH_BASE && Address < FLASH_BASE + FLASH_SIZE) {
    return Address | PAGE_PRESENT | PAGE_LARGE;  // read-only, executable
  }
  return 0;  // the MMIO hole: nothing the boot touches
}

#if !defined(__x86_64__)
bool HasNoExecute() {
  // Bit 20 of EDX in this CPUID leaf reports no-execute support. It is asked before EnablePaging,
  // since setting EFER.NXE on a CPU without it raises #GP.
  UINT32 Eax = 0x80000001, Ebx, Ecx = 0, Edx;
  __asm__ __volatile__("cpuid" : "+a"(Eax), "=b"(Ebx), "+c"(Ecx), "=d"(Edx));
  return (Edx & (1u << 20)) != 0;
}
#endif

void EnablePaging() {
  for (UINTN Directory = 0; Directory < MAPPED_GIB; Directory++) {
    for (UINTN Entry = 0; Entry < 512; Entry++) {
      // Maps each address to itself, so code and stack stay where they are when the tables take
      // effect. Directory 3, entry 511 gives 0xC0000000 + 0x3FE00000 = 0xFFE00000, the flash page.
      Directories[Directory][Entry] = LargePageEntry(Directory * GIB + Entry * TWO_MIB);
    }
    const UINT64 Table = reinterpret_cast<UINTN>(&Directories[Directory][0]);
    // PAE's four top entries take only the present bit.
    Pdpt[Directory] = Table | PAGE_PRESENT | (sizeof(UINTN) == 8 ? PAGE_WRITABLE : 0);
  }
#if defined(__x86_64__)
  // One top entry spans 512 GiB, so the 8 GiB mapped here need no second.
  Pml4[0] = reinterpret_cast<UINTN>(&Pdpt[0]) | PAGE_PRESENT | PAGE_WRITABLE;
  const UINTN Root = reinterpret_cast<UINTN>(&Pml4[0]);
  __asm__ __volatile__("movq %0, %%cr3" ::"r"(Root) : "memory");
#else
  UINT32 Low, High;
  // The order matters: NXE and PAE must be on and CR3 loaded before CR0.PG starts translation, as
  // the entries use the PAE format and its no-execute bit.
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(MSR_EFER));
  Low |= EFER_NXE;
  __asm__ __volatile__("wrmsr" ::"a"(Low), "d"(High), "c"(MSR_EFER));
  UINTN Cr4;
  __asm__ __volatile__("movl %%cr4, %0" : "=r"(Cr4));
  __asm__ __volatile__("movl %0, %%cr4" ::"r"(Cr4 | CR4_PAE));
  const UINTN Root = reinterpret_cast<UINTN>(&Pdpt[0]);
  __asm__ __volatile__("movl %0, %%cr3" ::"r"(Root) : "memory");
  UINTN Cr0;
  __asm__ __volatile__("movl %%cr0, %0" : "=r"(Cr0));
  // Without WP, ring 0 could write through read-only entries, and a write to flash would raise no
  // page fault.
  __asm__ __volatile__("movl %0, %%cr0" ::"r"(Cr0 | CR0_PG | CR0_WP) : "memory");
#endif
}

void LoadIdt() {
  for (UINTN Vector = 0; Vector < 32; Vector++) {
    const UINTN Handler = ExceptionStubs[Vector];
    Gate& Entry = Idt.Gates[Vector];
    // The gate format splits the handler's address: on IA-32, 0xFFF12345 is stored as 0x2345 low
    // and 0xFFF1 high. Fields not set here stay zero from static storage.
    Entry.OffsetLow = static_cast<uint16_t>(Handler);
    Entry.Selector = CODE_SELECTOR;
    Entry.Type = 0x8E;  // present, ring 0, interrupt gate
#if defined(__x86_64__)
    Entry.OffsetMiddle = static_cast<uint16_t>(Handler >> 16);
    Entry.OffsetHigh = static_cast<UINT32>(Handler >> 32);
#else
    Entry.OffsetHigh = static_cast<uint16_t>(Handler >> 16);
#endif
  }
  // LIDT reads the limit and base with no gap, which packing ensures. The limit is the last valid
  // byte: 32 gates give 511 on X64 and 255 on IA-32, so vectors from 32 up have no gate.
  struct __attribute__((packed)) {
    uint16_t Limit;
    UINTN Base;
  } Descriptor = {sizeof(Idt.Gates) - 1, reinterpret_cast<UINTN>(&Idt.Gates[0])};
  __asm__ __volatile__("lidt %0" ::"m"(Descriptor));
}

const char* const VECTOR_NAMES[32] = {
    "#DE", "#DB", "NMI", "#BP", "#OF", "#BR", "#UD", "#NM", "#DF", "CSO", "#TS",
    "#NP", "#SS", "#GP", "#PF", "15",  "#MF", "#AC", "#MC", "#XM", "#VE", "#CP",
    "22",  "23",  "24",  "25",  "26",  "27",  "#HV", "#VC", "#SX", "31",
};

// The order is that of the stack when the stub calls in: the vector and error code lie below the
// three words that the CPU pushes. A change here must be matched in the stubs.
struct ExceptionFrame {
  UINTN Vector;
  UINTN ErrorCode;
  UINTN InstructionPointer;
  UINTN CodeSegment;
  UINTN Flags;
};

}  // namespace

namespace Boot {

void ConsoleWrite(const char* Text) {
  for (; *Text != '\0'; Text++) {
    Out8(DEBUG_CONSOLE_PORT, static_cast<UINT8>(*Text));
  }
}

void ExitBoot(UINT32 Status) {
  // isa-debug-exit: QEMU exits with (Status << 1) | 1.
  Out32(DEBUG_EXIT_PORT, Status);
  // Reached if the port write does not end the machine. The loop is needed because an NMI can wake
  // the CPU from HLT even with interrupts off.
  for (;;) {
    __asm__ __volatile__("cli; hlt");
  }
}

TimerReading ReadTimer() {
  const UINT32 Count = In32(PM_TIMER_PORT) & PM_TIMER_MASK;
  if (Count < PmTimerLast) {
    PmTimerHigh += PM_TIMER_MASK + 1ull;
  }
  PmTimerLast = Count;
  return {PmTimerHigh + Count, PM_TIMER_HZ, "ACPI PM timer"};
}

// Stores into the block around the IDT without reloading IDTR, so it works before or after
// LoadIdt.
void PublishServicesPointer(const EFI_PEI_SERVICES** Pointer) { Idt.ServicesPointer = Pointer; }

// The device is a byte stream: a selector write rewinds it, and each data read moves on by one.
// The directory is a big-endian count, then entries of size (4), key (2), reserved (2) and name
// (56). False means either no such file or one too big for Buffer.
bool ReadConfigFile(const char* Name, char* Buffer, UINT32 Capacity) {
  Out16(FW_CFG_SELECTOR_PORT, FW_CFG_FILE_DIR);
  auto ReadBig = [](unsigned Bytes) {
    UINT32 Value = 0;
    for (unsigned Index = 0; Index < Bytes; Index++) {
      Value = Value << 8 | In8(FW_CFG_DATA_PORT);
    }
    return Value;
  };
  const UINT32 Count = ReadBig(4);
  // The limit of 256 keeps an absurd count from holding up the boot.
  for (UINT32 File = 0; File < Count && File < 256; File++) {
    const UINT32 Size = ReadBig(4);
    const auto Key = static_cast<uint16_t>(ReadBig(2));
    // Read only to move the stream past the reserved bytes.
    ReadBig(2);
    bool Same = true;
    bool Ended = false;
    // All 56 bytes are read even after a mismatch, or the next entry would be read from the wrong
    // place. Ended stops the comparison at the first terminator on either side, so Name is not
    // read past its own.
    for (UINT32 Index = 0; Index < FW_CFG_NAME_SIZE; Index++) {
      const char Character = static_cast<char>(In8(FW_CFG_DATA_PORT));
      if (!Ended) {
        Same = Same && Character == Name[Index];
        Ended = Character == '\0' || Name[Index] == '\0';
      }
    }
    if (!Same) {
      continue;
    }
    // Equality is refused as well, to leave room for the terminator: a Capacity of 16 takes at
    // most 15 bytes.
    if (Size >= Capacity) {
      return false;
    }
    Out16(FW_CFG_SELECTOR_PORT, Key);
    for (UINT32 Index = 0; Index < Size; Index++) {
      Buffer[Index] = static_cast<char>(In8(FW_CFG_DATA_PORT));
    }
    Buffer[Size] = '\0';
    return true;
  }
  return false;
}

}  // namespace Boot

extern "C" [[noreturn]] void X86ExceptionTaken(const ExceptionFrame* Frame) {
  // CR2 is read before any output, since another page fault would overwrite it. It has meaning
  // only for vector 14.
  UINTN FaultAddress = 0;
#if defined(__x86_64__)
  __asm__ __volatile__("movq %%cr2, %0" : "=r"(FaultAddress));
#else
  __asm__ __volatile__("movl %%cr2, %0" : "=r"(FaultAddress));
#endif
  // The mask keeps the index inside VECTOR_NAMES whatever the stub passed.
  const UINTN Vector = Frame->Vector & 31;
  Boot::Write("exception: vector ");
  Boot::WriteDecimal(Vector);
  Boot::Write(" (");
  Boot::Write(VECTOR_NAMES[Vector]);
  Boot::Write(") at ");
  Boot::WriteHex(Frame->InstructionPointer);
  Boot::Write(", error code ");
  Boot::WriteHex(Frame->ErrorCode);
  if (Vector == 14) {
    Boot::Write(", address ");
    Boot::WriteHex(FaultAddress);
    // Bit 4 of the error code marks an instruction fetch and bit 1 a write; with neither set, the
    // access was a read.
    Boot::Write((Frame->ErrorCode & 0x10) != 0 ? " (instruction fetch)"
                : (Frame->ErrorCode & 2) != 0  ? " (write)"
                                               : " (read)");
  }
  Boot::Write("\n");
  Boot::FaultTaken(Vector == 14 ? FaultAddress : 0, Vector == 14 && (Frame->ErrorCode & 2) != 0);
}

extern "C" [[noreturn]] void BootX86Main() {
  EnablePmTimer();
  LoadIdt();
#if !defined(__x86_64__)
  if (!HasNoExecute()) {
    Boot::Finish(false, "the CPU has no no-execute bit (-cpu qemu32,+nx)");
  }
#endif
  EnablePaging();
  Boot::Platform Machine = {};
  Machine.Name = NAME;
  Machine.TeMachine = TE_MACHINE;
  Machine.VolumeAddress = FLASH_BASE;
  Machine.FlashBase = FLASH_BASE;
  Machine.FlashSize = FLASH_SIZE;
  Machine.PagesBase = PAGES_BASE;
  Machine.PagesEnd = PAGES_BASE + PAGES_SIZE;
  Machine.StackBottom = reinterpret_cast<UINTN>(BootStackBottom);
  Machine.StackTop = reinterpret_cast<UINTN>(BootStackTop);
  Boot::RunBoot(Machine);
}
