// Every case of tests/cases/*.cases, run against flx-sim as a whole process.
#include "harness/cases.hpp"

#include <gtest/gtest.h>

namespace {

std::vector<test_case> all_cases() { return load_case_folder(FLX_CASES_DIR); }

}  // namespace

// gtest shows a failing parameter by its name, not its bytes.
void PrintTo(const test_case &c, std::ostream *os) { *os << c.name; }

namespace {

class table : public testing::TestWithParam<test_case> {};

TEST_P(table, case)
{
    const test_case &c = GetParam();
    if (!case_applies_to_libc(c))
        GTEST_SKIP() << "getopt of " << c.libc << " only";
    run_result r = run_on_sim(c, FLX_SIM_BINARY);
    EXPECT_EQ(check_result(c, r), "") << c.source << ": case " << c.name;
}

INSTANTIATE_TEST_SUITE_P(cases, table, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<test_case> &param) {
                             return param.param.name;
                         });

}  // namespace
