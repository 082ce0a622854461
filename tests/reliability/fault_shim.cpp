// LD_PRELOAD shim for the failures that don't pass through the thin layer:
// malloc, stat and the opens of /dev/null. Only calls made by the program's own code count, so
// libc's and libstdc++'s allocations (stdio buffers, the simulator's
// containers) never shift the numbering.
//   FLX_FAIL_MALLOC=SIZE#N   the N-th malloc(SIZE) returns NULL (ENOMEM)
//   FLX_FAIL_STAT=N          the N-th stat fails with EIO
//   FLX_FAIL_NULL=N          the N-th open of /dev/null fails with ENFILE
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" void *__libc_malloc(size_t size);

namespace {

struct text_range {
    uintptr_t start, end;
};
text_range ranges[8];
int range_count = 0;
bool ready = false;

size_t malloc_size = 0;
unsigned long malloc_nth = 0, malloc_seen = 0;
unsigned long stat_nth = 0, stat_seen = 0;
unsigned long null_nth = 0, null_seen = 0;

int note_program(dl_phdr_info *info, size_t, void *)
{
    // The first object is the program itself.
    for (int i = 0; i < info->dlpi_phnum && range_count < 8; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
            ranges[range_count++] = {info->dlpi_addr + ph.p_vaddr,
                                     info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
    }
    return 1;
}

bool from_program(void *address)
{
    auto a = reinterpret_cast<uintptr_t>(address);
    for (int i = 0; i < range_count; i++)
        if (a >= ranges[i].start && a < ranges[i].end)
            return true;
    return false;
}

// Armed only in the tool (flx, flx-sim), not in a shell the harness starts
// with the same environment.
bool in_the_tool()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    const char *base = strrchr(path, '/');
    return strncmp(base ? base + 1 : path, "flx", 3) == 0;
}

__attribute__((constructor)) void start()
{
    if (!in_the_tool())
        return;
    dl_iterate_phdr(note_program, nullptr);
    if (const char *m = getenv("FLX_FAIL_MALLOC")) {
        char *end;
        malloc_size = strtoul(m, &end, 0);
        if (*end == '#')
            malloc_nth = strtoul(end + 1, nullptr, 10);
    }
    if (const char *f = getenv("FLX_FAIL_STAT"))
        stat_nth = strtoul(f, nullptr, 10);
    if (const char *f = getenv("FLX_FAIL_NULL"))
        null_nth = strtoul(f, nullptr, 10);
    ready = true;
}

int stat_call(const char *path, struct stat *st, void *caller)
{
    if (ready && stat_nth && from_program(caller) && ++stat_seen == stat_nth) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, 0));
}

int open_call(const char *path, int flags, mode_t mode, void *caller)
{
    if (ready && null_nth && strcmp(path, "/dev/null") == 0 && from_program(caller) &&
        ++null_seen == null_nth) {
        errno = ENFILE;
        return -1;
    }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

}  // namespace

// open takes a mode only with O_CREAT (or O_TMPFILE); open64 is the same
// call in a build with 64-bit offsets.
extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return open_call(path, flags, mode, __builtin_return_address(0));
}
extern "C" int open64(const char *path, int flags, ...) __attribute__((alias("open")));

// What _FORTIFY_SOURCE (a Debian build's flags) makes of an open whose
// flags are no constant.
extern "C" int __open_2(const char *path, int flags)
{
    return open_call(path, flags, 0, __builtin_return_address(0));
}
extern "C" int __open64_2(const char *path, int flags) __attribute__((alias("__open_2")));

extern "C" void *malloc(size_t size)
{
    if (ready && malloc_nth && size == malloc_size && from_program(__builtin_return_address(0)) &&
        ++malloc_seen == malloc_nth) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

extern "C" int stat(const char *path, struct stat *st)
{
    return stat_call(path, st, __builtin_return_address(0));
}
extern "C" int stat64(const char *path, struct stat64 *st)
{
    return stat_call(path, reinterpret_cast<struct stat *>(st), __builtin_return_address(0));
}
