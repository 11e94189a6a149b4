// Deterministic generators of boundary-heavy test values.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

namespace ambifix_test {

// The seed of a test run: AMBIFIX_TEST_SEED if set, else a fixed value. Failing tests print it.
uint64_t test_seed();

// splitmix64: small, fast and good enough for test data.
class Rng {
 public:
  explicit Rng(uint64_t seed = test_seed()) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
  // Uniform in [lo, hi].
  int64_t range(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo) + 1));
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // A value of T that is a boundary value a quarter of the time, else random with a random
  // bit length (so small and large magnitudes are both common).
  template <class T>
  T boundary_heavy();

 private:
  uint64_t s_;
};

// 0, +-1, the extremes and their neighbours, powers of two and their neighbours.
template <class T>
std::vector<T> boundary_values() {
  static_assert(std::is_integral_v<T>);
  using L = std::numeric_limits<T>;
  std::vector<T> v{T(0), T(1), L::max(), T(L::max() - 1), L::min(), T(L::min() + 1)};
  if constexpr (std::is_signed_v<T>) v.push_back(T(-1));
  constexpr int bits = L::digits;
  for (int k = 1; k < bits; ++k) {
    using U = std::make_unsigned_t<T>;
    const U p = U(1) << k;
    v.push_back(static_cast<T>(p));
    v.push_back(static_cast<T>(p - 1));
    v.push_back(static_cast<T>(p + 1));
    if constexpr (std::is_signed_v<T>) {
      v.push_back(static_cast<T>(-static_cast<T>(p)));
      v.push_back(static_cast<T>(-static_cast<T>(p) + 1));
      v.push_back(static_cast<T>(-static_cast<T>(p) - 1));
    }
  }
  return v;
}

template <class T>
T Rng::boundary_heavy() {
  static const std::vector<T> edges = boundary_values<T>();
  if (below(4) == 0) return edges[below(edges.size())];
  using U = std::make_unsigned_t<T>;
  const int bits = static_cast<int>(below(sizeof(T) * 8)) + 1;
  U u = static_cast<U>(next());
  if (bits < static_cast<int>(sizeof(T) * 8)) u &= static_cast<U>((U(1) << bits) - 1);
  T t = static_cast<T>(u);
  if constexpr (std::is_signed_v<T>) {
    if (below(2)) t = static_cast<T>(U(0) - static_cast<U>(t));
  }
  return t;
}

// n values: every boundary value first (as many as fit), then boundary-heavy random ones.
template <class T>
std::vector<T> edge_then_random(size_t n, uint64_t seed = test_seed()) {
  std::vector<T> out;
  out.reserve(n);
  for (T v : boundary_values<T>()) {
    if (out.size() == n) return out;
    out.push_back(v);
  }
  Rng rng(seed);
  while (out.size() < n) out.push_back(rng.boundary_heavy<T>());
  return out;
}

}  // namespace ambifix_test
