// AVX2 rotation kernels and parameter blend; must equal rotation/kernels_ref.cpp bit for bit.
#include <immintrin.h>

#include "rotation/kernels_simd.h"

namespace ambifix::rotation::avx2 {
namespace {

struct Ops {
  using V = __m256i;
  static constexpr int W = 8;
  static V load(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
  static void store(int32_t *p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
  static V splat(int32_t x) { return _mm256_set1_epi32(x); }
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }  // wraps
  static V neg(V v) { return _mm256_sub_epi32(_mm256_setzero_si256(), v); }
  static V odd(V v) { return _mm256_srli_epi64(v, 32); }
  // As in the SSE4.1 form: bits 31..62 of each 64-bit sum, even lanes low, odd lanes high.
  static V join(V even, V odd_sum) {
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 31), _mm256_slli_epi64(odd_sum, 1), 0xAA);
  }
  static V mix_add(V a, V ka, V b, V kb) {
    const V e = _mm256_add_epi64(_mm256_mul_epi32(a, ka), _mm256_mul_epi32(b, kb));
    const V o = _mm256_add_epi64(_mm256_mul_epi32(odd(a), odd(ka)), _mm256_mul_epi32(odd(b), odd(kb)));
    return join(e, o);
  }
  static V mix_sub(V a, V ka, V b, V kb) {
    const V e = _mm256_sub_epi64(_mm256_mul_epi32(a, ka), _mm256_mul_epi32(b, kb));
    const V o = _mm256_sub_epi64(_mm256_mul_epi32(odd(a), odd(ka)), _mm256_mul_epi32(odd(b), odd(kb)));
    return join(e, o);
  }
  static V join_sat(V e, V o) {
    V r = join(e, o);
    // Out of range exactly when the sum's high dword is outside [-2^30, 2^30).
    const V hi = _mm256_blend_epi32(_mm256_srli_epi64(e, 32), o, 0xAA);
    const V over = _mm256_cmpgt_epi32(hi, _mm256_set1_epi32(0x3FFFFFFF));
    const V under = _mm256_cmpgt_epi32(_mm256_set1_epi32(-0x40000000), hi);
    r = _mm256_blendv_epi8(r, _mm256_set1_epi32(INT32_MAX), over);
    return _mm256_blendv_epi8(r, _mm256_set1_epi32(INT32_MIN), under);
  }
  static V mix3_sat(V a, V ka, V b, V kb, V c, V kc) {
    const V e = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, ka), _mm256_mul_epi32(b, kb)),
                                 _mm256_mul_epi32(c, kc));
    const V o = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_mul_epi32(odd(a), odd(ka)), _mm256_mul_epi32(odd(b), odd(kb))),
        _mm256_mul_epi32(odd(c), odd(kc)));
    return join_sat(e, o);
  }
  // A shared coefficient: both dwords of each 64-bit lane hold it, so the odd products
  // need no shift of the coefficient.
  struct K {
    V v;
  };
  static K kload(const int32_t *p) { return {_mm256_set1_epi32(*p)}; }
  static K kneg(K k) { return {_mm256_sub_epi32(_mm256_setzero_si256(), k.v)}; }
  static V mix_add(V a, K ka, V b, K kb) {
    const V e = _mm256_add_epi64(_mm256_mul_epi32(a, ka.v), _mm256_mul_epi32(b, kb.v));
    const V o = _mm256_add_epi64(_mm256_mul_epi32(odd(a), ka.v), _mm256_mul_epi32(odd(b), kb.v));
    return join(e, o);
  }
  static V mix_sub(V a, K ka, V b, K kb) {
    const V e = _mm256_sub_epi64(_mm256_mul_epi32(a, ka.v), _mm256_mul_epi32(b, kb.v));
    const V o = _mm256_sub_epi64(_mm256_mul_epi32(odd(a), ka.v), _mm256_mul_epi32(odd(b), kb.v));
    return join(e, o);
  }
  static V mix3_sat(V a, K ka, V b, K kb, V c, K kc) {
    const V e = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, ka.v), _mm256_mul_epi32(b, kb.v)),
                                 _mm256_mul_epi32(c, kc.v));
    const V o =
        _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(odd(a), ka.v), _mm256_mul_epi32(odd(b), kb.v)),
                         _mm256_mul_epi32(odd(c), kc.v));
    return join_sat(e, o);
  }
};

void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order) {
  simd::rotate_z<Ops>(dst, param, src, order);
}
void rotate_y(int32_t **dst, int32_t **src, uint32_t order) { simd::rotate_y<Ops>(dst, src, order); }
void rotate_frame(int32_t **dst, int32_t **src, int32_t *const *param, uint32_t order) {
  simd::rotate_frame<Ops>(dst, src, param, order);
}
void rotate_frame_const(int32_t **dst, int32_t **src, const int32_t *param, uint32_t order) {
  simd::rotate_frame_const<Ops>(dst, src, param, order);
}
void rotate_frame_const_acc(int32_t **bus, int32_t **src, const int32_t *param, uint32_t order) {
  simd::rotate_frame_const_acc<Ops>(bus, src, param, order);
}

// Eight samples at a time, all parameters per block, so the weights are read once per block
// and nothing but registers is needed (this sits at the bottom of the engine's call chain).
void interp(int32_t **bufs, const int32_t *old_params, const int32_t *new_params, int32_t num_params,
            int32_t num_samples) {
  const int32_t blended = num_samples - 1;
  // A whole frame takes its last block in vectors too (the weights run to F[96]); its last
  // sample is set to the new value below.
  const int32_t whole = num_samples == kFrame ? kFrame : blended / 8 * 8;
  const auto *frac = reinterpret_cast<const int16_t *>(INTERP_FRACTIONS);
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (int32_t t = 0; t < whole; t += 8) {
    // wn(t .. t + 7) = F[t + 1 .. t + 8]; wo(t .. t + 7) = F[95 - t .. 88 - t], reversed.
    // The products are exact in 64 bits (2^31 * 2^15).
    const __m256i wn =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(frac + t + 1)));
    const __m256i wo = _mm256_permutevar8x32_epi32(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(frac + 88 - t))), reverse);
    const __m256i wn_odd = _mm256_srli_epi64(wn, 32), wo_odd = _mm256_srli_epi64(wo, 32);
    for (int32_t i = 0; i < num_params; ++i) {
      const __m256i o = _mm256_set1_epi32(old_params[i]), n = _mm256_set1_epi32(new_params[i]);
      const __m256i even = _mm256_add_epi64(_mm256_mul_epi32(o, wo), _mm256_mul_epi32(n, wn));
      const __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(o, wo_odd), _mm256_mul_epi32(n, wn_odd));
      // Bits 15 .. 46 of each sum: down into the even lanes, up into the odd ones.
      const __m256i r = _mm256_blend_epi32(_mm256_srli_epi64(even, 15), _mm256_slli_epi64(odd, 17), 0xAA);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(bufs[i] + t), r);
    }
  }
  for (int32_t i = 0; i < num_params; ++i) {
    const int64_t ov = old_params[i], nv = new_params[i];
    for (int32_t t = whole; t < blended; ++t)
      bufs[i][t] = static_cast<int32_t>((ov * frac[95 - t] + nv * frac[t + 1]) >> 15);
    bufs[i][blended] = new_params[i];
  }
}

}  // namespace

extern constinit const Kernels kKernels{rotate_z,     rotate_y,           interp,
                                        rotate_frame, rotate_frame_const, rotate_frame_const_acc};

}  // namespace ambifix::rotation::avx2
