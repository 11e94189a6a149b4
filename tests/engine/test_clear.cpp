#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/kernels.h"
#include "testkit/isa_test.h"

using namespace ambifix_test;

namespace {

class ScratchClear : public IsaTest {};

// Every byte of the range becomes 0 and no byte around it changes, for lengths around the
// 128-byte turns and starts off any alignment.
TEST_P(ScratchClear, ClearsExactlyTheRange) {
  for (size_t start : {0u, 1u, 3u, 8u, 13u})
    for (size_t n : {0u, 1u, 7u, 127u, 128u, 129u, 255u, 256u, 1000u, 28416u}) {
      std::vector<uint8_t> buf(n + 64, 0xA5);
      ambifix::engine::clear_block(buf.data() + start, n);
      for (size_t i = 0; i < buf.size(); ++i) {
        const bool inside = i >= start && i < start + n;
        ASSERT_EQ(buf[i], inside ? 0 : 0xA5) << "start=" << start << " n=" << n << " i=" << i;
      }
    }
}

AMBIFIX_INSTANTIATE_ISA(ScratchClear);

}  // namespace
