// Fixture for tests parameterised over the instruction-set tiers this CPU can run.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "support/isa.h"

namespace ambifix_test {

std::vector<ambifix::Isa> available_isas();

// Sets the library's active tier for the duration of a test and restores it after.
class IsaTest : public ::testing::TestWithParam<ambifix::Isa> {
 protected:
  void SetUp() override { ambifix::set_active_isa(GetParam()); }
  void TearDown() override { ambifix::set_active_isa(ambifix::best_isa()); }
  ambifix::Isa isa() const { return GetParam(); }
};

std::string isa_param_name(const ::testing::TestParamInfo<ambifix::Isa> &info);

}  // namespace ambifix_test

#define AMBIFIX_INSTANTIATE_ISA(Fixture)                                                        \
  INSTANTIATE_TEST_SUITE_P(Isa, Fixture, ::testing::ValuesIn(::ambifix_test::available_isas()), \
                           ::ambifix_test::isa_param_name)
