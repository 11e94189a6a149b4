// Butterflies without twiddles on packed complex values, and complex products and averages of
// c64 values. Every butterfly reads all its inputs before it writes.
#include "ambifix/fft.h"
#include "fft/butterfly.h"
#include "fixedpoint/complex.h"

namespace ambifix::fft::packed {
namespace {

using namespace ambifix::fx;

// Per-part saturating sum and difference of c64 values.
constexpr int64_t add64(int64_t a, int64_t b) {
  // Adding the parts separately keeps a carry in one half from reaching the other, and a part that
  // overflows clamps without disturbing its neighbour.
  return c64_pack(ARM_s32_add_s32_s32_sat(c64_re(a), c64_re(b)),
                  ARM_s32_add_s32_s32_sat(c64_im(a), c64_im(b)));
}
constexpr int64_t sub64(int64_t a, int64_t b) {
  return c64_pack(ARM_s32_sub_s32_s32_sat(c64_re(a), c64_re(b)),
                  ARM_s32_sub_s32_s32_sat(c64_im(a), c64_im(b)));
}
// Truncating halved sum and saturated halved difference per part.
constexpr int64_t avg_floor64(int64_t a, int64_t b) {
  return c64_pack(half_add(c64_re(a), c64_re(b)), half_add(c64_im(a), c64_im(b)));
}
constexpr int64_t navg_floor64(int64_t a, int64_t b) {
  return c64_pack(half_sub(c64_re(a), c64_re(b)), half_sub(c64_im(a), c64_im(b)));
}

// i x and -i x, the negation saturating.
constexpr int64_t times_i64(int64_t v) { return c64_pack(ARM_s32_neg_s32_sat(c64_im(v)), c64_re(v)); }
// -i (a + bi) = b - ai, so the parts swap and the old real part changes sign: 3 + 4i becomes 4 -
// 3i. Negating INT32_MIN gives INT32_MAX.
constexpr int64_t times_minus_i64(int64_t v) { return c64_pack(c64_im(v), ARM_s32_neg_s32_sat(c64_re(v))); }
// The 16-bit counterpart, i (a + bi) = -b + ai: 3 + 4i becomes -4 + 3i, and -32768 negates to
// 32767.
constexpr int32_t times_i32(int32_t v) { return c32_pack(neg16_sat(c32_im(v)), c32_re(v)); }
constexpr int32_t times_minus_i32(int32_t v) { return c32_pack(c32_im(v), neg16_sat(c32_re(v))); }

using Op64 = int64_t (*)(int64_t, int64_t);
using Rot64 = int64_t (*)(int64_t);

// The radix-4 butterfly of the c64 forms: sum and difference at both levels, with the second
// level's first difference turned by rot (i forward, -i inverse).
template <Op64 Sum, Op64 Diff, Rot64 Rot>
void radix4_64(int64_t *x) {
  // The first level pairs neighbours, x[0] with x[1] and x[2] with x[3]. With plain sums and a
  // turn by i, an input of 1, 0, 0, 0 gives s01 = a = 1 and s23 = d = 0, hence 1, i, 1, i.
  const int64_t s01 = Sum(x[0], x[1]), a = Diff(x[0], x[1]);
  const int64_t s23 = Sum(x[2], x[3]), d = Diff(x[2], x[3]);
  // Only the difference of the first pair is turned; d enters x[1] and x[3] as it is. Swapping Rot
  // is thus all that separates forward from inverse.
  const int64_t ja = Rot(a);
  x[0] = Sum(s01, s23);
  x[1] = Sum(ja, d);
  x[2] = Diff(s01, s23);
  x[3] = Diff(ja, d);
}

template <Op64 Sum, Op64 Diff>
void radix2_64(int64_t *x) {
  // Both inputs are copied because x[0] is overwritten before the difference is formed.
  const int64_t x0 = x[0], x1 = x[1];
  x[0] = Sum(x0, x1);
  x[1] = Diff(x0, x1);
}

// r(x, y) = (2 x y + 2^31) >> 32 with 2 x formed in 32 bits, as the doubling multiply does.
constexpr int32_t rmul_doubled(int32_t x, int32_t y) {
  // The shift is done unsigned so that losing the top bit is well defined. Only x from -2^30 to
  // 2^30 - 1 keeps its value when doubled; 2^30 turns into -2^31 and flips the sign of the
  // product.
  const int32_t x2 = static_cast<int32_t>(static_cast<uint32_t>(x) << 1);
  // Adding 2^31 before the shift rounds to nearest: x = 3 and y = 2^30 give 1.5 * 2^32, which
  // becomes 2. The product is at most 2^62 in size, so the sum fits in 64 bits.
  return static_cast<int32_t>((ARM_s64_mult_s32_s32(x2, y) + (int64_t{1} << 31)) >> 32);
}

}  // namespace
}  // namespace ambifix::fft::packed

using namespace ambifix::fx;
using namespace ambifix::fft;
using namespace ambifix::fft::packed;

extern "C" AMBIFIX_API void ButterflyRadix2Scaled(int32_t *x) {
  const int32_t x0 = x[0], x1 = x[1];
  x[0] = c32_avrg_c32_c32_rnd(x0, x1);
  x[1] = c32_avrg_c32_c32neg_rnd(x0, x1);
}

extern "C" AMBIFIX_API void ButterflyRadix4Scaled(int32_t *x) {
  // Halving at both levels makes the result a quarter of the plain sum, which keeps it within 16
  // bits. For 1000, 0, 0, 0 both a and b are 500, and the outputs are 250, 250i, 250, 250i.
  const int32_t a = c32_avrg_c32_c32_rnd(x[0], x[1]), b = c32_avrg_c32_c32neg_rnd(x[0], x[1]);
  const int32_t e = c32_avrg_c32_c32_rnd(x[2], x[3]), d = c32_avrg_c32_c32neg_rnd(x[2], x[3]);
  const int32_t jb = times_i32(b);
  x[0] = c32_avrg_c32_c32_rnd(a, e);
  x[1] = c32_avrg_c32_c32_rnd(jb, d);
  x[2] = c32_avrg_c32_c32neg_rnd(a, e);
  x[3] = c32_avrg_c32_c32neg_rnd(jb, d);
}

extern "C" AMBIFIX_API void ifftButterflyRadix2(int32_t *x) {
  const int32_t x0 = x[0], x1 = x[1];
  // Without halving, large parts clamp: 30000 + 10000 yields 32767.
  x[0] = c32_add_c32_c32_sat(x0, x1);
  x[1] = c32_sub_c32_c32_sat(x0, x1);
}

extern "C" AMBIFIX_API void ifftButterflyRadix4(int32_t *x) {
  const int32_t a = c32_add_c32_c32_sat(x[0], x[1]), b = c32_sub_c32_c32_sat(x[0], x[1]);
  const int32_t e = c32_add_c32_c32_sat(x[2], x[3]), d = c32_sub_c32_c32_sat(x[2], x[3]);
  // The inverse turns by -i where ButterflyRadix4Scaled turns by i, so an input of 1000, 0, 0, 0
  // gives 1000, -1000i, 1000, -1000i.
  const int32_t mjb = times_minus_i32(b);
  x[0] = c32_add_c32_c32_sat(a, e);
  x[1] = c32_add_c32_c32_sat(mjb, d);
  x[2] = c32_sub_c32_c32_sat(a, e);
  x[3] = c32_sub_c32_c32_sat(mjb, d);
}

extern "C" AMBIFIX_API void ButterflyRadix2_32x16(int64_t *x) { radix2_64<add64, sub64>(x); }

// Same operation as the forward form, because a two-point butterfly has no turn whose direction
// could differ.
extern "C" AMBIFIX_API void ifftButterflyRadix2_32x16(int64_t *x) { radix2_64<add64, sub64>(x); }

extern "C" AMBIFIX_API void ButterflyRadix4_32x16(int64_t *x) { radix4_64<add64, sub64, times_i64>(x); }

extern "C" AMBIFIX_API void ButterflyRadix2Scaled_32x16(int64_t *x) {
  radix2_64<s64_complex_average_s64_s64, s64_complex_neg_average_s64_s64_sat>(x);
}

extern "C" AMBIFIX_API void ifftButterflyRadix2Scaled_32x16(int64_t *x) {
  radix2_64<s64_complex_average_s64_s64, s64_complex_neg_average_s64_s64_sat>(x);
}

extern "C" AMBIFIX_API void ButterflyRadix4Scaled_32x16(int64_t *x) {
  radix4_64<s64_complex_average_s64_s64, s64_complex_neg_average_s64_s64_sat, times_i64>(x);
}

extern "C" AMBIFIX_API void ifftButterflyRadix4_32x16(int64_t *x) {
  radix4_64<add64, sub64, times_minus_i64>(x);
}

extern "C" AMBIFIX_API void ifftButterflyRadix4Scaled_32x16(int64_t *x) {
  radix4_64<s64_complex_average_s64_s64, s64_complex_neg_average_s64_s64_sat, times_minus_i64>(x);
}

extern "C" AMBIFIX_API void ifftButterflyRadix4Scaled_32x16_asm(int64_t *x) {
  // Follows the flow of the other scaled inverse but halves with avg_floor64 and navg_floor64, so
  // the helpers must not be exchanged if the low bits are to stay the same.
  radix4_64<avg_floor64, navg_floor64, times_minus_i64>(x);
}

extern "C" AMBIFIX_API void ifftButterflyRadix2Scaled_32x16_asm(int64_t *x) {
  radix2_64<avg_floor64, navg_floor64>(x);
}

extern "C" AMBIFIX_API int64_t L_cmult32x16(int64_t a, int32_t w) {
  const int32_t ar = c64_re(a), ai = c64_im(a);
  const int16_t wr = c32_re(w), wi = c32_im(w);
  // Both products are kept in 64 bits and combined before a single rounding, so an intermediate
  // value beyond 32 bits does no harm if the final result fits.
  const int64_t re = ARM_s64_mult_s32_s16(ar, wr) - ARM_s64_mult_s32_s16(ai, wi);
  const int64_t im = ARM_s64_mult_s32_s16(ar, wi) + ARM_s64_mult_s32_s16(ai, wr);
  // w is Q15, so 16384 is half a unit: 1001 times 16384 (0.5) is 500.5 after scaling and rounds to
  // 501. Saturation comes last.
  return c64_pack(ARM_s32_saturate_s64((re + 16384) >> 15), ARM_s32_saturate_s64((im + 16384) >> 15));
}

extern "C" AMBIFIX_API int64_t L_mac_cmult32x16(int64_t acc, int64_t a, int32_t w) {
  const int32_t ar = c64_re(a), ai = c64_im(a);
  const int16_t wr = c32_re(w), wi = c32_im(w);
  // Each product is rounded and added on its own, so the result can differ from adding
  // L_cmult32x16 to acc, which rounds once.
  const int32_t t0 = ARM_s32_add_s32_s32_sat(c64_re(acc), ARM_s32_mult_s32_s16_rnd_sat(ar, wr));
  const int32_t t1 = ARM_s32_add_s32_s32_sat(c64_im(acc), ARM_s32_mult_s32_s16_rnd_sat(ai, wr));
  // The order of the additions matters once a sum clamps. With a real accumulator of 2^31 - 1 and
  // products of +100 and -100, t0 stays at 2^31 - 1 and the result is 2^31 - 101.
  const int32_t re = ARM_s32_add_s32_s32_sat(t0, ARM_s32_mult_s32_s16_rnd_sat(ARM_s32_neg_s32_sat(ai), wi));
  // -2^31 by -32768 is exactly 2^31, which the rounded product cannot hold.
  const int32_t im = (ar == INT32_MIN && wi == -32768)
                         ? ARM_s32_saturate_s64(int64_t{t1} + (int64_t{1} << 31))
                         : ARM_s32_add_s32_s32_sat(t1, ARM_s32_mult_s32_s16_rnd_sat(ar, wi));
  return c64_pack(re, im);
}

extern "C" AMBIFIX_API int64_t L_cmult32x32r_asm(int64_t a, int64_t b) {
  const int32_t ar = c64_re(a), ai = c64_im(a), br = c64_re(b), bi = c64_im(b);
  // The four products are rounded one by one and combined with wrapping, so nothing clamps. The
  // parts of a are the operands that get doubled and must lie in -2^30 .. 2^30 - 1; b may use the
  // full range.
  return c64_pack(wrap_sub(rmul_doubled(ar, br), rmul_doubled(ai, bi)),
                  wrap_add(rmul_doubled(ar, bi), rmul_doubled(ai, br)));
}

extern "C" AMBIFIX_API int64_t L_Vavg_asm(int64_t a, int64_t b) { return avg_floor64(a, b); }

extern "C" AMBIFIX_API int64_t L_Vnavg_asm(int64_t a, int64_t b) { return navg_floor64(a, b); }
