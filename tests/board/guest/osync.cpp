// Runs a command with stdout and stderr on files opened O_SYNC: what it
// prints reaches the disk even when it reboots the board right after.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 4) {
        fputs("usage: osync OUT ERR COMMAND [ARG ...]\n", stderr);
        return 2;
    }
    int out = open(argv[1], O_WRONLY | O_SYNC);
    int err = open(argv[2], O_WRONLY | O_SYNC);
    if (out < 0 || err < 0) {
        perror("osync");
        return 2;
    }
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    execv(argv[3], argv + 3);
    perror("osync: exec");
    return 127;
}
