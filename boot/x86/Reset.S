// SPDX-License-Identifier: BSD-2-Clause-Patent
// x86 reset: the reset vector at 0xFFFFFFF0, the switch from 16-bit real
// mode to 32-bit flat protected mode with a GDT kept in flash, the boot
// stack and zeroed RAM data; then, on X64, identity-mapped page tables and
// long mode. Ends in BootX86Main.

#define CODE32_SELECTOR 0x08
#define DATA_SELECTOR 0x10
#define CODE64_SELECTOR 0x18
// Real mode starts with a CS base of 0xFFFF0000; the reset section is
// linked at 0xFFFFFF00, so its offsets in that segment start at 0xFF00.
#define RESET_SEGMENT_OFFSET 0xFF00

  .section .reset, "ax"
  .code16
ResetStart:
  cli
  cld
  lgdtl %cs:(GdtDescriptor - ResetStart + RESET_SEGMENT_OFFSET)
  movl %cr0, %eax
  orl $1, %eax  // PE
  movl %eax, %cr0
  ljmpl $CODE32_SELECTOR, $ProtectedStart

  // Flat 4 GiB segments with their accessed bits preset, so the CPU never
  // writes them back into flash.
  .balign 8
Gdt:
  .quad 0
  .quad 0x00CF9B000000FFFF  // 32-bit code, base 0, limit 4 GiB, accessed
  .quad 0x00CF93000000FFFF  // data, base 0, limit 4 GiB, accessed
  .quad 0x00AF9B000000FFFF  // 64-bit code, accessed
GdtEnd:
GdtDescriptor:
  .word GdtEnd - Gdt - 1
  .long Gdt

  .org 0xF0
  .globl ResetVector
ResetVector:
  jmp ResetStart
  // The section ends at 0xFFFFFFFF (lld takes no section reaching 2^32);
  // the flash build supplies the last byte.
  .fill 0xFF - (. - ResetStart), 1, 0xF4

  .section .text.start, "ax"
  .code32
ProtectedStart:
  movw $DATA_SELECTOR, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
  movl $BootStackTop, %esp
  movl $__bss_start, %edi
  movl $__bss_end, %ecx
  subl %edi, %ecx
  xorl %eax, %eax
  rep stosb
#if defined(__x86_64__)
  // Bootstrap tables: 0-4 GiB identity-mapped with 2 MiB pages. BootX86Main
  // replaces them with the final ones (flash read-only, RAM no-execute).
  movl $BootstrapPdpt, %eax
  orl $3, %eax
  movl %eax, BootstrapPml4
  xorl %ecx, %ecx
1:
  movl %ecx, %eax
  shll $12, %eax
  addl $BootstrapDirectories, %eax
  orl $3, %eax
  movl %eax, BootstrapPdpt(, %ecx, 8)
  incl %ecx
  cmpl $4, %ecx
  jb 1b
  xorl %ecx, %ecx
2:
  movl %ecx, %eax
  shll $21, %eax
  orl $0x83, %eax  // present, writable, 2 MiB
  movl %eax, BootstrapDirectories(, %ecx, 8)
  incl %ecx
  cmpl $2048, %ecx
  jb 2b
  movl %cr4, %eax
  orl $0x20, %eax  // PAE
  movl %eax, %cr4
  movl $BootstrapPml4, %eax
  movl %eax, %cr3
  movl $0xC0000080, %ecx  // EFER
  rdmsr
  orl $0x900, %eax  // LME, NXE
  wrmsr
  movl %cr0, %eax
  orl $0x80010000, %eax  // PG, WP
  movl %eax, %cr0
  ljmpl $CODE64_SELECTOR, $LongStart

  .code64
LongStart:
  movl $BootStackTop, %esp
  movabsq $BootX86Main, %rax
  callq *%rax
#else
  call BootX86Main
#endif
3:
  hlt
  jmp 3b

  .section .bss.boot, "aw", @nobits
  .balign 4096
  .globl BootStackBottom, BootStackTop
BootStackBottom:
  .skip 0x10000
BootStackTop:
#if defined(__x86_64__)
  .balign 4096
BootstrapPml4:
  .skip 4096
BootstrapPdpt:
  .skip 4096
BootstrapDirectories:
  .skip 4 * 4096
#endif
