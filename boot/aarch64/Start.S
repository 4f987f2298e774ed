// SPDX-License-Identifier: BSD-2-Clause-Patent
// AArch64 reset code of the boot stand-in: from the first instruction in
// flash to C++ at EL1, with a stack, FP/SIMD enabled and the exception
// vectors installed. The MMU is turned on from C++ (Mmu.cpp).

// EL1h with D, A, I and F masked: the state the drop to EL1 returns to.
#define SPSR_EL1H_MASKED 0x3C5
// HCR_EL2.RW: EL1 runs AArch64; no other trap or stage-2 translation.
#define HCR_EL2_RW (1 << 31)
// CPTR_EL2 with only its RES1 bits: FP/SIMD not trapped to EL2.
#define CPTR_EL2_NO_TRAPS 0x33FF
// CNTHCTL_EL2.EL1PCTEN and EL1PCEN: EL1 may use the physical counter and timer.
#define CNTHCTL_EL2_EL1_TIMER 0x3
// SCR_EL3: RW (lower levels run AArch64) with the RES1 bits 4 and 5; NS clear,
// so EL1 is secure EL1 and sees the same flash as EL3 did.
#define SCR_EL3_RW 0x430
// SCTLR_EL1 with its RES1 bits only: MMU, caches and alignment checks off.
#define SCTLR_EL1_RES1 0x30D00800
// CPACR_EL1.FPEN = 0b11: FP and SIMD instructions do not trap at EL1.
#define CPACR_EL1_FPEN (3 << 20)

  .section .text.reset, "ax"
  .global ResetEntry
ResetEntry:
  mrs x19, CurrentEL
  lsr x19, x19, #2
  and x19, x19, #3             // the level the CPU started at, passed to C++
  cmp x19, #2
  b.eq FromEl2
  cmp x19, #3
  b.eq FromEl3
  b AtEl1

FromEl3:
  mov x0, #SCR_EL3_RW
  msr scr_el3, x0
  ldr x0, =SCTLR_EL1_RES1
  msr sctlr_el1, x0
  mov x0, #SPSR_EL1H_MASKED
  msr spsr_el3, x0
  adr x0, AtEl1
  msr elr_el3, x0
  eret

FromEl2:
  mov x0, #HCR_EL2_RW
  msr hcr_el2, x0
  mov x0, #CPTR_EL2_NO_TRAPS
  msr cptr_el2, x0
  mov x0, #CNTHCTL_EL2_EL1_TIMER
  msr cnthctl_el2, x0
  msr cntvoff_el2, xzr
  msr hstr_el2, xzr
  ldr x0, =SCTLR_EL1_RES1
  msr sctlr_el1, x0
  mov x0, #SPSR_EL1H_MASKED
  msr spsr_el2, x0
  adr x0, AtEl1
  msr elr_el2, x0
  eret

AtEl1:
  ldr x0, =BootStackTop
  mov sp, x0
  ldr x0, =ExceptionVectors
  msr vbar_el1, x0
  mov x0, #CPACR_EL1_FPEN
  msr cpacr_el1, x0
  isb
  // Zero the stand-in's uninitialised data; with the MMU off RAM is Device
  // memory, so only aligned stores.
  ldr x0, =BootBssStart
  ldr x1, =BootBssEnd
1:
  cmp x0, x1
  b.hs 2f
  str xzr, [x0], #8
  b 1b
2:
  mov x0, x19
  bl StartBoot                 // never returns
3:
  wfi
  b 3b

// Sixteen entries of 128 bytes: {current EL with SP_EL0, current EL with
// SP_ELx, lower EL AArch64, lower EL AArch32} x {synchronous, IRQ, FIQ,
// SError}. Every exception is fatal to the boot, so each entry passes its
// number to C++ on a stack of its own (the fault may be a stack overflow).
  .section .text.vectors, "ax"
  .balign 2048
  .global ExceptionVectors
ExceptionVectors:
  .set VectorIndex, 0
  .rept 16
  .balign 128
  mov x0, #VectorIndex
  b ExceptionCommon
  .set VectorIndex, VectorIndex + 1
  .endr

ExceptionCommon:
  ldr x1, =ExceptionStackTop
  mov sp, x1
  bl ReportException           // never returns
4:
  wfi
  b 4b
