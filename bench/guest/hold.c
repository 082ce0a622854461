/* hold DEVICE FILE plain|osync|sync: writes FILE onto DEVICE in 1 KiB
 * chunks (opened O_SYNC with osync; sync() after the writes with sync),
 * prints "@@GO" and then keeps the device open, neither closing nor
 * syncing it, until the power is cut. What the disk file then holds is what
 * left the guest's page cache. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 4) {
        fputs("usage: hold DEVICE FILE plain|osync|sync\n", stderr);
        return 2;
    }
    int dev = open(argv[1], O_RDWR | (strcmp(argv[3], "osync") == 0 ? O_SYNC : 0));
    int in = open(argv[2], O_RDONLY);
    if (dev < 0 || in < 0) {
        perror("hold");
        return 2;
    }
    char chunk[1024];
    long total = 0;
    for (ssize_t n; (n = read(in, chunk, sizeof chunk)) > 0; total += n) {
        if (write(dev, chunk, (size_t)n) != n) {
            perror("hold: write");
            return 1;
        }
    }
    if (strcmp(argv[3], "sync") == 0)
        sync();
    printf("@@GO %ld bytes written\n", total);
    fflush(stdout);
    for (;;)
        pause();
}
