// Back filter: parameters, refusals, output formats, crossfade, and front + back end to end.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "harness.h"
#include "testkit/alloc_counter.h"
#include "testkit/values.h"

using namespace binaural_test;
using ambifix_test::Rng;

namespace {

// One frame through a front filter with one object and a back filter.
struct Chain {
  // With one active object and the same unit filter for both ears, both outputs should reproduce
  // the window, which gives the tests a known answer.
  explicit Chain(hrtf_filt_back_cfg back_cfg = kEngineBackCfg) : back(back_cfg) {
    front.set_filters(0, unit.data(), unit.data());
    EXPECT_EQ(front.set_active(1), 0u);
  }
  // Spectra of the window with filters f0, f1 (unit by default).
  void spectra(const std::vector<int32_t> &w, std::vector<int32_t> &s0, std::vector<int32_t> &s1) {
    s0.assign(2 * kBins, 0);
    s1.assign(2 * kBins, 0);
    // One object is active, so the remaining 24 window pointers stay null.
    const int32_t *wp[25] = {w.data()};
    // A failing ASSERT returns from this helper alone; run() would still go on to the back filter.
    ASSERT_EQ(hrtf_filt_front_process(front.h, kBins, s0.data(), s1.data(), kN, wp), 0u);
  }
  // Returns the back filter's code so that callers can check it. The outputs are untyped because
  // the configuration decides between 16-bit and 32-bit samples.
  uint32_t run(const std::vector<int32_t> &w, void *out0, void *out1) {
    std::vector<int32_t> s0, s1;
    spectra(w, s0, s1);
    int32_t *sp[2] = {s0.data(), s1.data()};
    hrtf_filt_back_output out{{out0, out1}};
    return hrtf_filt_back_process(back.h, back.cfg_.frame_length, &out, kBins, sp);
  }
  // Declared before front, which keeps pointers into it: it is built first and destroyed last.
  std::vector<int32_t> unit = unit_filter();
  Front front;
  Back back;
};

std::vector<int32_t> random_window(Rng &rng, double peak) {
  std::vector<int32_t> w(kN);
  // Maps a uniform value from 0 .. 1 onto -peak .. peak; a peak of 2147483647 still fits in 32
  // bits.
  for (auto &v : w) v = static_cast<int32_t>(std::lround((2 * rng.uniform() - 1) * peak));
  return w;
}

// The 96 output samples are compared with window samples 128 .. 223, the part of the 256-sample
// block that the back filter delivers.
TEST(BackFilter, UnitFiltersGiveBackTheWindow) {
  Rng rng;
  Chain c;
  int64_t worst = 0;
  // From full scale down to a few dozen input steps of 512; the error bound is absolute, so one
  // limit serves all levels.
  for (double peak : {2147483647.0, 2.1e8, 3.0e6, 40000.0}) {
    for (int rep = 0; rep < 8; ++rep) {
      const auto w = random_window(rng, peak);
      Guarded<int32_t> o0(96, "ear 0"), o1(96, "ear 1");
      ASSERT_EQ(c.run(w, o0.data(), o1.data()), 0u);
      for (int i = 0; i < 96; ++i) {
        // Widened before subtracting, because the difference of two 32-bit samples can overflow.
        worst = std::max<int64_t>(worst, std::llabs(int64_t{o0[i]} - w[128 + i]));
        // Both ears use the same filter, so they must agree bit for bit and not just within the
        // tolerance.
        ASSERT_EQ(o0[i], o1[i]);
      }
      EXPECT_TRUE(o0.intact() && o1.intact());
    }
  }
  // The 9-bit input shift loses up to 511; the two transforms add a few units of 2^9.
  std::printf("[ figures  ] unit filters: worst |output - window| %lld (%.2f x 2^9)\n",
              static_cast<long long>(worst), worst / 512.0);
  EXPECT_LT(worst, 4 * 512) << "worst |output - window| " << worst;
  EXPECT_TRUE(c.back.intact());
}

TEST(BackFilter, ZeroSpectraGiveSilence) {
  Back back;
  std::vector<int32_t> s0(2 * kBins), s1(2 * kBins);
  int32_t *sp[2] = {s0.data(), s1.data()};
  // Filled with 5 so that the zeros checked below must have been written by the call.
  std::vector<int32_t> o0(96, 5), o1(96, 5);
  hrtf_filt_back_output out{{o0.data(), o1.data()}};
  // Starts as a failure code, so the check below depends on the assignment made inside the macro.
  uint32_t rc = 1;
  AMBIFIX_EXPECT_NO_ALLOCATION(rc = hrtf_filt_back_process(back.h, 96, &out, kBins, sp));
  ASSERT_EQ(rc, 0u);
  for (int i = 0; i < 96; ++i) ASSERT_TRUE(o0[i] == 0 && o1[i] == 0) << i;
  // Initialisation allocates nothing either.
  Guarded<uint8_t> mem(Back::size_for(kEngineBackCfg));
  // The module is set up by hand here, because building a Back would also allocate its guarded
  // buffers inside the counted statement.
  hrtf_filt_back_module *h = nullptr;
  AMBIFIX_EXPECT_NO_ALLOCATION(
      rc = hrtf_filt_back_init(&h, 1, &kEngineBackCfg, mem.data(), static_cast<uint32_t>(mem.size())));
  EXPECT_EQ(rc, 0u);
  Guarded<uint8_t> fmem(Front::size_for(kEngineFrontCfg));
  hrtf_filt_front_module *f = nullptr;
  AMBIFIX_EXPECT_NO_ALLOCATION(
      rc = hrtf_filt_front_init(&f, 1, &kEngineFrontCfg, fmem.data(), static_cast<uint32_t>(fmem.size())));
  EXPECT_EQ(rc, 0u);
}

// A planar 32-bit run supplies the reference; the other layouts must deliver the same samples at
// other positions or widths.
TEST(BackFilter, SixteenBitAndInterleavedLayouts) {
  Rng rng;
  // Loud enough that 16-bit output saturates in both directions.
  const auto w = random_window(rng, 2.0e9);
  Chain planar32;
  std::vector<int32_t> ref0(96), ref1(96);
  ASSERT_EQ(planar32.run(w, ref0.data(), ref1.data()), 0u);
  // 16-bit output is the 32-bit integer clamped, with no scaling down: 1000 stays 1000 and 40000
  // becomes 32767.
  const auto sat16 = [](int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
  };
  bool high = false, low = false;
  for (int32_t v : ref0) high |= v > 32767, low |= v < -32768;
  // Without samples beyond both limits, the 16-bit comparison would not exercise saturation.
  ASSERT_TRUE(high && low);

  for (uint32_t width : {2u, 4u}) {
    // 7 checks that any nonzero value selects interleaving, not just 1.
    for (uint32_t interleaved : {0u, 1u, 7u}) {
      hrtf_filt_back_cfg cfg = kEngineBackCfg;
      cfg.sample_width = width;
      cfg.interleaved = interleaved;
      Chain c(cfg);
      const size_t bytes = width == 2 ? 2 : 4;
      Guarded<uint8_t> b0(2 * 96 * bytes, "buffer 0"), b1(96 * bytes, "buffer 1");
      b0.fill(0xEE);
      b1.fill(0xEE);
      // Interleaved output goes entirely to buffer 0, so a null second buffer must be accepted;
      // ParametersAndRefusals expects a refusal for the planar case.
      ASSERT_EQ(c.run(w, b0.data(), interleaved ? nullptr : b1.data()), 0u);
      for (int i = 0; i < 96; ++i) {
        // Sample 5 is at positions 10 and 11 of buffer 0 when interleaved, and at position 5 of
        // each buffer when planar.
        const int pos0 = interleaved ? 2 * i : i, pos1 = interleaved ? 2 * i + 1 : i;
        const uint8_t *p0 = b0.data() + bytes * pos0;
        const uint8_t *p1 = (interleaved ? b0.data() : b1.data()) + bytes * pos1;
        if (width == 2) {
          int16_t v0, v1;
          // The buffers are raw bytes, so samples are copied out instead of being read through a
          // cast pointer.
          std::memcpy(&v0, p0, 2), std::memcpy(&v1, p1, 2);
          ASSERT_EQ(v0, sat16(ref0[i])) << i;
          ASSERT_EQ(v1, sat16(ref1[i])) << i;
        } else {
          int32_t v0, v1;
          std::memcpy(&v0, p0, 4), std::memcpy(&v1, p1, 4);
          ASSERT_EQ(v0, ref0[i]) << i;
          ASSERT_EQ(v1, ref1[i]) << i;
        }
      }
      // Nothing beyond the frame: planar leaves the second half of buffer 0 alone,
      // interleaved leaves buffer 1 alone.
      const uint8_t *untouched = interleaved ? b1.data() : b0.data() + 96 * bytes;
      for (size_t i = 0; i < 96 * bytes; ++i) ASSERT_EQ(untouched[i], 0xEE) << i;
      EXPECT_TRUE(b0.intact() && b1.intact());
    }
  }
}

// Reference for one crossfaded sample: old sample o, new sample n, position i from 0 to 31. The
// Q31 weights add up to 2^31; the new one grows by 2^26 (1/32) per sample, so i = 16 is an even
// mix and i = 31 still leaves 1/32 of the old sample.
int32_t crossfade_model(int32_t o, int32_t n, int i) {
  // 64-bit because the old weight at i = 0 is 2^31, one more than a 32-bit integer can hold; the
  // shift by 31 then returns the old sample exactly.
  const int64_t wn = int64_t{i} << 26, wo = (int64_t{1} << 31) - wn;
  const auto sat = [](int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v; };
  // Each product is shifted and saturated before the sum, so the rounding loss occurs twice.
  return static_cast<int32_t>(sat(sat((o * wo) >> 31) + sat((n * wn) >> 31)));
}

TEST(BackFilter, CrossfadeValues) {
  std::vector<int32_t> old_s(32, 1000), new_s(32, 2000), out(32);
  ksa_crossfade(out.data(), old_s.data(), new_s.data());
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[16], 1500);
  EXPECT_EQ(out[31], 1968);  // 31 + 1937: both products rounded down
  // The new samples do not reach full weight within the fade; that comes with the first sample
  // after it.
  for (int32_t v : out) EXPECT_NE(v, 2000);
  Rng rng;
  for (int rep = 0; rep < 2000; ++rep) {
    for (int i = 0; i < 32; ++i)
      old_s[i] = rng.boundary_heavy<int32_t>(), new_s[i] = rng.boundary_heavy<int32_t>();
    ksa_crossfade(out.data(), old_s.data(), new_s.data());
    for (int i = 0; i < 32; ++i) ASSERT_EQ(out[i], crossfade_model(old_s[i], new_s[i], i)) << i;
    // In place on the new samples.
    auto in_place = new_s;
    ksa_crossfade(in_place.data(), old_s.data(), in_place.data());
    ASSERT_EQ(in_place, out);
  }
}

// Two chains receive the same windows, one with crossfading and one without. The plain output
// supplies the new samples and the saved look-ahead the old ones, so the faded output can be
// predicted exactly.
TEST(BackFilter, CrossfadeFromTheSavedLookAhead) {
  Rng rng;
  hrtf_filt_back_cfg cfg = kEngineBackCfg;
  cfg.crossfade_enable = 1;
  Chain fade(cfg), plain;
  hrtf_param req = param(8, 1);
  // Ear 0 occupies entries 0 .. 31 and ear 1 entries 32 .. 63.
  std::vector<int32_t> prev_tail(2 * 32, 0);  // look-ahead before the first frame: silence
  for (int frame = 0; frame < 4; ++frame) {
    const auto w = random_window(rng, 1.0e9);
    // Frame 2 makes no request and must come out unfaded, which shows that a request lasts for one
    // frame. Frame 3 then fades from the look-ahead saved during frame 2, so saving does not
    // depend on a request.
    if (frame != 2) {
      ASSERT_EQ(hrtf_filt_back_set(fade.back.h, 8, &req), 0u);
    }
    std::vector<int32_t> f0(96), f1(96), p0(96), p1(96);
    ASSERT_EQ(fade.run(w, f0.data(), f1.data()), 0u);
    ASSERT_EQ(plain.run(w, p0.data(), p1.data()), 0u);
    // Processing has consumed the request.
    EXPECT_EQ(fade.back.h->header.state->crossfade_request, 0u);
    for (int i = 0; i < 96; ++i) {
      const bool faded = frame != 2 && i < 32;
      ASSERT_EQ(f0[i], faded ? crossfade_model(prev_tail[i], p0[i], i) : p0[i]) << frame << " " << i;
      ASSERT_EQ(f1[i], faded ? crossfade_model(prev_tail[32 + i], p1[i], i) : p1[i]) << frame << " " << i;
    }
    if (frame == 0) {
      EXPECT_EQ(f0[0], 0);  // fades in from silence
    }
    // The look-ahead is block samples 224 .. 255, rescaled: the first 32 samples of a unit
    // filter's next block would be the same instants.
    const hrtf_filt_back_state &st = *fade.back.h->header.state;
    for (int i = 0; i < 32; ++i) {
      ASSERT_LT(std::llabs(int64_t{st.lookahead[0][i]} - w[224 + i]), 4 * 512) << i;
      // Taken from the module's own state, not from the window, because the two agree only within
      // the transform's rounding while the next frame's check is exact.
      prev_tail[i] = st.lookahead[0][i], prev_tail[32 + i] = st.lookahead[1][i];
    }
  }
  // Set id 6 and reset clear the look-ahead; a request of 2 stays stored and does nothing.
  ASSERT_EQ(hrtf_filt_back_set(fade.back.h, 6, nullptr), 0u);
  EXPECT_EQ(fade.back.h->header.state->lookahead[1][5], 0);
  req = param(8, 2);
  ASSERT_EQ(hrtf_filt_back_set(fade.back.h, 8, &req), 0u);
  const auto w = random_window(rng, 1.0e9);
  std::vector<int32_t> f0(96), f1(96), p0(96), p1(96);
  ASSERT_EQ(fade.run(w, f0.data(), f1.data()), 0u);
  ASSERT_EQ(plain.run(w, p0.data(), p1.data()), 0u);
  // The look-ahead was just cleared, so a fade would have started from 0 and differed from the
  // plain output.
  EXPECT_EQ(f0, p0);
  EXPECT_EQ(fade.back.h->header.state->crossfade_request, 2u);
  // A stored request of 2 does not stop the look-ahead from being saved.
  EXPECT_NE(fade.back.h->header.state->lookahead[1][5], 0);
  ASSERT_EQ(hrtf_filt_back_reset(fade.back.h), 0u);
  EXPECT_EQ(fade.back.h->header.state->lookahead[1][5], 0);
  // Reset clears the audio history but keeps the pending request.
  EXPECT_EQ(fade.back.h->header.state->crossfade_request, 2u);
}

// With crossfade_enable off, a chain holding a request must match one without it bit for bit.
TEST(BackFilter, EngineConfigurationIgnoresCrossfadeRequests) {
  Rng rng;
  Chain a, b;
  hrtf_param req = param(8, 1);
  ASSERT_EQ(hrtf_filt_back_set(a.back.h, 8, &req), 0u);
  const auto w = random_window(rng, 1.0e9);
  std::vector<int32_t> a0(96), a1(96), b0(96), b1(96);
  ASSERT_EQ(a.run(w, a0.data(), a1.data()), 0u);
  ASSERT_EQ(b.run(w, b0.data(), b1.data()), 0u);
  EXPECT_EQ(a0, b0);
  EXPECT_EQ(a1, b1);
  const hrtf_filt_back_state &st = *a.back.h->header.state;
  EXPECT_EQ(st.crossfade_request, 1u);  // stays stored, has no effect
  // The look-ahead is not saved either: it stays zero after a loud frame.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(st.lookahead[0][i], 0);
}

// Return codes: 0 for success, 2 for a wrong size or an unknown parameter id, 3 for a missing
// pointer.
TEST(BackFilter, ParametersAndRefusals) {
  Back back;
  auto *h = back.h;
  std::vector<int32_t> s0(2 * kBins, 3), s1(2 * kBins, 3);
  int32_t *sp[2] = {s0.data(), s1.data()};
  Guarded<int32_t> o0(96), o1(96);
  o0.fill(9);
  hrtf_filt_back_output out{{o0.data(), o1.data()}};
  // Bins first, 128 instead of 129, then a frame of 128 against the configured 96.
  EXPECT_EQ(hrtf_filt_back_process(h, 96, &out, 128, sp), 2u);
  EXPECT_EQ(hrtf_filt_back_process(h, 128, &out, kBins, sp), 2u);
  EXPECT_EQ(hrtf_filt_back_process(nullptr, 96, &out, kBins, sp), 3u);
  EXPECT_EQ(hrtf_filt_back_process(h, 96, nullptr, kBins, sp), 3u);
  EXPECT_EQ(hrtf_filt_back_process(h, 96, &out, kBins, nullptr), 3u);
  int32_t *half[2] = {s0.data(), nullptr};
  EXPECT_EQ(hrtf_filt_back_process(h, 96, &out, kBins, half), 3u);
  hrtf_filt_back_output missing{{o0.data(), nullptr}};
  EXPECT_EQ(hrtf_filt_back_process(h, 96, &missing, kBins, sp), 3u);
  void *scratch = h->header.scratch;
  // Takes the scratch pointer away behind the interface to reach this refusal, then restores it
  // for the cases that follow.
  h->header.scratch = nullptr;
  EXPECT_EQ(hrtf_filt_back_process(h, 96, &out, kBins, sp), 3u);
  h->header.scratch = scratch;
  // None of the refused calls may have written output, so the fill value must survive.
  for (int i = 0; i < 96; ++i) ASSERT_EQ(o0[i], 9);
  EXPECT_EQ(s0[5], 3);  // refused before the spectra are consumed

  // Frame length 128 is accepted by init but its block would overrun: refused.
  hrtf_filt_back_cfg cfg = kEngineBackCfg;
  // With 96, the look-ahead ends at block sample 255. With 128, the same layout would need samples
  // 256 .. 287 of a 256-sample block.
  cfg.frame_length = 128;
  Back back128(cfg);
  Guarded<int32_t> l0(128), l1(128);
  hrtf_filt_back_output out128{{l0.data(), l1.data()}};
  EXPECT_EQ(hrtf_filt_back_process(back128.h, 128, &out128, kBins, sp), 2u);
  EXPECT_TRUE(l0.intact() && back128.intact());

  int marker;
  hrtf_param p = param(sizeof p, 2048);
  // The address is stored and handed back without being read, so an uninitialised int will do.
  // From here on the module's scratch is this one int, so no processing call may follow in this
  // test.
  p.data.pointer = &marker;
  EXPECT_EQ(hrtf_filt_back_set(h, 4, &p), 0u);
  hrtf_param g = param(sizeof g);
  EXPECT_EQ(hrtf_filt_back_get(h, 4, &g), 0u);
  EXPECT_EQ(g.data.pointer, &marker);
  EXPECT_EQ(hrtf_filt_back_get(h, 5, &g), 0u);
  EXPECT_EQ(g.data.words.word2, 0u);
  EXPECT_EQ(g.data.words.word3, 0x1000200u);
  // 77 marks word1: a size of 8 lets the call overwrite it with 0, while a size of 4 succeeds and
  // leaves it alone.
  g = param(8, 77);
  EXPECT_EQ(hrtf_filt_back_get(h, 7, &g), 0u);
  EXPECT_EQ(g.word1, 0u);
  g = param(4, 77);
  EXPECT_EQ(hrtf_filt_back_get(h, 7, &g), 0u);
  EXPECT_EQ(g.word1, 77u);
  p = param(7, 1);
  EXPECT_EQ(hrtf_filt_back_set(h, 8, &p), 0u);
  EXPECT_EQ(h->header.state->crossfade_request, 0u);  // too small: nothing changes
  p = param(8, 1);
  EXPECT_EQ(hrtf_filt_back_set(h, 8, &p), 0u);
  EXPECT_EQ(h->header.state->crossfade_request, 1u);
  // p is still the record that id 8 has just accepted, so the refusals come from the ids.
  for (uint32_t id : {3u, 5u, 7u, 9u}) EXPECT_EQ(hrtf_filt_back_set(h, id, &p), 2u) << id;
  for (uint32_t id : {3u, 6u, 8u}) EXPECT_EQ(hrtf_filt_back_get(h, id, &g), 2u) << id;
  EXPECT_EQ(hrtf_filt_back_set(h, 4, nullptr), 3u);
  EXPECT_EQ(hrtf_filt_back_set(h, 8, nullptr), 3u);
  EXPECT_EQ(hrtf_filt_back_get(h, 5, nullptr), 3u);
  // Id 6 accepts a null parameter on a valid module, so this refusal is due to the null handle.
  EXPECT_EQ(hrtf_filt_back_set(nullptr, 6, nullptr), 3u);
  EXPECT_EQ(hrtf_filt_back_get(nullptr, 4, &g), 3u);
  EXPECT_EQ(hrtf_filt_back_reset(nullptr), 3u);
  EXPECT_TRUE(back.intact());
}

}  // namespace
