// Included by every ARM32 assembler file (never built on its own): unified syntax, NEON, the
// instruction set the compiler targets (Thumb-2 or ARM), and the function and endfunction
// macros that give each entry point hidden visibility, its type and its size.

        .syntax unified
        .fpu    neon
#if defined(__thumb2__)
        .thumb
#define FUNC_TYPE .thumb_func
#else
        .arm
#define FUNC_TYPE
#endif
        .text

.macro  function name
        .global \name
        .hidden \name
        .type   \name, %function
        .p2align 2
        FUNC_TYPE
\name:
.endm
.macro  endfunction name
        .size   \name, . - \name
.endm
