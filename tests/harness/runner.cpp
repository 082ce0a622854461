// Runs one case as a whole process against a fresh simulated board.
#include "cases.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Failure ends the whole test process instead of being returned, since a case run on a half-made
// board would be judged on the wrong input.
void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) {
        fprintf(stderr, "harness: can't write %s\n", path.c_str());
        abort();
    }
}

// A file that can't be opened reads as an empty string, so a run that left no log gives an empty
// log and no error.
std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string make_temp_dir()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/flx-case-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it gets a writable, NUL-terminated
    // copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        perror("harness: mkdtemp");
        abort();
    }
    return name.data();
}

void write_board(const test_case &c, const std::string &board)
{
    // Without proc_present no file is written at all, which differs from an empty table.
    if (c.proc_present) write_file(board + "/proc_mtd", c.proc);
    std::string conf;
    for (const auto &line : c.board_conf) conf += line + "\n";
    if (!conf.empty()) write_file(board + "/board.conf", conf);
    for (const auto &d : c.devices) {
        std::string base = board + "/mtd" + std::to_string(d.number);
        std::string text = "size=" + std::to_string(d.size) + "\nerasesize=" +
                           std::to_string(d.erasesize) + "\nnodes=" + d.nodes +
                           "\nmtdblock=" + (d.mtdblock ? "1" : "0") +
                           "\nreadonly=" + (d.read_only ? "1" : "0") + "\n";
        for (const auto &f : d.faults) text += "fault=" + f + "\n";
        if (d.parent >= 0) {
            // A window: its bytes are its chip's, and so are the chip's keys.
            text += "parent=" + std::to_string(d.parent) + "\noffset=" + std::to_string(d.offset) + "\n";
            write_file(base + ".conf", text);
            // A window gets no .bin of its own; run_on_sim later cuts its bytes out of the chip's
            // file.
            continue;
        }
        text += "erased=" + std::to_string(d.erased) + "\nand=" + (d.and_programming ? "1" : "0") +
                "\nlock=" + (d.lock ? "1" : "0") + "\n";
        for (uint64_t bad : d.badblocks) text += "badblock=" + std::to_string(bad) + "\n";
        // From here on, keys are written only when set: a 0 or an empty string leaves the key out
        // of the file.
        if (d.erasepage) text += "erasepage=" + std::to_string(d.erasepage) + "\n";
        if (d.unlock_errno) text += "unlock_errno=" + std::to_string(d.unlock_errno) + "\n";
        if (!d.type.empty()) text += "type=" + d.type + "\n";
        if (d.writesize) text += "writesize=" + std::to_string(d.writesize) + "\n";
        if (d.subpagesize) text += "subpagesize=" + std::to_string(d.subpagesize) + "\n";
        write_file(base + ".conf", text);
        write_file(base + ".bin", initial_contents(d));
    }
}

// Feeds a FIFO image to the first reader that opens it, as a real writer
// does, closing `linger_ms` after that reader came. (A writer that came back
// for more readers would find the tool still reading, and feed it twice.)
struct fifo_feeder {
    std::string path, data;
    int linger_ms = 0;
    std::atomic<bool> stop{false};
    std::thread thread;

    // The thread holds `this`, so a feeder must stay at one address until finish() has joined it.
    void start()
    {
        thread = std::thread([this] {
            // Blocks until some reader opens the FIFO: the tool, or finish() when the tool never
            // did.
            int fd = open(path.c_str(), O_WRONLY);
            if (fd < 0 || stop) {
                if (fd >= 0) close(fd);
                return;
            }
            // Never blocked in write: a reader that takes nothing (a
            // length of 0) would leave it there, and finish() waiting.
            fcntl(fd, F_SETFL, O_NONBLOCK);
            for (size_t done = 0; done < data.size() && !stop;) {
                ssize_t w = write(fd, data.data() + done, data.size() - done);
                if (w > 0) done += static_cast<size_t>(w);
                else if (w < 0 && errno == EAGAIN) usleep(1000);
                else break;  // the reader went away
            }
            for (int waited = 0; waited < linger_ms && !stop; waited++) usleep(1000);
            close(fd);
        });
    }
    // Call once, after start() and after the tool has ended: a stop cuts short both the writing
    // and the lingering.
    void finish()
    {
        // Set before the open below, or the thread released by that open would take finish() for
        // the real reader and feed it.
        stop = true;
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);  // releases a blocked open
        thread.join();
        // Closed only after the join: the thread may not have reached its open yet, and with no
        // reader left it would block there for good.
        if (fd >= 0) close(fd);
    }
};

// Writes `data` into a pipe; with a chunk size, each piece waits until the
// reader has taken the one before, so every read sees exactly one piece.
void feed_pipe(int fd, std::string data, size_t chunk)
{
    size_t done = 0;
    while (done < data.size()) {
        // With 10 bytes and a chunk of 4 the pieces are 4, 4 and 2; a chunk of 0 offers all that
        // is left in one write.
        size_t n = chunk ? std::min(chunk, data.size() - done) : data.size() - done;
        ssize_t w = write(fd, data.data() + done, n);
        if (w <= 0) break;  // the reader went away
        done += static_cast<size_t>(w);
        if (chunk) {
            int queued = 1;
            // FIONREAD gives the bytes still unread in the pipe, so 0 means the piece was taken.
            while (ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) {
                pollfd reader_gone = {fd, 0, 0};  // POLLERR: the tool closed its end
                // This leaves only the waiting loop. If data remains, the next write fails and
                // ends the outer one, which relies on SIGPIPE being ignored in this process.
                if (poll(&reader_gone, 1, 0) > 0 && (reader_gone.revents & POLLERR)) break;
                usleep(200);
            }
        }
    }
    // The reader sees end of file only once this end is closed.
    close(fd);
}

// Splits at whitespace only, with no quoting; a null text, as from an unset variable, gives no
// words.
std::vector<std::string> split_words(const char *text)
{
    std::vector<std::string> words;
    std::istringstream in(text ? text : "");
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

run_result run_on_sim(const test_case &c, const std::string &default_binary)
{
    // Lets the feeding threads get an error from write when the tool has gone, instead of the
    // signal killing the test process.
    signal(SIGPIPE, SIG_IGN);
    const char *bin_env = getenv("FLX_SIM_BIN");
    std::string binary = bin_env && *bin_env ? bin_env : default_binary;

    std::string root = make_temp_dir();
    std::string board = root + "/board", work = root + "/work";
    mkdir(board.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    write_board(c, board);

    std::vector<std::unique_ptr<fifo_feeder>> feeders;
    for (const auto &f : c.files) {
        std::string path = work + "/" + f.name;
        if (f.kind == "dir") {
            mkdir(path.c_str(), 0755);
        } else if (f.kind == "sparse") {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ftruncate(fd, static_cast<off_t>(f.size)) != 0) abort();
            close(fd);
        } else if (f.kind == "fifo" || f.kind == "silent-fifo") {
            mkfifo(path.c_str(), 0644);
            // Held by pointer so that growth of the vector doesn't move a feeder whose thread is
            // running.
            feeders.emplace_back(new fifo_feeder);
            feeders.back()->path = path;
            feeders.back()->data = f.data;
            // A writer that sends nothing keeps the reader waiting a moment.
            feeders.back()->linger_ms = f.kind == "silent-fifo" ? 200 : 0;
            feeders.back()->start();
        } else {
            write_file(path, f.data);
        }
    }

    // argv[0] is "flx", as installed; a wrapper (qemu-user) is told so itself.
    std::vector<std::string> argv_words = split_words(getenv("FLX_SIM_WRAPPER"));
    std::string program = argv_words.empty() ? binary : argv_words[0];
    // With a wrapper "emu -x" the words become emu, -x, the binary, then the case's arguments, and
    // emu is executed; without one they are flx and the arguments, and the binary is executed.
    argv_words.push_back(argv_words.empty() ? "flx" : binary);
    argv_words.insert(argv_words.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    // These point into argv_words, which must not change until the child has called execvp.
    for (auto &w : argv_words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
    if (pipe(out_pipe) || pipe(err_pipe)) abort();
    int stdin_fd = -1;
    if (c.stdin_mode == "pipe") {
        if (pipe(in_pipe)) abort();
        stdin_fd = in_pipe[0];
    } else if (c.stdin_mode == "file" || c.stdin_mode == "rw") {
        int mode = c.stdin_mode == "rw" ? O_RDWR : O_RDONLY;
        stdin_fd = open((work + "/" + c.stdin_file).c_str(), mode);
        // The file position goes with the descriptor through dup2, so the tool starts reading at
        // stdin_at.
        if (stdin_fd >= 0 && lseek(stdin_fd, static_cast<off_t>(c.stdin_at), SEEK_SET) < 0) abort();
    } else {
        stdin_fd = open("/dev/null", O_RDONLY);
    }
    if (stdin_fd < 0) abort();

    pid_t pid = fork();
    if (pid == 0) {
        dup2(stdin_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // A pipe with no reading end: the tool's writes to stdout fail or raise SIGPIPE.
        if (c.stdout_broken) {
            int broken[2];
            if (pipe(broken) != 0) _exit(126);
            close(broken[0]);
            dup2(broken[1], 1);
        }
        // Also drops the child's copy of the stdin pipe's writing end; holding it, the tool would
        // never see end of file on its own input.
        for (int fd = 3; fd < 1024; fd++) close(fd);
        // Comes after the dup2 calls, so a case can start the tool without some of 0, 1 and 2.
        for (int fd : c.closed) close(fd);
        if (chdir(work.c_str()) != 0) _exit(126);
        setenv("FLX_SIM_BOARD", board.c_str(), 1);
        // An ignored signal stays ignored across exec, so the default is put back for the tool.
        signal(SIGPIPE, SIG_DFL);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held these writing ends, the reads below would never reach end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // With the parent's copy gone, the tool is the pipe's only reader, and feed_pipe can notice
    // when it closes stdin.
    close(stdin_fd);
    std::thread writer;
    if (c.stdin_mode == "pipe") {
        const image_file *f = find_file(c, c.stdin_file);
        writer = std::thread(feed_pipe, in_pipe[1], f ? f->data : std::string(), c.stdin_chunk);
    }

    run_result r;
    // Both streams are drained together; read one after the other, a tool that filled the second
    // pipe would block while the first stayed open.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_streams = 2;
    char chunk[65536];
    while (open_streams > 0) {
        // A guard against a hung tool, not a time limit on it.
        if (poll(fds, 2, 120000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips a negative descriptor, so the finished stream no longer wakes the
                // loop.
                fds[i].fd = -1;
                open_streams--;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit status of 1 stays 1; a death by SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (writer.joinable()) writer.join();
    // The tool has been reaped by now, so a FIFO it never opened is released here.
    for (auto &f : feeders) f->finish();

    for (const auto &d : c.devices) {
        uint64_t offset;
        const sim_device &chip = chip_of(c, d, &offset);
        std::string bytes = read_all(board + "/mtd" + std::to_string(chip.number) + ".bin");
        // Stored under the device's own number, also for a window, whose bytes come from its
        // chip's file.
        r.flash[d.number] = d.parent < 0 ? bytes : window_of(c, d, bytes);
    }
    std::istringstream log(read_all(board + "/log"));
    for (std::string line; std::getline(log, line);) r.log.push_back(line);

    // The variable only has to exist: even an empty value keeps the case's folder.
    if (!getenv("FLX_KEEP_CASES")) {
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "harness: can't remove %s\n", root.c_str());
    }
    return r;
}
