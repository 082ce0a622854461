// A board of one device, mtd1 "big", whose flash is a sparse file (holes
// read as 0): devices of gigabytes, which a case of the table can't have
// (its harness holds every device's bytes in memory). A gtest fixture for
// the test binaries that run flx-sim (FLX_SIM_BINARY).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

inline void put_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
    fclose(f);
}

inline std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether flx-sim is the host's own, run directly (millions of chunks are
// for it, not for an emulator).
inline bool plain_host_sim()
{
    const char *wrapper = getenv("FLX_SIM_WRAPPER");
    return !(wrapper && *wrapper) && !getenv("FLX_SIM_BIN");
}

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
