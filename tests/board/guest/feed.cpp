// Feeds an image to flx on the board, as the case table's harness does.
//   feed pipe CHUNK FILE   FILE to stdout (a pipe); with CHUNK > 0 in pieces
//                          of CHUNK bytes, each only once the reader has
//                          taken the one before, so every read sees one piece
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

static std::string contents(const char *path)
{
    std::string data;
    FILE *f = fopen(path, "rb");
    if (!f) {
        perror(path);
        exit(2);
    }
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) data.append(chunk, n);
    fclose(f);
    return data;
}

static void write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t w = write(fd, data, size);
        if (w <= 0) return;  // the reader went away
        data += w;
        size -= static_cast<size_t>(w);
    }
}

int main(int argc, char **argv)
{
    if (argc != 4 || strcmp(argv[1], "pipe") != 0) {
        fputs("usage: feed pipe CHUNK FILE\n", stderr);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    std::string data = contents(argv[3]);
    size_t chunk = strtoul(argv[2], nullptr, 10);
    if (chunk == 0) {
        write_all(1, data.data(), data.size());
        return 0;
    }
    for (size_t done = 0; done < data.size();) {
        size_t n = data.size() - done < chunk ? data.size() - done : chunk;
        write_all(1, data.data() + done, n);
        done += n;
        // A reader that is gone leaves the piece queued: stop then.
        int queued = 1;
        pollfd end = {1, 0, 0};
        while (ioctl(1, FIONREAD, &queued) == 0 && queued > 0 &&
               !(poll(&end, 1, 0) > 0 && (end.revents & POLLERR)))
            usleep(200);
    }
    return 0;
}
