// Structure of the two built-in KEMAR filter sets: sizes, the ring layout of the positional
// set, the ear symmetries (exact), 128-tap filters, and the ears' level and arrival order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ambifix/binaural.h"
#include "testkit/oracle.h"

namespace {

constexpr int kPair = 256;    // complex values per pair
constexpr int kFilter = 128;  // complex values per filter

// Published row table of the positional set: elevation, start, step (Q16 degrees), pairs.
struct Row {
  int elevation;
  uint32_t start;
  int32_t step;
  int pairs;
};
constexpr Row kRows[18] = {
    {-40, 0, 0x66E14, 29},     {-30, 7424, 0x60000, 31},  {-20, 15360, 0x50000, 37},
    {-10, 24832, 0x50000, 37}, {0, 34304, 0x50000, 37},   {10, 43776, 0x50000, 37},
    {20, 53248, 0x50000, 37},  {30, 62720, 0x60000, 31},  {32, 70656, 0x60000, 31},
    {34, 78592, 0x60000, 31},  {36, 86528, 0x60000, 31},  {38, 94464, 0x60000, 31},
    {40, 102400, 0x66E14, 29}, {50, 109824, 0x80000, 23}, {60, 115712, 0xA0000, 19},
    {70, 120576, 0xF0000, 13}, {80, 123904, 0x1E0000, 7}, {90, 125696, 0x1680000, 1},
};

const int32_t *pos_filter(uint32_t pair_start, int which) {
  return hrtf_kemar_diffuse_rfft256 + 2 * (pair_start + static_cast<uint32_t>(which * kFilter));
}

const int32_t *amb_filter(int channel, int which) {
  return hrtf_kemar_amb_rfft256 + 2 * (channel * kPair + which * kFilter);
}

// 256-tap impulse response of a packed Q29 filter.
std::vector<double> impulse(const int32_t *f) {
  return ambifix_test::oracle::packed_inverse(f, 256, 1.0 / 536870912.0);
}

double energy(const std::vector<double> &h) {
  double e = 0;
  for (double v : h) e += v * v;
  return e;
}

int onset(const std::vector<double> &h) {
  double peak = 0;
  for (double v : h) peak = std::fmax(peak, std::fabs(v));
  for (int n = 0; n < static_cast<int>(h.size()); ++n)
    if (std::fabs(h[n]) >= 0.2 * peak) return n;
  return -1;
}

// Lag (samples) of the right ear behind the left: peak of the cross-correlation of both ears
// low-passed at 1.5 kHz (windowed sinc).
int interaural_lag(const std::vector<double> &l, const std::vector<double> &r) {
  constexpr int kTaps = 129;
  std::vector<double> lp(kTaps);
  for (int i = 0; i < kTaps; ++i) {
    const double t = i - (kTaps - 1) / 2.0, fc = 1500.0 / 48000.0;
    const double sinc = t == 0 ? 2 * fc : std::sin(2 * M_PI * fc * t) / (M_PI * t);
    lp[i] = sinc * (0.5 - 0.5 * std::cos(2 * M_PI * (i + 1) / (kTaps + 1)));
  }
  auto filt = [&](const std::vector<double> &x) {
    std::vector<double> y(x.size() + kTaps - 1, 0.0);
    for (size_t n = 0; n < x.size(); ++n)
      for (int i = 0; i < kTaps; ++i) y[n + i] += x[n] * lp[i];
    return y;
  };
  const auto a = filt(l), b = filt(r);
  int best = 0;
  double best_v = -1e300;
  for (int lag = -48; lag <= 48; ++lag) {
    double s = 0;
    for (int n = 0; n < static_cast<int>(a.size()); ++n) {
      const int m = n + lag;
      if (m >= 0 && m < static_cast<int>(b.size())) s += a[n] * b[m];
    }
    if (s > best_v) best_v = s, best = lag;
  }
  return best;
}

// Both ears of a plane wave rendered through the ambisonic set.
void render(double az, double el, std::vector<double> &left, std::vector<double> &right) {
  const auto y = ambifix_test::oracle::sn3d(az * M_PI / 180.0, el * M_PI / 180.0);
  static const auto filters = [] {
    std::vector<std::vector<double>> f;
    for (int c = 0; c < 25; ++c) {
      f.push_back(impulse(amb_filter(c, 0)));
      f.push_back(impulse(amb_filter(c, 1)));
    }
    return f;
  }();
  left.assign(256, 0.0);
  right.assign(256, 0.0);
  for (int c = 0; c < 25; ++c)
    for (int n = 0; n < 256; ++n) {
      left[n] += y[c] * filters[2 * c][n];
      right[n] += y[c] * filters[2 * c + 1][n];
    }
}

TEST(HrtfData, SizesAndRowLayoutMatchThePublishedTable) {
  EXPECT_EQ(sizeof(hrtf_kemar_diffuse_rfft256), 1007616u);
  EXPECT_EQ(sizeof(hrtf_kemar_amb_rfft256), 51200u);
  uint32_t next = 0;
  int pairs = 0;
  for (const Row &r : kRows) {
    EXPECT_EQ(r.start, next) << "row at elevation " << r.elevation;
    // The last pair sits at or just below 180 degrees, and no pair beyond 180.
    const double last = (r.pairs - 1) * r.step / 65536.0;
    EXPECT_LE(last, 180.05) << r.elevation;
    EXPECT_GT(last + r.step / 65536.0, 180.05) << r.elevation;
    next += static_cast<uint32_t>(r.pairs * kPair);
    pairs += r.pairs;
  }
  EXPECT_EQ(pairs, 492);
  EXPECT_EQ(next * 2, sizeof(hrtf_kemar_diffuse_rfft256) / sizeof(int32_t));
}

TEST(HrtfData, AmbisonicRightEarMirrorsTheLeftExactly) {
  for (int n = 0; n <= 4; ++n)
    for (int m = -n; m <= n; ++m) {
      const int c = n * n + n + m;
      const int32_t *p = amb_filter(c, 0);
      const int32_t *q = amb_filter(c, 1);
      int nonzero = 0;
      for (int i = 0; i < 2 * kFilter; ++i) {
        ASSERT_EQ(q[i], m >= 0 ? p[i] : -p[i]) << "channel " << c << " value " << i;
        nonzero += p[i] != 0;
      }
      EXPECT_GT(nonzero, 200) << "channel " << c;
    }
}

TEST(HrtfData, PositionalEarsAreEqualOnTheMedianPlane) {
  for (const Row &r : kRows) {
    const int last = r.pairs - 1;
    const bool last_is_back = std::fabs(last * r.step / 65536.0 - 180.0) < 0.05;
    for (int i : {0, last}) {
      if (i == last && !last_is_back && i != 0) continue;
      const uint32_t s = r.start + static_cast<uint32_t>(i * kPair);
      for (int v = 0; v < 2 * kFilter; ++v)
        ASSERT_EQ(pos_filter(s, 0)[v], pos_filter(s, 1)[v])
            << "elevation " << r.elevation << " pair " << i << " value " << v;
    }
    // Off the median plane the ears differ, and neighbouring pairs are distinct filters.
    for (int i = 1; i < last; ++i) {
      const uint32_t s = r.start + static_cast<uint32_t>(i * kPair);
      int differ = 0, from_next = 0;
      for (int v = 0; v < 2 * kFilter; ++v) {
        differ += pos_filter(s, 0)[v] != pos_filter(s, 1)[v];
        from_next += pos_filter(s, 1)[v] != pos_filter(s + kPair, 1)[v];
      }
      EXPECT_GT(differ, 128) << "elevation " << r.elevation << " pair " << i;
      EXPECT_GT(from_next, 128) << "elevation " << r.elevation << " pair " << i;
    }
  }
}

TEST(HrtfData, FiltersAre128TapResponses) {
  std::vector<const int32_t *> filters;
  for (int c = 0; c < 25; ++c) filters.push_back(amb_filter(c, 0));
  for (const Row &r : kRows)
    for (int i = 0; i < r.pairs; i += 3)
      for (int w : {0, 1}) filters.push_back(pos_filter(r.start + static_cast<uint32_t>(i * kPair), w));
  for (const int32_t *f : filters) {
    const auto h = impulse(f);
    double head = 0, tail = 0;
    for (int n = 0; n < 128; ++n) head = std::fmax(head, std::fabs(h[n]));
    for (int n = 128; n < 256; ++n) tail = std::fmax(tail, std::fabs(h[n]));
    EXPECT_GT(head, 1e-3);
    EXPECT_LT(tail, 1e-7);  // only the rounding to Q29 remains beyond tap 127
  }
}

TEST(HrtfData, NearEarIsLouderAndEarlierInThePositionalSet) {
  // Elevation 0, azimuth 90 (toward the right ear): row 4, pair 18.
  const uint32_t s = kRows[4].start + 18 * kPair;
  const auto far = impulse(pos_filter(s, 0));
  const auto near = impulse(pos_filter(s, 1));
  EXPECT_GT(energy(near), 4.0 * energy(far));
  EXPECT_LT(onset(near) + 20, onset(far));  // about 0.65 ms of interaural delay
  EXPECT_GT(interaural_lag(near, far), 20);
}

TEST(HrtfData, AmbisonicSetPutsASourceOnTheLeftIntoTheLeftEar) {
  struct Case {
    double az, el;
  };
  for (const Case c : {Case{90, 0}, Case{60, 20}, Case{120, -20}}) {
    std::vector<double> l, r;
    render(c.az, c.el, l, r);
    EXPECT_GT(energy(l), 3.0 * energy(r)) << c.az << " " << c.el;
    EXPECT_GT(interaural_lag(l, r), 10) << c.az << " " << c.el;  // right ear later
    // The same source on the right swaps the ears exactly in level.
    std::vector<double> l2, r2;
    render(-c.az, c.el, l2, r2);
    EXPECT_NEAR(energy(r2), energy(l), 1e-9 * energy(l));
    EXPECT_NEAR(energy(l2), energy(r), 1e-9 * energy(l));
  }
}

}  // namespace
