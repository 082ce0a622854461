// Device lookup: a name is a number ("mtd4"), a label or a path.
#include "mtd.hpp"
#include "sys.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

// Whether the line starts as "mtd%d:" would read it: "mtd", then a number
// (optional blanks and sign, digits); `*number_end` is just past the number,
// `*device_end` past its colon too. strtol reads exactly that, without the
// scanf engine a small C library pulls in.
static bool device_line(char *line, int *number, char **number_end, char **device_end)
{
    if (strncmp(line, "mtd", 3) != 0)
        return false;
    long value = strtol(line + 3, number_end, 10);
    if (*number_end == line + 3)
        return false;
    *number = static_cast<int>(value);
    *device_end = **number_end == ':' ? *number_end + 1 : *number_end;
    return true;
}

// Whether [start, end) is the name, no more and no less.
static bool same_text(const char *start, const char *end, const char *name)
{
    while (start < end && *name != '\0' && *name == *start) {
        start++;
        name++;
    }
    return start == end && *name == '\0';
}

// The label runs from its first quote to the last quote of the line.
static bool whole_label(const char *label, const char *name)
{
    const char *end = nullptr;
    for (const char *quote = strchr(label + 1, '"'); quote; quote = strchr(quote + 1, '"'))
        end = quote;
    return end && same_text(label + 1, end, name);
}

enum line_match { match_none, match_part, match_whole };

// A line holds the name whole when its label (between its quotes) or its
// device ("mtd4" or "mtd4:" of "mtd4: ...") is the name; in part when the
// name is inside its device part ("mtd4:") or its label (from the first
// quote on). The size
// columns between them are never searched: "4" or "cafe" must not pick a
// line whose size happens to hold it. An empty name, or one without a
// digit ("mtd", ":"), is in every device part: it would pick the first
// device, so only a label can hold it.
static line_match line_holds(char *line, char *number_end, char *device_end, const char *name)
{
    if (*name == '\0')
        return match_none;
    const char *label = strchr(device_end, '"');
    if ((label && whole_label(label, name)) ||
        (*number_end == ':' &&
         (same_text(line, number_end, name) || same_text(line, device_end, name))))
        return match_whole;
    if (label && strstr(label, name))
        return match_part;
    if (!strpbrk(name, "0123456789"))
        return match_none;
    char kept = *device_end;
    *device_end = '\0';
    bool found = strstr(line, name) != nullptr;
    *device_end = kept;
    return found ? match_part : match_none;
}

int mtd_open(const char *name, int flags)
{
    char line[4096];
    FILE *proc = sys_fopen("/proc/mtd", "r");
    if (proc) {
        // The first line holding the whole name wins, else the first that
        // holds it in part: "kernel" is not "kernel_backup" listed before it,
        // but "mtd4" may still pick mtd40 when no line is mtd4.
        int chosen = 0;
        line_match best = match_none;
        while (best != match_whole && fgets(line, sizeof line, proc)) {
            int number;
            char *number_end, *device_end;
            if (!device_line(line, &number, &number_end, &device_end))
                continue;
            line_match match = line_holds(line, number_end, device_end, name);
            if (match > best) {
                best = match;
                chosen = number;
            }
        }
        fclose(proc);
        if (best != match_none) {
            snprintf(line, sizeof line, "/dev/mtd/%d", chosen);
            int fd = sys_open(line, flags);
            if (fd < 0) {
                snprintf(line, sizeof line, "/dev/mtd%d", chosen);
                fd = sys_open(line, flags);
            }
            return fd;
        }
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
