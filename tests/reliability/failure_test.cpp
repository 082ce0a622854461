// The failures outside the thin layer (shim.cases, with the fault shim),
// and one property of every failing case: it is final. Run again with -r,
// a failing case gives the same output, flash and log, and no reboot.
#include "harness/cases.hpp"
#include "harness/large_device.hpp"
#include "shim.hpp"

#include <gtest/gtest.h>
#include <map>

namespace {

struct shim_setting {
    const char *variable, *value;
};

// The FLX_FAIL_* setting of each case of shim.cases.
const std::map<std::string, shim_setting> shim_settings = {
    {"stat_fails_without_length", {"FLX_FAIL_STAT", "2"}},  // the 1st: the simulator finding its board
    {"null_device_for_a_closed_descriptor_fails", {"FLX_FAIL_NULL", "1"}},
    {"erase_block_buffer_fails", {"FLX_FAIL_MALLOC", "4096#1"}},
    {"e_devices_block_buffer_fails", {"FLX_FAIL_MALLOC", "8192#1"}},
    {"write_chunk_buffer_fails", {"FLX_FAIL_MALLOC", "1024#1"}},
    {"write_read_back_buffer_fails", {"FLX_FAIL_MALLOC", "1024#2"}},
    {"write_allocates_nothing_per_chunk", {"FLX_FAIL_MALLOC", "452#1"}},
};

std::vector<test_case> shim_cases() { return load_cases(FLX_RELIABILITY_DIR "/shim.cases"); }

run_result run_case(const test_case &c)
{
    auto found = shim_settings.find(c.name);
    if (found == shim_settings.end())
        return run_on_sim(c, FLX_SIM_BINARY);
    return run_with_shim(c, found->second.variable, found->second.value);
}

bool needs_shim(const test_case &c) { return shim_settings.count(c.name) != 0; }

std::vector<test_case> failing_cases()
{
    std::vector<test_case> all = load_case_folder(FLX_CASES_DIR), failing;
    for (const test_case &c : shim_cases())
        all.push_back(c);
    // A refused reboot is the one failure that comes after the reboot call.
    auto refused_reboot = [](const test_case &c) {
        for (const std::string &line : c.board_conf)
            if (line == "reboot=refuse")
                return true;
        return false;
    };
    for (const test_case &c : all)
        if (c.status == 1 && case_applies_to_libc(c) && !refused_reboot(c))
            failing.push_back(c);
    return failing;
}

std::string name_of(const testing::TestParamInfo<test_case> &param) { return param.param.name; }

class shim : public testing::TestWithParam<test_case> {};

TEST_P(shim, case)
{
    const test_case &c = GetParam();
    ASSERT_TRUE(needs_shim(c)) << c.source << ": case " << c.name << " has no FLX_FAIL_* setting";
    if (!shim_usable())
        GTEST_SKIP() << "the fault shim can't reach this flx-sim";
    EXPECT_EQ(check_result(c, run_case(c)), "") << c.source << ": case " << c.name;
}

INSTANTIATE_TEST_SUITE_P(cases, shim, testing::ValuesIn(shim_cases()), name_of);

class final_failure : public testing::TestWithParam<test_case> {};

TEST_P(final_failure, reboot_never_follows)
{
    const test_case &c = GetParam();
    if (needs_shim(c) && !shim_usable())
        GTEST_SKIP() << "the fault shim can't reach this flx-sim";
    run_result plain = run_case(c);
    test_case with_reboot = c;
    with_reboot.args.insert(with_reboot.args.begin(), "-r");
    run_result r = run_case(with_reboot);
    EXPECT_EQ(check_result(with_reboot, r, false), "") << c.source << ": case " << c.name;
    EXPECT_EQ(r.log, plain.log) << c.source << ": case " << c.name;
    for (const std::string &line : r.log)
        EXPECT_NE(line.rfind("reboot", 0), 0u) << c.source << ": " << line;
}

INSTANTIATE_TEST_SUITE_P(cases, final_failure, testing::ValuesIn(failing_cases()), name_of);

}  // namespace

// An image whose stat fails has no size, so no limit, as a stream has; the
// preflight still measures the open file. On the largest device (4 GiB - 1)
// a 4 GiB image is refused: "no limit" must not be a limit of 4 GiB - 2
// that cuts it to fit (large_device in cases_test.cpp has the image measured).
TEST_F(large_device, unmeasured_image_of_4_gib_does_not_fit_4_gib_less_one)
{
    if (!shim_usable())
        GTEST_SKIP() << "the fault shim can't reach this flx-sim";
    make_board("image_read_error_at=0\n", 0xffffffff, 0xffff, "");
    sparse_file("img", uint64_t(1) << 32, "\x5a");
    setenv("LD_PRELOAD", FLX_SHIM_PATH, 1);
    setenv("FLX_FAIL_STAT", "2", 1);  // the 1st: the simulator finding its board
    int status = run({"-qq", "write", "img", "big"});
    unsetenv("FLX_FAIL_STAT");
    unsetenv("LD_PRELOAD");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(file_text(dir + "/out"), "");
    EXPECT_EQ(file_text(dir + "/err"),
              "getFileSize: Input/output error\nImage file img does not fit into big!\n");
}

void PrintTo(const test_case &c, std::ostream *os) { *os << c.name; }
