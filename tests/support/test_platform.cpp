#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/isa.h"
#include "testkit/isa_test.h"

namespace {

// The compiler builds for the architecture the build was configured for (a toolchain file that
// picks the wrong compiler shows here), and the ARM32 build has NEON.
TEST(Platform, CodeIsBuiltForTheConfiguredTarget) {
  const std::string configured = AMBIFIX_TEST_ARCH;
#if defined(__arm__)
  EXPECT_EQ(configured, "arm");
#if !defined(__ARM_NEON)
  FAIL() << "the ARM32 build must have NEON";
#endif
#elif defined(__x86_64__)
  EXPECT_EQ(configured, "x86");
#else
  EXPECT_EQ(configured, "generic");
#endif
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

}  // namespace
