// The 32-bit transforms' radix-4 stages with the library's table, and the real split, as whole
// loops: NEON keeps every point, factor and partial sum of a block in registers, which neither
// compiler manages from the intrinsics (they pass multi-register values through the stack or
// move results into the store registers). Each loop equals the intrinsic form in
// stages_neon.cpp bit for bit: VQADD/VQSUB saturate, VHADD/VHSUB halve with floor, VQRDMULH is
// the Q31 rounding product. The forward loops keep a schedule of their own; the inverse ones
// are built from macros.
//
// Addresses are byte addresses; a block is four butterflies (one per lane) of radix 4, its
// points d int32 apart, and the next block starts 32 bytes on.

#include "support/arm/macros.S"

// void ambifix_fft_first_shifted(const int32_t *in, int32_t *out, int32_t n, int32_t shift,
//                                const int32_t *lanes, const int16_t *rows);
// The first radix-4 stage of the forward transform of n points (n a multiple of 16) with every
// input read as in[k] >> shift: butterfly 4 b + l of block b (lane l) takes the complex points
// 4 b + l + {0, n / 2, n / 4, 3 n / 4} as its points 0 .. 3 and its factors from lanes (24 int32
// a block: TA, TB, TC, re and im de-interleaved per lane); lanes 0, 2, 1, 3 write their four
// results as consecutive int32 at out + rows[b] + {0, 1, 2, 3} n / 2 (rows in int32; results 0
// and 1 go out first, 2 and 3 then 16 bytes on).
function ambifix_fft_first_shifted
        push    {r4-r10, lr}
        vpush   {d8-d15}
        ldr     r6, [sp, #96]           // lanes
        ldr     r5, [sp, #100]          // rows
        mov     r4, r1                  // out
        rsb     ip, r3, #0
        vdup.32 q2, ip                  // the right shift as a left shift count
        lsl     r7, r2, #1              // step of the lane stores: n / 2 int32
        lsr     r8, r2, #4              // blocks
        add     r1, r0, r2, lsl #2      // point 1: in + n / 4 pairs
        add     r3, r1, r2, lsl #1      // point 3
        add     r2, r0, r2, lsl #1      // point 2
1:      ldrsh   r9, [r5], #2
        add     r9, r4, r9, lsl #2
        vld2.32 {d24-d27}, [r0]!
        vld2.32 {d16-d19}, [r3]!
        vld2.32 {d20-d23}, [r1]!
        vld2.32 {d0-d3}, [r2]!
        vshl.s32 q3, q13, q2
        vshl.s32 q13, q8, q2
        vshl.s32 q15, q12, q2
        vshl.s32 q10, q10, q2
        vshl.s32 q12, q11, q2
        vshl.s32 q11, q9, q2
        vshl.s32 q14, q0, q2
        vshl.s32 q6, q1, q2
        vld2.32 {d8-d11}, [r6]!
        vqadd.s32 q8, q15, q10
        vqadd.s32 q9, q3, q12
        vqadd.s32 q1, q14, q13
        vqsub.s32 q3, q3, q12
        vqadd.s32 q12, q6, q11
        vqsub.s32 q14, q14, q13
        vqsub.s32 q6, q6, q11
        vqsub.s32 q13, q8, q1
        vqsub.s32 q15, q15, q10
        vqneg.s32 q3, q3
        vld2.32 {d20-d23}, [r6]!
        vqadd.s32 q8, q8, q1
        vqsub.s32 q1, q9, q12
        vqrdmulh.s32 q0, q13, q10
        vqadd.s32 q9, q9, q12
        vqrdmulh.s32 q13, q13, q11
        vqrdmulh.s32 q12, q1, q11
        vqrdmulh.s32 q10, q1, q10
        vqadd.s32 q11, q15, q6
        vqadd.s32 q1, q3, q14
        vqsub.s32 q3, q3, q14
        vqadd.s32 q13, q10, q13
        vqrdmulh.s32 q14, q11, q5
        vqrdmulh.s32 q10, q1, q4
        vqrdmulh.s32 q11, q11, q4
        vqrdmulh.s32 q1, q1, q5
        vqsub.s32 q15, q15, q6
        vqsub.s32 q12, q0, q12
        vqsub.s32 q10, q10, q14
        vqadd.s32 q11, q11, q1
        add r10, r9, #16
        vst4.32 {d16[0], d18[0], d20[0], d22[0]}, [r9], r7
        vst4.32 {d17[0], d19[0], d21[0], d23[0]}, [r9], r7
        vst4.32 {d16[1], d18[1], d20[1], d22[1]}, [r9], r7
        vst4.32 {d17[1], d19[1], d21[1], d23[1]}, [r9]
        vld2.32 {d0-d3}, [r6]!
        vqrdmulh.s32 q8, q3, q0
        vqrdmulh.s32 q14, q15, q1
        vqrdmulh.s32 q3, q3, q1
        vqrdmulh.s32 q15, q15, q0
        vqsub.s32 q14, q8, q14
        vqadd.s32 q15, q15, q3
        vst4.32 {d24[0], d26[0], d28[0], d30[0]}, [r10], r7
        vst4.32 {d25[0], d27[0], d29[0], d31[0]}, [r10], r7
        vst4.32 {d24[1], d26[1], d28[1], d30[1]}, [r10], r7
        vst4.32 {d25[1], d27[1], d29[1], d31[1]}, [r10]
        subs    r8, r8, #1
        bne     1b
        vpop    {d8-d15}
        pop     {r4-r10, pc}
endfunction ambifix_fft_first_shifted

// void ambifix_fft_quarter_one(int32_t *b, int32_t d, int32_t blocks);
// Blocks of a group whose factors are (-i, 1, -i): the products are a negation and a move
// (x (x) -i = (sat(-sat(-x.im)), sat(-x.re)), i.e. max(x.im, -(2^31 - 1)) and VQNEG) and two
// products by 2^31 - 1. q1 holds 2^31 - 1, q5 -(2^31 - 1).
function ambifix_fft_quarter_one
        push    {r4, lr}
        vpush   {d8-d15}
        mov     ip, r2                  // blocks
        lsl     r2, r1, #2              // d in bytes
        add     r1, r0, r2              // point 1
        add     r3, r0, r2, lsl #1      // point 2
        add     r4, r1, r2, lsl #1      // point 3
        vmvn.i32 q1, #0x80000000
        vneg.s32 q5, q1
1:
        vld2.32 {d12-d15}, [r0]
        vld2.32 {d28-d31}, [r4]
        vld2.32 {d6-d9}, [r1]
        vld2.32 {d24-d27}, [r3]
        vqadd.s32 q11, q6, q3
        vqadd.s32 q10, q7, q4
        vqadd.s32 q0, q12, q14
        vqadd.s32 q2, q13, q15
        vqsub.s32 q9, q6, q3
        vqsub.s32 q8, q7, q4
        vqsub.s32 q3, q12, q14
        vqsub.s32 q12, q13, q15
        vqadd.s32 q14, q11, q0
        vqadd.s32 q15, q10, q2
        vst2.32 {d28-d31}, [r0]!
        vqsub.s32 q14, q11, q0
        vqsub.s32 q15, q10, q2
        vqrdmulh.s32 q14, q14, q1
        vqrdmulh.s32 q15, q15, q1
        vst2.32 {d28-d31}, [r3]!
        vqneg.s32 q8, q8
        vqadd.s32 q14, q9, q12
        vqsub.s32 q9, q9, q12
        vqadd.s32 q15, q8, q3
        vmax.s32 q14, q14, q5
        vqsub.s32 q8, q8, q3
        vqneg.s32 q15, q15
        vst2.32 {d28-d31}, [r1]!
        vmax.s32 q14, q9, q5
        vqneg.s32 q15, q8
        vst2.32 {d28-d31}, [r4]!
        subs    ip, ip, #1
        bne     1b
        vpop    {d8-d15}
        pop     {r4, pc}
endfunction ambifix_fft_quarter_one

// Blocks whose factors TA, TB, TC come from the table by one VLD3 (d4 = (TA.re, TB.im),
// d5 = (TA.im, TC.re), d6 = (TB.re, TC.im)) for the by-lane products.
//   void ambifix_fft_table_group(int32_t *b, int32_t d, const int32_t *tw, int32_t blocks);
// The blocks of one group, its factors at tw.
//   void ambifix_fft_table_groups(int32_t *b, const int32_t *tw, int32_t groups);
// Groups of one block (d = 8), 128 bytes apart, their factors one after the other from tw.
.macro  table_blocks groups
        push    {r4, r5, r6, lr}
        vpush   {d8-d15}
.if \groups
        mov     r6, r2                  // groups
        mov     r2, r1                  // tw
        mov     r3, #32                 // d in bytes
        mov     ip, #128
.else
        vld3.32 {d4-d6}, [r2]
        mov     r6, r3                  // blocks
        lsl     r3, r1, #2              // d in bytes
        mov     ip, #32
.endif
        add     r1, r0, r3              // point 1
        add     r4, r0, r3, lsl #1      // point 2
        add     r5, r1, r3, lsl #1      // point 3
1:
        vld2.32 {d0-d3}, [r0]
.if \groups
        vld3.32 {d4-d6}, [r2]!
.endif
        vld2.32 {d28-d31}, [r5]
        vld2.32 {d12-d15}, [r1]
        vld2.32 {d24-d27}, [r4]
        vqadd.s32 q10, q0, q6
        vqadd.s32 q9, q1, q7
        vqadd.s32 q4, q12, q14
        vqadd.s32 q11, q13, q15
        vqsub.s32 q8, q0, q6
        vqsub.s32 q1, q1, q7
        vqsub.s32 q0, q12, q14
        vqsub.s32 q12, q13, q15
        vqadd.s32 q14, q10, q4
        vqadd.s32 q15, q9, q11
        vst2.32 {d28-d31}, [r0], ip
        vqsub.s32 q10, q10, q4
        vqsub.s32 q9, q9, q11
        vqrdmulh.s32 q11, q10, d6[0]
        vqrdmulh.s32 q14, q9, d4[1]
        vqrdmulh.s32 q10, q10, d4[1]
        vqrdmulh.s32 q9, q9, d6[0]
        vqsub.s32 q14, q11, q14
        vqadd.s32 q15, q9, q10
        vst2.32 {d28-d31}, [r4], ip
        vqneg.s32 q9, q1
        vqadd.s32 q10, q8, q12
        vqsub.s32 q8, q8, q12
        vqadd.s32 q15, q9, q0
        vqrdmulh.s32 q11, q10, d5[0]
        vqrdmulh.s32 q10, q10, d4[0]
        vqsub.s32 q9, q9, q0
        vqrdmulh.s32 q14, q15, d4[0]
        vqrdmulh.s32 q15, q15, d5[0]
        vqsub.s32 q14, q14, q11
        vqadd.s32 q15, q10, q15
        vst2.32 {d28-d31}, [r1], ip
        vqrdmulh.s32 q10, q9, d5[1]
        vqrdmulh.s32 q14, q8, d6[1]
        vqrdmulh.s32 q9, q9, d6[1]
        vqrdmulh.s32 q8, q8, d5[1]
        vqsub.s32 q14, q10, q14
        vqadd.s32 q15, q8, q9
        vst2.32 {d28-d31}, [r5], ip
        subs    r6, r6, #1
        bne     1b
        vpop    {d8-d15}
        pop     {r4, r5, r6, pc}
.endm

function ambifix_fft_table_group
        table_blocks 0
endfunction ambifix_fft_table_group

function ambifix_fft_table_groups
        table_blocks 1
endfunction ambifix_fft_table_groups

// void ambifix_fft_fused_quarter(int32_t *b, int32_t d, const int32_t *tw, int32_t blocks);
// The upper group of the last radix-4 stage of an odd-sized transform, factors (TA, -i, TC)
// from the table at tw, with the radix-2 stage fused: each result meets its partner 4 d int32
// lower (the lower group's same point), their sum stored there and their difference in place.
// ip holds -(2^31 - 1) for the product by -i.
function ambifix_fft_fused_quarter
        push    {r4-r8, lr}
        vpush   {d8-d15}
        mov     r8, r3                  // blocks
        lsl     r1, r1, #2              // d in bytes
        vld3.32 {d4-d6}, [r2]
        movw    ip, #1
        movt    ip, #32768
1:
        add r4, r0, r1
        add r5, r0, r1, lsl #1
        add r6, r4, r1, lsl #1
        sub r7, r0, r1, lsl #2
        vld2.32 {d0-d3}, [r0]
        vld2.32 {d24-d27}, [r5]
        vld2.32 {d28-d31}, [r6]
        vld2.32 {d8-d11}, [r4]
        vqadd.s32 q7, q12, q14
        vqadd.s32 q6, q13, q15
        vqadd.s32 q10, q0, q4
        vqadd.s32 q11, q1, q5
        vqsub.s32 q8, q0, q4
        vqsub.s32 q9, q1, q5
        vqsub.s32 q0, q13, q15
        vqsub.s32 q1, q12, q14
        vld2.32 {d8-d11}, [r7]
        vqadd.s32 q12, q10, q7
        vqadd.s32 q13, q11, q6
        vqadd.s32 q14, q4, q12
        vqadd.s32 q15, q5, q13
        vst2.32 {d28-d31}, [r7]
        vqsub.s32 q12, q4, q12
        vqsub.s32 q13, q5, q13
        vst2.32 {d24-d27}, [r0]
        vqsub.s32 q10, q10, q7
        sub r7, r0, r1, lsl #1
        vqsub.s32 q11, q11, q6
        vdup.32 q12, ip
        vld2.32 {d8-d11}, [r7]
        vqneg.s32 q13, q10
        vmax.s32 q12, q11, q12
        vqadd.s32 q15, q5, q13
        vqadd.s32 q14, q4, q12
        vst2.32 {d28-d31}, [r7]
        vqsub.s32 q12, q4, q12
        vqsub.s32 q13, q5, q13
        vst2.32 {d24-d27}, [r5]
        vqneg.s32 q9, q9
        sub r5, r4, r1, lsl #2
        vqadd.s32 q13, q8, q0
        vqsub.s32 q8, q8, q0
        vld2.32 {d20-d23}, [r5]
        vqadd.s32 q14, q9, q1
        vqrdmulh.s32 q15, q13, d5[0]
        vqrdmulh.s32 q13, q13, d4[0]
        vqsub.s32 q9, q9, q1
        vqrdmulh.s32 q12, q14, d4[0]
        vqrdmulh.s32 q14, q14, d5[0]
        vqsub.s32 q12, q12, q15
        vqadd.s32 q13, q13, q14
        vqadd.s32 q14, q10, q12
        vqadd.s32 q15, q11, q13
        vst2.32 {d28-d31}, [r5]
        vqsub.s32 q12, q10, q12
        vqsub.s32 q13, q11, q13
        vst2.32 {d24-d27}, [r4]
        vqrdmulh.s32 q10, q8, d6[1]
        sub r4, r0, r1
        vqrdmulh.s32 q12, q9, d5[1]
        vqrdmulh.s32 q8, q8, d5[1]
        vqrdmulh.s32 q9, q9, d6[1]
        vqsub.s32 q12, q12, q10
        vld2.32 {d20-d23}, [r4]
        vqadd.s32 q13, q8, q9
        vqadd.s32 q14, q10, q12
        vqadd.s32 q15, q11, q13
        vst2.32 {d28-d31}, [r4]
        vqsub.s32 q12, q10, q12
        vqsub.s32 q13, q11, q13
        vst2.32 {d24-d27}, [r6]
        add     r0, r0, #32
        subs    r8, r8, #1
        bne     1b
        vpop    {d8-d15}
        pop     {r4-r8, pc}
endfunction ambifix_fft_fused_quarter

// void ambifix_fft_real_blocks(int32_t *lo, int32_t *hi, const int32_t *w, int32_t blocks);
// The real split of the forward transform (and the merge of the scaled inverse, whose table
// holds the conjugated factors), four bins from each end a block: lo at bins k0 .. k0 + 3, hi
// at bins N / 2 - k0 - 3 .. N / 2 - k0, the factors at w in lane order (bins k0 + 2, k0 + 3,
// k0, k0 + 1: the low bins go through swapped halves, so the high ones need only a swap within
// each pair). lo moves up and hi down by 32 bytes a block. The high half is stored first: where
// the halves meet at bin N / 4 the low-end value remains.
function ambifix_fft_real_blocks
        push    {r4, lr}
        add     r4, r0, #16             // the upper pair of the low bins
        mvn     ip, #31                 // -32
        mov     lr, #32
1:      vld2.32 {d16-d19}, [r1]         // high bins
        vld2.32 {d28-d31}, [r2]!        // factors: re in q14, im in q15
        vrev64.32 q13, q9
        vrev64.32 q11, q8               // hr
        vld2.32 {d16, d18}, [r4]        // low bins, pairs swapped: zr in q8, zi in q9
        vld2.32 {d17, d19}, [r0]
        vqneg.s32 q13, q13              // mi
        vhsub.s32 q12, q8, q11          // odd part, re
        vhadd.s32 q8, q8, q11           // even part, re
        vhsub.s32 q10, q9, q13          // odd part, im
        vqrdmulh.s32 q11, q12, q15
        vhadd.s32 q9, q9, q13           // even part, im
        vqrdmulh.s32 q12, q12, q14
        vqrdmulh.s32 q13, q10, q14
        vqrdmulh.s32 q10, q10, q15
        vqadd.s32 q13, q13, q11         // odd part times w
        vqsub.s32 q12, q12, q10
        vqadd.s32 q15, q9, q13
        vqadd.s32 q14, q8, q12
        vqneg.s32 q15, q15
        vrev64.32 q14, q14
        vrev64.32 q15, q15
        vst2.32 {d28-d31}, [r1], ip
        vqsub.s32 q12, q8, q12
        vqsub.s32 q13, q9, q13
        vst2.32 {d24, d26}, [r4], lr
        vst2.32 {d25, d27}, [r0], lr
        subs    r3, r3, #1
        bne     1b
        pop     {r4, pc}
endfunction ambifix_fft_real_blocks


// ---- inverse transforms ------------------------------------------------------------------------
// The same stages for the inverse transforms, from macros: the scaled inverse halves every
// butterfly sum and difference (VHADD/VHSUB), the wrapping one does not (VADD/VSUB). Factors
// are the conjugates of the table's (the imaginary parts negated, saturating). The macros also
// give the forward transform's quarter-turn group (VQADD/VQSUB, the other turn of a - b).
//
// A block's points 0 .. 3 come in q8/q9, q10/q11, q12/q13, q14/q15 (re/im). The butterflies
// leave result 0 in q10/q11, y = s01 - s23 (result 2 before its factor) in q4/q5, u (result 1)
// in q14/q15 and v (result 3) in q6/q7; the factors take y to q12/q13, u to q8/q9 and v to
// q4/q5. By-lane factors sit in d0-d5 (see group_factors), 2^31 - 1 in lane 0 of d2 for the
// trivial ones; q3 is the products' spare register.

.macro  r4_butterflies add, sub
        \add    q4, q8, q10             // s01
        \add    q5, q9, q11
        \sub    q8, q8, q10             // a
        \sub    q9, q9, q11
        \add    q6, q12, q14            // s23
        \add    q7, q13, q15
        \sub    q12, q12, q14           // b
        \sub    q13, q13, q15
        \add    q10, q4, q6             // result 0
        \add    q11, q5, q7
        \sub    q4, q4, q6              // y
        \sub    q5, q5, q7
.ifc \add, vqadd.s32
        vqneg.s32 q9, q9                // -a.im
        \add    q14, q9, q12            // u = (-a.im + b.re, a.re + b.im)
        \add    q15, q8, q13
        \sub    q6, q9, q12             // v = (-a.im - b.re, a.re - b.im)
        \sub    q7, q8, q13
.else
        vqneg.s32 q8, q8                // -a.re
        \add    q14, q9, q12            // u = (a.im + b.re, -a.re + b.im)
        \add    q15, q8, q13
        \sub    q6, q9, q12             // v = (a.im - b.re, -a.re - b.im)
        \sub    q7, q8, q13
.endif
.endm

// (or, oi) = (xr, xi) times a factor: by lanes re and im of D registers (sat(rm(xr, re) -
// rm(xi, im)), sat(rm(xi, re) + rm(xr, im))), by 1 (2^31 - 1, two products) or by +i
// (sat(-rm(xi, 2^31 - 1)), rm(xr, 2^31 - 1)).
.macro  by_lanes xr, xi, or, oi, re, im
        vqrdmulh.s32 \or, \xr, \re
        vqrdmulh.s32 q3, \xi, \im
        vqsub.s32 \or, \or, q3
        vqrdmulh.s32 \oi, \xi, \re
        vqrdmulh.s32 q3, \xr, \im
        vqadd.s32 \oi, \oi, q3
.endm
.macro  by_one xr, xi, or, oi
        vqrdmulh.s32 \or, \xr, d2[0]
        vqrdmulh.s32 \oi, \xi, d2[0]
.endm
.macro  by_i xr, xi, or, oi
        vqrdmulh.s32 \or, \xi, d2[0]
        vqneg.s32 \or, \or
        vqrdmulh.s32 \oi, \xr, d2[0]
.endm
// By -i: (sat(-sat(-xi)), sat(-xr)), -(2^31 - 1) in q2.
.macro  by_minus_i xr, xi, or, oi
        vmax.s32 \or, \xi, q2
        vqneg.s32 \oi, \xr
.endm
// Factor kinds: a, b, c from a group's VLD3 conjugated into d3-d5 (the inverse transforms),
// fa, fc as they are (forward), one, i, -i.
.macro  factor kind, xr, xi, or, oi
.ifc \kind, fa
        by_lanes \xr, \xi, \or, \oi, d0[0], d1[0]
.endif
.ifc \kind, fc
        by_lanes \xr, \xi, \or, \oi, d1[1], d2[1]
.endif
.ifc \kind, mi
        by_minus_i \xr, \xi, \or, \oi
.endif
.ifc \kind, a
        by_lanes \xr, \xi, \or, \oi, d0[0], d3[0]
.endif
.ifc \kind, b
        by_lanes \xr, \xi, \or, \oi, d2[0], d4[1]
.endif
.ifc \kind, c
        by_lanes \xr, \xi, \or, \oi, d1[1], d5[1]
.endif
.ifc \kind, one
        by_one  \xr, \xi, \or, \oi
.endif
.ifc \kind, i
        by_i    \xr, \xi, \or, \oi
.endif
.endm

// A group's factors from tw (post-incremented by 24 with inc): d0 = (TA.re, TB.im),
// d1 = (TA.im, TC.re), d2 = (TB.re, TC.im); the imaginary parts negated into d3 = -d1,
// d4 = -d0, d5 = -d2. With quarter, TB is +i and d2 takes 2^31 - 1 once TC.im is negated.
.macro  group_load tw, inc, quarter
.if \inc
        vld3.32 {d0-d2}, [\tw]!
.else
        vld3.32 {d0-d2}, [\tw]
.endif
        vqneg.s32 d3, d1
        vqneg.s32 d4, d0
        vqneg.s32 d5, d2
.if \quarter
        vmvn.i32 d2, #0x80000000
.endif
.endm

// One block at p0 .. p3 (point q at pq), factors TA, TB, TC of kinds fa, fb, fc; every
// pointer post-incremented by ip at its last access. Fused: each result also meets its partner
// 4 d int32 lower (at l0 .. l3): their sum goes there, their difference in place.
.macro  r4_block add, sub, fa, fb, fc, p0, p1, p2, p3, fused=0, l0, l1, l2, l3
        vld2.32 {d16-d19}, [\p0]
        vld2.32 {d20-d23}, [\p1]
        vld2.32 {d24-d27}, [\p2]
        vld2.32 {d28-d31}, [\p3]
        r4_butterflies \add, \sub
        factor  \fb, q4, q5, q12, q13
        factor  \fa, q14, q15, q8, q9
        factor  \fc, q6, q7, q4, q5
.if \fused
        r4_meet \add, \sub, \p0, \l0, q10, q11
        r4_meet \add, \sub, \p1, \l1, q8, q9
        r4_meet \add, \sub, \p2, \l2, q12, q13
        r4_meet \add, \sub, \p3, \l3, q4, q5
.else
        vst2.32 {d20-d23}, [\p0], ip
        vst2.32 {d16-d19}, [\p1], ip
        vst2.32 {d24-d27}, [\p2], ip
        vst2.32 {d8-d11}, [\p3], ip
.endif
.endm
.macro  r4_meet add, sub, p, l, re, im
        vld2.32 {d12-d15}, [\l]
        \add    q14, q6, \re
        \add    q15, q7, \im
        vst2.32 {d28-d31}, [\l], ip
        \sub    q14, q6, \re
        \sub    q15, q7, \im
        vst2.32 {d28-d31}, [\p], ip
.endm

// Pointers to a block's four points (r0 .. r3) from b in r0 and d bytes in r3.
.macro  points
        add     r1, r0, r3
        add     r2, r0, r3, lsl #1
        add     r3, r1, r3, lsl #1
.endm

// void ambifix_fft_inv_<mode>_group0(int32_t *b, int32_t d, int32_t blocks);
// The blocks of a group with the factors (+i, 1, +i), the conjugates of the table's first.
.macro  inv_group0 add, sub
        push    {r4, lr}
        vpush   {d8-d15}
        mov     r4, r2                  // blocks
        lsl     r3, r1, #2              // d in bytes
        points
        vmvn.i32 d2, #0x80000000
        mov     ip, #32
1:      r4_block \add, \sub, i, one, i, r0, r1, r2, r3
        subs    r4, r4, #1
        bne     1b
        vpop    {d8-d15}
        pop     {r4, pc}
.endm

// void ambifix_fft_inv_<mode>_group(int32_t *b, int32_t d, const int32_t *tw, int32_t blocks);
// void ambifix_fft_inv_<mode>_group_quarter(int32_t *b, int32_t d, const int32_t *tw,
//                                           int32_t blocks);
// The blocks of a group whose factors are at tw; with quarter, TB is the quarter turn.
.macro  inv_group add, sub, quarter
        push    {r4, lr}
        vpush   {d8-d15}
        mov     r4, r3                  // blocks
        lsl     r3, r1, #2              // d in bytes
        group_load r2, 0, \quarter
        points
        mov     ip, #32
.if \quarter
1:      r4_block \add, \sub, a, i, c, r0, r1, r2, r3
.else
1:      r4_block \add, \sub, a, b, c, r0, r1, r2, r3
.endif
        subs    r4, r4, #1
        bne     1b
        vpop    {d8-d15}
        pop     {r4, pc}
.endm

// void ambifix_fft_inv_<mode>_groups(int32_t *b, const int32_t *tw, int32_t groups);
// Groups of one block (d = 8), 128 bytes apart, their factors one after the other from tw.
.macro  inv_groups add, sub
        push    {r4, r5, r6, lr}
        vpush   {d8-d15}
        mov     r4, r2                  // groups
        mov     r5, r1                  // tw
        mov     r3, #32                 // d in bytes
        points
        mov     ip, #128
1:      group_load r5, 1, 0
        r4_block \add, \sub, a, b, c, r0, r1, r2, r3
        subs    r4, r4, #1
        bne     1b
        vpop    {d8-d15}
        pop     {r4, r5, r6, pc}
.endm

// void ambifix_fft_inv_<mode>_fused_quarter(int32_t *b, int32_t d, const int32_t *tw,
//                                           int32_t blocks);
// The upper group of an odd-sized transform's last radix-4 stage, factors (TA, +i, TC) from
// tw, with the radix-2 stage fused.
.macro  inv_fused_quarter add, sub
        push    {r4-r8, lr}
        vpush   {d8-d15}
        mov     r8, r3                  // blocks
        lsl     r3, r1, #2              // d in bytes
        group_load r2, 0, 1
        sub     r4, r0, r3, lsl #2      // the lower group's points
        add     r5, r4, r3
        add     r6, r4, r3, lsl #1
        add     r7, r5, r3, lsl #1
        points
        mov     ip, #32
1:      r4_block \add, \sub, a, i, c, r0, r1, r2, r3, 1, r4, r5, r6, r7
        subs    r8, r8, #1
        bne     1b
        vpop    {d8-d15}
        pop     {r4-r8, pc}
.endm

// void ambifix_fft_inv_<mode>_first(const int32_t *in, int32_t *out, int32_t n,
//                                   const int32_t *lanes, const int16_t *rows);
// The first radix-4 stage, as ambifix_fft_first_shifted without the shift; the factors per
// lane (conjugated in the table) are read where they are used.
.macro  inv_first add, sub
        push    {r4-r10, lr}
        vpush   {d8-d15}
        ldr     r5, [sp, #96]           // rows
        mov     r6, r3                  // lanes
        mov     r4, r1                  // out
        lsl     r7, r2, #1              // step of the lane stores: n / 2 int32
        lsr     r8, r2, #4              // blocks
        add     r1, r0, r2, lsl #2      // point 1: in + n / 4 pairs
        add     r3, r1, r2, lsl #1      // point 3
        add     r2, r0, r2, lsl #1      // point 2
1:      ldrsh   r9, [r5], #2
        add     r9, r4, r9, lsl #2
        add     r10, r9, #16
        vld2.32 {d16-d19}, [r0]!
        vld2.32 {d20-d23}, [r1]!
        vld2.32 {d24-d27}, [r2]!
        vld2.32 {d28-d31}, [r3]!
        \add    q4, q8, q10             // s01
        \add    q5, q9, q11
        \sub    q6, q8, q10             // a
        \sub    q7, q9, q11
        \add    q2, q12, q14            // s23
        \add    q3, q13, q15
        \sub    q12, q12, q14           // b
        \sub    q13, q13, q15
        \add    q8, q4, q2              // result 0
        \add    q9, q5, q3
        \sub    q4, q4, q2              // y
        \sub    q5, q5, q3
        vqneg.s32 q6, q6                // -a.re
        \add    q10, q7, q12            // u
        \add    q11, q6, q13
        \sub    q2, q7, q12             // v
        \sub    q3, q6, q13
        vld2.32 {d0-d3}, [r6]!          // TA
        vqrdmulh.s32 q14, q10, q0
        vqrdmulh.s32 q15, q11, q1
        vqrdmulh.s32 q7, q11, q0
        vqrdmulh.s32 q11, q10, q1
        vqsub.s32 q10, q14, q15
        vqadd.s32 q11, q7, q11
        vst4.32 {d16[0], d18[0], d20[0], d22[0]}, [r9], r7
        vst4.32 {d17[0], d19[0], d21[0], d23[0]}, [r9], r7
        vst4.32 {d16[1], d18[1], d20[1], d22[1]}, [r9], r7
        vst4.32 {d17[1], d19[1], d21[1], d23[1]}, [r9]
        vld2.32 {d0-d3}, [r6]!          // TB
        vqrdmulh.s32 q12, q4, q0
        vqrdmulh.s32 q13, q5, q1
        vqsub.s32 q12, q12, q13
        vqrdmulh.s32 q13, q5, q0
        vqrdmulh.s32 q7, q4, q1
        vqadd.s32 q13, q13, q7
        vld2.32 {d0-d3}, [r6]!          // TC
        vqrdmulh.s32 q14, q2, q0
        vqrdmulh.s32 q15, q3, q1
        vqsub.s32 q14, q14, q15
        vqrdmulh.s32 q15, q3, q0
        vqrdmulh.s32 q7, q2, q1
        vqadd.s32 q15, q15, q7
        vst4.32 {d24[0], d26[0], d28[0], d30[0]}, [r10], r7
        vst4.32 {d25[0], d27[0], d29[0], d31[0]}, [r10], r7
        vst4.32 {d24[1], d26[1], d28[1], d30[1]}, [r10], r7
        vst4.32 {d25[1], d27[1], d29[1], d31[1]}, [r10]
        subs    r8, r8, #1
        bne     1b
        vpop    {d8-d15}
        pop     {r4-r10, pc}
.endm

.macro  inv_mode mode, add, sub
function ambifix_fft_inv_\mode\()_first
        inv_first \add, \sub
endfunction ambifix_fft_inv_\mode\()_first
function ambifix_fft_inv_\mode\()_group0
        inv_group0 \add, \sub
endfunction ambifix_fft_inv_\mode\()_group0
function ambifix_fft_inv_\mode\()_group
        inv_group \add, \sub, 0
endfunction ambifix_fft_inv_\mode\()_group
function ambifix_fft_inv_\mode\()_group_quarter
        inv_group \add, \sub, 1
endfunction ambifix_fft_inv_\mode\()_group_quarter
function ambifix_fft_inv_\mode\()_groups
        inv_groups \add, \sub
endfunction ambifix_fft_inv_\mode\()_groups
function ambifix_fft_inv_\mode\()_fused_quarter
        inv_fused_quarter \add, \sub
endfunction ambifix_fft_inv_\mode\()_fused_quarter
.endm

        inv_mode scaled, vhadd.s32, vhsub.s32
        inv_mode wrap, vadd.i32, vsub.i32

// void ambifix_fft_group_quarter(int32_t *b, int32_t d, const int32_t *tw, int32_t blocks);
// The forward transform's group with the factors (TA, -i, TC) from tw.
function ambifix_fft_group_quarter
        push    {r4, lr}
        vpush   {d8-d15}
        mov     r4, r3                  // blocks
        lsl     r3, r1, #2              // d in bytes
        vld3.32 {d0-d2}, [r2]
        vmvn.i32 q2, #0x80000000
        vneg.s32 q2, q2
        points
        mov     ip, #32
1:      r4_block vqadd.s32, vqsub.s32, fa, mi, fc, r0, r1, r2, r3
        subs    r4, r4, #1
        bne     1b
        vpop    {d8-d15}
        pop     {r4, pc}
endfunction ambifix_fft_group_quarter

        .section .note.GNU-stack, "", %progbits
