// The 32-bit transforms of the binaural path (25 forward and 2 inverse 256-point real transforms
// per 2 ms frame), scalar reference against the best vector tier, with FFTW's single-precision
// real transform beside them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ambifix/fft.h"
#include "support/isa.h"

#if defined(AMBIFIX_HAVE_FFTW)
#include <fftw3.h>
#endif

namespace {

using ambifix::Isa;

std::vector<int32_t> signal(int n, int shift) {
  std::vector<int32_t> v(n);
  uint32_t s = 12345;
  for (auto &x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<int32_t>(s) >> shift;
  }
  return v;
}

// Runs the benchmark body with a tier: 0 the scalar reference, 1 the best this CPU has, 2 SSE4.1
// (on x86-64 with AVX2, the lower vector tier).
Isa tier_of(int64_t arg) { return arg == 0 ? Isa::scalar : arg == 2 ? Isa::sse41 : ambifix::best_isa(); }
struct Tier {
  explicit Tier(benchmark::State &state) {
    const Isa isa = tier_of(state.range(0));
    if (!ambifix::isa_available(isa)) state.SkipWithError("tier not available");
    ambifix::set_active_isa(isa);
    state.SetLabel(isa == Isa::scalar ? "reference" : ambifix::isa_name(isa));
  }
  ~Tier() { ambifix::set_active_isa(ambifix::best_isa()); }
};

void BM_rfft256(benchmark::State &state) {
  Tier tier(state);
  const auto x = signal(256, 9);
  std::vector<int32_t> freq(258);
  for (auto _ : state) {
    Tulvek_rfft_32x32(x.data(), 256, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, 4, freq.data());
    benchmark::DoNotOptimize(freq.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_rfft256)->Arg(0)->Arg(1)->Arg(2);

// The inverse overwrites its spectrum, so every iteration copies it in first (about 1 KB).
void BM_rifft256_scaled(benchmark::State &state) {
  Tier tier(state);
  const auto x = signal(256, 9);
  std::vector<int32_t> freq(258), work(258), out(256);
  Tulvek_rfft_32x32(x.data(), 256, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, 4, freq.data());
  for (auto _ : state) {
    std::memcpy(work.data(), freq.data(), freq.size() * sizeof(int32_t));
    Tulvek_rifft_32x32_scaled(work.data(), 256, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, 4, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_rifft256_scaled)->Arg(0)->Arg(1)->Arg(2);

void BM_cfft128(benchmark::State &state) {
  Tier tier(state);
  const auto x = signal(256, 9);
  std::vector<int32_t> out(256);
  for (auto _ : state) {
    cmplxfft32x32(x.data(), 128, FFT32X32_TWIDDLES, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_cfft128)->Arg(0)->Arg(1)->Arg(2);

#if defined(AMBIFIX_HAVE_FFTW)
struct FftwR2c {
  float *in = fftwf_alloc_real(256);
  fftwf_complex *out = fftwf_alloc_complex(129);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(256, in, out, FFTW_MEASURE);
  FftwR2c() {
    const auto x = signal(256, 9);
    for (int i = 0; i < 256; ++i) in[i] = static_cast<float>(x[i]);
  }
  ~FftwR2c() {
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
  }
  void run() { fftwf_execute(plan); }
};

void BM_fftw_r2c256_float(benchmark::State &state) {
  FftwR2c f;
  for (auto _ : state) {
    f.run();
    benchmark::DoNotOptimize(f.out);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_fftw_r2c256_float);

// Times the vector 256-point real forward transform and FFTW's in alternation and reports the
// ratio of their per-call times (the goal is below 2).
void BM_rfft256_ratio_to_fftw(benchmark::State &state) {
  FftwR2c f;
  const auto x = signal(256, 9);
  std::vector<int32_t> freq(258);
  using clock = std::chrono::steady_clock;
  clock::duration ours{}, theirs{};
  for (auto _ : state) {
    auto t0 = clock::now();
    for (int i = 0; i < 64; ++i) {
      Tulvek_rfft_32x32(x.data(), 256, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, 4, freq.data());
      benchmark::ClobberMemory();
    }
    auto t1 = clock::now();
    for (int i = 0; i < 64; ++i) {
      f.run();
      benchmark::ClobberMemory();
    }
    auto t2 = clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  state.counters["ours_over_fftw"] = static_cast<double>(ours.count()) / static_cast<double>(theirs.count());
  state.SetLabel(ambifix::isa_name(ambifix::active_isa()));
}
BENCHMARK(BM_rfft256_ratio_to_fftw);
#endif

}  // namespace
