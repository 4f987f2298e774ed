/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* The x86 stand-in in the top 128 KiB of the 1 MiB flash (0xFFFE0000), the
   reset section last, ending at 0xFFFFFFFF; its data in RAM from 1 MiB. */
ENTRY(ResetVector)

MEMORY {
  FLASH (rx) : ORIGIN = 0xFFFE0000, LENGTH = 0x1FF00
  RESET (rx) : ORIGIN = 0xFFFFFF00, LENGTH = 0xFF
  RAM (rw)   : ORIGIN = 0x00100000, LENGTH = 0x00F00000
}

SECTIONS {
  .text : { *(.text.start) *(.text .text.*) } > FLASH
  .rodata : { *(.rodata .rodata.*) } > FLASH
  .data : { *(.data .data.*) } > FLASH
  .reset : { KEEP(*(.reset)) } > RESET
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss.boot) *(.bss .bss.*) *(COMMON)
    __bss_end = .;
  } > RAM
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}

/* Flash cannot hold writable data: everything writable is zeroed RAM. */
ASSERT(SIZEOF(.data) == 0, "the stand-in has initialised writable data")
