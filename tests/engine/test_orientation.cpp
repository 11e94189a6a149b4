// Head and input orientations heard through the whole engine: a turned head or a turned field
// renders like the source moved the opposite way (or the same way), and the signs of the
// payload words are the documented ones.
#include <gtest/gtest.h>

#include <cstdio>

#include "testkit/acoustic_rig.h"

using namespace ambifix_test;
using namespace ambifix_test::acoustic;

namespace {

constexpr int kBurstFrames = 4, kFrames = 7;

const std::vector<double> &burst() {
  static const auto s = noise_burst(kBurstFrames * kFrame, -24.0, 7);
  return s;
}

struct Ears {
  std::vector<double> l, r;
};

// The burst from a direction, with the head or the input turned by a quaternion (or neither).
Ears render(const Vec3 &d, const Quat *head, const Quat *input) {
  Rig rig(head, input);
  Ears e;
  const auto y = sn3d(d);
  rig.run(&y, burst(), kFrames, e.l, e.r);
  return e;
}

// Error energy of a against b, relative to b's energy, dB.
double error_db(const Ears &a, const Ears &b) {
  double err = 0;
  for (size_t i = 0; i < a.l.size(); ++i) {
    err += (a.l[i] - b.l[i]) * (a.l[i] - b.l[i]);
    err += (a.r[i] - b.r[i]) * (a.r[i] - b.r[i]);
  }
  return 10 * std::log10(err / (energy(b.l) + energy(b.r)));
}

constexpr Quat kRest{1, 0, 0, 0};

struct RotationCase {
  const char *name;
  Quat head;      // parameter 13
  Quat input;     // parameter 14, the input's own orientation
  double az, el;  // the source
};

// A turned field carries the source to q d q*; a turned head hears it at q* d q.
TEST(AcousticOrientation, TurnedHeadOrFieldRendersLikeTheMovedSource) {
  const Quat ypr = mul(mul(yaw(40), pitch(20)), roll(-30));
  const RotationCase cases[] = {
      {"head yaw +30", yaw(30), kRest, 50, 10},
      {"head yaw -75", yaw(-75), kRest, -20, 20},
      {"head yaw 180", yaw(180), kRest, 30, -10},
      {"head pitch +25", pitch(25), kRest, 40, 0},
      {"head pitch -40", pitch(-40), kRest, -60, 15},
      {"head roll +35", roll(35), kRest, 60, -10},
      {"head roll -50", roll(-50), kRest, 20, 30},
      {"head yaw, pitch and roll", ypr, kRest, 70, 5},
      {"input yaw +30", kRest, yaw(30), 50, 10},
      {"input yaw -75", kRest, yaw(-75), -20, 20},
      {"input pitch +25", kRest, pitch(25), 40, 0},
      {"input pitch -40", kRest, pitch(-40), -60, 15},
      {"input roll +35", kRest, roll(35), 60, -10},
      {"input roll -50", kRest, roll(-50), 20, 30},
      {"input yaw, pitch and roll", kRest, ypr, 70, 5},
      {"input pitch, then head yaw", yaw(50), pitch(30), 20, 10},
  };
  double worst = -1e300;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Vec3 d = direction(c.az, c.el);
    const Vec3 moved = rotate(conj(c.head), rotate(c.input, d));
    const Ears turned = render(d, &c.head, &c.input);
    const Ears at_rest = render(moved, nullptr, nullptr);
    const Ears unmoved = render(d, nullptr, nullptr);
    if (::testing::Test::HasFatalFailure()) return;
    const double e = error_db(turned, at_rest);
    worst = std::fmax(worst, e);
    std::printf("  %-26s error %.1f dB (against the unmoved source %.1f dB)\n", c.name, e,
                error_db(turned, unmoved));
    EXPECT_LE(e, -60.0);
    EXPECT_GT(error_db(turned, unmoved), -20.0) << "the rotation must move the source audibly";
  }
  std::printf("rotation equivalence: worst error %.1f dB\n", worst);
}

// Level (above 1 kHz) and time differences of the ears, from the responses the burst
// identifies: positive when the left ear is louder and leads.
struct Cue {
  double ild_db, itd_us;
};
Cue cues(const Ears &e) {
  const auto S = spectrum(burst(), kN), L = spectrum(e.l, kN), R = spectrum(e.r, kN);
  std::vector<cplx> hl(S.size()), hr(S.size());
  for (size_t k = 0; k < S.size(); ++k) {
    hl[k] = L[k] / S[k];
    hr[k] = R[k] / S[k];
  }
  constexpr int k1kHz = 10;  // the band centred on 1 kHz
  return {ild_db(band_powers(hl), band_powers(hr), k1kHz), 1e6 * itd_s(hl, hr)};
}

struct SignCase {
  const char *name;
  bool head;
  Quat q;
  double az, el;
  int side;  // +1 heard at the left, -1 at the right, 0 in the median plane
};

TEST(AcousticOrientation, HeadAndInputOrientationSigns) {
  const Quat rest = kRest;
  const SignCase cases[] = {
      {"at rest, source at the left", true, rest, 90, 0, +1},
      {"at rest, source in front", true, rest, 0, 0, 0},
      {"head turned left (yaw +90), source in front", true, yaw(90), 0, 0, -1},
      {"head turned right (yaw -90), source in front", true, yaw(-90), 0, 0, +1},
      {"head turned left, source at the left", true, yaw(90), 90, 0, 0},
      {"head turned right, source at the left", true, yaw(-90), 90, 0, 0},
      {"head's left ear up (roll +90), source above", true, roll(90), 0, 90, +1},
      {"input yaw +90, source in front", false, yaw(90), 0, 0, +1},
      {"input yaw -90, source in front", false, yaw(-90), 0, 0, -1},
      {"input yaw -90, source at the left", false, yaw(-90), 90, 0, 0},
      {"input roll +90, source above", false, roll(90), 0, 90, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Ears e =
        c.head ? render(direction(c.az, c.el), &c.q, nullptr) : render(direction(c.az, c.el), nullptr, &c.q);
    if (::testing::Test::HasFatalFailure()) return;
    const Cue cue = cues(e);
    std::printf("  %-46s ILD above 1 kHz %+6.2f dB, left ear leads by %+7.1f us\n", c.name, cue.ild_db,
                cue.itd_us);
    if (c.side == 0) {
      EXPECT_LT(std::fabs(cue.ild_db), 0.1);
      EXPECT_LT(std::fabs(cue.itd_us), 5.0);
    } else {
      EXPECT_GT(c.side * cue.ild_db, 6.0);
      EXPECT_GT(c.side * cue.itd_us, 400.0);
    }
  }
}

}  // namespace
