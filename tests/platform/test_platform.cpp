/*
 * Checks what the other suites lean on: the target's pointer width and shifts, the choice of
 * instruction-set tier, and the test helpers for guarded memory and boundary values. The tier
 * tests change the active tier and then set it back to the best one. The helper tests damage a
 * guard on purpose and read the resulting message.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "support/guarded.h"
#include "support/isa.h"
#include "support/isa_test.h"
#include "support/values.h"

namespace {

TEST(Platform, PointerWidthMatchesTheTarget) {
#if defined(__arm__)
  EXPECT_EQ(sizeof(void*), 4u) << "the ARM32 suite must run 32-bit code";
#if !defined(__ARM_NEON)
  FAIL() << "the ARM32 build must have NEON";
#endif
#elif defined(__x86_64__)
  EXPECT_EQ(sizeof(void*), 8u);
#endif
  // Right shifts of negative values are arithmetic on every supported compiler.
  EXPECT_EQ(-5 >> 1, -3);
}

TEST(Platform, BestTierIsAvailableAndScalarAlwaysIs) {
  EXPECT_TRUE(ambifix::isa_available(ambifix::Isa::scalar));
  EXPECT_TRUE(ambifix::isa_available(ambifix::best_isa()));
#if defined(__arm__) && defined(AMBIFIX_HAVE_SIMD)
  EXPECT_EQ(ambifix::best_isa(), ambifix::Isa::neon);
#endif
  ambifix::set_active_isa(ambifix::Isa::scalar);
  EXPECT_EQ(ambifix::active_isa(), ambifix::Isa::scalar);
  ambifix::set_active_isa(ambifix::best_isa());
  EXPECT_EQ(ambifix::active_isa(), ambifix::best_isa());
  EXPECT_FALSE(ambifix_test::available_isas().empty());
}

TEST(TestSupport, GuardNamesTheBlockAndOffsetOfDamage) {
  ambifix_test::Guarded<int32_t> g(8, "probe");
  EXPECT_TRUE(g.intact());
  // Eight int32_t take 32 bytes, so this offset lies just outside the block.
  reinterpret_cast<uint8_t*>(g.data())[32] ^= 1;  // first byte past the end
  auto r = g.intact();
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find("'probe'"), std::string::npos);
  EXPECT_NE(std::string(r.message()).find("offset 32"), std::string::npos);
  // A second XOR restores the byte, so the next message can only come from the damage in front of
  // the block.
  reinterpret_cast<uint8_t*>(g.data())[32] ^= 1;
  reinterpret_cast<uint8_t*>(g.data())[-3] ^= 1;
  EXPECT_NE(std::string(g.intact().message()).find("offset -3"), std::string::npos);
}

TEST(TestSupport, BoundaryValuesComeFirstAndIncludeTheExtremes) {
  auto v = ambifix_test::edge_then_random<int32_t>(1000);
  ASSERT_EQ(v.size(), 1000u);
  EXPECT_EQ(v[0], 0);
  bool has_min = false, has_max = false, has_neg_pow = false;
  for (auto x : v) {
    has_min |= x == INT32_MIN;
    has_max |= x == INT32_MAX;
    has_neg_pow |= x == -65536;
  }
  EXPECT_TRUE(has_min && has_max && has_neg_pow);
  // A small count must be honoured exactly too.
  auto s = ambifix_test::edge_then_random<int16_t>(10);
  EXPECT_EQ(s.size(), 10u);
}

}  // namespace
