// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the exception vectors call: the exception's class, syndrome, fault
// address and faulting instruction on the console, then the boot's verdict.
#include "boot/core/Boot.h"
#include "boot/core/Console.h"

namespace BootAArch64 {
namespace {

constexpr uint32_t EXCEPTION_CLASS_DATA_ABORT_SAME_EL = 0x25;
constexpr uint32_t ExceptionClass(uint64_t Syndrome) {
  return static_cast<uint32_t>(Syndrome >> 26) & 0x3F;
}
// For a data abort: the access was a write (ISS.WnR).
constexpr bool IsWriteAbort(uint64_t Syndrome) { return (Syndrome & (1u << 6)) != 0; }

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

}  // namespace

extern "C" [[noreturn]] void ReportException(uint64_t Vector) {
  if (InException) {
    for (;;) {
      __asm__ __volatile__("wfi");
    }
  }
  InException = true;
  uint64_t Syndrome, Address, ReturnAddress;
  __asm__ __volatile__("mrs %0, esr_el1" : "=r"(Syndrome));
  __asm__ __volatile__("mrs %0, far_el1" : "=r"(Address));
  __asm__ __volatile__("mrs %0, elr_el1" : "=r"(ReturnAddress));
  const uint32_t Class = ExceptionClass(Syndrome);
  Boot::Write("exception: ");
  Boot::Write(VECTOR_KINDS[Vector % 4]);
  Boot::Write(", class ");
  Boot::WriteHex(Class);
  Boot::Write(" (");
  Boot::Write(ClassName(Class));
  Boot::Write("), ESR ");
  Boot::WriteHex(Syndrome);
  Boot::Write(", FAR ");
  Boot::WriteHex(Address);
  Boot::Write(", ELR ");
  Boot::WriteHex(ReturnAddress);
  Boot::Write("\n");
  Boot::FaultTaken(Address, Class == EXCEPTION_CLASS_DATA_ABORT_SAME_EL && IsWriteAbort(Syndrome));
}

}  // namespace BootAArch64
