// AVX2 forms of the engine's per-frame kernels; each equals the reference bit for bit.
#include <immintrin.h>

#include "engine/kernels_simd.h"

namespace ambifix::engine::avx2 {
namespace {

struct Ops {
  using V = __m256i;
  static constexpr int W = 8;
  static V load(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
  static void store(int32_t *p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
  static V splat(int32_t x) { return _mm256_set1_epi32(x); }
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V sra2(V v) { return _mm256_srai_epi32(v, 2); }
  // As the SSE4.1 form, eight lanes.
  template <int kShift>
  static V mul_shift(V x, V k) {
    const V even = _mm256_srli_epi64(_mm256_mul_epi32(x, k), kShift);
    const V odd = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), k), kShift);
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  }
  // Sample j in the low lane, sample j + 4 in the high lane.
  static V rows(const int32_t *p, int stride, int j) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j * stride))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + (j + 4) * stride)), 1);
  }
  static V zip_lo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
  static V zip_hi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
  static V zip_lo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  static V zip_hi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
  // Interleaved per 128-bit lane, then the lanes put in sample order.
  static void store_pairs(int32_t *out, V l, V r) {
    const V lo = _mm256_unpacklo_epi32(l, r), hi = _mm256_unpackhi_epi32(l, r);
    store(out, _mm256_permute2x128_si256(lo, hi, 0x20));
    store(out + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
};

}  // namespace

extern constinit const Kernels kKernels{simd::deinterleave<Ops>,   simd::accumulate<Ops>,
                                        simd::stereo<Ops>,         ref::ears,
                                        simd::update_windows<Ops>, ref::clear};

}  // namespace ambifix::engine::avx2
