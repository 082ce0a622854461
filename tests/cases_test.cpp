// Every case of tests/cases/*.cases, run against flx-sim as a whole process.
#include "harness/cases.hpp"
#include "harness/large_device.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

// The largest device there can be, 4 GiB - 1 (mtd_info_user's size is 32
// bits; 0xffff-byte blocks divide it). An image of 4 GiB is one byte too
// many: "no limit" must not become a limit of 4 GiB - 1 or 4 GiB - 2 that
// cuts it to fit. Refused in the preflight, it is never read; an image that
// can't be read at all ends a tool that got past the refusal at once.
TEST_F(large_device, image_of_4_gib_does_not_fit_4_gib_less_one)
{
    make_board("image_read_error_at=0\n", 0xffffffff, 0xffff, "");
    sparse_file("img", uint64_t(1) << 32, "\x5a");

    EXPECT_EQ(run({"-qq", "write", "img", "big"}), 1);
    EXPECT_EQ(file_text(dir + "/out"), "");
    EXPECT_EQ(file_text(dir + "/err"), "Image file img does not fit into big!\n");
    EXPECT_EQ(file_text(dir + "/log"),
              "fopen /proc/mtd = ok\n"
              "open /dev/mtd/1 O_RDWR|O_SYNC = mtd1\n"
              "ioctl mtd1 MEMGETINFO = 0 size=0xffffffff erasesize=0xffff\n"
              "close mtd1\n");
}

// The -v count past 2 GiB is printed unsigned. That takes 2^21 chunks (some
// 12 s here, a sparse image, a board without an operation log), too many
// for a case of the table or an emulator.
TEST_F(large_device, byte_count_past_2_gib_is_unsigned)
{
    if (!plain_host_sim())
        GTEST_SKIP() << "2^21 chunks are for the host's own flx-sim";
    const uint64_t device_size = 0x80100000, image_size = (uint64_t(1) << 31) + 3000;
    make_board("log=0\n", device_size, 0x100000, "erased=0\nand=0\n");
    // The flash erased to 0, the image zeros but for its tail.
    std::string tail = pattern_bytes(5, 3000);
    sparse_file("img", image_size, tail);

    EXPECT_EQ(run({"-qq", "-v", "write", "img", "big"}), 0);
    EXPECT_EQ(file_text(dir + "/err"), "");
    // 2^21 + 2 whole chunks and one of 952 bytes; each line the count before it.
    std::string out = file_text(dir + "/out");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), (1 << 21) + 3);
    EXPECT_EQ(out.substr(0, 10), "0\n1024\n204");
    EXPECT_EQ(out.substr(out.size() > 33 ? out.size() - 33 : 0),
              "2147483648\n2147484672\n2147485696\n");
    EXPECT_TRUE(flash(image_size - tail.size(), tail.size()) == tail)
        << "the image's tail is not at the flash's 2 GiB";
}

// A stream given by name has no size, so no limit: 4 GiB - 1 bytes of it
// fill that device to its last byte. 2^22 chunks: a FIFO of zeros but for
// its tail, onto flash erased to 0, which the simulator leaves as holes.
TEST_F(large_device, named_stream_fills_4_gib_less_one_to_its_last_byte)
{
    if (!plain_host_sim())
        GTEST_SKIP() << "2^22 chunks are for the host's own flx-sim";
#ifdef FLX_SANITIZED
    // Several times slower there, in the part that ends a run last: more
    // cost than finding (bench/RESULTS.md, "Mutants").
    GTEST_SKIP() << "2^22 chunks are for the build without sanitizers";
#endif
    const uint64_t size = 0xffffffff;
    make_board("log=0\n", size, 0xffff, "erased=0\nand=0\n");
    std::string tail = pattern_bytes(6, 3000);
    ASSERT_EQ(mkfifo((dir + "/stream").c_str(), 0644), 0);
    pid_t feeder = fork();
    if (feeder == 0) {
        signal(SIGPIPE, SIG_IGN);
        int fd = open((dir + "/stream").c_str(), O_WRONLY);
        static const char zeros[65536] = {};
        for (uint64_t left = size - tail.size(); fd >= 0 && left > 0;) {
            ssize_t w = write(fd, zeros, left < sizeof zeros ? left : sizeof zeros);
            if (w <= 0) _exit(1);
            left -= static_cast<uint64_t>(w);
        }
        bool sent = fd >= 0 && write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
        _exit(sent ? 0 : 1);
    }
    ASSERT_GT(feeder, 0);

    EXPECT_EQ(run({"-qq", "write", "stream", "big"}), 0);
    // A feeder still waiting for a reader (a tool that never opened the
    // stream) gets one that leaves at once, and fails its write.
    int release = open((dir + "/stream").c_str(), O_RDONLY | O_NONBLOCK);
    if (release >= 0)
        close(release);
    int fed = 0;
    ASSERT_EQ(waitpid(feeder, &fed, 0), feeder);
    EXPECT_TRUE(WIFEXITED(fed) && WEXITSTATUS(fed) == 0) << "the stream was not taken whole";
    EXPECT_EQ(file_text(dir + "/out"), "");
    EXPECT_EQ(file_text(dir + "/err"), "");
    EXPECT_TRUE(flash(size - tail.size(), tail.size()) == tail)
        << "the stream's tail is not at the flash's end";
}
