/*
 * Lets the tool's code run many times inside one process. fuzz_setup builds a throwaway board and
 * work folder once and must come first; fuzz_run then calls a body under setjmp, and flx_exit
 * jumps back there instead of ending the process. Such a jump skips whatever cleanup the tool had
 * still to do, so fuzz_run closes descriptors, frees the buffer and clears the counters itself, to
 * keep one input's leftovers from reaching the next.
 */
#include "fuzz_support.hpp"

#include "flash/mtd.hpp"
#include "flash/sys.hpp"
#include "sim/board.hpp"

#include <csetjmp>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// At file scope because the atexit handler captures nothing and still needs root_dir when the
// process ends.
std::string root_dir, board_dir, work_dir;
jmp_buf back;
bool running = false;

void put(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
        abort();
}

void add_device(int number, unsigned size, unsigned erasesize, const char *label, std::string &proc)
{
    put(board_dir + "/mtd" + std::to_string(number) + ".conf",
        "size=" + std::to_string(size) + "\nerasesize=" + std::to_string(erasesize) + "\n");
    char line[128];
    snprintf(line, sizeof line, "mtd%d: %08x %08x \"%s\"\n", number, size, erasesize, label);
    proc += line;
}

}  // namespace

// The tool's one way out, brought back to the run that called it.
void flx_exit(int)
{
    // Outside a run `back` has no live frame to jump to.
    if (!running)
        abort();
    longjmp(back, 1);
}

std::string fuzz_board_file(const char *name) { return board_dir + "/" + name; }

void fuzz_setup()
{
    // Descriptors 0-2 must exist, or the board's files would take them.
    for (int fd = open("/dev/null", O_RDWR); fd >= 0 && fd < 3; fd = open("/dev/null", O_RDWR)) {
    }
    const char *tmp = getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/flx-fuzz-XXXXXX";
    if (!mkdtemp(&root[0]))
        abort();
    root_dir = root;
    atexit([] { std::filesystem::remove_all(root_dir); });
    board_dir = root + "/board";
    work_dir = root + "/work";
    mkdir(board_dir.c_str(), 0755);
    mkdir(work_dir.c_str(), 0755);
    std::string proc = "dev:    size   erasesize  name\n";
    add_device(0, 0x1000, 0x400, "u-boot", proc);
    add_device(1, 0x2000, 0x400, "linux", proc);
    // "rootfs" is also part of "rootfs_data", so a lookup by part of a label has two lines to
    // choose from.
    add_device(2, 0x1000, 0x200, "rootfs", proc);
    add_device(3, 0x800, 0x400, "rootfs_data", proc);
    put(board_dir + "/proc_mtd", proc);
    std::string image(3000, '\0');
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<char>(i * 7 + 1);
    put(work_dir + "/img", image);
    put(work_dir + "/empty", "");
    mkdir((work_dir + "/dir").c_str(), 0755);
    setenv("FLX_SIM_BOARD", board_dir.c_str(), 1);
    if (chdir(work_dir.c_str()) != 0)
        abort();
    int in = open("img", O_RDONLY);
    if (in < 0 || dup2(in, 0) != 0)
        abort();
    close(in);
}

void fuzz_run(void (*body)(void *), void *arg)
{
    // Filled before setjmp and not changed after it, so the values still hold when longjmp lands
    // here.
    bool open_before[1024];
    for (int fd = 0; fd < 1024; fd++)
        open_before[fd] = fcntl(fd, F_GETFD) != -1;
    // Runs share one open standard input, and an earlier one may have moved its offset.
    lseek(0, 0, SEEK_SET);
    quiet = 0;
    verbose = 0;
    verify = 1;
    optind = 0;  // glibc: a full restart of getopt

    unlink(fuzz_board_file("log").c_str());  // the log of this run alone
    running = true;
    if (setjmp(back) == 0)
        body(arg);
    running = false;

    fflush(stdout);
    mtd_release_buffers();
    // Through the layer, so the board forgets its devices; closing a
    // device also closes its contents file, hence the check per fd.
    for (int fd = 3; fd < 1024; fd++)
        if (!open_before[fd] && fcntl(fd, F_GETFD) != -1)
            sys_close(fd);
    board_state &state = board();
    state.opens.clear();
    state.queries.clear();
    state.image_bytes_read = 0;
}
