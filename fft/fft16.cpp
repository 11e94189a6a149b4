// The 16-bit transforms: in place on interleaved int16 data, bit-reversed reordering, radix-2
// stages and the cosine table.
#include "ambifix/fft.h"
#include "fixedpoint/primitives.h"

namespace ambifix::fft16 {
namespace {

using fx::ARM_s32_add_s32_s32_sat;
using fx::ARM_s32_sub_s32_s32_sat;

constexpr const int16_t *kTable = FFT16_COS_TABLE;

// Sizes for which the table step is exact and every index stays inside the buffer.
constexpr bool size_ok(int32_t size) { return size >= 4 && size <= 256 && (size & (size - 1)) == 0; }

// Takes a power of two; 256 has 23 leading zeros, giving 8. A size counts int16 values, so 256
// means 128 complex points and log2 minus 1 = 7 radix-2 stages.
constexpr int32_t log2_of(int32_t n) { return 31 - static_cast<int32_t>(fx::cl0(n)); }

// How many times size can be taken from 256 until nothing is left.
constexpr int32_t table_step(int32_t size) {
  int32_t step = 0;
  for (int32_t rest = 256; rest > 0; rest -= size) ++step;
  return step;
}

constexpr int16_t wrap16(int32_t v) { return static_cast<int16_t>(v); }
// Goes through unsigned so that the lowest int32 maps to itself, where the saturating negation
// would give the highest.
constexpr int32_t wrap_neg(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

// sat32(2 a b), rounding to Q15, halving with saturation.
constexpr int32_t L(int16_t a, int16_t b) { return fx::ARM_s32_mult_s16_s16_shift_sat(a, b); }
constexpr int16_t R(int32_t v) { return fx::ARM_s16_round_s32_sat(v); }
// Wraps to 16 bits before the shift, so only a v within int16 yields its true half: 40000 becomes
// -25536, then -12768.
constexpr int16_t halve16(int32_t v) { return fx::ARM_s16_shr_s16_sat(wrap16(v), 1); }
constexpr int32_t h(int32_t v) { return fx::ARM_s32_shr_s32_sat(v, 1); }
// Puts the value in the upper 16 bits, the scale of the products from L, so the two can be added
// directly.
constexpr int32_t D(int32_t v) { return fx::s32_deposit_s16_h(wrap16(v)); }

constexpr int16_t cos_at(int32_t t) { return kTable[t]; }
// The table spans one turn in 512 steps, so the cosine three quarters of a turn on (384) is the
// sine. The modulo keeps the index inside the table.
constexpr int16_t sin_at(int32_t t) { return kTable[(t + 384) % 512]; }

void bit_reverse(int16_t *d, int32_t size) {
  // j runs through the bit-reversed counterpart of i, both in steps of one complex pair. The last
  // pair maps to itself and is left out.
  for (int32_t i = 0, j = 0; i < size - 2; i += 2) {
    // Swapping only when i is below j keeps a pair from being exchanged twice.
    if (i < j) {
      const int16_t re = d[i], im = d[i + 1];
      d[i] = d[j];
      d[i + 1] = d[j + 1];
      d[j] = re;
      d[j + 1] = im;
    }
    // Adds one to j from the top bit, carrying downward. For size 16, j goes 0, 8, 4, 12 while i
    // goes 0, 2, 4, 6.
    int32_t k = size / 2;
    while (j >= k) {
      j -= k;
      k >>= 1;
    }
    j += k;
  }
}

// Forward multiplies by cs + i sn and halves at each stage, so the result is scaled by 2^-stages.
// Inverse uses the conjugate factor and doesn't scale; its sums wrap at 16 bits. Fewer stages than
// the maximum leave separate blocks of 2^stages points.
void complex_fft(int16_t *d, int32_t size, int32_t stages, bool forward) {
  const int32_t step = table_step(size);
  bit_reverse(d, size);
  for (int32_t s = 0; s < stages; ++s) {
    const int32_t half = 2 << s, span = 2 * half;
    for (int32_t j = 0; j < half; j += 2) {
      // Equals j * 128 >> s, because size * step is 256; it stays below 256. In stage 1, j = 2
      // gives 128, a quarter turn.
      const int32_t t = wrap16(j * (size >> (s + 1))) * step;
      const int16_t cs = cos_at(t), sn = sin_at(t);
      for (int32_t k = j; k < size; k += span) {
        int16_t *y = d + k, *x = d + k + half;
        const int16_t yr = y[0], yi = y[1], xr = x[0], xi = x[1];
        if (forward) {
          const int16_t ur = R(ARM_s32_sub_s32_s32_sat(L(xr, cs), L(xi, sn)));
          const int16_t ui = R(ARM_s32_add_s32_s32_sat(L(xi, cs), L(xr, sn)));
          x[0] = halve16(yr - ur);
          x[1] = halve16(yi - ui);
          y[0] = halve16(yr + ur);
          y[1] = halve16(yi + ui);
          continue;
        }
        const int32_t sr = ARM_s32_add_s32_s32_sat(L(xr, cs), L(xi, sn));
        const int32_t si = ARM_s32_sub_s32_s32_sat(L(xi, cs), L(xr, sn));
        // Ties differ here: for sr = 32768, half an output unit, R(sr) is 1 but R(-sr) is 0, so
        // merging the branches would change output bits.
        if (t == 0) {
          // The unit factor rounds the negated sums.
          const int16_t nr = R(wrap_neg(sr)), ni = R(wrap_neg(si));
          x[0] = wrap16(yr + nr);
          x[1] = wrap16(yi + ni);
          y[0] = wrap16(yr - nr);
          y[1] = wrap16(yi - ni);
        } else {
          const int16_t ur = R(sr), ui = R(si);
          x[0] = wrap16(yr - ur);
          x[1] = wrap16(yi - ui);
          y[0] = wrap16(yr + ur);
          y[1] = wrap16(yi + ui);
        }
      }
    }
  }
}

void real_forward(int16_t *d, int32_t N, int32_t stages) {
  const int32_t step = table_step(N);
  complex_fft(d, N, stages, true);
  const int16_t d0 = d[0], d1 = d[1];
  // Bin 0 and the bin at half the sampling rate are both purely real, so they share the first
  // pair.
  d[0] = wrap16(d0 + d1);
  d[1] = wrap16(d0 - d1);
  for (int32_t i = 2; i <= N / 2; i += 2) {
    const int32_t j = N - i;
    // Both mirrored bins are read before either is written, since each output needs all four
    // values.
    const int16_t ri = d[i], ii = d[i + 1], rj = d[j], ij = d[j + 1];
    const int32_t a0 = D(rj + ri), b0 = D(ii - ij);
    const int16_t p = wrap16(ij + ii), q = wrap16(rj - ri);
    const int32_t ti = i * step, tj = j * step;
    const int16_t ci = cos_at(ti), si = sin_at(ti), cj = cos_at(tj), sj = sin_at(tj);
    d[i] = R(h(ARM_s32_add_s32_s32_sat(a0, ARM_s32_sub_s32_s32_sat(L(p, ci), L(q, si)))));
    d[i + 1] = R(h(ARM_s32_add_s32_s32_sat(b0, ARM_s32_add_s32_s32_sat(L(q, ci), L(p, si)))));
    // At i = N / 2 this pair is the same bin and replaces the one above.
    d[j] = R(h(ARM_s32_add_s32_s32_sat(a0, ARM_s32_add_s32_s32_sat(L(p, cj), L(q, sj)))));
    d[j + 1] = R(h(ARM_s32_add_s32_s32_sat(
        fx::ARM_s32_neg_s32_sat(b0), ARM_s32_add_s32_s32_sat(fx::ARM_s32_neg_s32_sat(L(q, cj)), L(p, sj)))));
  }
}

// Undoes real_forward in reverse order: the bins are recombined first, then the complex transform
// runs.
void real_inverse(int16_t *d, int32_t N, int32_t stages) {
  const int32_t step = table_step(N);
  const int16_t d0 = d[0], d1 = d[1];
  d[0] = halve16(d0 + d1);
  d[1] = halve16(d0 - d1);
  for (int32_t i = 2; i <= N / 2; i += 2) {
    const int32_t j = N - i;
    const int16_t ri = d[i], ii = d[i + 1], rj = d[j], ij = d[j + 1];
    const int32_t a0 = D(rj + ri), b0 = D(ii - ij);
    const int16_t p = wrap16(ij + ii), q = wrap16(rj - ri);
    const int32_t ti = i * step, tj = j * step;
    const int16_t ci = cos_at(ti), si = sin_at(ti), cj = cos_at(tj), sj = sin_at(tj);
    // Terms are halved before they are summed, whereas real_forward sums first and halves the
    // total; low bits and clipping therefore differ.
    d[i] = R(ARM_s32_sub_s32_s32_sat(h(a0), ARM_s32_add_s32_s32_sat(h(L(p, ci)), h(L(q, si)))));
    d[i + 1] = R(ARM_s32_sub_s32_s32_sat(h(b0), ARM_s32_sub_s32_s32_sat(h(L(q, ci)), h(L(p, si)))));
    if (i == j) continue;
    // Recomputed with wrapping instead of negating b0: a difference of -32768 stays -32768 here,
    // while the saturating negation in real_forward clips it.
    const int32_t c0 = D(ij - ii);
    const int16_t q2 = wrap16(ri - rj);
    d[j] = R(ARM_s32_sub_s32_s32_sat(h(a0), ARM_s32_add_s32_s32_sat(h(L(p, cj)), h(L(q2, sj)))));
    d[j + 1] = R(ARM_s32_sub_s32_s32_sat(h(c0), ARM_s32_sub_s32_s32_sat(h(L(q2, cj)), h(L(p, sj)))));
  }
  complex_fft(d, N, stages, false);
}

// More stages than log2(size) - 1 would pair points beyond the buffer.
constexpr bool args_ok(int32_t size, int32_t stages) {
  // size_ok comes first, so log2_of sees only valid powers of two. Zero stages is allowed.
  return size_ok(size) && stages >= 0 && stages <= log2_of(size) - 1;
}

}  // namespace
}  // namespace ambifix::fft16

using namespace ambifix::fft16;

// Direction 1 is forward and any other value inverse; rejected arguments leave the data untouched.
extern "C" AMBIFIX_API void c_fft(int16_t *data, int32_t size, int32_t stages, int32_t direction) {
  if (!args_ok(size, stages)) return;
  complex_fft(data, size, stages, direction == 1);
}

extern "C" AMBIFIX_API void r_fft(int16_t *data, int32_t size, int32_t stages, int32_t direction) {
  if (!args_ok(size, stages)) return;
  if (direction == 1)
    real_forward(data, size, stages);
  else
    real_inverse(data, size, stages);
}

// Runs all stages and reports the scaling as a power of two: forward at size 256 gives -7, inverse
// 0. A rejected size leaves exponent unwritten.
extern "C" AMBIFIX_API void fft1(int16_t *data, int32_t size, int32_t direction, int16_t *exponent) {
  if (!size_ok(size)) return;
  const int32_t m = log2_of(size) - 1;
  *exponent = static_cast<int16_t>(direction == 1 ? -m : 0);
  complex_fft(data, size, m, direction == 1);
}

extern "C" AMBIFIX_API void fft1r(int16_t *data, int32_t size, int32_t direction, int16_t *exponent) {
  if (!size_ok(size)) return;
  const int32_t m = log2_of(size) - 1;
  if (direction == 1) {
    // Makes room for the wrapping sum d0 + d1 in real_forward: 32767 becomes 16383, and twice that
    // still fits. The extra halving is the additional -1 in the exponent, -8 at size 256.
    for (int32_t i = 0; i < size; ++i) data[i] = ambifix::fx::ARM_s16_shr_s16_sat(data[i], 1);
    *exponent = static_cast<int16_t>(-m - 1);
    real_forward(data, size, m);
  } else {
    *exponent = 0;
    real_inverse(data, size, m);
  }
}
