// One ksa_amb_process frame: orders 1 to 4 with one input and 8 oriented order-4 inputs,
// binaural and stereo, head at rest and moving, reference and vector kernels; and engines on
// threads of their own.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ambifix/engine.h"
#include "bench_scene.h"
#include "support/isa.h"

namespace {

using ambifix_bench::BenchEngine;

// Args: order, inputs, binaural (1) or stereo (0), head moving (1), vector (1) or reference (0).
void BM_process(benchmark::State &state) {
  const uint32_t order = static_cast<uint32_t>(state.range(0));
  const uint32_t inputs = static_cast<uint32_t>(state.range(1));
  const bool moving = state.range(3) != 0;
  ambifix::set_active_isa(state.range(4) != 0 ? ambifix::best_isa() : ambifix::Isa::scalar);
  BenchEngine e(inputs, (order + 1) * (order + 1), inputs > 1);
  if (state.range(2) == 0) e.set_mode(0);
  e.head(1);
  for (int f = 0; f < 3; ++f) e.frame();
  int f = 2;
  for (auto _ : state) {
    if (moving) e.head(++f);
    benchmark::DoNotOptimize(e.frame());
  }
  ambifix::set_active_isa(ambifix::best_isa());
  state.SetLabel(std::string(state.range(2) ? "binaural" : "stereo") + (moving ? " moving" : " rest") +
                 (state.range(4) ? " vector" : " reference"));
}

void args(benchmark::internal::Benchmark *b) {
  for (int vec : {0, 1}) {
    for (int order = 1; order <= 4; ++order)
      for (int bin : {1, 0})
        for (int moving : {0, 1}) b->Args({order, 1, bin, moving, vec});
    for (int bin : {1, 0})
      for (int moving : {0, 1}) b->Args({4, 8, bin, moving, vec});
  }
}

BENCHMARK(BM_process)->Apply(args)->ArgNames({"order", "inputs", "binaural", "moving", "vector"});

// One order-4 binaural engine with the head moving per thread, each in host blocks of its own,
// on the best tier (selected before the threads start). Frames per second over all threads:
// with N threads on N free cores, N times the one-thread figure when nothing is shared.
void BM_engines(benchmark::State &state) {
  BenchEngine e(1, 25, false);
  e.head(1);
  for (int f = 0; f < 3; ++f) e.frame();
  int f = 2;
  for (auto _ : state) {
    e.head(++f);
    benchmark::DoNotOptimize(e.frame());
  }
  state.SetItemsProcessed(state.iterations());
}

// The cores this process may run on (its affinity, as scripts/bench sets it), at most 8.
int engine_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(n, 1, 8);
}

BENCHMARK(BM_engines)->Threads(1)->Threads(engine_threads())->UseRealTime();

}  // namespace
