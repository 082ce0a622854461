// Every case of tests/cases/*.cases, run against flx-sim as a whole process.
#include "harness/cases.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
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

// Whether flx-sim is the host's own, run directly (millions of chunks are
// for it, not for an emulator).
bool plain_host_sim()
{
    const char *wrapper = getenv("FLX_SIM_WRAPPER");
    return !(wrapper && *wrapper) && !getenv("FLX_SIM_BIN");
}

// AddressSanitizer's build (tests/reliability/run) runs flx-sim several
// times slower, in the part that ends a run last: 2^22 chunks cost more
// there than they find (bench/RESULTS.md, "Mutants").
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FLX_ADDRESS_SANITIZER 1
#endif

// A board of one device, mtd1 "big", whose flash is a sparse file (holes
// read as 0): devices of gigabytes, which a case of the table can't have
// (its harness holds every device's bytes in memory).
class large_device : public testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        const char *tmp = getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/flx-large-XXXXXX";
        ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void make_board(const std::string &board_conf, uint64_t size, uint32_t erasesize,
                    const std::string &device_conf)
    {
        char line[96];
        snprintf(line, sizeof line, "mtd1: %08llx %08x \"big\"\n",
                 static_cast<unsigned long long>(size), erasesize);
        put_file(dir + "/board.conf", board_conf);
        put_file(dir + "/mtd1.conf", "size=" + std::to_string(size) + "\nerasesize=" +
                                         std::to_string(erasesize) + "\n" + device_conf);
        put_file(dir + "/proc_mtd", std::string("dev:    size   erasesize  name\n") + line);
        put_file(dir + "/mtd1.bin", "");
        ASSERT_EQ(truncate((dir + "/mtd1.bin").c_str(), static_cast<off_t>(size)), 0);
    }

    // A file of `size` bytes, zeros (holes) but for `tail` at its end.
    void sparse_file(const std::string &name, uint64_t size, const std::string &tail)
    {
        put_file(dir + "/" + name, "");
        int fd = open((dir + "/" + name).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
                  static_cast<ssize_t>(tail.size()));
        close(fd);
    }

    // flx with `args` in the board's folder (a wrapper put before it, as
    // the table's runs have it); stdout and stderr in out and err. The
    // exit status, or 128 + the signal.
    int run(std::vector<std::string> args)
    {
        std::vector<std::string> words;
        std::istringstream wrapper(getenv("FLX_SIM_WRAPPER") ? getenv("FLX_SIM_WRAPPER") : "");
        for (std::string w; wrapper >> w;) words.push_back(w);
        const char *bin = getenv("FLX_SIM_BIN");
        std::string binary = bin && *bin ? bin : FLX_SIM_BINARY;
        std::string program = words.empty() ? binary : words[0];
        words.push_back(words.empty() ? "flx" : binary);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int none = open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || none < 0 || chdir(dir.c_str()) != 0) _exit(126);
            dup2(none, 0);
            dup2(out, 1);
            dup2(err, 2);
            close(none);
            close(out);
            close(err);
            setenv("FLX_SIM_BOARD", dir.c_str(), 1);
            execvp(program.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // `length` bytes of the flash from `offset`.
    std::string flash(uint64_t offset, size_t length)
    {
        std::string bytes(length, '\0');
        int fd = open((dir + "/mtd1.bin").c_str(), O_RDONLY);
        ssize_t got = pread(fd, &bytes[0], length, static_cast<off_t>(offset));
        close(fd);
        return got == static_cast<ssize_t>(length) ? bytes : "(short read)";
    }
};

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
#ifdef FLX_ADDRESS_SANITIZER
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
