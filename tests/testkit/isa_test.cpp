/*
 * Builds the parameter list for the tier tests, keeping only tiers that isa_available accepts, and
 * names each case after its tier.
 */
#include "testkit/isa_test.h"

namespace ambifix_test {

std::vector<ambifix::Isa> available_isas() {
  std::vector<ambifix::Isa> out;
  for (auto isa : {ambifix::Isa::scalar, ambifix::Isa::sse41, ambifix::Isa::avx2, ambifix::Isa::neon})
    if (ambifix::isa_available(isa)) out.push_back(isa);
  return out;
}

std::string isa_param_name(const ::testing::TestParamInfo<ambifix::Isa> &info) {
  return ambifix::isa_name(info.param);
}

}  // namespace ambifix_test
