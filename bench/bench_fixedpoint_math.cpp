#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fixedpoint/complex.h"
#include "fixedpoint/math.h"

namespace fx = ambifix::fx;

namespace {

std::vector<int32_t> inputs(size_t n) {
  std::vector<int32_t> v(n);
  uint32_t s = 12345;
  for (auto &x : v) x = static_cast<int32_t>((s = s * 1664525u + 1013904223u) >> 1);
  return v;
}

// The coordinate conversions take two roots per point.
void BM_sqrt_compute(benchmark::State &state) {
  const auto in = inputs(1024);
  for (auto _ : state) {
    int32_t acc = 0;
    for (int32_t x : in) acc ^= fx::sqrt_compute(x, 15, 15);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_sqrt_compute);

// The distance roll-off takes one power of ten per source update.
void BM_exp10_fixed(benchmark::State &state) {
  auto in = inputs(1024);
  for (auto &x : in) x >>= 4;  // about -8 to 8 in Q26
  for (auto _ : state) {
    int32_t acc = 0;
    for (int32_t x : in) acc ^= fx::exp10_fixed(x);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_exp10_fixed);

// The packed 16-bit butterflies lean on the complex product and the halving average.
void BM_c32_mult_then_average(benchmark::State &state) {
  const auto a = inputs(1024), b = inputs(1025);
  for (auto _ : state) {
    int32_t acc = 0;
    for (size_t i = 0; i < a.size(); ++i)
      acc = fx::c32_avrg_c32_c32_rnd(acc, fx::c32_mult_c32_c32(a[i], b[i + 1]));
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_c32_mult_then_average);

}  // namespace
