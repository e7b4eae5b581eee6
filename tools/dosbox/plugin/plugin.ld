/* The plug-in image: one segment from offset 0 (the ApiHeader and the entry
   first), code, constants and data, then its zeroed data and stack, which
   are part of the image so that the loader's buffer holds them. */
ENTRY(_api_header)

SECTIONS {
  .image 0 : {
    KEEP(*(.header))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    . += 2048;
    __stack_top = .;
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
