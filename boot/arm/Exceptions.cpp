// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the exception vectors call: the exception, its fault status and
// address registers and the exception's LR on the console, then the boot's
// verdict.
#include "boot/core/Boot.h"
#include "boot/core/Console.h"

namespace BootArm {
namespace {

constexpr uint32_t VECTOR_PREFETCH_ABORT = 3;
constexpr uint32_t VECTOR_DATA_ABORT = 4;
// DFSR.WnR: the aborted access was a write.
constexpr uint32_t DFSR_WRITE = 1u << 11;
// The fault status of a short-descriptor DFSR or IFSR: FS[4] (bit 10) and FS[3:0].
constexpr uint32_t FaultStatus(uint32_t Register) {
  return ((Register >> 6) & 0x10) | (Register & 0xF);
}
constexpr uint32_t FAULT_ALIGNMENT = 0x01;

// Set on the first exception; a second one (the report itself faulting)
// stops the CPU rather than recursing.
bool InException;

const char* const VECTOR_NAMES[8] = {"reset",      "undefined instruction", "SVC", "prefetch abort",
                                     "data abort", "unused vector",         "IRQ", "FIQ"};

}  // namespace

extern "C" [[noreturn]] void ReportException(uint32_t Vector, uint32_t Link) {
  if (InException) {
    for (;;) {
      __asm__ __volatile__("wfi");
    }
  }
  InException = true;
  uint32_t DataStatus, DataAddress, InstructionStatus, InstructionAddress;
  __asm__ __volatile__("mrc p15, 0, %0, c5, c0, 0" : "=r"(DataStatus));
  __asm__ __volatile__("mrc p15, 0, %0, c6, c0, 0" : "=r"(DataAddress));
  __asm__ __volatile__("mrc p15, 0, %0, c5, c0, 1" : "=r"(InstructionStatus));
  __asm__ __volatile__("mrc p15, 0, %0, c6, c0, 2" : "=r"(InstructionAddress));
  Boot::Write("exception: ");
  Boot::Write(VECTOR_NAMES[Vector % 8]);
  if (Vector == VECTOR_DATA_ABORT) {
    Boot::Write(FaultStatus(DataStatus) == FAULT_ALIGNMENT ? " (alignment fault)" : "");
    Boot::Write(", DFSR ");
    Boot::WriteHex(DataStatus);
    Boot::Write(", DFAR ");
    Boot::WriteHex(DataAddress);
  } else if (Vector == VECTOR_PREFETCH_ABORT) {
    Boot::Write(", IFSR ");
    Boot::WriteHex(InstructionStatus);
    Boot::Write(", IFAR ");
    Boot::WriteHex(InstructionAddress);
  }
  Boot::Write(", LR ");
  Boot::WriteHex(Link);
  Boot::Write("\n");
  if (Vector == VECTOR_DATA_ABORT) {
    Boot::FaultTaken(DataAddress, (DataStatus & DFSR_WRITE) != 0);
  }
  Boot::FaultTaken(Vector == VECTOR_PREFETCH_ABORT ? InstructionAddress : Link, false);
}

}  // namespace BootArm
