// SCRTTY.COM: shows USAGE.TXT as a DOS console that ends up in the BIOS
// teletype does (INT 10h AH = 0Eh: LF moves down, CR to column 0), then
// writes the text screen to SCREEN.TXT, a line of 80 characters and CR LF
// per row. A file whose lines end in LF alone shows as a staircase.
        .code16
        .text
        .globl  _start
_start:
        cld
        movw    $0x0003, %ax            // text mode 3: a cleared screen
        int     $0x10
        movw    $0x3D00, %ax
        movw    $usage_name, %dx
        int     $0x21
        jc      fail
        movw    %ax, %bx
1:      movb    $0x3F, %ah
        movw    $1, %cx
        movw    $byte, %dx
        int     $0x21
        jc      fail
        testw   %ax, %ax
        jz      2f
        pushw   %bx
        movb    $0x0E, %ah
        movb    byte, %al
        xorw    %bx, %bx
        int     $0x10
        popw    %bx
        jmp     1b
2:      movb    $0x3E, %ah
        int     $0x21

        // The screen, row by row, into the line buffer and out.
        movb    $0x3C, %ah
        xorw    %cx, %cx
        movw    $screen_name, %dx
        int     $0x21
        jc      fail
        movw    %ax, %bx
        xorw    %si, %si
        movw    $25, %bp
3:      pushw   %ds
        movw    $0xB800, %ax
        movw    %ax, %ds
        movw    $line, %di
        movw    $80, %cx
4:      lodsw
        stosb
        loop    4b
        popw    %ds
        movw    $0x0A0D, %ax
        stosw
        movb    $0x40, %ah
        movw    $82, %cx
        movw    $line, %dx
        int     $0x21
        jc      fail
        decw    %bp
        jnz     3b
        movb    $0x3E, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
fail:
        movw    $0x4C01, %ax
        int     $0x21

usage_name:
        .asciz  "USAGE.TXT"
screen_name:
        .asciz  "SCREEN.TXT"
byte:
        .byte   0
line:
        .fill   82, 1, 0

        .section .note.GNU-stack, "", @progbits
