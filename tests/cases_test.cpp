// Every case of tests/cases/*.cases, run against flx-sim as a whole process.
#include "harness/cases.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

void put_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
    fclose(f);
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The -v count past 2 GiB is printed unsigned. That takes 2^21 chunks (some
// 12 s here, a sparse image, a board without an operation log), too many
// for a case of the table or an emulator.
TEST(large_device, byte_count_past_2_gib_is_unsigned)
{
    const char *wrapper = getenv("FLX_SIM_WRAPPER");
    if ((wrapper && *wrapper) || getenv("FLX_SIM_BIN"))
        GTEST_SKIP() << "2^21 chunks are for the host's own flx-sim";
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/flx-count-XXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    const uint64_t device_size = 0x80100000, image_size = (uint64_t(1) << 31) + 3000;
    put_file(dir + "/board.conf", "log=0\n");
    put_file(dir + "/mtd1.conf", "size=" + std::to_string(device_size) +
                                     "\nerasesize=0x100000\nerased=0\nand=0\n");
    put_file(dir + "/proc_mtd", "dev:    size   erasesize  name\nmtd1: 80100000 00100000 \"big\"\n");
    // Both sparse: the flash erased to 0, the image zeros but for its tail.
    std::string tail = pattern_bytes(5, 3000);
    put_file(dir + "/mtd1.bin", "");
    ASSERT_EQ(truncate((dir + "/mtd1.bin").c_str(), static_cast<off_t>(device_size)), 0);
    put_file(dir + "/img", "");
    int img = open((dir + "/img").c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(img, tail.data(), tail.size(), static_cast<off_t>(image_size - tail.size())),
              static_cast<ssize_t>(tail.size()));
    close(img);

    pid_t pid = fork();
    if (pid == 0) {
        setenv("FLX_SIM_BOARD", dir.c_str(), 1);
        int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::string image = dir + "/img";
        execl(FLX_SIM_BINARY, "flx", "-qq", "-v", "write", image.c_str(), "big", nullptr);
        _exit(127);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(file_text(dir + "/err"), "");
    // 2^21 + 2 whole chunks and one of 952 bytes; each line the count before it.
    std::string out = file_text(dir + "/out");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), (1 << 21) + 3);
    EXPECT_EQ(out.substr(0, 10), "0\n1024\n204");
    EXPECT_EQ(out.substr(out.size() > 33 ? out.size() - 33 : 0),
              "2147483648\n2147484672\n2147485696\n");
    std::string flash(tail.size(), '\0');
    int f = open((dir + "/mtd1.bin").c_str(), O_RDONLY);
    EXPECT_EQ(pread(f, &flash[0], flash.size(), static_cast<off_t>(image_size - tail.size())),
              static_cast<ssize_t>(flash.size()));
    close(f);
    EXPECT_TRUE(flash == tail) << "the image's tail is not at the flash's 2 GiB";
    std::filesystem::remove_all(dir);
}
