// Image writer: erase just ahead of the data, write 1024-byte chunks and
// read every chunk back.
#include "mtd.hpp"
#include "sys.hpp"

#include <cstdio>
#include <cstring>

static const char image_read_failed[] = "Couldn't read image file: %s!\n";

// Moves the image to `offset` (never negative: refused before the run) from
// its start. An image that can't seek (a pipe) is advanced by reading;
// skipping silently would write the wrong bytes.
static void seek_image(int image_fd, int32_t offset, const char *image_name)
{
    if (sys_lseek(image_fd, offset, SEEK_SET) != -1 || offset <= 0)
        return;
    for (uint32_t left = static_cast<uint32_t>(offset); left > 0;) {
        ssize_t n = sys_read(image_fd, buf, left < mtd_chunk_size ? left : mtd_chunk_size);
        if (n < 0)
            fail_named(image_read_failed, image_name);
        if (n == 0)
            return;  // ended before the offset: nothing to write
        left -= static_cast<uint32_t>(n);
    }
}

// `buf` and `read_back` are the run's, reserved before it.
int mtd_write(int image_fd, int32_t image_offset, uint32_t image_length, const char *name,
              const char *image_name)
{
    mtd_info_user info;
    int fd = mtd_open_query(name, &info);
    if (fd < 0)
        flx_exit(1);
    uint32_t erased_up_to = 0, read_total = 0;
    uint32_t written_total = 0;  // unsigned: a device may hold 2 GiB or more
    if (quiet == 0)
        fputs(" [ ]", stderr);
    seek_image(image_fd, image_offset, image_name);

    for (uint32_t remaining = image_length; remaining != 0;) {
        ssize_t n = sys_read(image_fd, buf, remaining < mtd_chunk_size ? remaining : mtd_chunk_size);
        if (n < 0)
            fail_named(image_read_failed, image_name);
        read_total += static_cast<uint32_t>(n);
        if (n == 0)
            break;
        remaining -= static_cast<uint32_t>(n);

        while (erased_up_to < read_total) {
            if (quiet == 0)
                fputs("\b\b\b[e]", stderr);
            erase_info_user range = {erased_up_to, info.erasesize};
            if (sys_mem_erase(fd, &range) < 0)
                fail_named("Erasing mtd failed: %s\n", name);
            erased_up_to += info.erasesize;
        }

        if (quiet == 0)
            fputs("\b\b\b[w]", stderr);
        ssize_t w = sys_write(fd, buf, static_cast<size_t>(n));
        if (w < 0)
            fail("Error writing image.\n");
        if (w < n)
            fail("Insufficient space.\n");

        if (verify) {
            sys_sync();
            if (sys_lseek(fd, -static_cast<off_t>(n), SEEK_CUR) == -1)
                fail("lseek failed.\n");
            if (sys_read(fd, read_back, static_cast<size_t>(n)) != n)
                fail("Error reading mtd.\n");
            if (memcmp(read_back, buf, static_cast<size_t>(n)) != 0)
                fail("Post-Write check failed.\n");
        }

        // The count written before this chunk, so the last chunk never shows.
        if (verbose == 1)
            printf("%u\n", static_cast<unsigned>(written_total));
        else if (verbose == 2)
            printf("%u... ", static_cast<unsigned>(written_total));
        fflush(stdout);
        written_total += static_cast<uint32_t>(w);
    }

    if (quiet == 0)
        fputs("\b\b\b\b", stderr);
    sys_close(fd);
    return 0;
}
