/* loop DEVICE IMAGE STEPS: flx's write loop taken apart, to see what each
 * step costs on the timed device. 1024-byte chunks; STEPS picks:
 *   e  erase each block just ahead of the data (else the caller erased)
 *   m  the status marks on stderr
 *   s  sync before each read-back
 *   v  read each chunk back (lseek back, read, compare)
 * "emsv" is what flx write does, in its order. */
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 4) {
        fputs("usage: loop DEVICE IMAGE STEPS\n", stderr);
        return 2;
    }
    int e = !!strchr(argv[3], 'e'), m = !!strchr(argv[3], 'm');
    int s = !!strchr(argv[3], 's'), v = !!strchr(argv[3], 'v');
    int dev = open(argv[1], O_RDWR | O_SYNC), img = open(argv[2], O_RDONLY);
    struct mtd_info_user info;
    if (dev < 0 || img < 0 || ioctl(dev, MEMGETINFO, &info) != 0) {
        perror("loop");
        return 2;
    }
    static unsigned char buf[1024], back[1024];
    unsigned erased = 0, total = 0;
    ssize_t n;
    while ((n = read(img, buf, sizeof buf)) > 0) {
        total += (unsigned)n;
        while (e && erased < total) {
            if (m)
                write(2, "\b\b\b[e]", 6);
            struct erase_info_user range = {erased, info.erasesize};
            if (ioctl(dev, MEMERASE, &range) != 0)
                return 1;
            erased += info.erasesize;
        }
        if (m)
            write(2, "\b\b\b[w]", 6);
        if (write(dev, buf, (size_t)n) != n)
            return 1;
        if (s)
            sync();
        if (v && (lseek(dev, -n, SEEK_CUR) < 0 || read(dev, back, (size_t)n) != n ||
                  memcmp(back, buf, (size_t)n) != 0))
            return 1;
    }
    return n < 0;
}
