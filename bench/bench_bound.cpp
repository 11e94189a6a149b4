// The arithmetic limit of an order-4 frame: the throughput of the exact Q31 rounding multiply
// sat((2ab + 2^31) >> 32) at full vector width, and the count of such 32x32-bit products one
// frame needs. Their product is the frame's bound on this machine.
#include <benchmark/benchmark.h>

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int kLen = 1024;  // two inputs and one output stay in L1

// 32x32-bit products of one order-4 binaural frame with the head moving:
//  - 256-point real forward transform: a 128-point complex transform (three radix-4 stages of
//    32 butterflies, three twiddle products of four multiplies each) and the real split (64
//    bins, one twiddle product each): 3 * 32 * 12 + 64 * 4 = 1408; 25 of them, 2 inverses.
//  - spectral products: bins 1 .. 127 need one complex product (4 multiplies) per channel that
//    serves both ears (the second filter is the first or its negation), DC and Nyquist one
//    each: 25 * (127 * 4 + 2).
//  - mix rotation per sample: three z turns over the 24 channels with m != 0 (two products
//    each) and two quarter turns about y (37 products at order 4): 96 * (3 * 48 + 2 * 37).
constexpr int64_t kRfftProducts = 3 * 32 * 12 + 64 * 4;
constexpr int64_t kFrameProducts =
    25 * kRfftProducts + 25 * (127 * 4 + 2) + 2 * kRfftProducts + 96 * (3 * 48 + 2 * 37);

inline int32_t rm_scalar(int32_t a, int32_t b) {
  // (2ab + 2^31) >> 32 = (ab + 2^30) >> 31; 2ab itself would leave 64 bits at -2^31 * -2^31.
  const int64_t p = (int64_t{a} * b + (int64_t{1} << 30)) >> 31;
  return p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p);
}

#if defined(__x86_64__)
// Eight lanes: the even and odd products in 64 bits, rounded, the high words merged; only
// -2^31 * -2^31 gives 2^31, which comes out as -2^31 and is turned into 2^31 - 1.
__attribute__((target("avx2"))) void rm_avx2(const int32_t *a, const int32_t *b, int32_t *o, int n) {
  const __m256i rnd = _mm256_set1_epi64x(int64_t{1} << 30), lim = _mm256_set1_epi32(INT32_MIN);
  for (int i = 0; i < n; i += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i));
    const __m256i pe = _mm256_add_epi64(_mm256_mul_epi32(x, y), rnd);
    const __m256i po =
        _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(y, 32)), rnd);
    const __m256i r = _mm256_blend_epi32(_mm256_srli_epi64(pe, 31), _mm256_slli_epi64(po, 1), 0xAA);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + i), _mm256_xor_si256(r, _mm256_cmpeq_epi32(r, lim)));
  }
}
#endif

// On cache lines of their own, so that no vector load straddles two lines wherever the heap or
// the stack happens to be.
struct Data {
  alignas(64) int32_t a[kLen];
  alignas(64) int32_t b[kLen];
  alignas(64) int32_t o[kLen];
  Data() {
    uint32_t s = 1;
    for (int i = 0; i < kLen; ++i) {
      a[i] = static_cast<int32_t>(s = s * 1664525u + 1013904223u);
      b[i] = static_cast<int32_t>(s = s * 1664525u + 1013904223u);
    }
    a[0] = b[0] = INT32_MIN;  // the one saturating case
  }
};

// Reports ns per product and the frame's bound in us (products times that).
void report(benchmark::State &state) {
  state.SetItemsProcessed(state.iterations() * kLen);
  state.counters["products_per_frame"] = static_cast<double>(kFrameProducts);
  state.counters["product_ns"] =
      benchmark::Counter(static_cast<double>(kLen) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_q31_rounding_multiply_scalar(benchmark::State &state) {
  Data d;
  for (auto _ : state) {
    for (int i = 0; i < kLen; ++i) d.o[i] = rm_scalar(d.a[i], d.b[i]);
    benchmark::DoNotOptimize(d.o);
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(BM_q31_rounding_multiply_scalar);

#if defined(__x86_64__)
void BM_q31_rounding_multiply_vector(benchmark::State &state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2");
    return;
  }
  Data d;
  rm_avx2(d.a, d.b, d.o, kLen);
  for (int i = 0; i < kLen; ++i)
    if (d.o[i] != rm_scalar(d.a[i], d.b[i])) {
      state.SkipWithError("vector form differs from the exact rule");
      return;
    }
  for (auto _ : state) {
    rm_avx2(d.a, d.b, d.o, kLen);
    benchmark::DoNotOptimize(d.o);
    benchmark::ClobberMemory();
  }
  report(state);
  state.SetLabel("avx2");
}
BENCHMARK(BM_q31_rounding_multiply_vector);
#endif

}  // namespace
