#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/kernels.h"
#include "testkit/isa_test.h"
#include "testkit/values.h"

using namespace ambifix_test;

namespace {

class WindowUpdate : public IsaTest {};

// Every window ends as its last 256 - f samples followed by the frame, for frame lengths around
// the copy blocks; windows beyond the count stay as they were.
TEST_P(WindowUpdate, HistoryMovesDownAndTheFrameFollows) {
  Rng rng(test_seed() ^ 0x77);
  for (int f : {0, 1, 15, 16, 17, 32, 95, 96, 97, 160, 224, 255, 256}) {
    for (int count : {1, 4, 25}) {
      std::vector<int32_t> frames(26 * 256);
      for (auto &v : frames) v = static_cast<int32_t>(rng.next());
      alignas(8) static int32_t w[26][256];
      for (auto &row : w)
        for (auto &v : row) v = static_cast<int32_t>(rng.next());
      std::vector<int32_t> before(&w[0][0], &w[0][0] + 26 * 256);
      const int32_t *fp[26];
      for (int c = 0; c < 26; ++c) fp[c] = frames.data() + 256 * c;
      ambifix::engine::update_windows(w, fp, count, f);
      for (int c = 0; c < 26; ++c)
        for (int j = 0; j < 256; ++j) {
          const int32_t want = c >= count    ? before[256 * c + j]
                               : j < 256 - f ? before[256 * c + j + f]
                                             : frames[256 * c + j - (256 - f)];
          ASSERT_EQ(w[c][j], want) << "f=" << f << " count=" << count << " c=" << c << " j=" << j;
        }
    }
  }
}

AMBIFIX_INSTANTIATE_ISA(WindowUpdate);

}  // namespace
