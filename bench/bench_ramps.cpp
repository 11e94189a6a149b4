#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ambifix/ramps.h"
#include "support/isa.h"

namespace {

// One frame of a fourth-order input (96 samples x 25 channels) through the gain ramp in place,
// as the engine runs it: arg 0 picks the tier (0 scalar reference, 1 best vector), arg 1 ramping
// (1) or steady (0).
void BM_ramp_fill_96x25(benchmark::State &state) {
  const ambifix::Isa isa = state.range(0) ? ambifix::best_isa() : ambifix::Isa::scalar;
  ambifix::set_active_isa(isa);
  std::vector<int32_t> buf(96 * 25);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<int32_t>(i * 2654435761u);
  ksa_panner p{};
  ksa_panner_setup(&p, 0x4000, 0, 0);
  for (auto _ : state) {
    if (state.range(1)) {
      p.step = 2236893;
      p.remaining = 960;
    }
    ksa_buffer32_fill_panner(buf.data(), buf.data(), &p, 96, 25);
    benchmark::ClobberMemory();
  }
  state.SetLabel(ambifix::isa_name(isa));
  state.SetItemsProcessed(state.iterations() * 96 * 25);
  ambifix::set_active_isa(ambifix::best_isa());
}
BENCHMARK(BM_ramp_fill_96x25)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"vector", "ramping"});

}  // namespace
