// The x86 stages of the 32-bit transforms written once over a lane vocabulary: each x86 file
// instantiates Stages with its own Ops type (defined in that file's ISA namespace), so nothing
// compiled with ISA flags is shared with baseline code. Ops provides:
//   V, W (lanes), kPerm (lane l of a de-interleaved pair holds complex l' = kPerm[l]),
//   ld, st, set1, set1_64, add, add64, sub, and_, or_, xor_, srai1, srai31, sra, cmpeq,
//   blendv, mul_even, odd_to_even, high_to_low, rnd_even, rnd_odd, blend_odd, pair_factor,
//   vmin, vmax, hmin, hmax, deinterleave, interleave, interleave_v,
//   reverse_pairs, load_real_factors, load_first_factors, store_first_rows.
// Stages derives from Ops, so its body names the vocabulary without qualification. Every
// function computes what the named reference function computes, bit for bit. The Fast forms
// replace saturating or exact-halving steps by plain ones where a scan of the stage's input has
// shown that no intermediate value can leave 32 bits (so both give the same bits).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "ambifix/fft.h"
#include "fft/kernels.h"
#include "fft/mode.h"
#include "fft/stages_ref.h"
#include "fft/twiddle_values.h"

// Loops over the lanes and quarters of a block unroll, so that their vectors stay in registers.
#define AMBIFIX_FFT_UNROLL _Pragma("GCC unroll 8")

namespace ambifix::fft::simd {

// ---- constants and tables shared by the widths -------------------------------------------------

constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;
constexpr int32_t sat_negate(int32_t v) { return v == kMin ? kMax : -v; }
constexpr int32_t conj_im(int32_t im) { return im == kMin ? kMax : -im; }

// Inputs below these bounds keep every intermediate of the stage inside 32 bits (sums of four,
// twiddle products of at most sqrt 2 times their input, halving never overflowing).
template <Mode M>
constexpr int32_t fast_limit_radix4() {
  return M == Mode::inverse_scaled ? (1 << 30) : (1 << 28);
}

template <Mode M>
constexpr int32_t fast_limit_real() {
  return M == Mode::inverse_wrap ? (1 << 28) : (1 << 29);
}

constexpr int32_t kRadix2Limit = 1 << 30;
constexpr int64_t kUnknown = int64_t{1} << 40;

// The largest |re| + |im| of any factor of the library's table.
constexpr int64_t factor_l1_max() {
  int64_t best = 0;
  for (int i = 0; i < 1536; i += 2) {
    const int64_t a = kFftTwiddles[i] < 0 ? -int64_t{kFftTwiddles[i]} : kFftTwiddles[i];
    const int64_t b = kFftTwiddles[i + 1] < 0 ? -int64_t{kFftTwiddles[i + 1]} : kFftTwiddles[i + 1];
    best = a + b > best ? a + b : best;
  }
  return best;
}
// A bound on the outputs of a radix-4 stage of the library's table whose inputs are bounded by
// b: sums of four (two, halved twice, in the scaled inverse) and products adding at most
// |x| (|re| + |im|) / 2^31 + 1. Saturation only lowers magnitudes; wrapping is excluded by the
// caller (the bound is dropped unless the stage ran on its fast path).
template <Mode M>
constexpr int64_t grow_radix4(int64_t b) {
  const int64_t sums = M == Mode::inverse_scaled ? b : 4 * b;
  const int64_t prod =
      static_cast<int64_t>((static_cast<unsigned __int128>(sums) * factor_l1_max()) >> 31) + 1;
  const int64_t out = prod > sums ? prod : sums;
  return out > kUnknown ? kUnknown : out;
}

// Forward fast path: groups whose factors are 1 and -i (see radix4_trivial).
constexpr bool is_factor(const int32_t *t, int32_t re, int32_t im) { return t[0] == re && t[1] == im; }
constexpr bool group0_trivial(const int32_t *tw) {
  return is_factor(tw, 0, kMin) && is_factor(tw + 2, kMax, 0) && is_factor(tw + 4, 0, kMin);
}
constexpr bool group1_tb_trivial(const int32_t *tw) { return is_factor(tw + 8, 0, kMin); }
constexpr bool kOwnGroup0Trivial = group0_trivial(kFftTwiddles);
constexpr bool kOwnGroup1Trivial = group1_tb_trivial(kFftTwiddles);

constexpr uint8_t bitrev8(unsigned v) {
  unsigned r = 0;
  for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
  return static_cast<uint8_t>(r);
}
struct Bitrev8 {
  uint8_t v[256];
};
constexpr Bitrev8 make_bitrev8() {
  Bitrev8 t{};
  for (unsigned i = 0; i < 256; ++i) t.v[i] = bitrev8(i);
  return t;
}
constexpr Bitrev8 kBitrev8 = make_bitrev8();

// Lane-ordered stage factors of the library's own table, derived at compile time: for group j
// (j below 16, for spans of at least W) and for the pair of groups j, j + 1 (j even, below 64,
// for span W / 2), forward then inverse (conjugated), TA, TB, TC as re, im vectors.
constexpr int32_t kBcastGroups = 16;
constexpr int32_t kPairGroups = 64;
template <int W>
struct StageTables {
  static constexpr int32_t kBlockInts = 2 * 6 * W;
  int32_t bcast[kBcastGroups * kBlockInts];
  int32_t pair[kPairGroups / 2 * kBlockInts];
};
template <class Ops>
constexpr StageTables<Ops::W> make_stage_tables() {
  constexpr int W = Ops::W;
  constexpr int32_t kStageBlockInts = StageTables<W>::kBlockInts;
  StageTables<W> t{};
  for (int32_t j = 0; j < kBcastGroups; ++j)
    for (int dir = 0; dir < 2; ++dir)
      for (int c = 0; c < 3; ++c)
        for (int l = 0; l < W; ++l) {
          const int32_t *f = kFftTwiddles + 6 * j + 2 * c;
          int32_t *o = t.bcast + j * kStageBlockInts + (dir * 6 + 2 * c) * W + l;
          o[0] = f[0];
          o[W] = dir ? sat_negate(f[1]) : f[1];
        }
  for (int32_t j = 0; j < kPairGroups; j += 2)
    for (int dir = 0; dir < 2; ++dir)
      for (int c = 0; c < 3; ++c)
        for (int l = 0; l < W; ++l) {
          const int32_t *f = kFftTwiddles + 6 * (j + (Ops::kPerm[l] >= W / 2 ? 1 : 0)) + 2 * c;
          int32_t *o = t.pair + j / 2 * kStageBlockInts + (dir * 6 + 2 * c) * W + l;
          o[0] = f[0];
          o[W] = dir ? sat_negate(f[1]) : f[1];
        }
  return t;
}
template <class Ops>
alignas(64) constexpr StageTables<Ops::W> kStageTablesOf = make_stage_tables<Ops>();

// Lane-ordered copies of the library's own tables, derived at compile time. First stage of
// n = 2^m points (m up to 8), block b (butterflies b W .. b W + W - 1): for the forward and then
// the inverse (conjugated) direction, TA, TB, TC each as re, im, odd re, odd im, lane l taken
// from group bitrev_m(b W + kPerm[l]) >> 2. Real split of N = 2^m points with stride 1024 / N,
// block b: forward then conjugated, a, b, odd a, odd b of bins 1 + b W + kPerm[l]. Other tables
// passed in, and other sizes, go through the general loads.
constexpr int32_t kFirstMaxLog2 = 8;
template <int W>
struct LaneLayout {
  static constexpr int32_t kMinLog2 = W == 8 ? 5 : 4;
  static constexpr int32_t kFirstBlockInts = 2 * 12 * W;
  static constexpr int32_t kRealBlockInts = 2 * 4 * W;
  static constexpr int32_t first_blocks(int32_t m) { return (1 << m) / (4 * W); }
  static constexpr int32_t first_offset(int32_t m) {
    int32_t o = 0;
    for (int32_t k = kMinLog2; k < m; ++k) o += first_blocks(k) * kFirstBlockInts;
    return o;
  }
  static constexpr int32_t real_blocks(int32_t m) { return (1 << m) / (4 * W); }
  static constexpr int32_t real_offset(int32_t m) {
    int32_t o = 0;
    for (int32_t k = kMinLog2 + 1; k < m; ++k) o += real_blocks(k) * kRealBlockInts;
    return o;
  }
};
template <int W>
struct LaneTables {
  int32_t first[LaneLayout<W>::first_offset(kFirstMaxLog2 + 1)];
  int32_t real[LaneLayout<W>::real_offset(11)];
};
template <class Ops>
constexpr LaneTables<Ops::W> make_lane_tables() {
  constexpr int W = Ops::W;
  using L = LaneLayout<W>;
  LaneTables<W> t{};
  for (int32_t m = L::kMinLog2; m <= kFirstMaxLog2; ++m)
    for (int32_t b = 0; b < L::first_blocks(m); ++b)
      for (int dir = 0; dir < 2; ++dir)
        for (int c = 0; c < 3; ++c)
          for (int l = 0; l < W; ++l) {
            auto group = [&](int lane) {
              const int32_t i = b * W + Ops::kPerm[lane];
              return static_cast<int32_t>((uint32_t{kBitrev8.v[i]} << 2) >> (10 - m)) >> 2;
            };
            const int odd = l | 1;  // the odd lane whose value moves into the even position
            const int32_t *t0 = kFftTwiddles + 6 * group(l) + 2 * c;
            const int32_t *t1 = kFftTwiddles + 6 * group(odd) + 2 * c;
            int32_t *o = t.first + L::first_offset(m) + b * L::kFirstBlockInts + (dir * 12 + 4 * c) * W + l;
            o[0] = t0[0];
            o[W] = dir ? sat_negate(t0[1]) : t0[1];
            o[2 * W] = t1[0];
            o[3 * W] = dir ? sat_negate(t1[1]) : t1[1];
          }
  for (int32_t m = L::kMinLog2 + 1; m <= 10; ++m)
    for (int32_t b = 0; b < L::real_blocks(m); ++b)
      for (int dir = 0; dir < 2; ++dir)
        for (int l = 0; l < W; ++l) {
          auto entry = [&](int lane) { return (1 + b * W + Ops::kPerm[lane]) * (1024 >> m) - 1; };
          const int32_t *w0 = kRfftTwiddles + 2 * entry(l), *w1 = kRfftTwiddles + 2 * entry(l | 1);
          int32_t *o = t.real + L::real_offset(m) + b * L::kRealBlockInts + dir * 4 * W + l;
          o[0] = w0[0];
          o[W] = dir ? sat_negate(w0[1]) : w0[1];
          o[2 * W] = w1[0];
          o[3 * W] = dir ? sat_negate(w1[1]) : w1[1];
        }
  return t;
}
template <class Ops>
alignas(64) constexpr LaneTables<Ops::W> kLaneTablesOf = make_lane_tables<Ops>();

// ---- the stages --------------------------------------------------------------------------------

// The stages over one width's vocabulary. The butterfly helpers and the real-split block are
// always inlined into their loops: as calls, their vectors go through memory.
template <class Ops>
struct Stages : Ops {
  using Ops::kPerm;
  using Ops::ld, Ops::st, Ops::set1, Ops::set1_64, Ops::add, Ops::add64, Ops::sub, Ops::and_, Ops::or_,
      Ops::xor_, Ops::srai1, Ops::srai31, Ops::sra, Ops::cmpeq, Ops::blendv, Ops::mul_even, Ops::odd_to_even,
      Ops::high_to_low, Ops::rnd_even, Ops::rnd_odd, Ops::blend_odd, Ops::pair_factor, Ops::vmin, Ops::vmax,
      Ops::hmin, Ops::hmax, Ops::deinterleave, Ops::interleave, Ops::interleave_v, Ops::reverse_pairs,
      Ops::load_real_factors, Ops::load_first_factors, Ops::store_first_rows;
  using Ops::W;
  using typename Ops::V;

  // The tables of this width.
  static constexpr int32_t kStageBlockInts = StageTables<W>::kBlockInts;
  static constexpr const StageTables<W> &kStageTables = kStageTablesOf<Ops>;
  static constexpr const LaneTables<W> &kLaneTables = kLaneTablesOf<Ops>;
  static constexpr int32_t kMinLog2 = LaneLayout<W>::kMinLog2;
  static constexpr int32_t kFirstBlockInts = LaneLayout<W>::kFirstBlockInts;
  static constexpr int32_t kRealBlockInts = LaneLayout<W>::kRealBlockInts;
  static constexpr int32_t first_offset(int32_t m) { return LaneLayout<W>::first_offset(m); }
  static constexpr int32_t real_offset(int32_t m) { return LaneLayout<W>::real_offset(m); }

  // ---- scalar-lane arithmetic ------------------------------------------------------------------

  // sat(a + b): on overflow (both operands differ in sign from the sum) the bound of a's sign.
  static V sat_add(V a, V b) {
    const V s = add(a, b);
    const V ov = and_(xor_(a, s), xor_(b, s));
    return blendv(s, xor_(srai31(a), set1(kMax)), ov);
  }
  static V sat_sub(V a, V b) {
    const V s = sub(a, b);
    const V ov = and_(xor_(a, b), xor_(a, s));
    return blendv(s, xor_(srai31(a), set1(kMax)), ov);
  }
  // sat(-a): -2^31 wraps to itself, which the mask turns into 2^31 - 1.
  static V neg_sat(V a) {
    const V n = sub(set1(0), a);
    return xor_(n, cmpeq(a, set1(kMin)));
  }
  // floor((a + b) / 2) and floor((a - b) / 2) of the exact sums.
  static V half_add(V a, V b) { return add(and_(a, b), srai1(xor_(a, b))); }
  static V half_sub(V a, V b) {
    const V nb = xor_(b, set1(-1));
    return sub(or_(a, nb), srai1(xor_(a, nb)));  // ceil((a + ~b) / 2)
  }
  // qmul: sat((2 a t + 2^31) >> 32). t_odd holds t's odd lanes in the even positions. Only
  // -2^31 * -2^31 leaves 32 bits; it comes out as -2^31 and the mask turns it into 2^31 - 1.
  template <bool Fast>
  static V qmul(V a, V t, V t_odd) {
    const V e = rnd_even(mul_even(a, t));
    const V o = rnd_odd(mul_even(odd_to_even(a), t_odd));
    const V r = blend_odd(e, o);
    if constexpr (Fast)
      return r;
    else
      return xor_(r, cmpeq(r, set1(kMin)));
  }

  template <Mode M, bool Fast>
  static V bf_add(V a, V b) {
    if constexpr (M == Mode::forward)
      return Fast ? add(a, b) : sat_add(a, b);
    else if constexpr (M == Mode::inverse_scaled)
      return Fast ? srai1(add(a, b)) : half_add(a, b);
    else
      return add(a, b);
  }
  template <Mode M, bool Fast>
  static V bf_sub(V a, V b) {
    if constexpr (M == Mode::forward)
      return Fast ? sub(a, b) : sat_sub(a, b);
    else if constexpr (M == Mode::inverse_scaled)
      return Fast ? srai1(sub(a, b)) : half_sub(a, b);
    else
      return sub(a, b);
  }
  template <bool Fast>
  static V negate(V a) {
    if constexpr (Fast)
      return sub(set1(0), a);
    else
      return neg_sat(a);
  }

  // A complex factor in lanes (re, im and their odd-lane copies), already conjugated if needed.
  struct Factor {
    V r, i, ro, io;
    V re() const { return r; }
    V im() const { return i; }
    V odd_re() const { return ro; }
    V odd_im() const { return io; }
  };
  // A factor whose two words of every 64-bit lane are equal (broadcasts, pairs of groups), so it
  // is its own odd-lane copy; two registers fewer.
  struct PairFactor {
    V r, i;
    V re() const { return r; }
    V im() const { return i; }
    V odd_re() const { return r; }
    V odd_im() const { return i; }
  };
  // A factor read from a lane-ordered table (re, im, odd re, odd im in four vectors), so that the
  // products take it straight from memory instead of holding it in registers.
  struct TableFactor {
    const int32_t *p;
    V re() const { return ld(p); }
    V im() const { return ld(p + W); }
    V odd_re() const { return ld(p + 2 * W); }
    V odd_im() const { return ld(p + 3 * W); }
  };
  static Factor factor(V re, V im) { return {re, im, odd_to_even(re), odd_to_even(im)}; }
  static PairFactor factor_bcast(int32_t re, int32_t im) { return {set1(re), set1(im)}; }

  // x times t: (re, im) = (sat(rm(xr, tr) - rm(xi, ti)), sat(rm(xi, tr) + rm(xr, ti))).
  template <bool Fast, class F>
  [[gnu::always_inline]] static inline void cmul(V &xr, V &xi, const F &t) {
    if constexpr (Fast) {
      // |x| < 2^30 here, so 2x fits and rm(x, t) is the high word of (2x) t + 2^31; the high
      // words are subtracted (added) lane-wise before the even results move down.
      const V r = set1_64(int64_t{1} << 31);
      const V xr2 = add(xr, xr), xi2 = add(xi, xi);
      const V xr2o = odd_to_even(xr2), xi2o = odd_to_even(xi2);
      const V ae = add64(mul_even(xr2, t.re()), r), ao = add64(mul_even(xr2o, t.odd_re()), r);
      const V be = add64(mul_even(xi2, t.im()), r), bo = add64(mul_even(xi2o, t.odd_im()), r);
      const V ce = add64(mul_even(xi2, t.re()), r), co = add64(mul_even(xi2o, t.odd_re()), r);
      const V de = add64(mul_even(xr2, t.im()), r), dO = add64(mul_even(xr2o, t.odd_im()), r);
      xr = blend_odd(high_to_low(sub(ae, be)), sub(ao, bo));
      xi = blend_odd(high_to_low(add(ce, de)), add(co, dO));
    } else {
      const V a = qmul<false>(xr, t.re(), t.odd_re()), b = qmul<false>(xi, t.im(), t.odd_im());
      const V c = qmul<false>(xi, t.re(), t.odd_re()), d = qmul<false>(xr, t.im(), t.odd_im());
      xr = sat_sub(a, b);
      xi = sat_add(c, d);
    }
  }

  template <class F>
  struct Group {
    F a, b, c;
  };

  // One radix-4 butterfly per lane; the same data flow as ref::stage_group_range.
  template <Mode M, bool Fast, class F>
  [[gnu::always_inline]] static inline void radix4(V *p, const Group<F> &g) {
    const V s01r = bf_add<M, Fast>(p[0], p[2]), s01i = bf_add<M, Fast>(p[1], p[3]);
    const V s23r = bf_add<M, Fast>(p[4], p[6]), s23i = bf_add<M, Fast>(p[5], p[7]);
    const V ar = bf_sub<M, Fast>(p[0], p[2]), ai = bf_sub<M, Fast>(p[1], p[3]);
    const V br = bf_sub<M, Fast>(p[4], p[6]), bi = bf_sub<M, Fast>(p[5], p[7]);
    p[0] = bf_add<M, Fast>(s01r, s23r);
    p[1] = bf_add<M, Fast>(s01i, s23i);
    p[4] = bf_sub<M, Fast>(s01r, s23r);
    p[5] = bf_sub<M, Fast>(s01i, s23i);
    cmul<Fast>(p[4], p[5], g.b);
    if constexpr (M == Mode::forward) {
      const V nai = negate<Fast>(ai);
      p[2] = bf_add<M, Fast>(nai, br);
      p[3] = bf_add<M, Fast>(ar, bi);
      p[6] = bf_sub<M, Fast>(nai, br);
      p[7] = bf_sub<M, Fast>(ar, bi);
    } else {
      const V nar = negate<Fast>(ar);
      p[2] = bf_add<M, Fast>(ai, br);
      p[3] = bf_add<M, Fast>(nar, bi);
      p[6] = bf_sub<M, Fast>(ai, br);
      p[7] = bf_sub<M, Fast>(nar, bi);
    }
    cmul<Fast>(p[2], p[3], g.a);
    cmul<Fast>(p[6], p[7], g.c);
  }

  // ---- range scans -----------------------------------------------------------------------------

  // The largest magnitude among p[0 .. count). Four pairs of accumulators keep the scan from
  // waiting on one min/max chain.
  static int64_t magnitude(const int32_t *p, int32_t count) {
    V lo0 = set1(0), hi0 = lo0, lo1 = lo0, hi1 = lo0, lo2 = lo0, hi2 = lo0, lo3 = lo0, hi3 = lo0;
    int32_t i = 0;
    for (; i + 4 * W <= count; i += 4 * W) {
      const V a = ld(p + i), b = ld(p + i + W), c = ld(p + i + 2 * W), d = ld(p + i + 3 * W);
      lo0 = vmin(lo0, a);
      hi0 = vmax(hi0, a);
      lo1 = vmin(lo1, b);
      hi1 = vmax(hi1, b);
      lo2 = vmin(lo2, c);
      hi2 = vmax(hi2, c);
      lo3 = vmin(lo3, d);
      hi3 = vmax(hi3, d);
    }
    for (; i + W <= count; i += W) {
      const V a = ld(p + i);
      lo0 = vmin(lo0, a);
      hi0 = vmax(hi0, a);
    }
    const V lo = vmin(vmin(lo0, lo1), vmin(lo2, lo3)), hi = vmax(vmax(hi0, hi1), vmax(hi2, hi3));
    int64_t mn = hmin(lo), mx = hmax(hi);
    for (; i < count; ++i) {
      mn = p[i] < mn ? p[i] : mn;
      mx = p[i] > mx ? p[i] : mx;
    }
    return -mn > mx ? -mn : mx;
  }

  // Whether every int32 of p[0 .. count) lies strictly between -limit and limit.
  static bool within(const int32_t *p, int32_t count, int32_t limit) { return magnitude(p, count) < limit; }

  // Lanes of the pair: group j for complex values 0 .. W/2 - 1 of the pair, j + 1 for the rest.
  // Each 64-bit lane holds one factor twice, so the odd-lane copies are the factors themselves.
  template <Mode M>
  static Group<PairFactor> group_pair(const int32_t *g) {
    Group<PairFactor> out;
    PairFactor *f[3] = {&out.a, &out.b, &out.c};
    AMBIFIX_FFT_UNROLL
    for (int q = 0; q < 3; ++q) {
      V re, im;
      pair_factor(g + 2 * q, g + 6 + 2 * q, re, im);
      if constexpr (M != Mode::forward) im = neg_sat(im);
      *f[q] = {re, im};
    }
    return out;
  }

  template <Mode M>
  static Group<PairFactor> group_bcast(const int32_t *g) {
    constexpr bool inv = M != Mode::forward;
    auto f = [&](int q) {
      const int32_t re = g[2 * q], im = g[2 * q + 1];
      return factor_bcast(re, inv ? conj_im(im) : im);
    };
    return {f(0), f(1), f(2)};
  }

  // ---- radix-4 stage ---------------------------------------------------------------------------

  // A broadcast or pair factor read from a lane-ordered table (re, im in two vectors).
  struct TablePairFactor {
    const int32_t *p;
    V re() const { return ld(p); }
    V im() const { return ld(p + W); }
    V odd_re() const { return ld(p); }
    V odd_im() const { return ld(p + W); }
  };

  template <Mode M>
  static Group<TablePairFactor> table_group(const int32_t *block) {
    const int32_t *p = block + (M == Mode::forward ? 0 : 6 * W);
    return {{p}, {p + 2 * W}, {p + 4 * W}};
  }

  // W butterflies at offsets o .. o + W - 1 of one group, all with the same factors.
  template <Mode M, bool Fast, class F>
  static void stage_block(int32_t *base, int32_t d, const Group<F> &g) {
    V p[8];
    AMBIFIX_FFT_UNROLL
    for (int q = 0; q < 4; ++q) deinterleave(ld(base + q * d), ld(base + q * d + W), p[2 * q], p[2 * q + 1]);
    radix4<M, Fast>(p, g);
    AMBIFIX_FFT_UNROLL
    for (int q = 0; q < 4; ++q) interleave(p[2 * q], p[2 * q + 1], base + q * d, base + q * d + W);
  }

  // Groups j and j + 1 in one block (span W / 2): lanes of a de-interleaved pair alternate
  // between the groups.
  template <Mode M, bool Fast, class F>
  static void pair_block(int32_t *base, int32_t span, const Group<F> &g) {
    const int32_t d = 2 * span;
    V p[8];
    AMBIFIX_FFT_UNROLL
    for (int q = 0; q < 4; ++q)
      deinterleave(ld(base + q * d), ld(base + 8 * span + q * d), p[2 * q], p[2 * q + 1]);
    radix4<M, Fast>(p, g);
    AMBIFIX_FFT_UNROLL
    for (int q = 0; q < 4; ++q) interleave(p[2 * q], p[2 * q + 1], base + q * d, base + 8 * span + q * d);
  }

  // Forward fast path, groups whose factors are 1 and -i (group 0: TA = TC = -i, TB = 1; group 1:
  // TB = -i). With |x| < 2^30, rm(x, 2^31 - 1) = x, rm(x, 0) = 0 and rm(x, -2^31) = -x exactly, so
  // x (x) 1 = x and x (x) -i = (x.im, -x.re): the same bits without the products.

  template <bool Group0, class F>
  [[gnu::always_inline]] static inline void radix4_trivial(V *p, const Group<F> &g) {
    const V s01r = add(p[0], p[2]), s01i = add(p[1], p[3]);
    const V s23r = add(p[4], p[6]), s23i = add(p[5], p[7]);
    const V ar = sub(p[0], p[2]), ai = sub(p[1], p[3]);
    const V br = sub(p[4], p[6]), bi = sub(p[5], p[7]);
    const V zero = set1(0);
    p[0] = add(s01r, s23r);
    p[1] = add(s01i, s23i);
    const V yr = sub(s01r, s23r), yi = sub(s01i, s23i);
    const V nai = sub(zero, ai);
    const V va = add(nai, br), ua = add(ar, bi), vc = sub(nai, br), uc = sub(ar, bi);
    if constexpr (Group0) {
      p[4] = yr;  // times 1
      p[5] = yi;
      p[2] = ua;  // times -i
      p[3] = sub(zero, va);
      p[6] = uc;
      p[7] = sub(zero, vc);
    } else {
      p[4] = yi;  // times -i
      p[5] = sub(zero, yr);
      p[2] = va;
      p[3] = ua;
      p[6] = vc;
      p[7] = uc;
      cmul<true>(p[2], p[3], g.a);
      cmul<true>(p[6], p[7], g.c);
    }
  }

  template <bool Group0, class F>
  static void stage_block_trivial(int32_t *base, int32_t d, const Group<F> &g) {
    V p[8];
    AMBIFIX_FFT_UNROLL
    for (int q = 0; q < 4; ++q) deinterleave(ld(base + q * d), ld(base + q * d + W), p[2 * q], p[2 * q + 1]);
    radix4_trivial<Group0>(p, g);
    AMBIFIX_FFT_UNROLL
    for (int q = 0; q < 4; ++q) interleave(p[2 * q], p[2 * q + 1], base + q * d, base + q * d + W);
  }

  template <Mode M, bool Fast>
  static void stage_body(int32_t *data, const int32_t *tw, int32_t span, int32_t groups) {
    const bool own = tw == FFT32X32_TWIDDLES;
    const int32_t d = 2 * span;
    int32_t j = 0;
    if (span % W == 0) {
      if constexpr (M == Mode::forward && Fast) {
        if (groups >= 1 && group0_trivial(tw)) {
          const Group<PairFactor> g = group_bcast<M>(tw);
          for (int32_t o = 0; o < span; o += W) stage_block_trivial<true>(data + 2 * o, d, g);
          j = 1;
          if (groups >= 2 && group1_tb_trivial(tw)) {
            const Group<PairFactor> g1 = group_bcast<M>(tw + 6);
            int32_t *base = data + 8 * span;
            for (int32_t o = 0; o < span; o += W) stage_block_trivial<false>(base + 2 * o, d, g1);
            j = 2;
          }
        }
      }
      for (; j < groups; ++j) {
        int32_t *base = data + 8 * span * j;
        if (own && j < kBcastGroups) {
          const Group<TablePairFactor> g = table_group<M>(kStageTables.bcast + j * kStageBlockInts);
          for (int32_t o = 0; o < span; o += W) stage_block<M, Fast>(base + 2 * o, d, g);
        } else {
          const Group<PairFactor> g = group_bcast<M>(tw + 6 * j);
          for (int32_t o = 0; o < span; o += W) stage_block<M, Fast>(base + 2 * o, d, g);
        }
      }
    } else if (2 * span == W) {
      for (; j + 1 < groups; j += 2) {
        int32_t *base = data + 8 * span * j;
        if (own && j + 1 < kPairGroups)
          pair_block<M, Fast>(base, span, table_group<M>(kStageTables.pair + j / 2 * kStageBlockInts));
        else
          pair_block<M, Fast>(base, span, group_pair<M>(tw + 6 * j));
      }
    }
    for (; j < groups; ++j) ref::stage_group_range<M>(data, tw, span, j, 0, span);
  }

  template <Mode M>
  static void stage_run(int32_t *data, const int32_t *tw, int32_t span, int32_t groups, bool fast) {
    if (fast)
      stage_body<M, true>(data, tw, span, groups);
    else
      stage_body<M, false>(data, tw, span, groups);
  }

  template <Mode M>
  static void stage(int32_t *data, const int32_t *tw, int32_t span, int32_t groups) {
    stage_run<M>(data, tw, span, groups, within(data, 8 * span * groups, fast_limit_radix4<M>()));
  }

  // ---- first stage -----------------------------------------------------------------------------

  // With Shifted, every input value is read as in[k] >> shift.
  template <Mode M, bool Fast, bool Own, bool Shifted = false>
  static void first_body(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out, int32_t log2n,
                         int32_t shift = 0) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    constexpr bool inv = M != Mode::forward;
    const int32_t q = n / 4;
    const int32_t *lanes = Own ? kLaneTables.first + first_offset(log2n) + (inv ? 12 * W : 0) : nullptr;
    for (int32_t i0 = 0; i0 < q; i0 += W) {
      // i < 256 has at most 8 bits: its log2n-bit reversal is its 8-bit reversal moved into place.
      int32_t r[W];
      AMBIFIX_FFT_UNROLL
      for (int l = 0; l < W; ++l)
        r[l] = static_cast<int32_t>((uint32_t{kBitrev8.v[i0 + kPerm[l]]} << 2) >> (10 - log2n));
      V p[8];
      const int32_t *src[4] = {in + 2 * i0, in + 2 * (i0 + 2 * q), in + 2 * (i0 + q), in + 2 * (i0 + 3 * q)};
      AMBIFIX_FFT_UNROLL
      for (int k = 0; k < 4; ++k) {
        if constexpr (Shifted)
          deinterleave(sra(ld(src[k]), count), sra(ld(src[k] + W), count), p[2 * k], p[2 * k + 1]);
        else
          deinterleave(ld(src[k]), ld(src[k] + W), p[2 * k], p[2 * k + 1]);
      }
      if constexpr (Own) {
        const Group<TableFactor> g{{lanes}, {lanes + 4 * W}, {lanes + 8 * W}};
        radix4<M, Fast>(p, g);
        lanes += kFirstBlockInts;
      } else {
        V f[6];
        load_first_factors(tw, r, f);
        if constexpr (inv) {
          f[1] = neg_sat(f[1]);
          f[3] = neg_sat(f[3]);
          f[5] = neg_sat(f[5]);
        }
        const Group<Factor> g{factor(f[0], f[1]), factor(f[2], f[3]), factor(f[4], f[5])};
        radix4<M, Fast>(p, g);
      }
      store_first_rows(p, out, r);
    }
  }

  template <Mode M>
  static void first_run(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out, int32_t log2n,
                        bool fast) {
    if (n / 4 < W || log2n > 10) return ref::first_stage<M>(in, n, tw, out, log2n);
    if (tw == FFT32X32_TWIDDLES && log2n <= kFirstMaxLog2) {
      if (fast)
        first_body<M, true, true>(in, n, tw, out, log2n);
      else
        first_body<M, false, true>(in, n, tw, out, log2n);
    } else {
      if (fast)
        first_body<M, true, false>(in, n, tw, out, log2n);
      else
        first_body<M, false, false>(in, n, tw, out, log2n);
    }
  }

  template <Mode M>
  static void first_stage(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out, int32_t log2n) {
    first_run<M>(in, n, tw, out, log2n, within(in, 2 * n, fast_limit_radix4<M>()));
  }

  // ---- radix-2 stage ---------------------------------------------------------------------------

  template <Mode M, bool Fast>
  static void radix2_body(int32_t *data, int32_t n, int32_t ints) {
    int32_t *hi = data + 2 * (n / 2);
    for (int32_t i = 0; i < ints; i += W) {
      const V a = ld(data + i), b = ld(hi + i);
      st(data + i, bf_add<M, Fast>(a, b));
      st(hi + i, bf_sub<M, Fast>(a, b));
    }
  }

  template <Mode M>
  static void radix2_run(int32_t *data, int32_t n, bool fast) {
    const int32_t pairs = n / 2;
    const int32_t ints = (2 * pairs) / W * W;  // whole vectors; the rest by the reference
    if (M != Mode::inverse_wrap && fast)
      radix2_body<M, true>(data, n, ints);
    else
      radix2_body<M, false>(data, n, ints);
    if (ints < 2 * pairs) ref::radix2_range<M>(data, n, ints / 2, pairs);
  }

  template <Mode M>
  static void radix2(int32_t *data, int32_t n) {
    const int32_t pairs = n / 2, ints = (2 * pairs) / W * W;
    radix2_run<M>(data, n, within(data, ints, kRadix2Limit) && within(data + 2 * pairs, ints, kRadix2Limit));
  }

  // ---- last radix-4 stage with the radix-2 stage -----------------------------------------------

  // The magnitude of the values seen by a running minimum and maximum (both starting at 0).
  static int64_t range_magnitude(V lo, V hi) {
    const int64_t mn = hmin(lo), mx = hmax(hi);
    return -mn > mx ? -mn : mx;
  }

  // An odd size's last radix-4 stage (two groups, span a multiple of W, the library's table) and
  // the radix-2 stage in one pass: the radix-2 stage pairs the two groups' outputs at the same
  // offset, so they meet in registers. Fast2 takes the plain radix-2 sums. With Track, returns the
  // magnitude of every value written (else kUnknown), so that no scan of the output follows.

  template <Mode M, bool Fast4, bool Fast2, bool Track>
  static int64_t last_stages_body(int32_t *data, int32_t span) {
    constexpr bool trivial0 = M == Mode::forward && Fast4 && kOwnGroup0Trivial;
    constexpr bool trivial1 = trivial0 && kOwnGroup1Trivial;
    const int32_t d = 2 * span;
    int32_t *hi = data + 8 * span;
    const Group<TablePairFactor> g0 = table_group<M>(kStageTables.bcast);
    const Group<TablePairFactor> g1 = table_group<M>(kStageTables.bcast + kStageBlockInts);
    V mn = set1(0), mx = mn;
    for (int32_t o = 0; o < span; o += W) {
      V p[8], q[8];
      int32_t *a = data + 2 * o, *b = hi + 2 * o;
      AMBIFIX_FFT_UNROLL
      for (int k = 0; k < 4; ++k) {
        deinterleave(ld(a + k * d), ld(a + k * d + W), p[2 * k], p[2 * k + 1]);
        deinterleave(ld(b + k * d), ld(b + k * d + W), q[2 * k], q[2 * k + 1]);
      }
      if constexpr (trivial0)
        radix4_trivial<true>(p, g0);
      else
        radix4<M, Fast4>(p, g0);
      if constexpr (trivial1)
        radix4_trivial<false>(q, g1);
      else
        radix4<M, Fast4>(q, g1);
      AMBIFIX_FFT_UNROLL
      for (int k = 0; k < 8; ++k) {
        const V x = p[k], y = q[k];
        p[k] = bf_add<M, Fast2>(x, y);
        q[k] = bf_sub<M, Fast2>(x, y);
        if constexpr (Track) {
          mn = vmin(mn, vmin(p[k], q[k]));
          mx = vmax(mx, vmax(p[k], q[k]));
        }
      }
      AMBIFIX_FFT_UNROLL
      for (int k = 0; k < 4; ++k) {
        interleave(p[2 * k], p[2 * k + 1], a + k * d, a + k * d + W);
        interleave(q[2 * k], q[2 * k + 1], b + k * d, b + k * d + W);
      }
    }
    if constexpr (Track)
      return range_magnitude(mn, mx);
    else
      return kUnknown;
  }

  template <Mode M, bool Track>
  static int64_t last_stages(int32_t *data, int32_t span, bool fast4, bool fast2) {
    // The wrapping inverse's radix-2 sums are plain on either path.
    if (M == Mode::inverse_wrap) fast2 = false;
    if (fast4) {
      return fast2 ? last_stages_body<M, true, true, Track>(data, span)
                   : last_stages_body<M, true, false, Track>(data, span);
    }
    return fast2 ? last_stages_body<M, false, true, Track>(data, span)
                 : last_stages_body<M, false, false, Track>(data, span);
  }

  // ---- whole complex transform -----------------------------------------------------------------

  // The stages after the first, from the bound on the first stage's input: later stages take
  // their fast path on the bound carried from it when it suffices, and scan their own input when
  // it does not. With Track, returns the magnitude of the output where the last pass saw it (else
  // kUnknown).
  template <Mode M, bool Track = false>
  static int64_t later_stages(int32_t n, int32_t m, const int32_t *tw, int32_t *out, int64_t bound,
                              bool fast) {
    const bool own = tw == FFT32X32_TWIDDLES;
    constexpr int32_t lim4 = fast_limit_radix4<M>();
    auto next = [&](bool fast, int64_t grown) {
      return own && (fast || M != Mode::inverse_wrap) ? grown : kUnknown;
    };
    bound = next(fast, grow_radix4<M>(bound));
    int32_t span = 4, groups = n / 16;
    const int32_t stages = m / 2 - 1;
    // An odd size's last radix-4 stage has two groups and takes the radix-2 stage with it.
    const bool fused = own && (m & 1) != 0 && stages > 0 && (n / 8) % W == 0;
    for (int32_t s = 0; s < stages - (fused ? 1 : 0); ++s, span *= 4, groups /= 4) {
      if (bound >= lim4) bound = magnitude(out, 2 * n);
      fast = bound < lim4;
      stage_run<M>(out, tw, span, groups, fast);
      bound = next(fast, grow_radix4<M>(bound));
    }
    if (fused) {
      if (bound >= lim4) bound = magnitude(out, 2 * n);
      fast = bound < lim4;
      return last_stages<M, Track>(out, span, fast, next(fast, grow_radix4<M>(bound)) < kRadix2Limit);
    }
    if (m & 1) {
      if (bound >= kRadix2Limit) bound = magnitude(out, 2 * n);
      radix2_run<M>(out, n, bound < kRadix2Limit);
    }
    return kUnknown;
  }

  // The transform with a scan of the input only.
  template <Mode M>
  static void complex_transform(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out) {
    const int32_t m = __builtin_ctz(static_cast<uint32_t>(n));
    const int64_t bound = magnitude(in, 2 * n);
    const bool fast = bound < fast_limit_radix4<M>();
    first_run<M>(in, n, tw, out, m, fast);
    later_stages<M>(n, m, tw, out, bound, fast);
  }

  // ---- real split and merge --------------------------------------------------------------------

  // Bins k0 .. k0 + W - 1 and N / 2 - k0 - W + 1 .. N / 2 - k0; as ref::real_pair for each.
  template <Mode M, bool Fast>
  [[gnu::always_inline]] static void real_block(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride,
                                                int32_t k0, const int32_t *lanes) {
    constexpr bool inv = M != Mode::forward;
    int32_t *lo = buf + 2 * k0;
    int32_t *hi = buf + 2 * (N / 2 - k0 - W + 1);
    V zr, zi, hr, hin;
    deinterleave(ld(lo), ld(lo + W), zr, zi);
    // Lane l of the high half must hold bin N / 2 - k for the k of lane l of the low half.
    V h0 = ld(hi), h1 = ld(hi + W);
    reverse_pairs(h0, h1);
    deinterleave(h0, h1, hr, hin);
    const V mi = negate<Fast>(hin);
    V fer, fei, forr, foi;
    if constexpr (M == Mode::inverse_wrap) {
      fer = add(zr, hr);
      fei = add(zi, mi);
      forr = sub(zr, hr);
      foi = sub(zi, mi);
    } else if constexpr (Fast) {
      fer = srai1(add(zr, hr));
      fei = srai1(add(zi, mi));
      forr = srai1(sub(zr, hr));
      foi = srai1(sub(zi, mi));
    } else {
      fer = half_add(zr, hr);
      fei = half_add(zi, mi);
      forr = half_sub(zr, hr);
      foi = half_sub(zi, mi);
    }
    if (lanes != nullptr) {
      cmul<Fast>(forr, foi, TableFactor{lanes + (inv ? 4 * W : 0)});
    } else {
      V wr, wi;
      load_real_factors(rtw + 2 * (k0 * stride - 1), 2 * stride, wr, wi);
      if constexpr (inv) wi = neg_sat(wi);
      cmul<Fast>(forr, foi, factor(wr, wi));
    }
    V xr, xi, yr, yi;
    if constexpr (Fast) {
      yr = add(fer, forr);
      yi = sub(set1(0), add(fei, foi));
      xr = sub(fer, forr);
      xi = sub(fei, foi);
    } else {
      yr = sat_add(fer, forr);
      yi = neg_sat(sat_add(fei, foi));
      xr = sat_sub(fer, forr);
      xi = sat_sub(fei, foi);
    }
    // High half first: where the two halves meet at bin N / 4 the low-end value remains.
    interleave_v(yr, yi, h0, h1);
    reverse_pairs(h0, h1);
    st(hi, h0);
    st(hi + W, h1);
    interleave(xr, xi, lo, lo + W);
  }

  template <Mode M, bool Fast>
  static void real_body(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride, int32_t blocks) {
    const int32_t m = 31 - __builtin_clz(static_cast<uint32_t>(N));
    const bool own =
        rtw == RFFT32X32_TWIDDLES && (N & (N - 1)) == 0 && m > kMinLog2 && m <= 10 && stride == (1024 >> m);
    const int32_t *lanes = own ? kLaneTables.real + real_offset(m) : nullptr;
    for (int32_t b = 0; b < blocks; ++b, lanes = lanes ? lanes + kRealBlockInts : nullptr)
      real_block<M, Fast>(buf, N, rtw, stride, 1 + b * W, lanes);
  }

  // mag: the magnitude of buf[2 .. N) when known (the blocks read nothing else), else kUnknown.
  template <Mode M>
  static void real_step(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride, int64_t mag = kUnknown) {
    // Bins 0 and N / 2 first: the blocks read neither.
    if constexpr (M == Mode::forward)
      ref::split_ends(buf, N);
    else
      ref::merge_ends<M>(buf, N);
    const int32_t quarter = N / 4;
    const int32_t blocks = quarter / W;
    if (blocks > 0) {
      if (mag == kUnknown) mag = magnitude(buf, N);
      if (mag < fast_limit_real<M>())
        real_body<M, true>(buf, N, rtw, stride, blocks);
      else
        real_body<M, false>(buf, N, rtw, stride, blocks);
    }
    if constexpr (M == Mode::forward)
      ref::split_range(buf, N, rtw, stride, 1 + blocks * W, quarter + 1);
    else
      ref::merge_range<M>(buf, N, rtw, stride, 1 + blocks * W, quarter + 1);
  }

  static void split(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride) {
    real_step<Mode::forward>(buf, N, rtw, stride);
  }
  template <Mode M>
  static void merge(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride) {
    real_step<M>(buf, N, rtw, stride);
  }

  // A 128-point complex transform of the shifted input, then the split. No scan of the input
  // (|x >> s| is at most 2^(31 - s)) nor of the split's: the fused last pass saw every value.
  static void rfft256_shifted(const int32_t *in, int32_t shift, int32_t *out) {
    constexpr int32_t n = 128, m = 7;
    static_assert(m <= kFirstMaxLog2);
    const int64_t bound = int64_t{1} << (31 - shift);
    const bool fast = bound < fast_limit_radix4<Mode::forward>();
    if (fast)
      first_body<Mode::forward, true, true, true>(in, n, FFT32X32_TWIDDLES, out, m, shift);
    else
      first_body<Mode::forward, false, true, true>(in, n, FFT32X32_TWIDDLES, out, m, shift);
    const int64_t mag = later_stages<Mode::forward, true>(n, m, FFT32X32_TWIDDLES, out, bound, fast);
    real_step<Mode::forward>(out, 256, RFFT32X32_TWIDDLES, 4, mag);
  }

  static constexpr Kernels make_kernels() {
    using enum Mode;
    return {{complex_transform<forward>, complex_transform<inverse_scaled>, complex_transform<inverse_wrap>},
            {first_stage<forward>, first_stage<inverse_scaled>, first_stage<inverse_wrap>},
            {stage<forward>, stage<inverse_scaled>, stage<inverse_wrap>},
            {radix2<forward>, radix2<inverse_scaled>, radix2<inverse_wrap>},
            split,
            {merge<inverse_scaled>, merge<inverse_wrap>},
            rfft256_shifted};
  }
};

}  // namespace ambifix::fft::simd

#undef AMBIFIX_FFT_UNROLL
