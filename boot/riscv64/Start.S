// SPDX-License-Identifier: BSD-2-Clause-Patent
// RISC-V 64 reset code of the boot stand-in: from the first instruction in
// flash (machine mode, where QEMU's virt machine jumps with -bios none) to
// C++, with a stack and the trap vector installed. The PMP entries that
// make flash read-only and RAM non-executable are set from C++ (Pmp.cpp).
  .section .text.reset, "ax"
  .global ResetEntry
ResetEntry:
  csrw mie, zero
  csrci mstatus, 0x8           // MIE off: no interrupts
  la t0, TrapEntry
  csrw mtvec, t0               // direct mode: the address is 4-byte aligned
  la sp, BootStackTop
  // Zero the stand-in's uninitialised data, a double word at a time.
  la t0, BootBssStart
  la t1, BootBssEnd
1:
  bgeu t0, t1, 2f
  sd zero, 0(t0)
  addi t0, t0, 8
  j 1b
2:
  call StartBoot               // never returns
3:
  wfi
  j 3b

// Every trap is fatal to the boot: the cause, the trapping pc and the trap
// value go to C++ on a stack of their own (the trap may be a stack overflow).
  .section .text.trap, "ax"
  .balign 4
  .global TrapEntry
TrapEntry:
  la sp, ExceptionStackTop
  csrr a0, mcause
  csrr a1, mepc
  csrr a2, mtval
  call ReportTrap              // never returns
4:
  wfi
  j 4b
