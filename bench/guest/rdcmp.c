/* rdcmp DEVICE FILE [CHUNK]: reads FILE's length from DEVICE in reads of
 * CHUNK bytes (64 KiB) and compares; exit 0 when equal, 1 when not or short. The read-back half of
 * the raw floor: a busybox cmp compares byte by byte in stdio, which costs
 * more than the reads it measures. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char a[65536], b[65536];

static ssize_t full(int fd, char *p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += (size_t)r;
    }
    return (ssize_t)got;
}

int main(int argc, char **argv)
{
    size_t chunk = argc == 4 ? (size_t)atol(argv[3]) : sizeof b;
    if ((argc != 3 && argc != 4) || chunk == 0 || chunk > sizeof b) {
        fputs("usage: rdcmp DEVICE FILE [CHUNK]\n", stderr);
        return 2;
    }
    int dev = open(argv[1], O_RDONLY), file = open(argv[2], O_RDONLY);
    if (dev < 0 || file < 0) {
        perror("rdcmp");
        return 2;
    }
    for (;;) {
        ssize_t n = full(file, b, chunk);
        if (n <= 0)
            return n < 0 ? 2 : 0;
        if (full(dev, a, (size_t)n) != n || memcmp(a, b, (size_t)n) != 0)
            return 1;
    }
}
