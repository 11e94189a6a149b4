// Blocks handed to the library, fenced by guard bytes that are checked after each call.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ambifix_test {

// A block of n elements with kGuard bytes of a known pattern on both sides. The data start is
// 64-byte aligned (plus `misalign` bytes, to test unaligned paths).
template <class T>
class Guarded {
 public:
  static constexpr size_t kGuard = 64;

  explicit Guarded(size_t n, std::string name = "block", size_t misalign = 0)
      : n_(n),
        name_(std::move(name)),
        offset_(kGuard + misalign),
        bytes_(offset_ + n * sizeof(T) + kGuard + 64) {
    // Aligned start inside the byte vector.
    const auto base = reinterpret_cast<uintptr_t>(bytes_.data());
    align_ = static_cast<size_t>((64 - base % 64) % 64);
    for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = pattern(i);
    std::memset(data(), 0, n * sizeof(T));
  }
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;

  T *data() { return reinterpret_cast<T *>(bytes_.data() + align_ + offset_); }
  const T *data() const { return reinterpret_cast<const T *>(bytes_.data() + align_ + offset_); }
  size_t size() const { return n_; }
  size_t size_bytes() const { return n_ * sizeof(T); }
  T &operator[](size_t i) { return data()[i]; }
  const T &operator[](size_t i) const { return data()[i]; }
  T *begin() { return data(); }
  T *end() { return data() + n_; }
  const T *begin() const { return data(); }
  const T *end() const { return data() + n_; }
  std::vector<T> vec() const { return std::vector<T>(begin(), end()); }
  void fill(const T &v) {
    for (auto &x : *this) x = v;
  }
  template <class C>
  void assign(const C &c) {
    size_t i = 0;
    for (const auto &v : c) {
      if (i == n_) break;
      data()[i++] = static_cast<T>(v);
    }
  }

  // Success, or the name of the block and the byte offset (relative to the data start) of the
  // first damaged guard byte.
  ::testing::AssertionResult intact() const {
    const size_t lo = align_ + offset_ - kGuard;
    const size_t hi = align_ + offset_ + n_ * sizeof(T);
    for (size_t i = lo; i < lo + kGuard; ++i)
      if (bytes_[i] != pattern(i)) return damaged(static_cast<long>(i) - static_cast<long>(lo + kGuard));
    for (size_t i = hi; i < hi + kGuard; ++i)
      if (bytes_[i] != pattern(i)) return damaged(static_cast<long>(i - (lo + kGuard)));
    return ::testing::AssertionSuccess();
  }

  bool operator==(const Guarded &o) const {
    return n_ == o.n_ && std::memcmp(data(), o.data(), size_bytes()) == 0;
  }

 private:
  static uint8_t pattern(size_t i) { return static_cast<uint8_t>(0xA5 ^ (i * 37)); }
  ::testing::AssertionResult damaged(long at) const {
    return ::testing::AssertionFailure() << "guard of '" << name_ << "' damaged at byte offset " << at
                                         << " (block of " << n_ * sizeof(T) << " bytes)";
  }

  size_t n_;
  std::string name_;
  size_t offset_;
  std::vector<uint8_t> bytes_;
  size_t align_ = 0;
};

template <class T>
void PrintTo(const Guarded<T> &g, std::ostream *os) {
  *os << "Guarded block of " << g.size() << " elements";
}

}  // namespace ambifix_test
