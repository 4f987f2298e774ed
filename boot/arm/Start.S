// SPDX-License-Identifier: BSD-2-Clause-Patent
// ARM reset code of the boot stand-in: from the first instruction in flash
// (ARM state, SVC mode) to C++, with a stack and the exception vectors
// installed. The MMU is turned on from C++ (Mmu.cpp). The stand-in stays in
// ARM state; it enters the module's Thumb code through the low bit of the
// module's entry address.
  .syntax unified
  .arm

  .section .text.reset, "ax"
  .global ResetEntry
ResetEntry:
  cpsid aif
  ldr sp, =BootStackTop
  ldr r0, =ExceptionVectors
  mcr p15, 0, r0, c12, c0, 0   // VBAR
  isb
  // Zero the stand-in's uninitialised data; with the MMU off RAM is
  // strongly ordered, so only aligned stores.
  ldr r0, =BootBssStart
  ldr r1, =BootBssEnd
  mov r2, #0
1:
  cmp r0, r1
  bhs 2f
  str r2, [r0], #4
  b 1b
2:
  bl StartBoot                 // never returns
3:
  wfi
  b 3b

// Eight entries: reset, undefined instruction, SVC, prefetch abort, data
// abort, (unused), IRQ, FIQ. Every exception is fatal to the boot, so each
// passes its number and its LR to C++ on a stack of its own (the fault may
// be a stack overflow).
  .section .text.vectors, "ax"
  .balign 32
  .global ExceptionVectors
ExceptionVectors:
  .irp Index, 0, 1, 2, 3, 4, 5, 6, 7
  b Vector\Index
  .endr
  .irp Index, 0, 1, 2, 3, 4, 5, 6, 7
Vector\Index:
  mov r0, #\Index
  b ExceptionCommon
  .endr

ExceptionCommon:
  ldr sp, =ExceptionStackTop
  mov r1, lr
  bl ReportException           // never returns
4:
  wfi
  b 4b
