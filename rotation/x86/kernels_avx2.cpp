// AVX2 rotation kernels; must equal rotation/kernels_ref.cpp bit for bit.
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
    const V o = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(odd(a), ka.v), _mm256_mul_epi32(odd(b), kb.v)),
                              _mm256_mul_epi32(odd(c), kc.v));
    return join_sat(e, o);
  }
};

}  // namespace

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

}  // namespace ambifix::rotation::avx2
