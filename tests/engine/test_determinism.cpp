#include <gtest/gtest.h>

#include <cstdio>

#include "scene.h"
#include "support/isa_test.h"

using namespace ambifix_test;

namespace {

// The digest of the fixed scene's 300 output frames. Integer arithmetic makes it the same on
// every platform and every instruction-set tier; a change here is a change of the output.
constexpr uint64_t kSceneDigest = 0xbfef14d037d0ed9eull;

class SceneDigest : public IsaTest {};

TEST_P(SceneDigest, FixedSceneGivesTheSameOutputEverywhere) {
  Scene scene;
  uint64_t h = 0xCBF29CE484222325ull;
  for (int f = 0; f < 300; ++f) {
    ASSERT_EQ(scene.frame(f), 0u) << "frame " << f;
    h = fnv1a(h, scene.engine().out(), 192);
  }
  EXPECT_TRUE(scene.engine().guards_intact());
  // scripts/test collects this line from every preset.
  std::printf("scene digest 0x%016llx on %s\n", static_cast<unsigned long long>(h), ambifix::isa_name(isa()));
  EXPECT_EQ(h, kSceneDigest) << std::hex << "digest 0x" << h << " on " << ambifix::isa_name(isa());
}

AMBIFIX_INSTANTIATE_ISA(SceneDigest);

}  // namespace
