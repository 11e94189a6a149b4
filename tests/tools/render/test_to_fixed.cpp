// The front ends' one float-to-fixed conversion, at every edge of its rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "to_fixed.h"

namespace {

using ambifix_render::to_fixed;
using ambifix_render::to_fixed_row;

TEST(ToFixed, RoundsHalfAwayAndSaturatesAtFullScale) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int32_t want;
  };
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {0.5, 1},
      {-0.5, -1},
      {0x1.fffffffffffffp-2, 0},  // the double just below 0.5
      {-0x1.fffffffffffffp-2, 0},
      {1.5, 2},
      {2.5, 3},
      {-2.5, -3},
      {8388608.5, 8388609},
      {2147483646.5, kMax},
      {2147483647.0, kMax},
      {2147483647.4, kMax},
      {2147483648.0, kMax},  // full scale
      {1e300, kMax},
      {inf, kMax},
      {-2147483647.5, kMin},
      {-2147483648.0, kMin},
      {-2147483648.6, kMin},
      {-inf, kMin},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case &c : cases) EXPECT_EQ(to_fixed(c.v), c.want) << c.v;
  // The float form: the same rule, with 2^31 - 128 the largest float below full scale.
  struct FloatCase {
    float v;
    int32_t want;
  };
  const float finf = std::numeric_limits<float>::infinity();
  const FloatCase float_cases[] = {
      {0.5f, 1},
      {-0.5f, -1},
      {0x1.fffffep-2f, 0},
      {-0x1.fffffep-2f, 0},
      {8388607.5f, 8388608},
      {-8388606.5f, -8388607},
      {16777215.0f, 16777215},
      {2147483520.0f, 2147483520},
      {2147483648.0f, kMax},
      {4e9f, kMax},
      {finf, kMax},
      {-2147483648.0f, kMin},
      {-4e9f, kMin},
      {-finf, kMin},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-0.0f, 0},
  };
  for (const FloatCase &c : float_cases) EXPECT_EQ(to_fixed(c.v), c.want) << c.v;
}

// The row form, written out four samples at a time where it can be, gives what a plain long
// double model gives for every kind of float, rows of every length. The product is the float
// one (exact for the power-of-two factor of full scale), its rounding the model's.
TEST(ToFixed, RowsMatchAPlainModel) {
  std::mt19937 g(11);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::uniform_int_distribution<int> e(-40, 2);
  std::vector<float> in;
  for (float x : {1.0f, -1.0f, 0.99999994f, -0.99999994f, 1.5f, -3.0f, 0x1.fffffep-33f, -0x1.fffffep-33f,
                  0x1.0p-32f, 0x1.8p-31f, 1e-40f, -0.0f, std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()})
    in.push_back(x);
  while (in.size() < 4000) in.push_back(std::ldexp(d(g), e(g)));
  for (float k : {2147483648.0f, 2147483648.0f * 0.70710678f, 2147483648.0f * 1.7f})
    for (int n : {1, 3, 7, 8, 13, static_cast<int>(in.size())}) {
      std::vector<int32_t> out(n);
      to_fixed_row(in.data(), n, k, out.data());
      for (int i = 0; i < n; ++i) {
        const float x = in[i] * k;
        int32_t want = 0;
        if (!std::isnan(x)) {
          const long double v = std::round(static_cast<long double>(x));
          want = v >= 2147483647.0L ? INT32_MAX : v <= -2147483648.0L ? INT32_MIN : static_cast<int32_t>(v);
        }
        ASSERT_EQ(out[i], want) << "x = " << in[i] << " k = " << k << " n = " << n;
      }
    }
}

}  // namespace
