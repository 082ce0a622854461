// Image writer: erase just ahead of the data, write 1024-byte chunks and
// read every chunk back.
#include "mtd.hpp"
#include "sys.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

unsigned char *buf;  // the chunk buffer, for the length of one mtd_write

static const uint32_t chunk_size = 1024;

static void release_buf()
{
    free(buf);
    buf = nullptr;
}

[[noreturn]] static void fail_freeing_buf(const char *text)
{
    release_buf();
    fail(text);
}

[[noreturn]] static void fail_named_freeing_buf(const char *format, const char *name)
{
    release_buf();
    fail_named(format, name);
}

static const char image_read_failed[] = "Couldn't read image file: %s!\n";

// Moves the image to `offset` from its start. An image that can't seek (a
// pipe) is advanced by reading; skipping silently would write the wrong bytes.
// With nothing to write nothing is read: a FIFO measured as 0 bytes may
// never send any.
static void seek_image(int image_fd, int32_t offset, uint32_t length, const char *image_name)
{
    if (sys_lseek(image_fd, offset, SEEK_SET) != -1 || offset == 0)
        return;
    if (offset < 0) {
        release_buf();
        fprintf(stderr, "Can't reach offset %d in image file: %s!\n", static_cast<int>(offset),
                image_name);
        flx_exit(1);
    }
    if (length == 0)
        return;
    for (uint32_t left = static_cast<uint32_t>(offset); left > 0;) {
        ssize_t n = sys_read(image_fd, buf, left < chunk_size ? left : chunk_size);
        if (n < 0)
            fail_named_freeing_buf(image_read_failed, image_name);
        if (n == 0)
            return;  // ended before the offset: nothing to write
        left -= static_cast<uint32_t>(n);
    }
}

int mtd_write(int image_fd, int32_t image_offset, uint32_t image_length, const char *name,
              const char *image_name)
{
    mtd_info_user info;
    int fd = mtd_open_query(name, &info);
    if (fd < 0)
        flx_exit(1);
    uint32_t erased_up_to = 0, read_total = 0;
    int32_t written_total = 0;
    if (quiet == 0)
        fputs(" [ ]", stderr);
    buf = static_cast<unsigned char *>(malloc(chunk_size));
    if (!buf)
        fail("malloc failed\n");
    seek_image(image_fd, image_offset, image_length, image_name);

    for (uint32_t remaining = image_length; remaining != 0;) {
        ssize_t n = sys_read(image_fd, buf, remaining < chunk_size ? remaining : chunk_size);
        if (n < 0)
            fail_named_freeing_buf(image_read_failed, image_name);
        read_total += static_cast<uint32_t>(n);
        if (n == 0)
            break;
        remaining -= static_cast<uint32_t>(n);

        while (erased_up_to < read_total) {
            if (quiet == 0)
                fputs("\b\b\b[e]", stderr);
            erase_info_user range = {erased_up_to, info.erasesize};
            if (sys_mem_erase(fd, &range) < 0)
                fail_named_freeing_buf("Erasing mtd failed: %s\n", name);
            erased_up_to += info.erasesize;
        }

        if (quiet == 0)
            fputs("\b\b\b[w]", stderr);
        ssize_t w = sys_write(fd, buf, static_cast<size_t>(n));
        if (w < 0)
            fail_freeing_buf("Error writing image.\n");
        if (w < n)
            fail_freeing_buf("Insufficient space.\n");

        if (verify) {
            sys_sync();
            if (sys_lseek(fd, -static_cast<off_t>(n), SEEK_CUR) == -1)
                fail_freeing_buf("lseek failed.\n");
            auto *back = static_cast<unsigned char *>(malloc(static_cast<size_t>(n)));
            if (!back)
                fail_freeing_buf("Out of memory.\n");
            bool read_back = sys_read(fd, back, static_cast<size_t>(n)) == n;
            bool same = read_back && memcmp(back, buf, static_cast<size_t>(n)) == 0;
            free(back);
            if (!read_back)
                fail_freeing_buf("Error reading mtd.\n");
            if (!same)
                fail_freeing_buf("Post-Write check failed.\n");
        }

        // The count written before this chunk, so the last chunk never shows.
        if (verbose == 1)
            printf("%d\n", static_cast<int>(written_total));
        else if (verbose == 2)
            printf("%d... ", static_cast<int>(written_total));
        fflush(stdout);
        written_total += static_cast<int32_t>(w);
    }

    if (quiet == 0)
        fputs("\b\b\b\b", stderr);
    release_buf();
    sys_close(fd);
    return 0;
}
