// What can be known before the first flash change is checked before it:
// every device the run will touch, the image, and the run's buffers. A
// failure found later is one only the flash itself could reveal.
#include "run_settings.hpp"
#include "../flash/mtd.hpp"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

// The -e names once each, in order, then the target (with its own second
// line for a write); the target is probed once even when it was also given
// with -e. Returns the largest erase size of the devices the run erases.
static uint32_t probe_devices(const run_settings &settings, mtd_info_user *target)
{
    uint32_t largest = 0;
    mtd_info_user info;
    bool target_erased = settings.command == command_erase;
    for (int i = 0; i < settings.erase_count; i++) {
        const char *name = settings.erase_list[i];
        bool seen = strcmp(name, settings.target_device) == 0;
        target_erased = target_erased || seen;
        for (int j = 0; j < i && !seen; j++)
            seen = strcmp(name, settings.erase_list[j]) == 0;
        if (seen)
            continue;
        if (!mtd_probe(name, &info))
            flx_exit(1);
        if (info.erasesize > largest)
            largest = info.erasesize;
    }
    if (!mtd_probe(settings.target_device, target))
        fail(settings.command == command_write ? "Can't open device for writing!\n" : nullptr);
    if (target_erased && target->erasesize > largest)
        largest = target->erasesize;
    return largest;
}

// An image that can't fit would be found out only at the device's end, with
// the whole partition already erased and overwritten. A regular file, named
// or on standard input, tells its size up front (all 64 bits of it); the
// writer seeks it to -o from its start. Streams can't be measured.
static void refuse_image_too_big(const run_settings &settings, const struct stat &st,
                                 uint32_t device_size)
{
    if (!S_ISREG(st.st_mode))
        return;
    uint64_t skipped = settings.image_offset > 0 ? static_cast<uint64_t>(settings.image_offset) : 0;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t count = size > skipped ? size - skipped : 0;
    if (settings.image_length != UINT32_MAX && count > settings.image_length)
        count = settings.image_length;
    if (count <= device_size)
        return;
    fprintf(stderr, "Image file %s does not fit into %s!\n", settings.image_name,
            settings.target_device);
    flx_exit(1);
}

// The image as the writer will meet it: its size against the target, then
// what would fail its first seek or read: a negative offset, a folder, a
// descriptor not open for reading (a closed standard input, held on
// /dev/null write-only).
static void check_image(const run_settings &settings, uint32_t device_size)
{
    struct stat st;
    bool measured = fstat(settings.image_fd, &st) == 0;
    if (measured)
        refuse_image_too_big(settings, st, device_size);
    if (settings.image_offset < 0) {
        fprintf(stderr, "Can't reach offset %d in image file: %s!\n",
                static_cast<int>(settings.image_offset), settings.image_name);
        flx_exit(1);
    }
    // A failed F_GETFL (-1) has all of O_ACCMODE's bits, so it is no O_WRONLY.
    if ((fcntl(settings.image_fd, F_GETFL) & O_ACCMODE) == O_WRONLY ||
        (measured && S_ISDIR(st.st_mode)))
        fail_named("Couldn't read image file: %s!\n", settings.image_name);
}

void preflight(const run_settings &settings)
{
    mtd_info_user target;
    uint32_t largest_erasesize = probe_devices(settings, &target);
    bool write = settings.command == command_write;
    if (write)
        check_image(settings, target.size);
    if (!mtd_reserve_buffers(write, largest_erasesize))
        fail("malloc failed\n");
}
