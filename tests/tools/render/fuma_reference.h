// Furse-Malham encoding written from its definitions, for tests of the FuMa input.
#pragma once

#include <cmath>
#include <vector>

// Furse-Malham B-format of a direction, from the published definitions: letters W X Y Z, then
// R S T U V, then K L M N O P Q, each at most 1 in magnitude (W: 1/sqrt 2).
inline std::vector<double> fuma_encode(int order, double az, double el) {
  const double ca = std::cos(az), sa = std::sin(az), ce = std::cos(el), se = std::sin(el);
  std::vector<double> v = {1 / std::sqrt(2.0), ca * ce, sa * ce, se};
  if (order >= 2) {
    for (double x : {1.5 * se * se - 0.5, ca * std::sin(2 * el), sa * std::sin(2 * el), std::cos(2 * az) * ce * ce,
                     std::sin(2 * az) * ce * ce})
      v.push_back(x);
  }
  if (order >= 3) {
    const double lm = std::sqrt(135.0 / 256.0) * ce * (5 * se * se - 1), no = std::sqrt(27.0 / 4.0) * se * ce * ce;
    for (double x : {se * (5 * se * se - 3) / 2, lm * ca, lm * sa, no * std::cos(2 * az), no * std::sin(2 * az),
                     std::cos(3 * az) * ce * ce * ce, std::sin(3 * az) * ce * ce * ce})
      v.push_back(x);
  }
  return v;
}

