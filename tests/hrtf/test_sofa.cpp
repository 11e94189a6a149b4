// SOFA loading: what a file holds arrives in the responses unchanged, in the right ear order and
// directions, and every unusable file is refused with one line that says why.
#include <gtest/gtest.h>
#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "files.h"
#include "hrtf/checks.h"
#include "hrtf/sofa.h"

using namespace ambifix::hrtf;
using ambifix_test::file_bytes;
using ambifix_test::hrtf_file;

namespace {

// The raw arrays of a file, read with libmysofa alone.
struct Raw {
  // Measurements, receivers and samples per response. ir is flat in that order, so a sample sits
  // at (measurement * r + receiver) * n + t, and pos has three values per measurement.
  unsigned m, r, n;
  std::vector<float> ir, pos;
  float rate;
};

Raw raw(const std::string &path) {
  int err = 0;
  MYSOFA_HRTF *h = mysofa_load(path.c_str(), &err);
  EXPECT_NE(h, nullptr) << path;
  // The vectors copy the values out of libmysofa's structure, which has to outlive the copy and is
  // freed right after it.
  Raw out{h->M,
          h->R,
          h->N,
          {h->DataIR.values, h->DataIR.values + h->DataIR.elements},
          {h->SourcePosition.values, h->SourcePosition.values + h->SourcePosition.elements},
          h->DataSamplingRate.values[0]};
  mysofa_free(h);
  return out;
}

// Great-circle angle in degrees between two directions given in degrees, by the spherical law of
// cosines. It needs no care at the 0/360 seam, since only the cosine of the azimuth difference
// enters.
double angle_between(double az1, double el1, double az2, double el2) {
  const double d = M_PI / 180;
  const double c = std::sin(el1 * d) * std::sin(el2 * d) +
                   std::cos(el1 * d) * std::cos(el2 * d) * std::cos((az1 - az2) * d);
  // Rounding can push c slightly past 1 for equal directions, and acos would then return NaN.
  return std::acos(std::min(1.0, std::max(-1.0, c))) / d;
}

}  // namespace

TEST(SofaLoad, KemarArrivesAsStored) {
  // The committed sets' source, as Debian ships it and as the test wrote it again.
  for (const std::string &path :
       {std::string("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"), hrtf_file("kemar44.sofa")}) {
    std::vector<std::string> notes;
    const Hrirs h = load_sofa(path, &notes);
    const Raw r = raw(path);
    ASSERT_EQ(h.azimuth_deg.size(), 710u) << path;
    EXPECT_EQ(h.rate, 44100.0);
    EXPECT_EQ(h.taps, 512u);  // 11.6 ms: nothing cut
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty vector.
    EXPECT_TRUE(notes.empty()) << notes.front();
    for (unsigned m = 0; m < r.m; ++m) {
      // Stored azimuths may be negative, while loaded ones lie in [0, 360): -90 becomes 270, and
      // 360 becomes 0.
      EXPECT_NEAR(h.azimuth_deg[m], std::fmod(r.pos[3 * m] + 360.0, 360.0), 1e-9);
      EXPECT_EQ(h.elevation_deg[m], r.pos[3 * m + 1]);
      // Samples are spot-checked in steps of 37, which is 14 of 512 per response, for both ears of
      // each direction.
      for (unsigned ear = 0; ear < 2; ++ear)
        for (unsigned t = 0; t < r.n; t += 37)
          ASSERT_EQ(h.ir[(m * 2 + ear) * h.taps + t], double(r.ir[(m * 2 + ear) * r.n + t]))
              << m << " " << ear << " " << t;
    }
  }
}

TEST(SofaLoad, CartesianPositionsGiveTheSameDirections) {
  // sparse.sofa holds KEMAR directions as cartesian vectors; each must be one of KEMAR's.
  const Hrirs sparse = load_sofa(hrtf_file("sparse.sofa"));
  // The sparse set's indices say nothing about KEMAR's, so each direction is matched by searching
  // for its nearest neighbour.
  const Hrirs kemar = load_sofa(hrtf_file("kemar44.sofa"));
  ASSERT_LE(sparse.azimuth_deg.size(), 50u);
  ASSERT_GE(sparse.azimuth_deg.size(), kMinDirections);
  for (size_t i = 0; i < sparse.azimuth_deg.size(); ++i) {
    size_t best = 0;
    // Larger than any possible angle (at most 180), so the first candidate is always taken.
    double nearest = 1e9;
    for (size_t k = 0; k < kemar.azimuth_deg.size(); ++k) {
      const double a = angle_between(sparse.azimuth_deg[i], sparse.elevation_deg[i], kemar.azimuth_deg[k],
                                     kemar.elevation_deg[k]);
      // Both are updated together, so best always names the direction that nearest was measured
      // from.
      if (a < nearest) nearest = a, best = k;
    }
    // The tolerance leaves room for the rounding of the trip through cartesian coordinates.
    EXPECT_LT(nearest, 1e-3) << i;
    EXPECT_GE(sparse.azimuth_deg[i], 0.0);
    EXPECT_LT(sparse.azimuth_deg[i], 360.0);
    // Compares the right ear (offset 1) of the matched pair. Each set is indexed with its own taps
    // as stride.
    for (size_t t = 0; t < sparse.taps; ++t)
      ASSERT_FLOAT_EQ(float(sparse.ir[(i * 2 + 1) * sparse.taps + t]),
                      float(kemar.ir[(best * 2 + 1) * kemar.taps + t]));
  }
}

TEST(SofaLoad, RateAndLengthOfTheResampledKemar) {
  std::vector<std::string> notes;
  const Hrirs h = load_sofa(hrtf_file("kemar96.sofa"), &notes);
  EXPECT_EQ(h.rate, 96000.0);
  EXPECT_EQ(h.taps, 1115u);  // 512 * 96000 / 44100 rounded up; within the usable 21.3 ms
  // A note is expected only when the loader changes something, and here the response still lasts
  // 11.6 ms, as at 44100 Hz.
  EXPECT_TRUE(notes.empty());
}

// sphere.sofa is the baseline: the swapped file must load to the very same responses, and the
// delayed one to the same responses moved later.
TEST(SofaLoad, LeftEarIsTheReceiverOnPlusYAndDelaysAreApplied) {
  const Hrirs plain = load_sofa(hrtf_file("sphere.sofa"));
  std::vector<std::string> notes;
  const Hrirs swapped = load_sofa(hrtf_file("swapped.sofa"), &notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("receiver 0 is on -y"), std::string::npos) << notes[0];
  // Exact equality over the whole array shows that the ears were exchanged for every direction and
  // nothing else was altered.
  EXPECT_EQ(swapped.ir, plain.ir);
  // A source on the left (azimuth 90) reaches the left ear first and louder.
  size_t left = 0;
  // Finds the direction closest to azimuth 90, elevation 0, so the grid need not contain that
  // exact point.
  for (size_t d = 0; d < plain.azimuth_deg.size(); ++d)
    if (angle_between(plain.azimuth_deg[d], plain.elevation_deg[d], 90, 0) <
        angle_between(plain.azimuth_deg[left], plain.elevation_deg[left], 90, 0))
      left = d;
  double e[2] = {0, 0};
  for (int ear = 0; ear < 2; ++ear)
    for (size_t t = 0; t < plain.taps; ++t)
      e[ear] += std::pow(plain.ir[(left * 2 + ear) * plain.taps + t], 2);
  // Ear 0 is the left one. Twice the energy is 3 dB, so ears in the wrong order would fail here.
  EXPECT_GT(e[0], 2 * e[1]);
  const Hrirs delayed = load_sofa(hrtf_file("delayed.sofa"));
  // Both ears share one length, so the larger of the two delays (3 left, 5 right) sets the growth;
  // the left ear ends in two extra zeros.
  ASSERT_EQ(delayed.taps, plain.taps + 5);
  for (size_t d = 0; d < plain.azimuth_deg.size(); d += 17)
    for (int ear = 0; ear < 2; ++ear) {
      const size_t shift = ear == 0 ? 3 : 5;
      for (size_t t = 0; t < delayed.taps; ++t) {
        // t < shift is tested first because t - shift is unsigned and would wrap. For the left ear
        // t = 2 gives 0 and t = 3 gives the baseline's sample 0.
        const double want =
            t < shift || t - shift >= plain.taps ? 0.0 : plain.ir[(d * 2 + ear) * plain.taps + t - shift];
        ASSERT_EQ(delayed.ir[(d * 2 + ear) * delayed.taps + t], want) << d << " " << ear << " " << t;
      }
    }
}

TEST(SofaLoad, MemoryAndPathGiveTheSame) {
  const auto bytes = file_bytes(hrtf_file("incomplete.sofa"));
  const Hrirs a = load_sofa(hrtf_file("incomplete.sofa"));
  const Hrirs b = load_sofa_data(bytes.data(), bytes.size(), "incomplete");
  EXPECT_EQ(a.ir, b.ir);
  EXPECT_EQ(a.azimuth_deg, b.azimuth_deg);
  // Starts at the highest possible elevation. The set has nothing under -40 degrees, and loading
  // must not fill that gap with directions of its own.
  double lowest = 90;
  for (double e : a.elevation_deg) lowest = std::min(lowest, e);
  EXPECT_GE(lowest, -40.0);
}

TEST(SofaLoad, LongResponsesAreCutWithANote) {
  std::vector<std::string> notes;
  const Hrirs h = load_sofa(hrtf_file("bad_long.sofa"), &notes);
  // The earliest sample reaching a tenth of its response's peak, plus 1024 samples at 48 kHz;
  // the cut keeps the start of every response as it was.
  const Raw r = raw(hrtf_file("bad_long.sofa"));
  // Starts at the full length and only shrinks, so the scan below stops at the earliest onset
  // found so far and ends with the minimum over all responses.
  size_t onset = r.n;
  for (size_t i = 0; i < size_t{r.m} * 2; ++i) {
    float peak = 0;
    // The peak is taken per response, so a quiet far ear gets its own threshold: a peak of 0.5
    // means an onset at the first sample of 0.05 or more.
    for (size_t t = 0; t < r.n; ++t) peak = std::max(peak, std::fabs(r.ir[i * r.n + t]));
    for (size_t t = 0; t < onset; ++t)
      if (std::fabs(r.ir[i * r.n + t]) >= 0.1f * peak) {
        onset = t;
        break;
      }
  }
  // A clearly nonzero onset gives the next check its force: a loader that kept a plain 1024
  // samples would pass if the onset were 0.
  EXPECT_GT(onset, 20u);
  ASSERT_EQ(h.taps, onset + 1024);
  // The strides differ, h.taps for the cut set and r.n for the file, so each response has to be
  // found with its own.
  for (size_t i = 0; i < size_t{r.m} * 2; ++i)
    for (size_t t = 0; t < h.taps; ++t) ASSERT_EQ(h.ir[i * h.taps + t], double(r.ir[i * r.n + t]));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("8192 samples"), std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find("are cut"), std::string::npos) << notes[0];
}

TEST(SofaLoad, UnusableFilesAreRefusedWithOneLine) {
  const struct {
    const char *file, *says;
  } cases[] = {
      {"bad_text.sofa", "not a SOFA file"},
      {"bad_convention.sofa", "SOFA convention 'GeneralFIR' is not supported"},
      {"bad_one_receiver.sofa", "one receiver"},
      {"bad_nan.sofa", "NaN or infinite value in Data.IR (measurement 3, receiver 1, sample 10)"},
      {"bad_inf.sofa", "NaN or infinite value in Data.IR (measurement 5, receiver 0, sample 0)"},
      {"bad_few.sofa", "20 directions; the order-4 fit needs at least 25"},
      {"bad_zero.sofa", "the response of direction 7"},
      {"bad_dims.sofa", "inconsistent dimensions: Data.IR"},
      {"sphere_sh3.wav", "not a SOFA file"},
      {"no_such_file.sofa", "cannot read"},
  };
  // A file the fuzz target found: libmysofa's in-memory reader crashes on it, in a child process.
  try {
    // The crash must reach the caller as an ordinary Error, with the test process still running.
    // This file comes from the source tree, not from hrtf_file, so it is handled apart from the
    // table.
    load_sofa(AMBIFIX_HRTF_TEST_SOURCE "/damaged.sofa");
    ADD_FAILURE() << "damaged.sofa was accepted";
  } catch (const Error &e) {
    EXPECT_NE(std::string(e.what()).find("not a readable SOFA file (libmysofa failed on it"),
              std::string::npos)
        << e.what();
  }
  // A wrongly accepted file is recorded as a failure without throwing, so the remaining cases
  // still run.
  for (const auto &c : cases) {
    const std::string path = hrtf_file(c.file);
    try {
      load_sofa(path);
      ADD_FAILURE() << c.file << " was accepted";
    } catch (const Error &e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  // An empty buffer must end in the same Error as any other unusable input.
  EXPECT_THROW(load_sofa_data("", 0, "empty"), Error);
}
