// The plug-in's first bytes: the ApiHeader, then the entry the utility far
// calls with a 16-bit return address and the physical addresses of the
// input, output and control blocks (32 bits each) above it; the caller
// removes them. The services run in C++ on a stack of their own in this
// segment (DS = SS = CS), with ES = 0 for physical memory: the caller's flat
// real mode gives ES its 4 GB limit, and loading it in real mode keeps that.
// Every register the caller had comes back, DF and IF included.

        .code16
        .set    kHeaderLength, 16
        .set    kFlags, 0x01            // usable in the recovery state
        .set    kEntry, 0x10
        .set    kChecksum, (0x100 - (('S' + 'B' + 0xC9 + 0x4D + kHeaderLength + kFlags + kEntry) & 0xFF)) & 0xFF

        .section .header, "ax"
        .globl  _api_header
_api_header:
        .byte   'S', 'B', 0xC9, 0x4D
        .byte   kHeaderLength
        .byte   kChecksum               // the header's bytes add up to 0
        .byte   0
        .byte   kFlags
        .word   api_entry
        .long   0                       // code base: the loader's buffer
        .word   0

api_entry:
        pushw   %bp
        movw    %sp, %bp
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushfw
        cli
        movw    %ss, %cs:caller_ss
        movl    %esp, %cs:caller_esp
        movl    %ss:6(%bp), %eax        // input
        movl    %ss:10(%bp), %edx       // output
        movl    %ss:14(%bp), %ecx       // control
        movw    %cs, %bx
        movw    %bx, %ds
        movw    %bx, %ss
        movl    $__stack_top, %esp
        xorw    %bx, %bx
        movw    %bx, %es
        cld
        calll   ServeRequest
        cli
        movw    %cs:caller_ss, %ss
        movl    %cs:caller_esp, %esp
        popfw
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        popw    %bp
        lretw

        .section .data.entry, "aw"
caller_esp:
        .long   0
caller_ss:
        .word   0

        .section .note.GNU-stack, "", @progbits
