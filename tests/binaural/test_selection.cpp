// Filter selection: nearest ring, azimuth wrapping and mirroring, index rounding and limits.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "harness.h"
#include "testkit/values.h"

using namespace binaural_test;

namespace {

constexpr int32_t deg(double d) { return static_cast<int32_t>(d * 65536.0); }

struct Selector {
  explicit Selector(uint32_t type) : mem(sizeof(hrtf_module), "selection") {
    const hrtf_cfg cfg{type};
    EXPECT_EQ(hrtf_init(&h, 1, &cfg, mem.data(), static_cast<uint32_t>(mem.size())), 0u);
  }
  // Offsets (in complex values from the set's start) of the filters for outputs 0 and 1.
  std::pair<long, long> select(hrtf_position &pos) {
    const int32_t *out[2] = {nullptr, nullptr};
    EXPECT_EQ(hrtf_process(h, 3, out, 2, &pos), 0u);
    return {(out[0] - h->info.filter_table) / 2, (out[1] - h->info.filter_table) / 2};
  }
  Guarded<uint8_t> mem;
  hrtf_module *h = nullptr;
};

// Independent model of the published rule, in plain 64-bit arithmetic.
struct Model {
  const hrtf_table_row *rows;
  int count;
  long length;
  std::pair<long, long> select(int32_t az, int32_t el) const {
    const int64_t e = std::clamp<int64_t>(el, -40 * 65536, 90 * 65536);
    int best = 0;
    int64_t best_d = -1;
    for (int r = 0; r < count; ++r) {
      const int64_t d = std::llabs(e - rows[r].elevation);
      if (best_d < 0 || d < best_d) best = r, best_d = d;
    }
    const int64_t full = 360 * 65536;
    int64_t a = az;
    if (a < 0)
      a = ((a % full) + full) % full;
    else if (a > full)
      a = 1 + (a - 1) % full;
    const bool mirror = a > full / 2;
    if (mirror) a = full - a;
    const int64_t step = rows[best].azimuth_step;
    // a / step with one fractional bit (exactly 2 when a equals step), rounded half up.
    const int64_t q1 = a == step ? 2 : (2 * a) / step;
    int64_t i = (q1 + 1) / 2;
    const long end = best + 1 < count ? rows[best + 1].start : length;
    const int64_t last = (end - rows[best].start) / 256 - 1;
    if (i > last) i = last;
    const long p = rows[best].start + 256 * i, q = p + 128;
    return mirror ? std::pair<long, long>{q, p} : std::pair<long, long>{p, q};
  }
};

struct SelCase {
  double az, el;
  long want0, want1;  // -1: ask the model
  double el_after;
};

TEST(BinauralSelection, PublishedPositionalCases) {
  Selector s(0);
  const long p90 = 34304 + 18 * 256;
  const SelCase cases[] = {
      {90, 0, p90, p90 + 128, 0},       // row 4, index 18
      {270, 0, p90 + 128, p90, 0},      // mirrored: ears swapped
      {-90, 0, p90 + 128, p90, 0},      // as 270
      {450, 0, p90, p90 + 128, 0},      // as 90
      {360, 0, 34304 + 128, 34304, 0},  // as 0, ears swapped
      {0, 0, 34304, 34304 + 128, 0},
      {33, 100, 125696, 125696 + 128, 90},         // clamped to the 90-degree ring
      {180, 90, 125696, 125696 + 128, 90},         // index 0 on the top ring; 180 is not mirrored
      {10, -60, 0 + 2 * 256, 2 * 256 + 128, -40},  // clamped to -40, 10 / 6.43 rounds to 2
      {180, 50, 109824 + 22 * 256, 109824 + 22 * 256 + 128, 50},  // 23 limited to 22
      {0, 31, 62720, 62720 + 128, 31},                            // tie 30/32 -> 30
      {0, -35, 0, 128, -35},                                      // tie -40/-30 -> -40
      {0, 35, 78592, 78592 + 128, 35},                            // tie 34/36 -> 34
      {2.5, 0, 34304 + 256, 34304 + 256 + 128, 0},                // half an index rounds up
  };
  for (const auto &c : cases) {
    hrtf_position pos{0x10000, deg(c.az), deg(c.el)};
    const auto got = s.select(pos);
    EXPECT_EQ(got.first, c.want0) << "az " << c.az << " el " << c.el;
    EXPECT_EQ(got.second, c.want1) << "az " << c.az << " el " << c.el;
    EXPECT_EQ(pos.elevation, deg(c.el_after)) << "elevation written back clamped";
    EXPECT_EQ(pos.azimuth, deg(c.az)) << "azimuth is not written";
  }
}

TEST(BinauralSelection, AmbisonicPairJForAzimuthJ) {
  Selector s(2);
  for (int j = 0; j < 25; ++j) {
    hrtf_position pos{0x10000, j * 0x10000, 0};
    const int32_t *out[2] = {nullptr, nullptr};
    ASSERT_EQ(hrtf_process(s.h, 3, out, 2, &pos), 0u);
    EXPECT_EQ(out[0], hrtf_fft_filter[1] + 512 * j) << j;
    EXPECT_EQ(out[1], hrtf_fft_filter[1] + 512 * j + 256) << j;
  }
  // Beyond the 25 pairs the index stays on the last one.
  hrtf_position pos{0x10000, 100 * 0x10000, 45 * 0x10000};
  EXPECT_EQ(s.select(pos).first, 24 * 256);
  EXPECT_EQ(pos.elevation, 45 * 0x10000);
}

TEST(BinauralSelection, RandomDirectionsMatchTheModel) {
  Selector s(1);
  const Model m{hrtf_kemar_diffuse_table_info, 18, 125952};
  ambifix_test::Rng rng;
  for (int n = 0; n < 20000; ++n) {
    const int32_t az =
        n < 2000 ? static_cast<int32_t>(rng.range(-800 * 65536, 800 * 65536)) : rng.boundary_heavy<int32_t>();
    const int32_t el =
        n % 3 ? static_cast<int32_t>(rng.range(-60 * 65536, 110 * 65536)) : rng.boundary_heavy<int32_t>();
    hrtf_position pos{0x10000, az, el};
    const auto want = m.select(az, el);
    const auto got = s.select(pos);
    ASSERT_EQ(got, want) << "az " << az << " el " << el;
  }
}

TEST(BinauralSelection, NearestElevationAndRefusals) {
  const hrtf_table_row *rows = hrtf_kemar_diffuse_table_info;
  EXPECT_EQ(find_nearest_elevation(0, 0, rows), 0u);
  EXPECT_EQ(find_nearest_elevation(deg(89), 18, rows), 17u);
  EXPECT_EQ(find_nearest_elevation(deg(33), 18, rows), 8u);  // tie 32/34 goes to 32
  EXPECT_EQ(find_nearest_elevation(INT32_MAX, 18, rows), 17u);
  EXPECT_EQ(find_nearest_elevation(INT32_MIN, 18, rows), 0u);

  Selector s(2);
  hrtf_position pos{0, 0, 0};
  const int32_t *out[2] = {nullptr, nullptr};
  EXPECT_EQ(hrtf_process(s.h, 2, out, 2, &pos), 2u);
  EXPECT_EQ(hrtf_process(s.h, 3, out, 1, &pos), 2u);
  EXPECT_EQ(hrtf_process(s.h, 3, nullptr, 2, &pos), 3u);
  EXPECT_EQ(hrtf_process(s.h, 3, out, 2, nullptr), 3u);
  EXPECT_EQ(hrtf_process(nullptr, 3, out, 2, &pos), 3u);
  EXPECT_EQ(find_nearest_filt(s.h, &pos, 1, out), 2u);  // the ambisonic set has one row
  EXPECT_EQ(out[0], nullptr);
  s.h->header.filter_info = nullptr;
  EXPECT_EQ(hrtf_process(s.h, 3, out, 2, &pos), 3u);
  EXPECT_EQ(hrtf_selection(s.h, &pos, out), 3u);
  EXPECT_EQ(out[0], nullptr);
}

}  // namespace
