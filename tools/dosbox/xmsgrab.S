// XMSGRAB.COM: a client of DOSBox's XMS driver, as a disk cache or a RAM
// disk is: it takes 1 MB of extended memory from the driver and ends
// without giving it back. Exit code 0 when the driver handed it out.
        .code16
        .text
        .globl  _start
_start:
        movw    $0x4310, %ax
        int     $0x2F
        movw    %bx, entry
        movw    %es, entry + 2
        movb    $0x09, %ah              // allocate, DX KB
        movw    $1024, %dx
        lcallw  *entry
        cmpw    $1, %ax
        jne     1f
        movw    $0x4C00, %ax
        int     $0x21
1:      movw    $0x4C01, %ax
        int     $0x21

entry:
        .long   0

        .section .note.GNU-stack, "", @progbits
