// The Q29 multi-channel bin products over a plan (see Plan in front_mac_neon.cpp): every
// channel's four bins of a block go through registers, the ear sums stay in q0-q7 until the
// block ends, and the filter pointers of all channels sit in one table that the block loop
// loads five at a time and stores back advanced by the post-incremented loads, so a channel
// costs no pointer arithmetic. Equal to ref::mac_multi with q = 29.
//
//   void ambifix_front_plan_q29(Plan *plan, uint32_t koff, uint32_t stride_bytes);
//   void ambifix_front_plan_q29_whole(Plan *plan, uint32_t koff, uint32_t stride_bytes);
//
// Blocks at byte offsets koff, koff + 32, ... up to plan->end (at least one block). The whole
// form takes a set in whole groups of five (at least one of each kind, no channel left over,
// the negated spectra right after the equal ones): it skips the tests and the second spectrum
// pointer.

#include "support/arm/macros.S"

// Plan fields, in bytes.
#define PLAN_XS    0
#define PLAN_XN    4
#define PLAN_E0    8
#define PLAN_E1    12
#define PLAN_SAME5 16
#define PLAN_SAME1 20
#define PLAN_NEG5  24
#define PLAN_NEG1  28
#define PLAN_END   32
#define PLAN_F     36

plan    .req r0     // the plan
koff    .req r1     // byte offset of the block
st      .req r2     // byte distance of two spectra
cnt     .req r3     // loop count (a low register, for cbz)
fa      .req r4     // five filter pointers, ascending for ldm/stm
fb      .req r5
fc      .req r6
fd      .req r8
fe      .req r10
px      .req ip     // the spectrum of the channel
pf      .req lr     // the table entry of the next channel

// Past a one-channel loop.
.macro  skip_if_zero r, label
#if defined(__thumb2__)
        cbz     \r, \label
#else
        cmp     \r, #0
        beq     \label
#endif
.endm

// Four bins of one channel, de-interleaved: x in d16-d19 (re, then im), the filter in d20-d23;
// the spectrum pointer moves on to the next channel, the filter's to the next block.
.macro  load_channel f
        vld2.32 {d16-d19}, [px], st
        vld2.32 {d20-d23}, [\f]!
.endm
// The exact 64-bit sums of the real (re_sums) and imaginary (im_sums) parts of the products:
// bins 0-1 in q12, bins 2-3 in q13.
.macro  re_sums
        vmull.s32 q12, d16, d20
        vmull.s32 q13, d17, d21
        vmlsl.s32 q12, d18, d22
        vmlsl.s32 q13, d19, d23
.endm
.macro  im_sums
        vmull.s32 q12, d16, d22
        vmull.s32 q13, d17, d23
        vmlal.s32 q12, d18, d20
        vmlal.s32 q13, d19, d21
.endm

// One equal-pair channel: its sums rounded into q0-q3 (real parts of bins 0-1 and 2-3, then
// imaginary parts).
.macro  same_channel f
        load_channel \f
        re_sums
        vrsra.s64 q0, q12, #29
        vrsra.s64 q1, q13, #29
        im_sums
        vrsra.s64 q2, q12, #29
        vrsra.s64 q3, q13, #29
.endm
// The first channel of a block sets q0-q3 rather than adding to them.
.macro  same_first f
        load_channel \f
        re_sums
        vrshr.s64 q0, q12, #29
        vrshr.s64 q1, q13, #29
        im_sums
        vrshr.s64 q2, q12, #29
        vrshr.s64 q3, q13, #29
.endm
// One negated-pair channel: rounded into q0-q3 for ear 0 and, biased by 2^28 - 1 (q14) and
// truncated, into q4-q7, the part ear 1 takes away: -((s + 2^28 - 1) >> 29) is the rounding
// of -s.
.macro  neg_channel f
        load_channel \f
        re_sums
        vrsra.s64 q0, q12, #29
        vrsra.s64 q1, q13, #29
        vadd.i64 q12, q12, q14
        vadd.i64 q13, q13, q14
        vsra.s64 q4, q12, #29
        vsra.s64 q5, q13, #29
        im_sums
        vrsra.s64 q2, q12, #29
        vrsra.s64 q3, q13, #29
        vadd.i64 q12, q12, q14
        vadd.i64 q13, q13, q14
        vsra.s64 q6, q12, #29
        vsra.s64 q7, q13, #29
.endm
.macro  five m
        \m      fa
        \m      fb
        \m      fc
        \m      fd
        \m      fe
.endm

// Five channels' pointers from the table, and back advanced.
.macro  group_load
        ldm     pf, {fa, fb, fc, fd, fe}
.endm
.macro  group_store
        subs    cnt, cnt, #1
        stmia   pf!, {fa, fb, fc, fd, fe}
.endm

.macro  plan_q29 whole
        push    {r4, r5, r6, r8, r10, lr}
        vpush   {d8-d15}
        // q14 = 2^28 - 1, q15 = 0.
        vmov.i64 q14, #0x00000000ffffffff
        vmov.i32 q15, #0
        vshr.u64 q14, q14, #4
0:      // A block: the equal pairs.
        ldr     px, [plan, #PLAN_XS]
        add     pf, plan, #PLAN_F
        ldr     cnt, [plan, #PLAN_SAME5]
        add     px, px, koff
.if !\whole
        // No group of five: the sums start at zero.
        cmp     cnt, #0
        bne     9f
        vmov    q0, q15
        vmov    q1, q15
        vmov    q2, q15
        vmov    q3, q15
        b       2f
9:
.endif
        group_load
        same_first fa
        same_channel fb
        same_channel fc
        same_channel fd
        same_channel fe
        group_store
        beq     2f
1:      group_load
        five    same_channel
        group_store
        bne     1b
2:
.if !\whole
        ldr     cnt, [plan, #PLAN_SAME1]
        skip_if_zero cnt, 4f
3:      ldr     fa, [pf]
        same_channel fa
        subs    cnt, cnt, #1
        str     fa, [pf], #4
        bne     3b
4:
.endif
        // The negated pairs: ear 1's part starts from minus the equal pairs' sum.
        vsub.i64 q4, q15, q0
        vsub.i64 q5, q15, q1
        ldr     cnt, [plan, #PLAN_NEG5]
        vsub.i64 q6, q15, q2
        vsub.i64 q7, q15, q3
.if !\whole
        ldr     px, [plan, #PLAN_XN]
        add     px, px, koff
        cmp     cnt, #0
        beq     6f
.endif
5:      group_load
        five    neg_channel
        group_store
        bne     5b
6:
.if !\whole
        ldr     cnt, [plan, #PLAN_NEG1]
        skip_if_zero cnt, 8f
7:      ldr     fa, [pf]
        neg_channel fa
        subs    cnt, cnt, #1
        str     fa, [pf], #4
        bne     7b
8:
.endif
        // The ears: the low halves of the sums added to ear 0 and taken from ear 1.
        ldr     fa, [plan, #PLAN_E0]
        vmovn.i64 d24, q0
        vmovn.i64 d25, q1
        add     fa, fa, koff
        vmovn.i64 d26, q2
        vmovn.i64 d27, q3
        vld2.32 {d16-d19}, [fa]
        ldr     fb, [plan, #PLAN_E1]
        vadd.i32 q8, q8, q12
        vadd.i32 q9, q9, q13
        add     fb, fb, koff
        vst2.32 {d16-d19}, [fa]
        vmovn.i64 d24, q4
        vmovn.i64 d25, q5
        vmovn.i64 d26, q6
        vmovn.i64 d27, q7
        vld2.32 {d16-d19}, [fb]
        ldr     cnt, [plan, #PLAN_END]
        add     koff, koff, #32
        vsub.i32 q8, q8, q12
        vsub.i32 q9, q9, q13
        cmp     koff, cnt
        vst2.32 {d16-d19}, [fb]
        bne     0b
        vpop    {d8-d15}
        pop     {r4, r5, r6, r8, r10, pc}
.endm

function ambifix_front_plan_q29
        plan_q29 0
endfunction ambifix_front_plan_q29

function ambifix_front_plan_q29_whole
        plan_q29 1
endfunction ambifix_front_plan_q29_whole

        .section .note.GNU-stack, "", %progbits
