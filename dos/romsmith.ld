/* ROMSMITH.EXE: a small-model DOS program whose MZ header is written here.
   The file holds the header, the code segment and the initialised part of
   DGROUP; DOS adds the uninitialised data, the stack (to the top of DGROUP)
   and the table segment above DGROUP, and relocates CS and SS itself, so
   there is no relocation table. */
ENTRY(_start)

kHeaderSize = 32;
kStackTop = 0xFFF0;

SECTIONS {
  .header 0 : AT(0) {
    SHORT(0x5A4D)                              /* "MZ" */
    SHORT(__file_size % 512)                   /* bytes in the last page */
    SHORT((__file_size + 511) / 512)           /* pages */
    SHORT(0)                                   /* relocations */
    SHORT(kHeaderSize / 16)                    /* header paragraphs */
    SHORT(__min_alloc)                         /* paragraphs beyond the file */
    SHORT(__min_alloc)                         /* ... and no more */
    SHORT(__dgroup_paragraph)                  /* SS */
    SHORT(kStackTop)                           /* SP */
    SHORT(0)                                   /* checksum */
    SHORT(_start)                              /* IP */
    SHORT(0)                                   /* CS */
    SHORT(0x1C)                                /* relocation table */
    SHORT(0)                                   /* overlay */
    LONG(0)
  }

  /* Code: the mode switch data first, at offset 0. */
  .text 0 : AT(kHeaderSize) {
    KEEP(*(.switch_data))
    KEEP(*(.text.entry))
    *(.text .text.*)
  }
  __code_size = SIZEOF(.text);
  __dgroup_paragraph = (__code_size + 15) / 16;

  /* DGROUP: constants, data, then uninitialised data and the stack. */
  .data 0 : AT(kHeaderSize + __dgroup_paragraph * 16) {
    *(.rodata .rodata.*)
    __rodata_end = .;
    *(.data .data.*)
    __data_end = .;
  }
  /* The table segment (GS), 64 KB above DGROUP: the storage of every
     machine::FarTable, found by its name. */
  .far 0 (NOLOAD) : {
    *(.bss._ZN7machine8FarTable*)
    __far_end = .;
  }
  __far_paragraphs = (__far_end + 15) / 16;

  .bss __data_end (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }
  __stack_top = kStackTop;
  __file_size = kHeaderSize + __dgroup_paragraph * 16 + __data_end;
  __min_alloc = __dgroup_paragraph + 0x1000 + __far_paragraphs
                - (__dgroup_paragraph * 16 + __data_end + 15) / 16;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }

}
