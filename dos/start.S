// Start-up and the few routines that must be written as instructions: the
// entry from DOS, the interrupt and far-call thunks, and the mem* routines
// that the compiler calls.
//
// Memory (small model): CS is the code segment, whose first 32 bytes are the
// mode switch data; DS = SS = ES is DGROUP (constants, data, uninitialised
// data and the stack up to its top); GS is the segment of the large tables
// right above DGROUP. The compiled code keeps ES = DS (string instructions)
// and DF = 0, and never touches FS, which carries the machine interface's
// ES. Code that is not ours (DOS, the BIOS, the BIOS Service API, a child
// program) may change any of them: every thunk below gives them back.
//
// The compiled code's calls (-mregparm=3) pass the first three arguments in
// EAX, EDX and ECX and the rest on the stack above a 32-bit return address;
// EAX holds the result; EBX, ESI, EDI, EBP and the segment registers are
// kept.

        .code16

        .section .switch_data, "ax"
        .globl  __switch_data
__switch_data:
        .fill   32, 1, 0

        .section .text.entry, "ax"
        .globl  _start
_start:
        // The processor first, in 8086 instructions: an 8086 keeps FLAGS
        // bits 12-15 set, an 80286 in real mode keeps them clear; from the
        // 80386 on they follow what is written.
        pushfw
        popw    %dx                     // FLAGS as DOS left them
        movw    %dx, %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      no_386
        movw    %dx, %ax
        orw     $0x7000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        pushw   %dx
        popfw
        testw   $0x7000, %ax
        jnz     is_386
no_386:
        pushw   %cs
        popw    %ds
        movw    $no_386_text, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21
no_386_text:
        .ascii  "ROMSMITH requires an 80386 or later processor.\r\n$"
is_386:
        // DOS enters with DS = ES = PSP and SS:SP = DGROUP:__stack_top from
        // the header; CS:IP = this code.
        cli
        movw    %ds, %bx                // the PSP, for DosMain
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movl    $__stack_top, %esp      // the upper half stays 0
        sti
        cld
        // Uninitialised data is zero.
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorl    %eax, %eax
        addr32 rep stosb
        // The table segment, also cleared.
        movw    %ss, %ax
        addw    $0x1000, %ax
        movw    %ax, %gs
        movw    %ax, %es
        xorl    %edi, %edi
        movl    $__far_end, %ecx
        xorl    %eax, %eax
        addr32 rep stosb
        movw    %ds, %ax
        movw    %ax, %es
        xorw    %ax, %ax
        movw    %ax, %fs
        // Give back to DOS the memory above the table segment, so that
        // later allocations can be served.
        movw    %gs, %ax
        addw    $__far_paragraphs, %ax
        subw    %bx, %ax
        pushw   %bx
        movw    %bx, %es
        movw    %ax, %bx
        movb    $0x4A, %ah
        int     $0x21
        popw    %bx
        movw    %ds, %ax
        movw    %ax, %es
        movzwl  %bx, %eax
        calll   DosMain                 // never returns
        movw    $0x4CFF, %ax
        int     $0x21

// What a thunk keeps for the compiled code around code that is not ours:
// the registers the compiler relies on, every segment register and FLAGS
// (DF = 0 and IF), pushed in this order and popped by the other macro.
.macro SAVE_CALLER_STATE
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushfw
.endm
.macro RESTORE_CALLER_STATE_AND_RETURN
        popfw
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl
.endm

// void DosInterrupt21(IntRegs*), DosInterrupt10(IntRegs*), DosInterrupt15(IntRegs*)
// IntRegs: eax 0, ebx 4, ecx 8, edx 12, esi 16, edi 20, ds 24, es 26, flags 28.
.macro INTERRUPT_THUNK name, vector
        .section .text.\name, "ax"
        .globl  \name
\name:
        SAVE_CALLER_STATE               // DF = 0 and IF, whatever the handler does
        movl    %eax, %ebp              // the register block (SS = DS)
        pushl   %ebp
        movl    0(%ebp), %eax
        movl    4(%ebp), %ebx
        movl    8(%ebp), %ecx
        movl    12(%ebp), %edx
        movl    16(%ebp), %esi
        movl    20(%ebp), %edi
        movw    26(%ebp), %es
        movw    24(%ebp), %ds
        int     $\vector
        pushfw
        movl    2(%esp), %ebp           // the register block again
        movl    %eax, 0(%ebp)
        movl    %ebx, 4(%ebp)
        movl    %ecx, 8(%ebp)
        movl    %edx, 12(%ebp)
        movl    %esi, 16(%ebp)
        movl    %edi, 20(%ebp)
        movw    %ds, 24(%ebp)
        movw    %es, 26(%ebp)
        popw    %ax
        movw    %ax, 28(%ebp)
        popl    %ebp
        RESTORE_CALLER_STATE_AND_RETURN
.endm

        INTERRUPT_THUNK DosInterrupt21, 0x21
        INTERRUPT_THUNK DosInterrupt10, 0x10
        INTERRUPT_THUNK DosInterrupt15, 0x15
        INTERRUPT_THUNK DosInterrupt2F, 0x2F

// void DosXmsCall(IntRegs*, uint32_t entry): a far call of the XMS driver's
// entry (segment in the upper half) with EAX, EBX, ECX and EDX of the block,
// which gets them back. The driver is not our code: every segment register
// is kept, and FLAGS (DF, IF) are given back after it.
        .section .text.DosXmsCall, "ax"
        .globl  DosXmsCall
DosXmsCall:
        SAVE_CALLER_STATE
        pushl   %edx                    // the entry, called through the stack
        movl    %eax, %ebp              // the register block (SS = DS)
        pushl   %ebp
        movl    0(%ebp), %eax
        movl    4(%ebp), %ebx
        movl    8(%ebp), %ecx
        movl    12(%ebp), %edx
        lcallw  *4(%esp)
        movl    (%esp), %ebp
        movl    %eax, 0(%ebp)
        movl    %ebx, 4(%ebp)
        movl    %ecx, 8(%ebp)
        movl    %edx, 12(%ebp)
        popl    %ebp
        popl    %edx
        RESTORE_CALLER_STATE_AND_RETURN

// void DosFarCall(uint32_t offset, uint32_t segment, uint32_t a0, uint32_t a1, uint32_t a2):
// offset, segment and a0 in EAX, EDX, ECX.
// A far call with a 16-bit return address and the three arguments pushed
// right to left; the caller removes them. Everything the callee might change
// is saved, FLAGS (DF, IF) included. The callee gets what the BIOS Service
// API asks for: real mode with ES = 0 and the flat limit (WriteCr0 gave ES
// FS's descriptor), so that 32-bit offsets through ES are physical
// addresses, and DF = 0.
        .section .text.DosFarCall, "ax"
        .globl  DosFarCall
DosFarCall:
        SAVE_CALLER_STATE
        movl    %esp, %ebp
        movw    %ax, far_target
        movw    %dx, far_target + 2
        pushl   34(%ebp)                // a2
        pushl   30(%ebp)                // a1
        pushl   %ecx                    // a0
        xorw    %ax, %ax
        movw    %ax, %es
        cld
        lcallw  *far_target
        addw    $12, %sp
        movzwl  %sp, %esp
        RESTORE_CALLER_STATE_AND_RETURN

// void DosFarJump(uint32_t offset, uint32_t segment): never returns.
        .section .text.DosFarJump, "ax"
        .globl  DosFarJump
DosFarJump:
        movw    %ax, far_target
        movw    %dx, far_target + 2
        ljmpw   *far_target

        .section .bss.far_target, "aw", @nobits
far_target:
        .word   0, 0

// The mem* routines, on DS = ES: (EAX, EDX, ECX) = (destination or first,
// source, value or second, count).
        .section .text.memcpy, "ax"
        .globl  memcpy
memcpy:
        pushl   %esi
        pushl   %edi
        movl    %eax, %edi
        movl    %edx, %esi
        addr32 rep movsb
        popl    %edi
        popl    %esi
        retl

        .section .text.memmove, "ax"
        .globl  memmove
memmove:
        pushl   %esi
        pushl   %edi
        movl    %eax, %edi
        movl    %edx, %esi
        cmpl    %esi, %edi
        jbe     1f
        // Overlapping with the destination above: copy from the end.
        leal    -1(%esi,%ecx), %esi
        leal    -1(%edi,%ecx), %edi
        std
        addr32 rep movsb
        cld
        jmp     2f
1:      addr32 rep movsb
2:      popl    %edi
        popl    %esi
        retl

        .section .text.memset, "ax"
        .globl  memset
memset:
        pushl   %edi
        movl    %eax, %edi
        pushl   %eax
        movl    %edx, %eax
        addr32 rep stosb
        popl    %eax
        popl    %edi
        retl

        .section .text.memcmp, "ax"
        .globl  memcmp
memcmp:
        pushl   %esi
        pushl   %edi
        movl    %eax, %esi
        movl    %edx, %edi
        xorl    %eax, %eax
        jecxz   2f
        addr32 repe cmpsb
        je      2f
        movzbl  -1(%esi), %eax
        movzbl  -1(%edi), %edx
        subl    %edx, %eax
2:      popl    %edi
        popl    %esi
        retl

        .section .note.GNU-stack, "", @progbits
