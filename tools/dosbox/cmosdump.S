// CMOSDUMP.COM: the 128 CMOS registers (ports 70h/71h) into CMOS.BIN, as a
// board's cmos.bin holds them.
        .code16
        .text
        .globl  _start
_start:
        cld
        movw    $cmos, %di
        xorb    %cl, %cl
1:      movb    %cl, %al
        outb    %al, $0x70
        inb     $0x71, %al
        stosb
        incb    %cl
        cmpb    $0x80, %cl
        jb      1b
        movb    $0x3C, %ah
        xorw    %cx, %cx
        movw    $name, %dx
        int     $0x21
        jc      2f
        movw    %ax, %bx
        movb    $0x40, %ah
        movw    $0x80, %cx
        movw    $cmos, %dx
        int     $0x21
        jc      2f
        movb    $0x3E, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
2:      movw    $0x4C01, %ax
        int     $0x21

name:
        .asciz  "CMOS.BIN"
cmos:
        .fill   0x80, 1, 0

        .section .note.GNU-stack, "", @progbits
