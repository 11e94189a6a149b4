/*
 * Checks the renderer's scene maths with GoogleTest: rotations, fixed-point conversion, SN3D
 * harmonics, the FuMa channel map and head-track text parsing. Expected values come from
 * hand-worked rotations, closed formulas and a separate oracle in the test kit. The head-track
 * tests run the whole path, from text through parse_head_track and track_at to a rotated front
 * vector. The tests share no state, though several reuse one output vector or error string across
 * calls. ASSERT guards a result that later lines index or depend on, while EXPECT lets the
 * remaining checks run.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "scene.h"
#include "testkit/oracle.h"

using namespace ambifix_render;

namespace {

// The tolerance is absolute because a quarter turn in doubles leaves residues near 1e-16 where the
// exact answer is 0. The label tells which rotation failed, since the failure location lies in
// this helper.
void expect_vec(const std::array<double, 3> &got, double x, double y, double z, const char *what) {
  EXPECT_NEAR(got[0], x, 1e-12) << what;
  EXPECT_NEAR(got[1], y, 1e-12) << what;
  EXPECT_NEAR(got[2], z, 1e-12) << what;
}

TEST(Scene, YawPitchRollTurnTheDocumentedWays) {
  expect_vec(rotate(from_ypr_degrees(90, 0, 0), {1, 0, 0}), 0, 1, 0, "yaw 90: front to left");
  expect_vec(rotate(from_ypr_degrees(0, 90, 0), {1, 0, 0}), 0, 0, 1, "pitch 90: nose up");
  expect_vec(rotate(from_ypr_degrees(0, 0, 90), {0, -1, 0}), 0, 0, -1, "roll 90: right ear down");
  // Yaw first, then pitch in the turned frame: yaw 90, pitch 90 looks straight up.
  expect_vec(rotate(from_ypr_degrees(90, 90, 0), {1, 0, 0}), 0, 0, 1, "yaw then pitch");
  // Roll acts on the vector first here: up (0,0,1) goes to (0,-1,0), and the yaw then carries that
  // to (1,0,0). Applying them in the opposite order would leave up at (0,-1,0).
  expect_vec(rotate(from_ypr_degrees(90, 0, 90), {0, 0, 1}), 1, 0, 0, "roll about the turned x");
}

TEST(Scene, EngineWordsOfTheIdentityAndOfAQuarterTurn) {
  auto id = engine_words(Quat{});
  EXPECT_EQ(id[0], 0);
  EXPECT_EQ(id[1], 0);
  EXPECT_EQ(id[2], 0);
  // The scalar part 1.0 scales to 2^31, one more than int32_t can hold, so it must saturate
  // instead of wrapping to a negative value.
  EXPECT_EQ(id[3], INT32_MAX);
  const double h = std::sqrt(0.5);
  auto w = engine_words(Quat{h, 0, 0, h});  // yaw 90
  // The words are not in Quat order: z lands in word 1 and the scalar in word 3. Here z =
  // 0.70710678 scales to about 1518500250.
  EXPECT_EQ(w[1], static_cast<int32_t>(std::lround(h * 2147483648.0)));
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[2], 0);
}

// Closed forms of the low degrees, the test oracle for every channel, and for every degree the
// SN3D sum rule sum_m Y^2 = 1.
TEST(Scene, Sn3dHarmonicsMatchClosedFormsAndTheSumRule) {
  // The directions cover both signs of azimuth and elevation, plus 1.5 rad, close to the pole,
  // where cos(el) almost vanishes.
  for (double az : {0.0, 0.3, 1.7, -2.5})
    for (double el : {0.0, 0.4, -1.1, 1.5}) {
      const auto y = sn3d_harmonics(4, az, el);
      const double ce = std::cos(el), se = std::sin(el);
      EXPECT_NEAR(y[0], 1, 1e-12);
      EXPECT_NEAR(y[1], std::sin(az) * ce, 1e-12);
      EXPECT_NEAR(y[2], se, 1e-12);
      EXPECT_NEAR(y[3], std::cos(az) * ce, 1e-12);
      EXPECT_NEAR(y[4], std::sqrt(3.0) / 2 * ce * ce * std::sin(2 * az), 1e-12);
      EXPECT_NEAR(y[5], std::sqrt(3.0) * se * ce * std::sin(az), 1e-12);
      EXPECT_NEAR(y[6], (3 * se * se - 1) / 2, 1e-12);
      EXPECT_NEAR(y[8], std::sqrt(3.0) / 2 * ce * ce * std::cos(2 * az), 1e-12);
      EXPECT_NEAR(y[12], se * (5 * se * se - 3) / 2, 1e-12);
      const auto want = ambifix_test::oracle::sn3d(az, el);
      // Covers the channels that have no closed form above, such as 7 and those of degree 4.
      for (int c = 0; c < 25; ++c) EXPECT_NEAR(y[c], want[c], 1e-12) << "acn " << c;
      for (int l = 0; l <= 4; ++l) {
        double s = 0;
        // Degree l occupies channels l*l to l*l + 2l. For l = 2, m runs from -2 to 2 and the index
        // from 4 to 8.
        for (int m = -l; m <= l; ++m) s += y[l * l + l + m] * y[l * l + l + m];
        EXPECT_NEAR(s, 1.0, 1e-12) << "degree " << l;
      }
    }
}

TEST(Scene, FumaMapping) {
  std::vector<FumaMap> m;
  // A count must be a full square and stay within third order: 25 is square but is order 4, and 5
  // is not a square.
  EXPECT_FALSE(fuma_to_ambix(25, &m));
  EXPECT_FALSE(fuma_to_ambix(5, &m));
  ASSERT_TRUE(fuma_to_ambix(4, &m));
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].fuma_index, 0);  // W
  // FuMa carries W at 1/sqrt(2), so the factor sqrt(2) brings it back to the SN3D value 1.
  EXPECT_NEAR(m[0].factor, std::sqrt(2.0), 1e-15);
  EXPECT_EQ(m[1].fuma_index, 2);  // Y
  EXPECT_EQ(m[2].fuma_index, 3);  // Z
  EXPECT_EQ(m[3].fuma_index, 1);  // X
  ASSERT_TRUE(fuma_to_ambix(16, &m));
  // Each FuMa channel is used once.
  std::vector<int> seen(16, 0);
  for (auto e : m) ++seen[e.fuma_index];
  // A channel used twice would show up as a 2 here and leave a 0 elsewhere.
  for (int s : seen) EXPECT_EQ(s, 1);
  // A plane wave in FuMa (maxN) converts to SN3D: V = sin(2 az) cos^2 el (maxN) -> sqrt3/2 of it.
  EXPECT_EQ(m[4].fuma_index, 8);
  EXPECT_NEAR(m[4].factor, std::sqrt(3.0) / 2, 1e-15);
}

// The map turns a Furse-Malham plane wave into the SN3D one, channel by channel, at orders 1 to 3.
TEST(Scene, FumaMapTurnsFurseMalhamIntoSn3d) {
  for (int order = 1; order <= 3; ++order) {
    const int nc = (order + 1) * (order + 1);
    std::vector<FumaMap> m;
    // The map is indexed by ACN and each entry names its FuMa source, so the loop below needs nc
    // valid entries.
    ASSERT_TRUE(fuma_to_ambix(nc, &m));
    for (double az : {0.3, 1.9, -2.4})
      for (double el : {0.0, 0.35, -0.9, 1.2}) {
        const auto fm = ambifix_test::oracle::fuma(order, az, el);
        const auto sn3d = sn3d_harmonics(order, az, el);
        for (int c = 0; c < nc; ++c)
          EXPECT_NEAR(fm[m[c].fuma_index] * m[c].factor, sn3d[c], 1e-12)
              << "order " << order << " ACN " << c << " az " << az << " el " << el;
      }
  }
}

TEST(Scene, NumbersGainsAndQuaternions) {
  std::vector<double> v;
  EXPECT_TRUE(parse_numbers("1, -2.5,3e1", 3, &v));
  EXPECT_EQ(v[2], 30);
  // Covers too few and too many values, text, an empty field, a trailing comma, a NaN and a space
  // used as separator. A space after a comma is accepted above.
  for (const char *bad : {"1,2", "1,2,3,4", "1,x,3", "1,,3", "1,2,3,", "nan,1,2", "1 2,3,4"})
    EXPECT_FALSE(parse_numbers(bad, 3, &v)) << bad;
  EXPECT_EQ(gain_q28(0), 1 << 28);
  // -200 dB is a factor of 1e-10, which gives about 0.027 in Q28 and so becomes 0.
  EXPECT_EQ(gain_q28(-200), 0);
  // 40 dB is a factor of 100, but Q28 in 32 bits ends just below 8, so the gain saturates.
  EXPECT_EQ(gain_q28(40), INT32_MAX);
  EXPECT_NEAR(gain_q28(-6.0206) / 268435456.0, 0.5, 1e-5);
  EXPECT_EQ(to_s32(1.5), INT32_MAX);
  EXPECT_EQ(to_s32(-1.0), INT32_MIN);
  Quat q{0, 0, 0, 0};
  bool warned = false;
  std::string err;
  EXPECT_FALSE(normalise_checked(&q, &warned, &err));
  EXPECT_NE(err.find("zero"), std::string::npos);
  // A norm 2% off is rescaled to 1 with a warning; the norm of 2 below is refused outright.
  q = {1.02, 0, 0, 0};
  EXPECT_TRUE(normalise_checked(&q, &warned, &err));
  EXPECT_TRUE(warned);
  EXPECT_DOUBLE_EQ(q.w, 1.0);
  q = {2, 0, 0, 0};
  EXPECT_FALSE(normalise_checked(&q, &warned, &err));
}

TEST(Scene, HeadTrackParsingAndInterpolation) {
  std::vector<TrackPoint> t;
  std::string err;
  std::vector<std::string> warn;
  const double h = std::sqrt(0.5);
  // The text mixes a header, a CRLF ending and an empty line, none of which may add a point.
  // std::to_string writes six decimals, so the second quaternion is not exactly of unit length.
  ASSERT_TRUE(parse_head_track(
      "t,w,x,y,z\n0,1,0,0,0\r\n\n2," + std::to_string(h) + ",0,0," + std::to_string(h) + "\n", &t, &err,
      &warn))
      << err;
  ASSERT_EQ(t.size(), 2u);
  // Halfway is a 45-degree yaw.
  auto v = rotate(track_at(t, 1.0), {1, 0, 0});
  EXPECT_NEAR(v[0], std::cos(M_PI / 4), 1e-6);
  EXPECT_NEAR(v[1], std::sin(M_PI / 4), 1e-6);
  EXPECT_NEAR(rotate(track_at(t, -5), {1, 0, 0})[0], 1, 1e-12) << "clamped before the first row";
  // Rows without a header count from 1. Times may not run backwards, and empty text is an error
  // instead of an empty track.
  struct {
    const char *text;
    const char *msg;
  } bad[] = {{"0,1,0,0\n", "row 1"},
             {"0,1,0,0,0\n1,0,0,0,0\n", "row 2: zero quaternion"},
             {"0,1,0,0,0\n1,1,0,x,0\n", "row 2"},
             {"1,1,0,0,0\n0,1,0,0,0\n", "backwards"},
             {"", "no rows"}};
  for (auto b : bad) {
    EXPECT_FALSE(parse_head_track(b.text, &t, &err, &warn)) << b.text;
    EXPECT_NE(err.find(b.msg), std::string::npos) << err;
  }
}

// Typical tracker exports of one motion: still at 0 s, a 90-degree turn to the left at 2 s.
TEST(Scene, HeadTrackExportsOfOneMotionParseAlike) {
  const std::string h = "0.7071068";
  // An empty format means w,x,y,z in seconds. Column names in a header override that order, which
  // is how the qx,qy,qz,qw case parses with the default. The last format number is the sample
  // rate: 96000 at 48000 and 200 at 100 both give 2 s.
  struct Case {
    const char *what;
    std::string text;
    TrackFormat format;
  } cases[] = {
      {"plain", "0,1,0,0,0\n2," + h + ",0,0," + h + "\n", {}},
      {"header, extra columns, other order",
       "frame,timestamp,qx,qy,qz,qw,confidence\n7,0,0,0,0,1,0.9\n8,2,0,0," + h + "," + h + ",0.8\n",
       {}},
      {"BOM, comment, CRLF",
       "\xEF\xBB\xBF# exported by a tracker\r\nt,w,x,y,z\r\n0,1,0,0,0 # start\r\n2," + h + ",0,0," + h +
           "\r\n",
       {}},
      {"tabs", "time\tw\tx\ty\tz\n0\t1\t0\t0\t0\n2\t" + h + "\t0\t0\t" + h + "\n", {}},
      {"semicolons, decimal commas", "t;w;x;y;z\n0;1;0;0;0\n2;0,7071068;0;0;0,7071068\n", {}},
      {"xyzw without header",
       "0,0,0,0,1\n2,0,0," + h + "," + h + "\n",
       {TrackKind::xyzw, TrackTime::seconds, 48000}},
      {"ypr degrees", "0,0,0,0\n2,90,0,0\n", {TrackKind::ypr, TrackTime::seconds, 48000}},
      {"ypr header in other order",
       "roll_deg,Yaw (deg),pitch,time\n0,0,0,0\n0,90,0,2\n",
       {TrackKind::ypr, TrackTime::seconds, 48000}},
      {"milliseconds",
       "0,1,0,0,0\n2000," + h + ",0,0," + h + "\n",
       {TrackKind::wxyz, TrackTime::milliseconds, 48000}},
      {"samples at 48 kHz",
       "0,1,0,0,0\n96000," + h + ",0,0," + h + "\n",
       {TrackKind::wxyz, TrackTime::samples, 48000}},
      {"samples at 100 Hz",
       "0,1,0,0,0\n200," + h + ",0,0," + h + "\n",
       {TrackKind::wxyz, TrackTime::samples, 100}},
  };
  for (const auto &c : cases) {
    std::vector<TrackPoint> t;
    std::string err;
    std::vector<std::string> warn;
    ASSERT_TRUE(parse_head_track(c.text, &t, &err, &warn, c.format)) << c.what << ": " << err;
    ASSERT_EQ(t.size(), 2u) << c.what;
    EXPECT_NEAR(t[1].t, 2.0, 1e-12) << c.what;
    // The yaw grows by 45 degrees per second, so the three times expect 0, 45 and 90 degrees. The
    // looser 1e-6 allows for the seven decimals in the text.
    for (double at : {0.0, 1.0, 2.0}) {
      const auto v = rotate(track_at(t, at), {1, 0, 0});
      const double yaw = M_PI / 4 * at;
      EXPECT_NEAR(v[0], std::cos(yaw), 1e-6) << c.what << " at " << at;
      EXPECT_NEAR(v[1], std::sin(yaw), 1e-6) << c.what << " at " << at;
    }
  }
}

TEST(Scene, HeadTrackRoundedQuaternionsGiveOneSummaryAndBadHeadersARow) {
  // 500 rows of a slow turn, quaternions rounded to 4 decimals as exports often are.
  std::string text = "t,w,x,y,z\n";
  char row[128];
  for (int i = 0; i < 500; ++i) {
    // The angle reaches 499 * 0.003, about 1.5 rad. The quaternion takes half of it, and four
    // decimals push many norms slightly off 1.
    const double a = i * 0.003;
    std::snprintf(row, sizeof row, "%.3f,%.4f,0,0,%.4f\n", i * 0.01, std::cos(a / 2), std::sin(a / 2));
    text += row;
  }
  std::vector<TrackPoint> t;
  std::string err;
  std::vector<std::string> warn;
  ASSERT_TRUE(parse_head_track(text, &t, &err, &warn)) << err;
  EXPECT_EQ(t.size(), 500u);
  ASSERT_EQ(warn.size(), 1u) << "one summary line, not one per row";
  EXPECT_NE(warn[0].find("normalised"), std::string::npos) << warn[0];
  // Normalisation must reach the stored points, not merely raise the warning.
  for (const auto &p : t) EXPECT_NEAR(quat_norm(p.q), 1.0, 1e-12);

  // Reported rows count lines of the text, including headers and comments, so the bad value after
  // a header and one good row is in row 3. Without a header the width must match exactly; extra
  // columns are accepted only when a header names the needed ones.
  struct {
    const char *text;
    TrackKind kind;
    const char *msg;
  } bad[] = {
      {"time,w,x,y\n0,1,0,0\n", TrackKind::wxyz, "row 1: no column names the quaternion's z"},
      {"t,w,x,y,z,w\n0,1,0,0,0,1\n", TrackKind::wxyz, "two columns name the quaternion's w"},
      {"w,x,y,z\n1,0,0,0\n", TrackKind::wxyz, "no column names the time"},
      {"t,yaw,pitch\n0,1,2\n", TrackKind::ypr, "no column names the roll"},
      {"0,1,0,0,0,7\n", TrackKind::wxyz, "row 1: expected 5 columns"},
      {"# none\n0,0,0\n", TrackKind::ypr, "row 2: expected 4 columns"},
      {"t,w,x,y,z\n0,1,0,0,0\n1,1,0,,0\n", TrackKind::wxyz, "row 3: expected numbers"},
  };
  for (const auto &b : bad) {
    // Only the kind varies; time unit and rate keep their defaults.
    TrackFormat f;
    f.kind = b.kind;
    EXPECT_FALSE(parse_head_track(b.text, &t, &err, &warn, f)) << b.text;
    EXPECT_NE(err.find(b.msg), std::string::npos) << b.text << " -> " << err;
  }
}

}  // namespace
