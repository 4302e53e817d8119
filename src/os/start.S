/* The installer program's entry point, in place of the C library's own
   start file. The start file of glibc 2.34 and later calls
   __libc_start_main at its version GLIBC_2.34, which older systems lack;
   this one calls it at its first version, GLIBC_2.2.5, which every glibc
   has and still serves. That version takes the program's initialiser as
   its fourth argument: glibc before 2.34 runs the program's constructors
   only through it, glibc 2.34 and later calls it in place of running
   them itself, so run_init_array (glibc_floor.cpp) runs them once on
   both. x86-64 only, as the loader is.

   On entry: %rdx the dynamic linker's finaliser, the stack argc, argv,
   envp and the auxiliary vector. */
    .text
    .globl _start
    .type _start, @function
_start:
    .cfi_startproc
    .cfi_undefined rip              /* the outermost frame */
    xor %ebp, %ebp
    mov %rdx, %r9                   /* rtld_fini */
    pop %rsi                        /* argc */
    mov %rsp, %rdx                  /* argv */
    and $-16, %rsp
    push %rax                       /* keeps the stack aligned */
    push %rsp                       /* stack_end */
    xor %r8d, %r8d                  /* fini: none */
    lea run_init_array(%rip), %rcx  /* init */
    lea main(%rip), %rdi
    call *__libc_start_main@GOTPCREL(%rip)
    hlt
    .cfi_endproc
    .size _start, . - _start
    .symver __libc_start_main, __libc_start_main@GLIBC_2.2.5
    .section .note.GNU-stack, "", @progbits
