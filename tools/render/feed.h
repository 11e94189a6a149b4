// The renderer's sources of 48 kHz AmbiX frames and the feed that reads them ahead.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ambifix_render {

constexpr int kFeedFrame = 96;  // samples per engine frame

// A source of 48 kHz AmbiX frames.
class Source {
 public:
  virtual ~Source() = default;
  virtual int channels() const = 0;
  // Frames (at 48 kHz) the source delivers; an estimate for resampled files.
  virtual int64_t length() const = 0;
  // Fills kFeedFrame x channels() samples; zeros once the source has ended.
  virtual void next(int32_t *out) = 0;
  // Largest |sample| of the last frame, full-scale units.
  virtual double peak() const = 0;
  // Lines to report once the render has run.
  virtual std::vector<std::string> report() const { return {}; }
};

// Hands out the sources' frames in order. Where the machine has a second core, a thread reads,
// resamples and converts blocks of frames ahead while the engine renders the ones before.
class FrameFeed {
 public:
  FrameFeed(const std::vector<Source *> &sources, int64_t frames, bool threaded)
      : sources_(sources), left_to_make_(frames) {
    for (auto &b : ring_) {
      b.data.resize(sources.size());
      b.peaks.resize(sources.size());
      for (size_t i = 0; i < sources.size(); ++i) {
        b.data[i].resize(static_cast<size_t>(kBlock) * kFeedFrame * sources[i]->channels());
        b.peaks[i].resize(kBlock);
      }
    }
    if (threaded) worker_ = std::thread([this] { produce(); });
  }
  ~FrameFeed() {
    if (worker_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
      }
      changed_.notify_all();
      worker_.join();
    }
  }
  // Moves on to the next frame; its samples may be overwritten in place.
  void next() {
    if (started_ && ++pos_ < ring_[cur_].frames) return;
    if (started_) {
      std::lock_guard<std::mutex> lock(mutex_);
      --filled_;
      cur_ = (cur_ + 1) % kRing;
    }
    started_ = true;
    pos_ = 0;
    if (!worker_.joinable()) {
      fill(ring_[cur_]);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return filled_ > 0 || error_; });
    if (filled_ == 0 && error_) std::rethrow_exception(error_);
  }
  int32_t *frame(size_t i) {
    return ring_[cur_].data[i].data() + static_cast<size_t>(pos_) * kFeedFrame * sources_[i]->channels();
  }
  double peak(size_t i) const { return ring_[cur_].peaks[i][pos_]; }

 private:
  static constexpr int kBlock = 32;  // frames per block
  static constexpr int kRing = 4;    // blocks in flight
  struct Block {
    std::vector<std::vector<int32_t>> data;
    std::vector<std::vector<double>> peaks;
    int frames = 0;
  };
  void fill(Block &b) {
    b.frames = static_cast<int>(std::min<int64_t>(kBlock, std::max<int64_t>(left_to_make_, 1)));
    left_to_make_ -= b.frames;
    for (size_t i = 0; i < sources_.size(); ++i) {
      const size_t step = static_cast<size_t>(kFeedFrame) * sources_[i]->channels();
      for (int f = 0; f < b.frames; ++f) {
        sources_[i]->next(b.data[i].data() + f * step);
        b.peaks[i][f] = sources_[i]->peak();
      }
    }
  }
  void produce() {
    try {
      for (int slot = 0; left_to_make_ > 0; slot = (slot + 1) % kRing) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [this] { return filled_ < kRing - 1 || stop_; });
          if (stop_) return;
        }
        fill(ring_[slot]);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++filled_;
        }
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = std::current_exception();
      changed_.notify_all();
    }
  }

  std::vector<Source *> sources_;
  int64_t left_to_make_;
  Block ring_[kRing];
  int cur_ = 0, pos_ = 0;
  bool started_ = false;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int filled_ = 0;  // blocks made and not yet used up, the one in use included
  bool stop_ = false;
  std::exception_ptr error_;
};

}  // namespace ambifix_render
