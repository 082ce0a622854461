// board.conf log_stderr=1: standard error becomes a stream that logs each
// write before passing it on, so a case's log shows a message's place among
// the device calls. Linked into flx-sim only (glibc: stderr is assignable).
#include "board.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

ssize_t logged_write(void *, const char *data, size_t size)
{
    std::string shown;
    char hex[8];
    for (size_t i = 0; i < size; i++) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\n') shown += "\\n";
        else if (c == '\b') shown += "\\b";
        else if (c == '\\' || c == '"') shown += std::string("\\") + static_cast<char>(c);
        else if (c < 32 || c >= 127) { snprintf(hex, sizeof hex, "\\x%02x", c); shown += hex; }
        else shown += static_cast<char>(c);
    }
    board_log("stderr \"%s\"", shown.c_str());
    for (size_t done = 0; done < size;) {
        ssize_t n = write(2, data + done, size - done);
        if (n <= 0)
            return done ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

__attribute__((constructor)) void log_stderr_if_asked()
{
    const char *dir = getenv("FLX_SIM_BOARD");
    if (!dir || !*dir || !board().log_stderr)
        return;
    FILE *logged = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, logged_write, nullptr, nullptr});
    if (!logged)
        bad_board("log_stderr: no stream");
    setvbuf(logged, nullptr, _IONBF, 0);
    stderr = logged;
}

}  // namespace
