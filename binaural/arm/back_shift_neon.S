// The back filter's saturating shift over whole blocks of 32 samples: VLDM/VSTM of sixteen
// registers move 128 bytes per instruction, which neither compiler emits from the intrinsics.
// VQSHL by a register saturates to the bound of the sign exactly where a significant bit would
// be lost, as ref::shl_sat does.
//
//   void ambifix_back_shl_sat_blocks(int32_t *data, uint32_t blocks, int32_t s);
//
// data[0 .. 32 blocks) shifted left by s (0 <= s <= 31) in place; blocks is at least one.

#include "support/arm/macros.S"

// q8-q15 shifted by the counts in q0.
.macro  shift_block
        vqshl.s32 q8, q8, q0
        vqshl.s32 q9, q9, q0
        vqshl.s32 q10, q10, q0
        vqshl.s32 q11, q11, q0
        vqshl.s32 q12, q12, q0
        vqshl.s32 q13, q13, q0
        vqshl.s32 q14, q14, q0
        vqshl.s32 q15, q15, q0
.endm

function ambifix_back_shl_sat_blocks
        vdup.32 q0, r2
1:      vldmia  r0, {d16-d31}
        shift_block
        vstmia  r0!, {d16-d31}
        subs    r1, r1, #1
        bne     1b
        bx      lr
endfunction ambifix_back_shl_sat_blocks

        .section .note.GNU-stack, "", %progbits
