// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the exception vectors call: the exception's class, syndrome, fault
// address and faulting instruction on the console, then the boot's verdict.
#include "boot/aarch64/Machine.h"

namespace BootAArch64 {
namespace {

// Set on the first exception; a second one (the report itself faulting)
// stops the CPU rather than recursing.
bool InException;

const char* ClassName(uint32_t Class) {
  switch (Class) {
    case 0x00:
      return "unknown instruction";
    case 0x07:
      return "FP/SIMD access trapped";
    case 0x15:
      return "SVC";
    case 0x20:
      return "instruction abort from EL0";
    case 0x21:
      return "instruction abort";
    case 0x22:
      return "PC alignment fault";
    case 0x24:
      return "data abort from EL0";
    case 0x25:
      return "data abort";
    case 0x26:
      return "SP alignment fault";
    case 0x3C:
      return "BRK";
    default:
      return "other";
  }
}

const char* const VECTOR_KINDS[4] = {"synchronous", "IRQ", "FIQ", "SError"};

void WriteHex(uint64_t Value) {
  char Text[19] = "0x";
  for (int Index = 0; Index < 16; Index++) {
    const unsigned Digit = static_cast<unsigned>(Value >> (60 - 4 * Index)) & 0xF;
    Text[2 + Index] = static_cast<char>(Digit < 10 ? '0' + Digit : 'a' + Digit - 10);
  }
  Text[18] = '\0';
  ConsoleWrite(Text);
}

}  // namespace

extern "C" [[noreturn]] void ReportException(uint64_t Vector) {
  if (InException) {
    for (;;) {
      __asm__ __volatile__("wfi");
    }
  }
  InException = true;
  Fault Taken{Vector, 0, 0, 0};
  __asm__ __volatile__("mrs %0, esr_el1" : "=r"(Taken.Syndrome));
  __asm__ __volatile__("mrs %0, far_el1" : "=r"(Taken.Address));
  __asm__ __volatile__("mrs %0, elr_el1" : "=r"(Taken.ReturnAddress));
  const uint32_t Class = ExceptionClass(Taken.Syndrome);
  ConsoleWrite("exception: ");
  ConsoleWrite(VECTOR_KINDS[Vector % 4]);
  ConsoleWrite(", class ");
  WriteHex(Class);
  ConsoleWrite(" (");
  ConsoleWrite(ClassName(Class));
  ConsoleWrite("), ESR ");
  WriteHex(Taken.Syndrome);
  ConsoleWrite(", FAR ");
  WriteHex(Taken.Address);
  ConsoleWrite(", ELR ");
  WriteHex(Taken.ReturnAddress);
  ConsoleWrite("\n");
  FaultTaken(Taken);
}

}  // namespace BootAArch64
