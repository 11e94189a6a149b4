// The feed hands out every source's frames once, in order, whether it reads ahead on a thread
// or not, and whenever the engine side comes to ask.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "feed.h"

using namespace ambifix_render;

namespace {

// Frame n of source s holds s * 1000000 + n * 1000 + c in channel c of every sample.
class CountingSource : public Source {
 public:
  CountingSource(int id, int channels) : id_(id), nc_(channels) {}
  int channels() const override { return nc_; }
  int64_t length() const override { return 0; }
  void next(int32_t *out) override {
    for (int n = 0; n < kFeedFrame; ++n)
      for (int c = 0; c < nc_; ++c) out[n * nc_ + c] = id_ * 1000000 + frame_ * 1000 + c;
    peak_ = frame_;
    ++frame_;
  }
  double peak() const override { return peak_; }

 private:
  int id_, nc_, frame_ = 0;
  double peak_ = 0;
};

class FailingSource : public CountingSource {
 public:
  using CountingSource::CountingSource;
  void next(int32_t *out) override {
    if (++calls_ > 40) throw std::runtime_error("read failed");
    CountingSource::next(out);
  }

 private:
  int calls_ = 0;
};

TEST(Feed, EveryFrameOnceInOrderThreadedOrNotAndWithASlowStart) {
  for (bool threaded : {false, true})
    for (int wait_ms : {0, 30}) {
      CountingSource a(1, 4), b(2, 25);
      std::vector<Source *> sources = {&a, &b};
      const int frames = 100;  // blocks of 32: three whole and a part
      FrameFeed feed(sources, frames, threaded);
      // A slow start lets the thread fill blocks before the first frame is asked for.
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      for (int f = 0; f < frames; ++f) {
        feed.next();
        if (f % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const int32_t *fa = feed.frame(0);
        const int32_t *fb = feed.frame(1);
        ASSERT_EQ(fa[0], 1000000 + f * 1000) << "threaded " << threaded << " frame " << f;
        ASSERT_EQ(fa[95 * 4 + 3], 1000000 + f * 1000 + 3);
        ASSERT_EQ(fb[95 * 25 + 24], 2000000 + f * 1000 + 24);
        ASSERT_EQ(feed.peak(1), f);
      }
    }
}

TEST(Feed, AReadErrorReachesTheEngineSide) {
  FailingSource s(1, 4);
  std::vector<Source *> sources = {&s};
  FrameFeed feed(sources, 200, true);
  int got = 0;
  EXPECT_THROW(
      {
        for (; got < 200; ++got) feed.next();
      },
      std::runtime_error);
  EXPECT_EQ(got, 32) << "the frames of the last whole block first";
}

}  // namespace
