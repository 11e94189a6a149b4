#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ambifix/support.h"

// The engine copies records and planes through the bounded copy; measure its call overhead.
static void BM_memscpy_384(benchmark::State &state) {
  std::vector<uint8_t> a(384), b(384, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(memscpy(a.data(), a.size(), b.data(), b.size()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_memscpy_384);
