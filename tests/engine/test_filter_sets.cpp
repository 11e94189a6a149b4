// Extension: per-order filter sets, built in or the host's own; refusals that change nothing,
// the default kept bit for bit, and set changes across order changes without a click.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ambifix/binaural.h"
#include "ambifix/engine.h"
#include "testkit/engine_fixture.h"
#include "testkit/values.h"

using namespace ambifix_test;

namespace {

constexpr size_t kPair = 512;  // int32 words of one filter pair

// Host sets in host memory: order n's set holds (n + 1)^2 pairs, all zero unless filled.
struct HostSets {
  std::vector<int32_t> data[4];
  ambifix_amb_filter_sets rec{};
  HostSets() {
    rec.size = sizeof rec;
    for (uint32_t n = 1; n <= 4; ++n) {
      data[n - 1].assign((n + 1) * (n + 1) * kPair, 0);
      rec.pair_count[n - 1] = (n + 1) * (n + 1);
      rec.set[n - 1] = data[n - 1].data();
    }
  }
};

std::vector<uint8_t> snapshot(const Engine &eng) {
  const auto *p = reinterpret_cast<const uint8_t *>(eng.handle());
  return std::vector<uint8_t>(p, p + eng.static_size());
}

TEST(FilterSets, RefusalsChangeNothing) {
  Engine eng;
  ASSERT_EQ(ambifix_amb_use_filters(eng.handle(), AMBIFIX_AMB_FILTERS_PER_ORDER), 0u);
  const auto before = snapshot(eng);
  EXPECT_EQ(ambifix_amb_use_filters(nullptr, AMBIFIX_AMB_FILTERS_ORDER4), 4u);
  EXPECT_EQ(ambifix_amb_use_filters(eng.handle(), 2), 3u);
  EXPECT_EQ(ambifix_amb_use_filters(eng.handle(), 0xFFFFFFFFu), 3u);
  EXPECT_EQ(ambifix_amb_use_filter_sets(eng.handle(), nullptr), 4u);
  HostSets good;
  EXPECT_EQ(ambifix_amb_use_filter_sets(nullptr, &good.rec), 4u);

  struct Case {
    const char *what;
    void (*spoil)(HostSets &);
    uint32_t want;
  };
  const Case cases[] = {
      {"record size short", [](HostSets &s) { s.rec.size = sizeof s.rec - 1; }, 4},
      {"order-2 set null", [](HostSets &s) { s.rec.set[1] = nullptr; }, 4},
      {"order-1 set misaligned",
       [](HostSets &s) {
         s.rec.set[0] =
             reinterpret_cast<const int32_t *>(reinterpret_cast<const uint8_t *>(s.data[0].data()) + 2);
       },
       3},
      {"order-1 pairs too few", [](HostSets &s) { s.rec.pair_count[0] = 3; }, 3},
      {"order-3 pairs too many", [](HostSets &s) { s.rec.pair_count[2] = 26; }, 3},
      {"order-4 pairs too few", [](HostSets &s) { s.rec.pair_count[3] = 24; }, 3},
      {"value above +2.0", [](HostSets &s) { s.data[3][24 * kPair + 511] = (1 << 30) + 1; }, 3},
      {"value below -2.0", [](HostSets &s) { s.data[0][100] = -(1 << 30) - 1; }, 3},
      {"value -2^31", [](HostSets &s) { s.data[2][7] = INT32_MIN; }, 3},
  };
  for (const Case &c : cases) {
    HostSets s;
    c.spoil(s);
    EXPECT_EQ(ambifix_amb_use_filter_sets(eng.handle(), &s.rec), c.want) << c.what;
  }
  // A misaligned record is refused before it is read.
  std::vector<uint8_t> raw(sizeof(ambifix_amb_filter_sets) + 16);
  EXPECT_EQ(ambifix_amb_use_filter_sets(eng.handle(),
                                        reinterpret_cast<const ambifix_amb_filter_sets *>(raw.data() + 1)),
            3u);
  EXPECT_EQ(snapshot(eng), before) << "a refused call changed the engine";

  // The limits themselves are accepted, as is a set with more pairs than its order needs.
  HostSets edge;
  edge.data[0][0] = 1 << 30;
  edge.data[3][1] = -(1 << 30);
  EXPECT_EQ(ambifix_amb_use_filter_sets(eng.handle(), &edge.rec), 0u);
  EXPECT_EQ(ambifix_amb_use_filter_sets(eng.handle(), &ambifix_amb_kemar_filter_sets), 0u);
  ambifix_amb_filter_sets wide = ambifix_amb_kemar_filter_sets;
  for (int n = 0; n < 4; ++n) {
    wide.set[n] = hrtf_kemar_amb_rfft256;
    wide.pair_count[n] = 25;
  }
  EXPECT_EQ(ambifix_amb_use_filter_sets(eng.handle(), &wide), 0u);
  EXPECT_EQ(ambifix_amb_use_filters(eng.handle(), AMBIFIX_AMB_FILTERS_ORDER4), 0u);
}

TEST(FilterSets, BuiltInRecordNamesTheSetsOfEachOrder) {
  const ambifix_amb_filter_sets &s = ambifix_amb_kemar_filter_sets;
  EXPECT_EQ(s.size, sizeof s);
  const int32_t *sets[4] = {ambifix_kemar_amb_order1_rfft256, ambifix_kemar_amb_order2_rfft256,
                            ambifix_kemar_amb_order3_rfft256, hrtf_kemar_amb_rfft256};
  for (uint32_t n = 1; n <= 4; ++n) {
    EXPECT_EQ(s.pair_count[n - 1], (n + 1) * (n + 1));
    EXPECT_EQ(s.set[n - 1], sets[n - 1]);
  }
  EXPECT_EQ(sizeof ambifix_kemar_amb_order1_rfft256, 4 * kPair * 4);
  EXPECT_EQ(sizeof ambifix_kemar_amb_order2_rfft256, 9 * kPair * 4);
  EXPECT_EQ(sizeof ambifix_kemar_amb_order3_rfft256, 16 * kPair * 4);
  // Right ear the exact mirror of the left; the lower orders are sets of their own.
  for (uint32_t n = 1; n <= 3; ++n)
    for (uint32_t l = 0; l <= n; ++l)
      for (int m = -static_cast<int>(l); m <= static_cast<int>(l); ++m) {
        const int32_t *p = sets[n - 1] + (l * l + l + m) * kPair;
        for (size_t i = 0; i < kPair / 2; ++i)
          ASSERT_EQ(p[kPair / 2 + i], m >= 0 ? p[i] : -p[i]) << "order " << n << " value " << i;
      }
  for (uint32_t n = 1; n <= 3; ++n)
    EXPECT_NE(std::memcmp(sets[n - 1], hrtf_kemar_amb_rfft256, 4 * kPair * 4), 0) << "order " << n;
}

// Runs frames of noise through an engine with one input of the given channel count; returns
// the output of every frame.
std::vector<int32_t> render_noise(Engine &eng, uint32_t channels, int frames, uint64_t seed) {
  Rng rng(seed);
  std::vector<int32_t> out;
  for (int f = 0; f < frames; ++f) {
    for (uint32_t k = 0; k < 96 * channels; ++k) eng.in_buf(0)[k] = static_cast<int32_t>(rng.next()) >> 3;
    EXPECT_EQ(eng.process(), 0u);
    out.insert(out.end(), eng.out(), eng.out() + 192);
  }
  return out;
}

TEST(FilterSets, OrderFourAndTheDefaultKeepTheirBits) {
  // Per-order at order 4 is the order-4 set: the same bits as the default.
  Engine a, b;
  for (Engine *e : {&a, &b}) {
    e->add_input(0, 25);
    ASSERT_EQ(ksa_amb_input_gain(e->handle(), 0, 0x10000000), 0u);
  }
  ASSERT_EQ(ambifix_amb_use_filters(b.handle(), AMBIFIX_AMB_FILTERS_PER_ORDER), 0u);
  EXPECT_EQ(render_noise(a, 25, 20, 5), render_noise(b, 25, 20, 5));
  // At order 1 the sets differ, and choosing the order-4 set again restores the default.
  Engine c, d;
  for (Engine *e : {&c, &d}) {
    e->add_input(0, 4);
    ASSERT_EQ(ksa_amb_input_gain(e->handle(), 0, 0x10000000), 0u);
  }
  ASSERT_EQ(ambifix_amb_use_filters(d.handle(), AMBIFIX_AMB_FILTERS_PER_ORDER), 0u);
  EXPECT_NE(render_noise(c, 4, 20, 6), render_noise(d, 4, 20, 6));
  ASSERT_EQ(ambifix_amb_use_filters(d.handle(), AMBIFIX_AMB_FILTERS_ORDER4), 0u);
  render_noise(c, 4, 2, 7);
  render_noise(d, 4, 2, 7);  // the frame of the change crossfades; from the next on the bits agree
  EXPECT_EQ(render_noise(c, 4, 10, 8), render_noise(d, 4, 10, 8));
}

TEST(FilterSets, HostSetsRenderWhatTheyHold) {
  // Order 1 renders W alone through a gain of 0.5 at tap 0 (left) and -0.25 (right); order 2
  // through 0.25 on both ears. The engine's output is then W times the mix's 1/4 (and the
  // order-1 factor), those gains and the path's delay of 32 samples.
  HostSets s;
  auto flat = [](int32_t *filter, double gain) {
    const auto v = static_cast<int32_t>(std::lround(gain * 536870912.0));
    filter[0] = v;  // DC and Nyquist
    filter[1] = v;
    for (int k = 1; k < 128; ++k) filter[2 * k] = v;
  };
  flat(s.data[0].data(), 0.5);
  flat(s.data[0].data() + 256, -0.25);
  flat(s.data[1].data(), 0.25);
  flat(s.data[1].data() + 256, 0.25);
  struct Case {
    uint32_t channels;
    double left, right;
  };
  for (const Case c : {Case{4, 0.5 * 1.2521, -0.25 * 1.2521}, Case{9, 0.25, 0.25}}) {
    Engine eng;
    eng.add_input(0, c.channels);
    ASSERT_EQ(ambifix_amb_use_filter_sets(eng.handle(), &s.rec), 0u);
    ASSERT_EQ(ksa_amb_input_update_status(eng.handle(), 0, 1), 0u);
    // Past the output fade-in, then a known signal on W and noise on the other channels.
    render_noise(eng, c.channels, 11, 3);
    Rng rng(21);
    std::vector<double> w;
    double worst = 0, peak = 0;
    for (int f = 0; f < 6; ++f) {
      for (int n = 0; n < 96; ++n) {
        for (uint32_t ch = 0; ch < c.channels; ++ch)
          eng.in_buf(0)[n * c.channels + ch] = static_cast<int32_t>(rng.next()) >> 4;
        w.push_back(eng.in_buf(0)[n * c.channels]);
      }
      ASSERT_EQ(eng.process(), 0u);
      if (f == 0) continue;  // the previous frames' noise still in the window
      for (int n = 0; n < 96; ++n) {
        const double x = w[static_cast<size_t>(f * 96 + n - 32)] / 4.0;
        worst = std::fmax(worst, std::fabs(eng.out()[2 * n] - c.left * x));
        worst = std::fmax(worst, std::fabs(eng.out()[2 * n + 1] - c.right * x));
        peak = std::fmax(peak, std::fabs(c.left * x));
      }
    }
    // What the window's 9-bit shift and the transforms round away, some 75 dB below the signal.
    EXPECT_LT(worst, 4096.0) << c.channels << " channels, peak " << peak;
    EXPECT_GT(peak, 4e6);
  }
}

// The largest step between successive samples of either ear over a run.
struct Steps {
  int64_t last[2] = {0, 0}, worst = 0;
  bool started = false;
  void note(const int32_t *out, bool count = true) {
    for (int n = 0; n < 96; ++n)
      for (int e = 0; e < 2; ++e) {
        if (started && count) worst = std::max<int64_t>(worst, std::llabs(out[2 * n + e] - last[e]));
        last[e] = out[2 * n + e];
      }
    started = true;
  }
};

// An order-1 input plays on while an order-3 input fades out (the order falls to 1) and in
// again (it rises to 3): each change of order changes the filter set, crossfaded over one
// frame. In the frames of the changes the output's largest step stays within that of the
// order-1 input alone rendered steadily through either set.
TEST(FilterSets, SetChangesAcrossOrderChangesDoNotClick) {
  auto tone = [](uint32_t seed, int t) {
    // 200 to 1000 Hz: above the sets' common low end, where the sets differ.
    const double f = 200.0 + 53.0 * seed;
    return 0.25 * std::sin(2 * 3.14159265358979 * f * t / 48000.0 + seed);
  };
  // sets: the host sets to use, or null for the built-in per-order ones; with_second: whether
  // the order-3 input plays (and pauses and resumes).
  auto run = [&](const ambifix_amb_filter_sets *sets, bool with_second, Steps &steps, const int32_t **seen) {
    Engine eng(2);
    eng.add_input(0, 4);
    eng.add_input(1, 16);
    EXPECT_EQ(sets ? ambifix_amb_use_filter_sets(eng.handle(), sets)
                   : ambifix_amb_use_filters(eng.handle(), AMBIFIX_AMB_FILTERS_PER_ORDER),
              0u);
    EXPECT_EQ(ksa_amb_input_gain(eng.handle(), 0, 0x10000000), 0u);
    if (with_second) {
      EXPECT_EQ(ksa_amb_input_gain(eng.handle(), 1, 0x10000000), 0u);
    }
    for (int f = 0; f < 100; ++f) {
      if (with_second && f == 30) {
        EXPECT_EQ(ksa_amb_input_pause(eng.handle(), 1), 0u);
      }
      if (with_second && f == 70) {
        EXPECT_EQ(ksa_amb_input_resume(eng.handle(), 1), 0u);
      }
      for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t nc = i == 0 ? 4 : 16;
        for (int n = 0; n < 96; ++n)
          for (uint32_t c = 0; c < nc; ++c)
            eng.in_buf(i)[n * nc + c] =
                static_cast<int32_t>(2147483647.0 * tone(c + 5 * i, f * 96 + n) / (1 + c));
      }
      EXPECT_EQ(eng.process(), 0u);
      // After the fade-in from silence; with the second input, only the frames where the order
      // changed (the paused input is Idle from frame 40, the resumed one mixed from frame 70).
      steps.note(eng.out(), f >= 12 && (!with_second || f == 40 || f == 41 || f == 70 || f == 71));
      if (seen && f == 50) seen[0] = eng.rec()->front->header.state->objects[0].filter[0];
      if (seen && f == 99) seen[1] = eng.rec()->front->header.state->objects[0].filter[0];
    }
  };
  // The order-1 input alone through its own set and through the order-3 set.
  ambifix_amb_filter_sets third = ambifix_amb_kemar_filter_sets;
  third.set[0] = ambifix_kemar_amb_order3_rfft256;
  third.pair_count[0] = 16;
  Steps own, through_third, changed;
  run(nullptr, false, own, nullptr);
  run(&third, false, through_third, nullptr);
  const int64_t limit = std::max(own.worst, through_third.worst);
  const int32_t *seen[2] = {nullptr, nullptr};
  run(nullptr, true, changed, seen);
  EXPECT_EQ(seen[0], ambifix_kemar_amb_order1_rfft256) << "the order fell to 1";
  EXPECT_EQ(seen[1], ambifix_kemar_amb_order3_rfft256) << "and rose to 3 again";
  std::printf("set changes: largest step %lld where the order changed, the order-1 input alone %lld\n",
              static_cast<long long>(changed.worst), static_cast<long long>(limit));
  EXPECT_LE(changed.worst, limit);
  EXPECT_GT(limit, 0);
}

}  // namespace
