/* Runs a command and appends "SECONDS MAXRSS_KIB STATUS" to a file: wall
 * time from vfork to reaping, and the command's peak resident size as
 * wait4 reports it. That peak also covers this runner's own memory from
 * before the exec, so it is built static against musl to stay far below
 * any tool it measures (its own figure: "tm FILE tm"). VmHWM read from
 * /proc at exit would be simpler, but a 6.1 kernel lags it by up to 64
 * page faults per counter, most of a small tool. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fputs("usage: tm OUTFILE COMMAND [ARG ...]\n", stderr);
        return 2;
    }
    struct timespec t0, t1;
    struct rusage use;
    int st, status;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = vfork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    if (pid < 0 || wait4(pid, &st, 0, &use) != pid) {
        perror("tm");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    FILE *out = fopen(argv[1], "a");
    if (!out) {
        perror("tm: output");
        return 2;
    }
    fprintf(out, "%.6f %ld %d\n",
            (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9,
            use.ru_maxrss, status);
    fclose(out);
    return status;
}
