// Binaural filter per 96-sample frame: front filter with 25 objects, back filter, each tier.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ambifix/binaural.h"
#include "binaural/front_kernels.h"
#include "binaural/front_process.h"
#include "support/isa.h"

namespace {

// ACN channels with m < 0 have an antisymmetric pair (Q = -P); the others Q = P.
bool antisymmetric(int acn) {
  // n ends as the largest integer with n * n <= acn, and acn - n * n - n is then m. For acn = 5, n
  // = 2 and m = 5 - 4 - 2 = -1, an antisymmetric pair; for acn = 6, m = 0 and the pair is equal.
  int n = 0;
  while ((n + 1) * (n + 1) <= acn) ++n;
  return acn - n * n - n < 0;
}

// Holds both filters, their memory and the ear spectra that front_frame writes and back_frame
// reads. The modules and wp keep raw pointers into these vectors, so none of them may be resized
// after construction.
struct Rig {
  explicit Rig(bool ambisonic_symmetry) {
    const hrtf_filt_front_cfg fcfg{2, 48000, 25, 4, 15};
    const hrtf_filt_back_cfg bcfg{0, 96, 256, 31, 4, 0};
    hrtf_mem_req req{};
    hrtf_filt_front_get_req(0, &req, 1, &fcfg);
    // static_size is in bytes and the storage in 8-byte words. The division rounds down and the
    // extra word covers the remainder: 20 bytes would give 3 words.
    front_mem.resize(req.static_size / 8 + 1);
    hrtf_filt_front_init(&front, 1, &fcfg, front_mem.data(), req.static_size);
    // This query overwrites req, so the front module must already have been initialized with its
    // own size.
    hrtf_filt_back_get_req(0, &req, 1, &bcfg);
    back_mem.resize(req.static_size / 8 + 1);
    hrtf_filt_back_init(&back, 1, &bcfg, back_mem.data(), req.static_size);
    hrtf_param p{};
    p.size = sizeof p;
    p.data.pointer = front_scratch.data();
    hrtf_filt_front_set(front, 4, &p);
    p.data.pointer = back_scratch.data();
    hrtf_filt_back_set(back, 4, &p);
    uint32_t seed = 12345;
    // The cast binds before the shift, so the shift is arithmetic and the values lie in -2^28 to
    // 2^28 - 1. The negation below therefore cannot overflow.
    const auto rnd = [&seed] { return static_cast<int32_t>(seed = seed * 1664525u + 1013904223u) >> 3; };
    filters.assign(25, std::vector<int32_t>(512));
    for (int j = 0; j < 25; ++j) {
      // The first half must be complete before the second, which may be its copy or its negation.
      for (int i = 0; i < 256; ++i) filters[j][i] = rnd();
      for (int i = 0; i < 256; ++i)
        filters[j][256 + i] = !ambisonic_symmetry ? rnd() : antisymmetric(j) ? -filters[j][i] : filters[j][i];
      // The filters are put straight into the module's state: the first 256 words for one ear, the
      // next 256 for the other.
      front->state.objects[j].filter[0] = filters[j].data();
      front->state.objects[j].filter[1] = filters[j].data() + 256;
    }
    windows.assign(25, std::vector<int32_t>(256));
    for (int j = 0; j < 25; ++j) {
      for (auto &v : windows[j]) v = rnd() >> 2;
      wp[j] = windows[j].data();
    }
  }
  // With a work area (as the engine lends its spent blocks) every spectrum fits and the bins
  // are weighed in one pass; without, the module's scratch takes two at a time.
  void front_frame(bool with_work = false) {
    // The front filter accumulates into the ears, so every frame has to start from zero or the
    // sums would carry over. The clearing counts in the measured time.
    std::fill(ear[0].begin(), ear[0].end(), 0);
    std::fill(ear[1].begin(), ear[1].end(), 0);
    if (with_work)
      ambifix::binaural::front_process(front, 129, ear[0].data(), ear[1].data(), 256, wp, work.data(),
                                       static_cast<uint32_t>(work.size() * sizeof(int32_t)));
    else
      hrtf_filt_front_process(front, 129, ear[0].data(), ear[1].data(), 256, wp);
  }
  void back_frame() {
    int32_t *sp[2] = {ear[0].data(), ear[1].data()};
    hrtf_filt_back_output out{{out0.data(), out1.data()}};
    hrtf_filt_back_process(back, 96, &out, 129, sp);
  }
  std::vector<uint64_t> front_mem, back_mem;
  std::vector<int32_t> front_scratch = std::vector<int32_t>(772), back_scratch = std::vector<int32_t>(512);
  // Room for 256 words and 25 spectra of 258 words each, 6706 words in all. front_process is given
  // the size in bytes, 26824.
  std::vector<int32_t> work = std::vector<int32_t>(256 + 25 * 258);
  hrtf_filt_front_module *front = nullptr;
  hrtf_filt_back_module *back = nullptr;
  std::vector<std::vector<int32_t>> filters, windows;
  const int32_t *wp[25];
  // 258 words are 129 complex bins, 0 to 128, of a 256-point real transform.
  std::vector<int32_t> ear[2] = {std::vector<int32_t>(258), std::vector<int32_t>(258)};
  std::vector<int32_t> out0 = std::vector<int32_t>(96), out1 = std::vector<int32_t>(96);
};

void front_25(benchmark::State &state, ambifix::Isa isa, bool symmetric, bool with_work) {
  // Set before the rig is built, so that setup and timed loop run on the same tier.
  ambifix::set_active_isa(isa);
  Rig rig(symmetric);
  for (auto _ : state) {
    rig.front_frame(with_work);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 25);
  // The active tier outlives this function, so the best one is put back for whatever runs next.
  ambifix::set_active_isa(ambifix::best_isa());
}

void front_back_frame(benchmark::State &state, ambifix::Isa isa) {
  ambifix::set_active_isa(isa);
  Rig rig(true);
  for (auto _ : state) {
    rig.front_frame(true);  // the back filter consumes the spectra
    rig.back_frame();
    benchmark::ClobberMemory();
  }
  ambifix::set_active_isa(ambifix::best_isa());
}

void back_only(benchmark::State &state, ambifix::Isa isa) {
  ambifix::set_active_isa(isa);
  Rig rig(true);
  // One front frame, outside the timing, gives the back filter spectra of the usual kind.
  rig.front_frame();
  const auto s0 = rig.ear[0], s1 = rig.ear[1];
  for (auto _ : state) {
    // The back filter consumes its spectra, so each iteration restores them from the saved copies.
    // These two copies of 258 words are part of the reported time.
    std::copy(s0.begin(), s0.end(), rig.ear[0].begin());
    std::copy(s1.begin(), s1.end(), rig.ear[1].begin());
    rig.back_frame();
    benchmark::ClobberMemory();
  }
  ambifix::set_active_isa(ambifix::best_isa());
}

// The bin products and accumulation alone, 25 objects (127 bins each), as the front filter
// with room for every spectrum runs them: one pass over the ears for equal and negated pairs
// when symmetric, else a pair kernel per object; per_object runs the one-object kernels.
void bins_25(benchmark::State &state, ambifix::Isa isa, bool symmetric, bool per_object) {
  ambifix::set_active_isa(isa);
  Rig rig(symmetric);
  // The call takes no tier argument, so it has to come after set_active_isa.
  const auto &k = ambifix::binaural::front_kernels();
  std::vector<int32_t> x(25 * 258);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int32_t>(i * 2654435761u) >> 4;
  const int32_t *fs[25], *fn[25];
  uint32_t same = 0, neg = 0;
  std::vector<int32_t> xs(25 * 258);
  for (int j = 0; j < 25; ++j) {
    const bool a = antisymmetric(j);
    const int at = a ? 25 - 1 - static_cast<int>(neg) : static_cast<int>(same);
    std::copy(x.begin() + 258 * j, x.begin() + 258 * (j + 1), xs.begin() + 258 * at);
    (a ? fn[neg++] : fs[same++]) = rig.filters[j].data() + 2;
  }
  const ambifix::binaural::MacSet set{
      xs.data() + 2, xs.data() + 258 * (25 - neg) + 2, fs, fn, same, neg, 258};
  for (auto _ : state) {
    // One pass is possible only when the second filter follows from the first. Distinct pairs
    // always go object by object, whatever per_object says.
    if (symmetric && !per_object) {
      // Only first-ear filters are in the set, since the other ear's products are the same or
      // negated. The offset of 2 skips bin 0, and 127 bins then fill words 2 to 255, the end of a
      // 256-word filter.
      k.mac_multi(set, rig.ear[0].data() + 2, rig.ear[1].data() + 2, 127, 29);
    } else {
      for (int j = 0; j < 25; ++j) {
        const int32_t *f0 = rig.filters[j].data(), *f1 = f0 + 256;
        // The three kernels share one signature, so both filter halves are passed even where the
        // second is implied. Object 0 takes mac_same and object 1 mac_neg.
        auto mac = !symmetric ? k.mac_pair : antisymmetric(j) ? k.mac_neg : k.mac_same;
        mac(x.data() + 258 * j + 2, f0 + 2, f1 + 2, rig.ear[0].data() + 2, rig.ear[1].data() + 2, 127, 29);
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 25);
  ambifix::set_active_isa(ambifix::best_isa());
}

const int registered = [] {
  for (auto isa : {ambifix::Isa::scalar, ambifix::Isa::sse41, ambifix::Isa::avx2, ambifix::Isa::neon}) {
    if (!ambifix::isa_available(isa)) continue;
    const std::string tier = ambifix::isa_name(isa);
    benchmark::RegisterBenchmark(("BM_front_filter_25/" + tier + "/ambisonic_pairs").c_str(), front_25, isa,
                                 true, true);
    benchmark::RegisterBenchmark(("BM_front_filter_25/" + tier + "/ambisonic_pairs_own_scratch").c_str(),
                                 front_25, isa, true, false);
    benchmark::RegisterBenchmark(("BM_front_filter_25/" + tier + "/distinct_pairs").c_str(), front_25, isa,
                                 false, true);
    // For bins_25 the last flag is per_object, while for front_25 it is with_work.
    benchmark::RegisterBenchmark(("BM_front_bins_25/" + tier + "/ambisonic_pairs").c_str(), bins_25, isa,
                                 true, false);
    benchmark::RegisterBenchmark(("BM_front_bins_25/" + tier + "/ambisonic_pairs_per_object").c_str(),
                                 bins_25, isa, true, true);
    benchmark::RegisterBenchmark(("BM_front_bins_25/" + tier + "/distinct_pairs").c_str(), bins_25, isa,
                                 false, false);
    benchmark::RegisterBenchmark(("BM_back_filter/" + tier).c_str(), back_only, isa);
    benchmark::RegisterBenchmark(("BM_front_back_frame/" + tier).c_str(), front_back_frame, isa);
  }
  return 0;
}();

}  // namespace
