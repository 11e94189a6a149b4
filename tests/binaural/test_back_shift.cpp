#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "binaural/back_kernels.h"
#include "testkit/isa_test.h"
#include "testkit/values.h"

using namespace ambifix_test;

namespace {

// x * 2^s clamped to 32 bits, in 64-bit arithmetic (s <= 31 keeps the product inside).
int32_t model(int32_t x, uint32_t s) {
  const int64_t v = int64_t{x} * (int64_t{1} << s);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

class BackShift : public IsaTest {};

TEST_P(BackShift, EveryTierSaturatesLikeTheModel) {
  Rng rng(test_seed() ^ 0x5151);
  for (uint32_t s : {0u, 1u, 9u, 10u, 11u, 30u, 31u})
    for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 17u, 45u, 128u}) {
      auto data = edge_then_random<int32_t>(n + 1, rng.next());
      // Values just inside and just outside the range that survives the shift.
      if (n > 3 && s > 0) {
        data[1] = INT32_MAX >> s;
        data[2] = (INT32_MAX >> s) + 1;
        data[3] = INT32_MIN >> s;
      }
      const int32_t guard = data[n];
      std::vector<int32_t> want(data.begin(), data.begin() + n);
      for (auto &v : want) v = model(v, s);
      ambifix::binaural::back_kernels().shl_sat(data.data(), n, s);
      for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(data[i], want[i]) << "s=" << s << " n=" << n << " i=" << i;
      ASSERT_EQ(data[n], guard);
    }
}

AMBIFIX_INSTANTIATE_ISA(BackShift);

}  // namespace
