// The engine's per-input plane kernels for one order-4 frame: de-interleave (with the headroom
// shift) and accumulation into the mix bus, each tier.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernels.h"
#include "support/isa.h"

namespace {

// Times two kernels fetched by tier from the engine's kernel table, without changing the active
// tier. Each run builds its own buffers: one interleaved block of noise and two sets of 25
// pointers to planes of 96 samples. The lambda at the end runs during static initialization and
// registers both benchmarks for each available tier.
struct Planes {
  std::vector<int32_t> buf = std::vector<int32_t>(96 * 25), a = std::vector<int32_t>(96 * 25),
                       b = std::vector<int32_t>(96 * 25);
  int32_t *pa[25], *pb[25];
  Planes() {
    // The cast keeps the low 32 bits, giving repeatable full-range values: i = 1 gives 2654435761
    // - 2^32 = -1640531535.
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<int32_t>(i * 2654435761u);
    for (int c = 0; c < 25; ++c) {
      // Plane 24 covers words 2304 to 2399, exactly the end of the buffer.
      pa[c] = a.data() + 96 * c;
      pb[c] = b.data() + 96 * c;
    }
  }
};

void deinterleave_96x25(benchmark::State &state, ambifix::Isa isa) {
  const auto &k = ambifix::engine::kernels_for(isa);
  Planes p;
  for (auto _ : state) {
    k.deinterleave(p.pa, p.buf.data(), 25, 96);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 96 * 25);
}

void accumulate_96x25(benchmark::State &state, ambifix::Isa isa) {
  const auto &k = ambifix::engine::kernels_for(isa);
  Planes p;
  for (auto _ : state) {
    k.accumulate(p.pb, p.pa, 25, 96, false);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 96 * 25);
}

const int registered = [] {
  for (auto isa : {ambifix::Isa::scalar, ambifix::Isa::sse41, ambifix::Isa::avx2, ambifix::Isa::neon}) {
    if (!ambifix::isa_available(isa)) continue;
    const std::string tier = ambifix::isa_name(isa);
    benchmark::RegisterBenchmark(("BM_deinterleave_96x25/" + tier).c_str(), deinterleave_96x25, isa);
    benchmark::RegisterBenchmark(("BM_accumulate_96x25/" + tier).c_str(), accumulate_96x25, isa);
  }
  return 0;
}();

}  // namespace
