/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* The ARM stand-in in flash0 from address 0 (where the CPU starts), below
   the module's firmware volume at 1 MiB; its writable data and stacks in the
   first MiB of RAM. There is no initialised writable data: nothing copies it. */
ENTRY(ResetEntry)

MEMORY {
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 0x000F8000
  TABLES (r) : ORIGIN = 0x000F8000, LENGTH = 0x00004000
  RAM (rw)   : ORIGIN = 0x40000000, LENGTH = 0x00100000
}

SECTIONS {
  .text : {
    KEEP(*(.text.reset))
    *(.text.vectors)
    *(.text .text.*)
  } > FLASH
  .rodata : { *(.rodata .rodata.*) } > FLASH
  .data : { *(.data .data.*) } > FLASH
  ASSERT(SIZEOF(.data) == 0, "the stand-in must have no initialised writable data")
  /* Mmu.cpp names this address as PAGE_TABLES_ADDRESS. */
  .pagetables : { KEEP(*(.pagetables)) } > TABLES
  ASSERT(ADDR(.pagetables) == 0x000F8000, "translation table moved")

  .bss (NOLOAD) : {
    BootBssStart = .;
    *(.bss .bss.* COMMON)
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
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.ARM.exidx*) *(.ARM.extab*) }
}
