// The ramp fill's VQRDMULH loops over whole blocks: VLDM/VSTM move up to 128 bytes per
// instruction and a gain is taken as a scalar operand, which neither compiler emits from the
// intrinsics. VQRDMULH by g << 16 is the fill's rounded Q15 product; callers keep gains of
// -32768 away (see fill_neon.cpp). Addresses step past the data they have done.
//
//   void ambifix_ramp_stereo(int32_t *dst, const int32_t *src, const int32_t *gains, size_t turns);
//   void ambifix_ramp_pairs25(int32_t *dst, const int32_t *src, const int32_t *gains, size_t pairs);
//   void ambifix_ramp_steady(int32_t *dst, const int32_t *src, size_t blocks, int32_t gain16);
//
// Every count is at least one.

#include "support/arm/macros.S"

dst     .req r0
src     .req r1
gains   .req r2
cnt     .req r3

// Eight stereo frames per turn: each gain shifted up and zipped into two neighbouring lanes.
function ambifix_ramp_stereo
1:      vld1.32 {d0-d3}, [gains]!
        vldmia  src!, {d16-d23}
        vshl.i32 q0, q0, #16
        vshl.i32 q1, q1, #16
        vmov    q2, q0
        vmov    q3, q1
        vzip.32 q0, q2
        vzip.32 q1, q3
        vqrdmulh.s32 q8, q8, q0
        vqrdmulh.s32 q9, q9, q2
        vqrdmulh.s32 q10, q10, q1
        vqrdmulh.s32 q11, q11, q3
        vstmia  dst!, {d16-d23}
        subs    cnt, cnt, #1
        bne     1b
        bx      lr
endfunction ambifix_ramp_stereo

// Pairs of 25-channel frames, 50 samples in two loads and two stores: d16-d27 hold samples
// 0-23 (first gain), d28 samples 24 and 25 (one gain each), d29-d31 and d1-d9 samples 26-49
// (second gain); the gains sit in d0, where a scalar operand must lie.
.macro  first_gain
        vqrdmulh.s32 q8, q8, d0[0]
        vqrdmulh.s32 q9, q9, d0[0]
        vqrdmulh.s32 q10, q10, d0[0]
        vqrdmulh.s32 q11, q11, d0[0]
        vqrdmulh.s32 q12, q12, d0[0]
        vqrdmulh.s32 q13, q13, d0[0]
.endm
.macro  second_gain
        vqrdmulh.s32 d29, d29, d0[1]
        vqrdmulh.s32 q15, q15, d0[1]
        vqrdmulh.s32 d1, d1, d0[1]
        vqrdmulh.s32 q1, q1, d0[1]
        vqrdmulh.s32 q2, q2, d0[1]
        vqrdmulh.s32 q3, q3, d0[1]
        vqrdmulh.s32 q4, q4, d0[1]
.endm

function ambifix_ramp_pairs25
        vpush   {d8-d9}
1:      vld1.32 {d0}, [gains]!
        vldmia  src!, {d16-d31}
        vshl.i32 d0, d0, #16
        vldmia  src!, {d1-d9}
        first_gain
        vqrdmulh.s32 d28, d28, d0
        second_gain
        vstmia  dst!, {d16-d31}
        vstmia  dst!, {d1-d9}
        subs    cnt, cnt, #1
        bne     1b
        vpop    {d8-d9}
        bx      lr
endfunction ambifix_ramp_pairs25

// 32 samples by one gain per turn, 128 bytes per load and store.
function ambifix_ramp_steady
        vdup.32 d0, r3
1:      vldmia  src!, {d16-d31}
        vqrdmulh.s32 q8, q8, d0[0]
        vqrdmulh.s32 q9, q9, d0[0]
        vqrdmulh.s32 q10, q10, d0[0]
        vqrdmulh.s32 q11, q11, d0[0]
        vqrdmulh.s32 q12, q12, d0[0]
        vqrdmulh.s32 q13, q13, d0[0]
        vqrdmulh.s32 q14, q14, d0[0]
        vqrdmulh.s32 q15, q15, d0[0]
        vstmia  dst!, {d16-d31}
        subs    r2, r2, #1
        bne     1b
        bx      lr
endfunction ambifix_ramp_steady

        .section .note.GNU-stack, "", %progbits
