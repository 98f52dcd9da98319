# machinecall(MachineCall *call): calls one export as a host does and records what the call
# left behind (see machinecall.h for the layout and the steps). i386, AT&T syntax.
#
# After the call nothing that the callee could have changed is trusted: ESP, EBP and every
# register are recorded first, and the thunk finds its way back through two words in .bss
# addressed absolutely (the test executable is linked without PIE for this).

        .set FUNCTION, 0
        .set IN_EAX, 4
        .set IN_EDX, 8
        .set IN_ECX, 12
        .set WORDS, 16
        .set STACK, 20
        .set MISALIGN, 36
        .set CONTROLWORD, 40
        .set REALRESULT, 44
        .set SENTINELS, 48
        .set ESPBEFORE, 64
        .set ESPATCALL, 68
        .set ESPAFTER, 72
        .set RESULTEAX, 76
        .set PRESERVED, 80
        .set EFLAGS, 96
        .set CONTROLWORDAFTER, 100
        .set ENVIRONMENT, 104
        .set ST0, 132

        # A callee that removes too many bytes moves ESP up by that much; the argument block
        # lies this far below the thunk's own saved registers so that they survive it.
        .set GUARD, 64

        .bss
        .align 4
current:  .long 0       # the MachineCall of the call in progress
thunkesp: .long 0       # the thunk's ESP with the caller's registers saved
target:   .long 0       # the export called
testcw:   .word 0       # the test's own x87 control word

        .text
        .globl machinecall
        .type machinecall, @function
machinecall:
        pushl %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        movl 20(%esp), %eax
        movl %eax, current
        movl %esp, thunkesp
        fnstcw testcw
        movl FUNCTION(%eax), %ecx
        movl %ecx, target

        # ESP at the call: below the guard and the argument block, misalign modulo 16.
        movl WORDS(%eax), %edx
        shll $2, %edx
        movl %esp, %ecx
        subl $GUARD, %ecx
        subl %edx, %ecx
        andl $-16, %ecx
        subl $16, %ecx
        addl MISALIGN(%eax), %ecx
        movl %ecx, ESPATCALL(%eax)
        addl %edx, %ecx
        movl %ecx, ESPBEFORE(%eax)
        movl %ecx, %esp

        # The stack image, last word first, so that stack[0] lies just above the return address.
        movl WORDS(%eax), %ecx
1:      testl %ecx, %ecx
        jz 2f
        pushl STACK-4(%eax,%ecx,4)
        decl %ecx
        jmp 1b
2:
        # Exception flags that the test's own arithmetic left would raise as soon as the
        # control word unmasks them; a host that runs unmasked has none pending.
        fnclex
        fldcw CONTROLWORD(%eax)
        movl SENTINELS(%eax), %ebx
        movl SENTINELS+4(%eax), %esi
        movl SENTINELS+8(%eax), %edi
        movl SENTINELS+12(%eax), %ebp
        movl IN_ECX(%eax), %ecx
        movl IN_EDX(%eax), %edx
        movl IN_EAX(%eax), %eax
        cld
        call *target

        # Nothing below changes EFLAGS before pushfl.
        movl current, %ecx
        movl %esp, ESPAFTER(%ecx)
        movl %eax, RESULTEAX(%ecx)
        movl %ebx, PRESERVED(%ecx)
        movl %esi, PRESERVED+4(%ecx)
        movl %edi, PRESERVED+8(%ecx)
        movl %ebp, PRESERVED+12(%ecx)
        movl thunkesp, %esp
        pushfl
        popl EFLAGS(%ecx)
        fnstcw CONTROLWORDAFTER(%ecx)
        fnstenv ENVIRONMENT(%ecx)       # also masks every x87 exception from here on
        cmpl $0, REALRESULT(%ecx)
        je 3f
        fstpt ST0(%ecx)
3:      fninit
        fldcw testcw
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret
        .size machinecall, .-machinecall

        .section .note.GNU-stack,"",@progbits
