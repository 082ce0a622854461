// Runs a command with its stdout on a pipe whose reader is already gone,
// as when the program reading flx's counts has exited.
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    int ends[2];
    if (argc < 2 || pipe(ends) != 0) {
        fputs("usage: brokenpipe COMMAND [ARG ...]\n", stderr);
        return 2;
    }
    close(ends[0]);
    dup2(ends[1], 1);
    close(ends[1]);
    execvp(argv[1], argv + 1);
    perror("brokenpipe: exec");
    return 127;
}
