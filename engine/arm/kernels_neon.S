// The engine's per-frame transfers as whole loops: VLD4/VLD1 lane loads that step by a
// register, VST2 pairs, and VLDM/VSTM of up to sixteen registers (128 bytes per instruction),
// none of which either compiler emits from the intrinsics for these loops. Each equals the
// reference in engine/kernels_ref.cpp bit for bit. Every count is at least one.

#include "support/arm/macros.S"

// Four samples of four channels, transposed by the lane loads: sample k of channel c lands in
// lane k of vector c of q\a-q(\a+3) (d registers \d0..). src steps by the stride in r5.
.macro  lanes4 d0, d1, d2, d3, d4, d5, d6, d7
        vld4.32 {\d0[0], \d2[0], \d4[0], \d6[0]}, [r4], r5
        vld4.32 {\d0[1], \d2[1], \d4[1], \d6[1]}, [r4], r5
        vld4.32 {\d1[0], \d3[0], \d5[0], \d7[0]}, [r4], r5
        vld4.32 {\d1[1], \d3[1], \d5[1], \d7[1]}, [r4], r5
.endm

//   void ambifix_engine_deinterleave4(int32_t *p0, int32_t *p1, int32_t *p2, int32_t *p3,
//                                     const int32_t *src, int stride_bytes, int turns);
// Four channels of 4 turns samples, each sample >> 2.
function ambifix_engine_deinterleave4
        push    {r4-r6, lr}
        ldr     r4, [sp, #16]
        ldr     r5, [sp, #20]
        ldr     r6, [sp, #24]
1:      lanes4  d16, d17, d18, d19, d20, d21, d22, d23
        vshr.s32 q8, q8, #2
        vshr.s32 q9, q9, #2
        vshr.s32 q10, q10, #2
        vshr.s32 q11, q11, #2
        vst1.32 {d16, d17}, [r0]!
        vst1.32 {d18, d19}, [r1]!
        vst1.32 {d20, d21}, [r2]!
        vst1.32 {d22, d23}, [r3]!
        subs    r6, r6, #1
        bne     1b
        pop     {r4-r6, pc}
endfunction ambifix_engine_deinterleave4

//   void ambifix_engine_deinterleave4x8(int32_t *p0, int32_t *p1, int32_t *p2, int32_t *p3,
//                                       const int32_t *src, int stride_bytes, int turns);
// The same, eight samples per turn (q8-q11 the first four, q12-q15 the next).
function ambifix_engine_deinterleave4x8
        push    {r4-r6, lr}
        ldr     r4, [sp, #16]
        ldr     r5, [sp, #20]
        ldr     r6, [sp, #24]
1:      lanes4  d16, d17, d18, d19, d20, d21, d22, d23
        lanes4  d24, d25, d26, d27, d28, d29, d30, d31
        vshr.s32 q8, q8, #2
        vshr.s32 q9, q9, #2
        vshr.s32 q10, q10, #2
        vshr.s32 q11, q11, #2
        vshr.s32 q12, q12, #2
        vshr.s32 q13, q13, #2
        vshr.s32 q14, q14, #2
        vshr.s32 q15, q15, #2
        vst1.32 {d16, d17}, [r0]!
        vst1.32 {d18, d19}, [r1]!
        vst1.32 {d20, d21}, [r2]!
        vst1.32 {d22, d23}, [r3]!
        vst1.32 {d24, d25}, [r0]!
        vst1.32 {d26, d27}, [r1]!
        vst1.32 {d28, d29}, [r2]!
        vst1.32 {d30, d31}, [r3]!
        subs    r6, r6, #1
        bne     1b
        pop     {r4-r6, pc}
endfunction ambifix_engine_deinterleave4x8

//   void ambifix_engine_deinterleave1(int32_t *p, const int32_t *src, int stride_bytes, int turns);
// One channel, four samples per turn.
function ambifix_engine_deinterleave1
1:      vld1.32 {d16[0]}, [r1], r2
        vld1.32 {d16[1]}, [r1], r2
        vld1.32 {d17[0]}, [r1], r2
        vld1.32 {d17[1]}, [r1], r2
        vshr.s32 q8, q8, #2
        vst1.32 {d16, d17}, [r0]!
        subs    r3, r3, #1
        bne     1b
        bx      lr
endfunction ambifix_engine_deinterleave1

//   void ambifix_engine_add_blocks(int32_t *const *bus, const int32_t *const *src, int nc,
//                                  int blocks);
// bus[c][0 .. 32 blocks) += src[c][0 .. 32 blocks) for c < nc, wrapping: 128 bytes per bus
// load and store, the plane pointers taken in the same loop.
function ambifix_engine_add_blocks
        push    {r4-r6, lr}
0:      ldr     r4, [r0], #4
        ldr     r5, [r1], #4
        mov     r6, r3
1:      vldmia  r4, {d16-d31}
        vldmia  r5!, {d0-d7}
        vadd.i32 q8, q8, q0
        vadd.i32 q9, q9, q1
        vadd.i32 q10, q10, q2
        vadd.i32 q11, q11, q3
        vldmia  r5!, {d0-d7}
        vadd.i32 q12, q12, q0
        vadd.i32 q13, q13, q1
        vadd.i32 q14, q14, q2
        vadd.i32 q15, q15, q3
        vstmia  r4!, {d16-d31}
        subs    r6, r6, #1
        bne     1b
        subs    r2, r2, #1
        bne     0b
        pop     {r4-r6, pc}
endfunction ambifix_engine_add_blocks

//   void ambifix_engine_ears(int32_t *out, int32_t *ear0, int32_t *ear1, int turns);
// Eight samples per turn: the two ears' vectors are paired for the interleaving stores and
// the ears are cleared behind the loads.
function ambifix_engine_ears
        vmov.i8 q0, #0
        vmov.i8 q1, #0
1:      vld1.32 {d16-d19}, [r1]
        vld1.32 {d20-d23}, [r2]
        vswp    q9, q10
        vst2.32 {d16-d19}, [r0]!
        vst2.32 {d20-d23}, [r0]!
        vst1.32 {d0-d3}, [r1]!
        vst1.32 {d0-d3}, [r2]!
        subs    r3, r3, #1
        bne     1b
        bx      lr
endfunction ambifix_engine_ears

// \n blocks of 128 bytes from \from to \to, both stepped past them; \k counts.
.macro  copy_blocks to, from, k, n
        mov     \k, \n
2:      vldmia  \from!, {d16-d31}
        vstmia  \to!, {d16-d31}
        subs    \k, \k, #1
        bne     2b
.endm

//   void ambifix_engine_copy_blocks(int32_t *dst, const int32_t *src, int blocks);
// dst[0 .. 32 blocks) = src[0 .. 32 blocks) in ascending order, which is safe for dst below
// src even when the two overlap: every block is loaded before it is stored and later blocks
// lie beyond it.
function ambifix_engine_copy_blocks
        copy_blocks r0, r1, r2, r2
        bx      lr
endfunction ambifix_engine_copy_blocks

//   void ambifix_engine_windows(int32_t (*w)[256], const int32_t *const *frame, int count,
//                               int f_bytes);
// Each window of count moves down by f (a multiple of 32 from 32 to 224) and takes its frame's
// f samples at the end: one loop over the windows with nothing between the transfers but the
// pointer steps.
function ambifix_engine_windows
        push    {r4-r6, lr}
        rsb     r5, r3, #1024
        lsr     r5, r5, #7          // blocks kept
        lsr     r6, r3, #7          // blocks taken from the frame
0:      add     r4, r0, r3
        copy_blocks r0, r4, ip, r5
        ldr     r4, [r1], #4
        copy_blocks r0, r4, ip, r6
        subs    r2, r2, #1
        bne     0b
        pop     {r4-r6, pc}
endfunction ambifix_engine_windows

//   void ambifix_engine_clear(void *p, size_t big, size_t small);
// big blocks of 1024 bytes, then small blocks of 128 (either count may be zero, not both),
// from a word-aligned address: VSTM of sixteen zero registers.
function ambifix_engine_clear
        vmov.i8 q8, #0
        vmov.i8 q9, #0
        vmov    q10, q8
        vmov    q11, q8
        vmov    q12, q8
        vmov    q13, q8
        vmov    q14, q8
        vmov    q15, q8
        cmp     r1, #0
        beq     2f
1:      .rept   8
        vstmia  r0!, {d16-d31}
        .endr
        subs    r1, r1, #1
        bne     1b
2:      cmp     r2, #0
        beq     4f
3:      vstmia  r0!, {d16-d31}
        subs    r2, r2, #1
        bne     3b
4:      bx      lr
endfunction ambifix_engine_clear

        .section .note.GNU-stack, "", %progbits
