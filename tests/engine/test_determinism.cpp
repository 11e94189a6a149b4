#include <gtest/gtest.h>

#include <cstdio>

#include "testkit/isa_test.h"
#include "testkit/scene.h"

using namespace ambifix_test;

namespace {

// The digest of the fixed scene's 300 output frames. Integer arithmetic makes it the same on
// every platform and every instruction-set tier; a change here is a change of the output.
// To regenerate both digests after a deliberate change of the output (new filter data): run
// build/host/tests/test_engine --gtest_filter='*SceneDigest*' (or ctest --preset host -R
// SceneDigest -V), take the "scene digest" and "per-order scene digest" it prints on every
// tier, and check that scripts/test reports the same on every preset, ARM32 included.
constexpr uint64_t kSceneDigest = 0x0c1d0e7ba12bd37eull;
// The same scene with every order rendered by the filter set made for it (the scene's order
// changes at frames 200 and 230 change the set).
constexpr uint64_t kScenePerOrderDigest = 0xaafd0b4be69ce120ull;

class SceneDigest : public IsaTest {};

TEST_P(SceneDigest, FixedSceneGivesTheSameOutputEverywhere) {
  for (const bool per_order : {false, true}) {
    Scene scene(per_order);
    uint64_t h = 0xCBF29CE484222325ull;
    for (int f = 0; f < 300; ++f) {
      ASSERT_EQ(scene.frame(f), 0u) << "frame " << f;
      h = fnv1a(h, scene.engine().out(), 192);
    }
    EXPECT_TRUE(scene.engine().guards_intact());
    // scripts/test collects these lines from every preset.
    std::printf("%sscene digest 0x%016llx on %s\n", per_order ? "per-order " : "",
                static_cast<unsigned long long>(h), ambifix::isa_name(isa()));
    EXPECT_EQ(h, per_order ? kScenePerOrderDigest : kSceneDigest)
        << std::hex << (per_order ? "per-order " : "") << "digest 0x" << h << " on "
        << ambifix::isa_name(isa());
  }
}

AMBIFIX_INSTANTIATE_ISA(SceneDigest);

}  // namespace
