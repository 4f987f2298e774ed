/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* The RISC-V 64 stand-in in flash0 from 0x20000000 (where the virt machine
   starts it), below the module's firmware volume 1 MiB further on; its
   writable data and stacks in the first MiB of RAM. There is no initialised
   writable data: nothing copies it. */
ENTRY(ResetEntry)

MEMORY {
  FLASH (rx) : ORIGIN = 0x20000000, LENGTH = 0x00100000
  RAM (rw)   : ORIGIN = 0x80000000, LENGTH = 0x00100000
}

SECTIONS {
  .text : {
    KEEP(*(.text.reset))
    *(.text.trap)
    *(.text .text.*)
  } > FLASH
  .rodata : { *(.rodata .rodata.* .srodata .srodata.*) } > FLASH
  .data : { *(.data .data.* .sdata .sdata.*) } > FLASH
  ASSERT(SIZEOF(.data) == 0, "the stand-in must have no initialised writable data")

  .bss (NOLOAD) : {
    BootBssStart = .;
    *(.bss .bss.* .sbss .sbss.* COMMON)
    . = ALIGN(16);
    BootBssEnd = .;
  } > RAM
  .stack (NOLOAD) : {
    . = ALIGN(4096);
    BootStackBottom = .;
    . += 0x10000;
    BootStackTop = .;
    . += 0x1000;
    ExceptionStackTop = .;
  } > RAM
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
