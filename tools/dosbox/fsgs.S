// CMOSTOOL.EXE: the auxiliary tool the update names. It leaves FS and GS at
// 0 and the upper halves of EBX, ESI, EDI and EBP changed, as a 32-bit tool
// may: DOS gives them back to the utility so. Exit code 0: the companion
// configuration file is loaded.
//
// An MZ program of one segment that starts as a COM program would: CS = SS
// = its PSP (10h paragraphs below the load module), IP = 100h.
        .code16
        .text
        .globl  _start
_start:
        .ascii  "MZ"
        .word   file_end - _start       // bytes in the only page
        .word   1                       // pages
        .word   0                       // relocations
        .word   2                       // header paragraphs
        .word   0x1000                  // the rest of the 64 KB segment
        .word   0xFFFF
        .word   0xFFF0                  // SS
        .word   0xFFFE                  // SP
        .word   0                       // checksum
        .word   entry                   // IP
        .word   0xFFF0                  // CS
        .word   0x1C                    // relocation table
        .word   0                       // overlay
        .fill   4, 1, 0
entry:
        xorw    %ax, %ax
        movw    %ax, %fs
        movw    %ax, %gs
        movl    $0xDEAD0000, %ebx
        movl    %ebx, %esi
        movl    %ebx, %edi
        movl    %ebx, %ebp
        movw    $0x4C00, %ax
        int     $0x21
file_end:

        .section .note.GNU-stack, "", @progbits
