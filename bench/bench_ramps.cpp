#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ambifix/ramps.h"
#include "support/isa.h"

namespace {

// One frame of a fourth-order input (96 samples x 25 channels) through the gain ramp in place,
// as the engine runs it, on one tier: ramping throughout the frame, or steady at the target.
void ramp_fill_96x25(benchmark::State &state, ambifix::Isa isa, bool ramping) {
  ambifix::set_active_isa(isa);
  std::vector<int32_t> buf(96 * 25);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<int32_t>(i * 2654435761u);
  ksa_panner p{};
  ksa_panner_setup(&p, 0x4000, 0, 0);
  for (auto _ : state) {
    if (ramping) {
      p.step = 2236893;
      p.remaining = 960;
    }
    ksa_buffer32_fill_panner(buf.data(), buf.data(), &p, 96, 25);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 96 * 25);
  ambifix::set_active_isa(ambifix::best_isa());
}

const int registered = [] {
  for (auto isa : {ambifix::Isa::scalar, ambifix::Isa::sse41, ambifix::Isa::avx2, ambifix::Isa::neon}) {
    if (!ambifix::isa_available(isa)) continue;
    for (bool ramping : {true, false}) {
      const std::string name =
          std::string("BM_ramp_fill_96x25/") + ambifix::isa_name(isa) + (ramping ? "/ramping" : "/steady");
      benchmark::RegisterBenchmark(name.c_str(), ramp_fill_96x25, isa, ramping);
    }
  }
  return 0;
}();

}  // namespace
