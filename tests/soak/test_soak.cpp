// Soak: a long run of 8 inputs joining, leaving, pausing, resuming, changing gain and
// orientation, the head moving every frame and the path switching every few seconds. Every
// change is faded, so the largest step between output samples stays below that of the same
// signals rendered without any of the changes. The run allocates nothing, keeps every guard
// intact and gives the same digest on every platform and kernel tier.
//
// AMBIFIX_SOAK_FRAMES sets the length (default 30000 frames, 60 s of audio; 1800000 is one
// hour). On 32-bit ARM, which runs under qemu, the default is 6000 frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "testkit/alloc_counter.h"
#include "testkit/engine_fixture.h"
#include "testkit/isa_test.h"
#include "testkit/scene.h"
#include "testkit/values.h"

using namespace ambifix_test;

namespace {

#if defined(__arm__)
constexpr int kDefaultFrames = 6000;
#else
constexpr int kDefaultFrames = 30000;
#endif
constexpr int kShortFrames = 6000;
constexpr int kFramesPerSwitch = 1500;  // 3 s
constexpr uint32_t kChannels[8] = {25, 16, 9, 4, 25, 16, 9, 25};
constexpr int32_t kTopGain = 0x08000000;  // 0.5, the largest gain the scene uses

// Digests of the output (FNV-1a over all samples) after 6000 and 30000 frames, and after the
// full hour, held from the reference kernels. A change here is a change of the output. To
// regenerate after a deliberate change (new filter data): build/host/tests/test_soak
// --gtest_filter='*scalar*' prints the digest of the frames it ran at the end of its line, so
// AMBIFIX_SOAK_FRAMES=6000, 30000 and 1800000 (an hour) give the three constants in turn; a
// mismatch also names the digest found. The arm32 presets (6000 frames) must give the first.
constexpr uint64_t kDigest6000 = 0xb14dbd9c5782a1c6ull;
constexpr uint64_t kDigest30000 = 0xcb57bcef4defcca8ull;
constexpr uint64_t kDigestHour = 0x74c7e257b4b88b59ull;

int soak_frames() {
  const char *s = std::getenv("AMBIFIX_SOAK_FRAMES");
  const int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : kDefaultFrames;
}

// Smooth periodic test signal without floating point: a piecewise parabola of Q32 phase,
// full scale 2^30.
inline int32_t wave(uint32_t phase) {
  const int64_t p = phase & 0x7FFFFFFFu;                   // half period, Q31
  const int64_t v = (p * ((int64_t{1} << 31) - p)) >> 32;  // 4p(1-p) scaled: peak 2^28
  return static_cast<int32_t>((phase & 0x80000000u) ? -(v << 2) : (v << 2));
}

// Channel amplitude relative to W: the fields are mostly omnidirectional, with directional
// detail in every order.
inline int32_t channel_shift(uint32_t c) { return c == 0 ? 2 : c < 4 ? 3 : c < 9 ? 4 : c < 16 ? 5 : 6; }

struct Quat {
  int32_t p[4];
};
// The head turns slowly around the vertical and nods a little; words (-y, z, -x, w).
Quat head_at(int f) {
  const double t = f * 0.002;
  const double yaw = 1.3 * std::sin(0.21 * t) + 0.4 * t, pitch = 0.25 * std::sin(0.7 * t);
  const double cy = std::cos(yaw / 2), sy = std::sin(yaw / 2), cp = std::cos(pitch / 2),
               sp = std::sin(pitch / 2);
  // q = yaw(z) * pitch(y)
  const double w = cy * cp, x = -sy * sp, y = cy * sp, z = sy * cp;
  auto q31 = [](double v) { return static_cast<int32_t>(std::lround(v * 2147483647.0)); };
  return Quat{{q31(-y), q31(z), q31(-x), q31(w)}};
}
// An input orientation: a yaw of a few tens of degrees, from a word.
Quat turn(uint64_t r) {
  const double yaw = (static_cast<double>(r % 2001) / 1000.0 - 1.0) * 0.6;
  const double s = std::sin(yaw / 2), c = std::cos(yaw / 2);
  return Quat{{0, static_cast<int32_t>(std::lround(s * 2147483647.0)), 0,
               static_cast<int32_t>(std::lround(c * 2147483647.0))}};
}

enum class State { Free, Playing, Pausing, Idle };

// The engine plus every input's memory, laid out once so that the run itself allocates nothing.
class Soak {
 public:
  // changes: whether inputs join, leave, pause, resume, change gain and orientation and the
  // path switches. Without them all inputs play at the top gain and the path stays at mode.
  Soak(bool changes, uint32_t mode) : eng_(8), changes_(changes) {
    for (uint32_t i = 0; i < 8; ++i) {
      mem_[i] = std::make_unique<Guarded<uint8_t>>(sizeof(ksa_amb_input_rec), "input static");
      buf_[i] = std::make_unique<Guarded<int32_t>>(96 * kChannels[i], "input buffer");
      eng_.in_desc().buffers[i] = buf_[i]->data();
    }
    scratch_ = std::make_unique<Guarded<uint8_t>>(384 * 200, "shared input scratch");
    if (!changes_) {
      ok(eng_.set_mode(mode));
      for (uint32_t i = 0; i < 8; ++i) {
        join(i);
        ok(ksa_amb_input_gain(eng_.handle(), i, kTopGain));
      }
    } else {
      join(0);
      ok(ksa_amb_input_gain(eng_.handle(), 0, kTopGain));
    }
  }

  // Frame f: events, fresh samples, one call. Returns the result.
  uint32_t frame(int f) {
    if (changes_) events(f);
    ok(set_head(head_at(f)));
    for (uint32_t i = 0; i < 8; ++i) {
      if (state_[i] == State::Free) continue;
      int32_t *b = buf_[i]->data();
      const uint32_t nc = kChannels[i];
      for (uint32_t c = 0; c < nc; ++c) {
        // Between 60 and 250 Hz: low enough that a cut is far steeper than the signal.
        const uint32_t inc = 5368709u + 1342177u * i + 447392u * c;
        uint32_t ph = phase_[i][c];
        const int32_t sh = channel_shift(c);
        for (int n = 0; n < 96; ++n, ph += inc) b[n * nc + c] = wave(ph) >> sh;
        phase_[i][c] = ph;
      }
    }
    const uint32_t r = eng_.process();
    // A pause has faded out after ten frames; the input is then Idle.
    for (uint32_t i = 0; i < 8; ++i)
      if (state_[i] == State::Pausing && f - since_[i] >= 10) state_[i] = State::Idle;
    return r;
  }

  // Largest step between successive output samples of one ear, across frames.
  void note_steps() {
    const int32_t *o = eng_.out();
    for (int n = 0; n < 96; ++n)
      for (int e = 0; e < 2; ++e) {
        const int64_t v = o[2 * n + e];
        if (started_) max_step_ = std::max<int64_t>(max_step_, std::llabs(v - last_[e]));
        last_[e] = v;
      }
    started_ = true;
  }

  ::testing::AssertionResult guards_intact() const {
    if (auto r = eng_.guards_intact(); !r) return r;
    if (auto r = scratch_->intact(); !r) return r;
    for (uint32_t i = 0; i < 8; ++i) {
      if (auto r = mem_[i]->intact(); !r) return r;
      if (auto r = buf_[i]->intact(); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }

  Engine &engine() { return eng_; }
  int64_t max_step() const { return max_step_; }
  uint64_t unexpected() const { return unexpected_; }
  uint64_t events_done() const { return events_; }

  // For the control: cut input i without a fade.
  void cut(uint32_t i) {
    ok(ksa_amb_input_update_status(eng_.handle(), i, 0));
    state_[i] = State::Idle;
  }

 private:
  void ok(uint32_t r) {
    if (r != 0) ++unexpected_;
  }
  uint32_t set_head(const Quat &q) { return eng_.set_head(q.p[0], q.p[1], q.p[2], q.p[3]); }

  void join(uint32_t i) {
    auto cfg = input_cfg(kChannels[i]);
    ok(ksa_amb_input_add(eng_.handle(), i, 2, &cfg, mem_[i]->data(), sizeof(ksa_amb_input_rec)));
    ksa_amb_mem_block b{sizeof(ksa_amb_mem_block), 384u * (150u + 2u * kChannels[i]), scratch_->data()};
    ok(ksa_amb_input_set(eng_.handle(), i, KSA_AMB_INPUT_PARAM_SCRATCH, &b));
    state_[i] = State::Idle;
  }

  // The events of frame f, a pure function of f and the inputs' states.
  void events(int f) {
    const ksa_amb_handle h = eng_.handle();
    if (f > 0 && f % kFramesPerSwitch == 0) {
      ok(eng_.set_mode((f / kFramesPerSwitch) % 2 == 1 ? 0u : 1u));
      ++events_;
    }
    Rng rng(0x50A4ull * 1000003ull + static_cast<uint64_t>(f));
    for (uint32_t i = 0; i < 8; ++i) {
      const uint64_t r = rng.next();
      if (r % 250 != 0) continue;  // each input sees an event about every half second
      const uint64_t what = (r >> 20) % 8;
      const int32_t gain = static_cast<int32_t>(0x01000000 + (r >> 32) % (kTopGain - 0x01000000 + 1));
      switch (state_[i]) {
        case State::Free:  // joins with a fade-in
          join(i);
          ok(ksa_amb_input_gain(h, i, gain));
          state_[i] = State::Playing;
          break;
        case State::Playing:
          if (what < 3) {
            ok(ksa_amb_input_gain(h, i, gain));
          } else if (what < 6) {
            const Quat q = turn(r >> 8);
            ok(eng_.set_input_orientation(i, q.p[0], q.p[1], q.p[2], q.p[3]));
          } else if (i != 0) {  // input 0 stays, so the engine always has something to render
            ok(what == 6 ? ksa_amb_input_pause(h, i)
                         : ksa_amb_input_set(h, i, KSA_AMB_INPUT_PARAM_PAUSE_2, nullptr));
            state_[i] = State::Pausing;
            since_[i] = f;
          }
          break;
        case State::Pausing:  // a resume during the fade reverses it
          ok(ksa_amb_input_resume(h, i));
          state_[i] = State::Playing;
          break;
        case State::Idle:
          if (what < 4) {  // leaves: it is silent, so removing it is clean
            ok(ksa_amb_input_remove(h, i));
            state_[i] = State::Free;
          } else {
            ok(what < 6 ? ksa_amb_input_resume(h, i)
                        : ksa_amb_input_set(h, i, KSA_AMB_INPUT_PARAM_RESUME_2, nullptr));
            state_[i] = State::Playing;
          }
          break;
      }
      ++events_;
    }
  }

  Engine eng_;
  bool changes_;
  std::unique_ptr<Guarded<uint8_t>> mem_[8], scratch_;
  std::unique_ptr<Guarded<int32_t>> buf_[8];
  State state_[8] = {State::Free, State::Free, State::Free, State::Free,
                     State::Free, State::Free, State::Free, State::Free};
  int since_[8] = {};
  uint32_t phase_[8][25] = {};
  int64_t max_step_ = 0, last_[2] = {0, 0};
  bool started_ = false;
  uint64_t unexpected_ = 0, events_ = 0;
};

// Largest output step of the unchanged scene over both paths.
int64_t baseline_step(int frames) {
  int64_t worst = 0;
  for (uint32_t mode : {1u, 0u}) {
    Soak s(false, mode);
    for (int f = 0; f < frames; ++f) {
      if (s.frame(f) != 0) ADD_FAILURE() << "baseline frame " << f;
      s.note_steps();
    }
    worst = std::max(worst, s.max_step());
  }
  return worst;
}

// The limit for the soak, computed once: the signals are periodic, so the unchanged scene's
// largest step is reached within seconds.
int64_t soak_limit() {
  static const int64_t limit = baseline_step(kShortFrames);
  return limit;
}

class SoakRun : public IsaTest {};

TEST_P(SoakRun, LongRunIsCleanAndBitExact) {
  ASSERT_TRUE(allocation_counting_works());
  const int frames = soak_frames();
  const int64_t limit = soak_limit();
  Soak s(true, 1);
  uint64_t h = 0xCBF29CE484222325ull, h6000 = 0, h30000 = 0;
  uint64_t bad_frames = 0;
  size_t allocations = 0;
  {
    AllocationProbe probe;
    for (int f = 0; f < frames; ++f) {
      if (s.frame(f) != 0) ++bad_frames;
      s.note_steps();
      h = fnv1a(h, s.engine().out(), 192);
      if (f + 1 == kShortFrames) h6000 = h;
      if (f + 1 == 30000) h30000 = h;
      if ((f & 1023) == 0 && !s.guards_intact()) break;
    }
    allocations = probe.count();
  }
  EXPECT_EQ(allocations, 0u) << "the run allocated";
  EXPECT_TRUE(s.guards_intact());
  EXPECT_EQ(bad_frames, 0u);
  EXPECT_EQ(s.unexpected(), 0u) << "calls refused";
  EXPECT_GT(s.events_done(), static_cast<uint64_t>(frames / 100)) << "the scene changed";
  EXPECT_LE(s.max_step(), limit) << "a change clicked";
  std::printf("soak %s: %d frames, %llu events, max step %lld (unchanged scene %lld), digest 0x%016llx\n",
              ambifix::isa_name(isa()), frames, static_cast<unsigned long long>(s.events_done()),
              static_cast<long long>(s.max_step()), static_cast<long long>(limit),
              static_cast<unsigned long long>(h));
  if (frames >= kShortFrames) {
    EXPECT_EQ(h6000, kDigest6000) << std::hex << "0x" << h6000;
  }
  if (frames >= 30000) {
    EXPECT_EQ(h30000, kDigest30000) << std::hex << "0x" << h30000;
  }
  if (frames == 1800000) {
    EXPECT_EQ(h, kDigestHour) << std::hex << "0x" << h;
  }
}

AMBIFIX_INSTANTIATE_ISA(SoakRun);

// The step measure sees a click: the unchanged scene with inputs cut without a fade exceeds
// the soak's limit.
TEST(SoakControl, AnUnfadedCutExceedsTheLimit) {
  const int64_t limit = soak_limit();
  Soak s(false, 0);
  for (int f = 0; f < 900; ++f) {
    // Away from the moments where all the periodic signals pass through zero together.
    if (f == 333) s.cut(4);
    if (f == 517) s.cut(0);
    if (f == 781) s.cut(7);
    ASSERT_EQ(s.frame(f), 0u);
    s.note_steps();
  }
  EXPECT_GT(s.max_step(), limit);
  std::printf("control: cut gives max step %lld, unchanged scene %lld\n",
              static_cast<long long>(s.max_step()), static_cast<long long>(limit));
}

}  // namespace
