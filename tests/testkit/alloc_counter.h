// Counts heap allocations made by the calling thread while a probe is active.
#pragma once

#include <cstddef>
#include <utility>

namespace ambifix_test {

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe &) = delete;
  AllocationProbe &operator=(const AllocationProbe &) = delete;
  size_t count() const;

 private:
  size_t start_;
};

// Number of allocations the call made.
template <class F>
size_t allocations_during(F &&f) {
  AllocationProbe probe;
  std::forward<F>(f)();
  return probe.count();
}

// Whether counting works in this build (it always should; checked by a test).
bool allocation_counting_works();

}  // namespace ambifix_test

// Fails the test if the statement allocates.
#define AMBIFIX_EXPECT_NO_ALLOCATION(stmt) \
  EXPECT_EQ(::ambifix_test::allocations_during([&] { stmt; }), 0u) << "allocated in: " #stmt
