// AVX2 forms of the engine's per-frame kernels; each equals kernels_ref bit for bit.
#include <immintrin.h>

#include "ambifix/engine.h"
#include "engine/kernels.h"

namespace ambifix::engine::avx2 {
namespace {

__m256i load2(const int32_t *lo, const int32_t *hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi)), 1);
}

// Channels c .. c + 3 of n samples; the plane pointers live in locals, since the stores could
// alias the pointer table and reloading it would tie each step to the store before it.
void group4(int32_t *const *planes, const int32_t *buf, int nc, int n, int c) {
  int32_t *p0 = planes[c], *p1 = planes[c + 1], *p2 = planes[c + 2], *p3 = planes[c + 3];
  const int32_t *row = buf + c;
  int i = 0;
  for (; i + 8 <= n; i += 8, row += 8 * nc) {
    // Samples i..i+3 in the low lanes, i+4..i+7 in the high lanes; a 4x4 transpose per lane.
    __m256i r0 = load2(row, row + 4 * nc);
    __m256i r1 = load2(row + nc, row + 5 * nc);
    __m256i r2 = load2(row + 2 * nc, row + 6 * nc);
    __m256i r3 = load2(row + 3 * nc, row + 7 * nc);
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
    r0 = _mm256_unpacklo_epi64(t0, t2);
    r1 = _mm256_unpackhi_epi64(t0, t2);
    r2 = _mm256_unpacklo_epi64(t1, t3);
    r3 = _mm256_unpackhi_epi64(t1, t3);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p0 + i), _mm256_srai_epi32(r0, 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p1 + i), _mm256_srai_epi32(r1, 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p2 + i), _mm256_srai_epi32(r2, 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p3 + i), _mm256_srai_epi32(r3, 2));
  }
  for (; i < n; ++i, row += nc) {
    p0[i] = row[0] >> 2;
    p1[i] = row[1] >> 2;
    p2[i] = row[2] >> 2;
    p3[i] = row[3] >> 2;
  }
}

void deinterleave(int32_t *const *planes, const int32_t *buf, int nc, int n) {
  int c = 0;
  for (; c + 4 <= nc; c += 4) group4(planes, buf, nc, n, c);
  // With channels left over, a last group ends at nc and writes a few planes twice with the
  // same values.
  if (c < nc && nc >= 4) return group4(planes, buf, nc, n, nc - 4);
  for (; c < nc; ++c) {
    int32_t *p = planes[c];
    for (int i = 0; i < n; ++i) p[i] = buf[i * nc + c] >> 2;
  }
}

// low32((x * k) >> shift) per lane with exact products (see the SSE4.1 form).
template <int kShift>
__m256i mul_shift(__m256i x, __m256i k) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, k), kShift);
  const __m256i odd = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), k), kShift);
  return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

void accumulate(int32_t *const *bus, const int32_t *const *src, int nc, int n, bool order1) {
  const __m256i k = _mm256_set1_epi32(kOrder1Factor);
  for (int c = 0; c < nc; ++c) {
    // Plane pointers in locals: the stores could alias the pointer tables, and reloading them
    // each step ties every step to the store before it.
    const int32_t *s = src[c];
    int32_t *b = bus[c];
    int i = 0;
    if (order1) {
      for (; i + 8 <= n; i += 8) {
        const __m256i v = mul_shift<30>(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i)), k);
        auto *p = reinterpret_cast<__m256i *>(b + i);
        _mm256_storeu_si256(p, _mm256_add_epi32(_mm256_loadu_si256(p), v));
      }
    } else {
      for (; i + 16 <= n; i += 16) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i + 8));
        auto *p = reinterpret_cast<__m256i *>(b + i);
        const __m256i b0 = _mm256_loadu_si256(p), b1 = _mm256_loadu_si256(p + 1);
        _mm256_storeu_si256(p, _mm256_add_epi32(b0, v0));
        _mm256_storeu_si256(p + 1, _mm256_add_epi32(b1, v1));
      }
      for (; i + 8 <= n; i += 8) {
        auto *p = reinterpret_cast<__m256i *>(b + i);
        _mm256_storeu_si256(p, _mm256_add_epi32(_mm256_loadu_si256(p),
                                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i))));
      }
    }
    if (i < n) accumulate_tail(b, s, i, n, order1);
  }
}

void stereo(int32_t *out, const int32_t *const *rot, int k, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i l = _mm256_setzero_si256(), r = _mm256_setzero_si256();
    for (int c = 0; c < k; ++c) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rot[c] + i));
      l = _mm256_add_epi32(l, mul_shift<31>(x, _mm256_set1_epi32(STEREO_RENDER_MATRIX_Q31[c])));
      r = _mm256_add_epi32(r, mul_shift<31>(x, _mm256_set1_epi32(STEREO_RENDER_MATRIX_Q31[25 + c])));
    }
    // Interleave per 128-bit lane, then put the lanes in sample order.
    const __m256i lo = _mm256_unpacklo_epi32(l, r), hi = _mm256_unpackhi_epi32(l, r);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * i + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  if (i < n) stereo_tail(out, rot, k, i, n);
}

constexpr Kernels kTable{deinterleave, accumulate, stereo, ears_ref};

}  // namespace

const Kernels *table() { return &kTable; }

}  // namespace ambifix::engine::avx2
