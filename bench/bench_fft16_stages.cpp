// The 16-bit transforms at their largest size, and 256-point complex transforms assembled from
// the sequential-twiddle stages with Q15 and Q31 tables beside the 32-bit complex transform.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ambifix/fft.h"

namespace {

std::vector<int16_t> signal16(int n) {
  std::vector<int16_t> v(n);
  uint32_t s = 12345;
  for (auto &x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<int16_t>(static_cast<int32_t>(s) >> 19);
  }
  return v;
}

// The transforms work in place, so every iteration copies the 512-byte signal in first.
void BM_c_fft256_forward(benchmark::State &state) {
  const auto x = signal16(256);
  std::vector<int16_t> d(256);
  for (auto _ : state) {
    std::memcpy(d.data(), x.data(), 512);
    c_fft(d.data(), 256, 7, 1);
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_c_fft256_forward);

void BM_r_fft256_forward(benchmark::State &state) {
  const auto x = signal16(256);
  std::vector<int16_t> d(256);
  for (auto _ : state) {
    std::memcpy(d.data(), x.data(), 512);
    r_fft(d.data(), 256, 7, 1);
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_r_fft256_forward);

// Groups 0 .. 63 of the 32-bit table serve every stage of a 256-point transform; the Q15 table
// is its top halves (accuracy is not the point here).
void BM_stages256(benchmark::State &state) {
  const bool q15 = state.range(0) != 0;
  std::vector<int16_t> tw16(6 * 64);
  for (size_t i = 0; i < tw16.size(); ++i) tw16[i] = static_cast<int16_t>(FFT32X32_TWIDDLES[i] >> 16);
  std::vector<int32_t> in(512), out(512);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int32_t>(i * 2654435761u) >> 10;
  for (auto _ : state) {
    if (q15) {
      fftRadix4Stage1(in.data(), 256, tw16.data(), out.data());
      fftRadix4Stage(out.data(), tw16.data(), 4, 16);
      fftRadix4Stage(out.data(), tw16.data(), 16, 4);
      fftRadix4Stage(out.data(), tw16.data(), 64, 1);
    } else {
      fftRadix4Stage1_32x32(in.data(), 256, FFT32X32_TWIDDLES, out.data());
      fftRadix4Stage_32x32(out.data(), FFT32X32_TWIDDLES, 4, 16);
      fftRadix4Stage_32x32(out.data(), FFT32X32_TWIDDLES, 16, 4);
      fftRadix4Stage_32x32(out.data(), FFT32X32_TWIDDLES, 64, 1);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(q15 ? "Q15 twiddles" : "Q31 twiddles");
}
BENCHMARK(BM_stages256)->Arg(1)->Arg(0);

void BM_cmplxfft256(benchmark::State &state) {
  std::vector<int32_t> in(512), out(512);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int32_t>(i * 2654435761u) >> 10;
  for (auto _ : state) {
    cmplxfft32x32(in.data(), 256, FFT32X32_TWIDDLES, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_cmplxfft256);

}  // namespace
