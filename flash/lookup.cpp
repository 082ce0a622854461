// Device lookup: a name is a number ("mtd4"), a label or a path.
#include "mtd.hpp"
#include "sys.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

// Whether the line starts as "mtd%d:" would read it: "mtd", then a number
// (optional blanks and sign, digits). What follows isn't looked at. strtol
// reads exactly that, without the scanf engine a small C library pulls in.
static bool device_line(const char *line, int *number)
{
    if (strncmp(line, "mtd", 3) != 0)
        return false;
    char *end;
    long value = strtol(line + 3, &end, 10);
    if (end == line + 3)
        return false;
    *number = static_cast<int>(value);
    return true;
}

int mtd_open(const char *name, int flags)
{
    char line[4096];
    FILE *proc = sys_fopen("/proc/mtd", "r");
    if (proc) {
        // The first "mtd%d:" line holding the name anywhere wins, so "mtd4"
        // may pick mtd40 when its line comes first; callers rely on it.
        while (fgets(line, sizeof line, proc)) {
            int number;
            if (!device_line(line, &number) || !strstr(line, name))
                continue;
            snprintf(line, sizeof line, "/dev/mtd/%d", number);
            int fd = sys_open(line, flags);
            if (fd < 0) {
                snprintf(line, sizeof line, "/dev/mtd%d", number);
                fd = sys_open(line, flags);
            }
            fclose(proc);
            return fd;
        }
        fclose(proc);
    }
    return sys_open(name, flags);
}

int mtd_open_query(const char *name, mtd_info_user *info)
{
    int fd = mtd_open(name, O_RDWR | O_SYNC);
    if (fd < 0) {
        fprintf(stderr, "Could not open mtd device: %s\n", name);
        return -1;
    }
    if (sys_mem_get_info(fd, info) != 0) {
        fprintf(stderr, "Could not get MTD device info from %s\n", name);
        sys_close(fd);
        return -1;
    }
    return fd;
}

int mtd_probe(const char *name)
{
    mtd_info_user info;
    int fd = mtd_open_query(name, &info);
    if (fd < 0)
        return 0;
    sys_close(fd);
    return 1;
}
