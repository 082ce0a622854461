// Device lookup: a name is a number ("mtd4"), a label or a path.
#include "mtd.hpp"
#include "sys.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

// Whether the line starts as "mtd%d:" would read it: "mtd", then a number
// (optional blanks and sign, digits); `*device_end` is just past the number
// and its colon. strtol reads exactly that, without the scanf engine a small
// C library pulls in.
static bool device_line(char *line, int *number, char **device_end)
{
    if (strncmp(line, "mtd", 3) != 0)
        return false;
    char *end;
    long value = strtol(line + 3, &end, 10);
    if (end == line + 3)
        return false;
    *number = static_cast<int>(value);
    *device_end = *end == ':' ? end + 1 : end;
    return true;
}

// The name is looked for in the device part ("mtd4:") and in the label (from
// the first quote on), never in the hexadecimal size columns between them:
// "4" or "cafe" must not pick a line whose size happens to hold it. An empty
// name, or one without a digit ("mtd", ":"), is in every device part: it
// would pick the first device, so only a label can hold it.
static bool line_holds(char *line, char *device_end, const char *name)
{
    if (*name == '\0')
        return false;
    const char *label = strchr(device_end, '"');
    if (label && strstr(label, name))
        return true;
    if (!strpbrk(name, "0123456789"))
        return false;
    char kept = *device_end;
    *device_end = '\0';
    bool found = strstr(line, name) != nullptr;
    *device_end = kept;
    return found;
}

int mtd_open(const char *name, int flags)
{
    char line[4096];
    FILE *proc = sys_fopen("/proc/mtd", "r");
    if (proc) {
        // The first "mtd%d:" line holding the name wins, so "mtd4" may pick
        // mtd40 when its line comes first; callers rely on it.
        while (fgets(line, sizeof line, proc)) {
            int number;
            char *device_end;
            if (!device_line(line, &number, &device_end) || !line_holds(line, device_end, name))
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

int mtd_probe(const char *name, mtd_info_user *info)
{
    mtd_info_user answer;
    int fd = mtd_open_query(name, &answer);
    if (fd < 0)
        return 0;
    sys_close(fd);
    if (info)
        *info = answer;
    return 1;
}
