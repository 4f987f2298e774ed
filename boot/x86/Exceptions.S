// SPDX-License-Identifier: BSD-2-Clause-Patent
// x86 exception entry: one stub per vector 0-31 that pushes the vector (and
// a zero where the CPU pushes no error code), then a common path that hands
// the frame to X86ExceptionTaken, which never returns.

#if defined(__x86_64__)
#define WORD .quad
#else
#define WORD .long
#endif

  .text
.macro STUB vector, error
  .balign 16
ExceptionStub\vector:
  .if \error == 0
  push $0
  .endif
  push $\vector
  jmp ExceptionCommon
.endm

  STUB 0, 0
  STUB 1, 0
  STUB 2, 0
  STUB 3, 0
  STUB 4, 0
  STUB 5, 0
  STUB 6, 0
  STUB 7, 0
  STUB 8, 1
  STUB 9, 0
  STUB 10, 1
  STUB 11, 1
  STUB 12, 1
  STUB 13, 1
  STUB 14, 1
  STUB 15, 0
  STUB 16, 0
  STUB 17, 1
  STUB 18, 0
  STUB 19, 0
  STUB 20, 0
  STUB 21, 1
  STUB 22, 0
  STUB 23, 0
  STUB 24, 0
  STUB 25, 0
  STUB 26, 0
  STUB 27, 0
  STUB 28, 0
  STUB 29, 1
  STUB 30, 1
  STUB 31, 0

ExceptionCommon:
#if defined(__x86_64__)
  movq %rsp, %rdi
  andq $-16, %rsp
  movabsq $X86ExceptionTaken, %rax
  callq *%rax
#else
  pushl %esp
  call X86ExceptionTaken
#endif
1:
  hlt
  jmp 1b

  .section .rodata
  .balign 8
  .globl ExceptionStubs
ExceptionStubs:
  .irp vector, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
  WORD ExceptionStub\vector
  .endr
