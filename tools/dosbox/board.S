// BOARD.COM: what DOSBox's BIOS lacks of the board, left resident. It puts
// FLASH.BIN (1 MB) into extended memory for the API plug-in, with the
// board's state, and answers INT 15h AH = FBh as vpc's default board does:
// 05h the board's identity (recovery switch normal, flash not protected),
// 06h the installed release (the state's, which the plug-in moves on after
// an update) with a release limit that does not apply, 12h success. Other
// functions go to DOSBox's BIOS.
#include "board_state.h"

        .code16
        .text
        .globl  _start
_start:
        jmp     install

        .balign 4
old_int15:
        .long   0

int15:
        cmpb    $0xFB, %ah
        jne     1f
        cmpb    $0x05, %al
        je      fb05
        cmpb    $0x06, %al
        je      fb06
        cmpb    $0x12, %al
        je      success
        movb    $0x86, %ah
        stc
        lret    $2
1:      ljmp    *%cs:old_int15

fb05:
        movl    $BOARD_ID, %edx
        movb    $0, %cl
        jmp     success
fb06:
        pushw   %es
        pushl   %ebx
        xorw    %bx, %bx
        movw    %bx, %es
        movl    $(BOARD_STATE_ADDRESS + BOARD_RELEASE_OFFSET), %ebx
        movl    %es:(%ebx), %edx
        popl    %ebx
        popw    %es
        movl    %edx, %ecx              // CL != DL: no release limit
        notl    %ecx
        movzbl  %cl, %ecx
success:
        movb    $0, %ah
        clc
        lret    $2
resident_end:

install:
        cld
        inb     $0x92, %al              // A20 on
        orb     $0x02, %al
        andb    $0xFE, %al
        outb    %al, $0x92
        xorw    %ax, %ax
        movw    %ax, %es
        movl    $BOARD_STATE_ADDRESS, %edi
        movl    $BOARD_STATE_MAGIC, %es:(%edi)
        movl    $BOARD_RELEASE, %es:BOARD_RELEASE_OFFSET(%edi)

        movw    $0x3D00, %ax
        movw    $flash_name, %dx
        int     $0x21
        jc      fail
        movw    %ax, %bx
        movl    $BOARD_FLASH_ADDRESS, %edi
2:      movb    $0x3F, %ah
        movw    $0x8000, %cx
        movw    $buffer, %dx
        int     $0x21
        jc      fail
        testw   %ax, %ax
        jz      3f
        movzwl  %ax, %ecx
        movl    $buffer, %esi
        xorw    %ax, %ax
        movw    %ax, %es
        addr32 rep movsb
        jmp     2b
3:      movb    $0x3E, %ah
        int     $0x21
        cmpl    $(BOARD_FLASH_ADDRESS + BOARD_FLASH_SIZE), %edi
        jne     fail

        movw    $0x3515, %ax
        int     $0x21
        movw    %bx, old_int15
        movw    %es, old_int15 + 2
        movw    $0x2515, %ax
        movw    $int15, %dx
        int     $0x21
        movw    $0x3100, %ax
        movw    $((resident_end - _start + 0x100 + 15) >> 4), %dx
        int     $0x21

fail:
        movb    $0x09, %ah
        movw    $failed, %dx
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21

flash_name:
        .asciz  "FLASH.BIN"
failed:
        .ascii  "BOARD: FLASH.BIN (1 MB) cannot be read.\r\n$"
        .balign 16
buffer:

        .section .note.GNU-stack, "", @progbits
