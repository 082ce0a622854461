// Unlock and verified erase of a whole device.
#include "mtd.hpp"
#include "sys.hpp"

#include <cstdio>

int mtd_unlock(const char *name)
{
    mtd_info_user info;
    int fd = mtd_open_query(name, &info);
    if (fd < 0)
        flx_exit(1);
    // Devices without lock support refuse this; that is no failure.
    erase_info_user range = {0, info.size};
    sys_mem_unlock(fd, &range);
    sys_close(fd);
    return 0;
}

// The message first, then the close, as for every erase failure.
[[noreturn]] static void fail_closing(int fd, const char *text)
{
    fputs(text, stderr);
    sys_close(fd);
    flx_exit(1);
}

int mtd_erase(const char *name)
{
    unsigned erase_char = 256;  // none yet: learned from the first block
    mtd_info_user info;
    int fd = mtd_open_query(name, &info);
    if (fd < 0)
        flx_exit(1);
    // Reserved for the largest erase size the probes saw; larger only if the
    // name found another device since.
    if (!erase_block || info.erasesize > erase_block_size)
        fail_closing(fd, "malloc failed\n");
    unsigned char *block = erase_block;

    erase_info_user range = {0, info.erasesize};
    for (; range.start < info.size; range.start += info.erasesize) {
        sys_mem_unlock(fd, &range);  // result not looked at, as in mtd_unlock
        if (sys_mem_erase(fd, &range) != 0) {
            fprintf(stderr, "Failed to erase block on %s at 0x%x\n", name, range.start);
            sys_close(fd);
            flx_exit(1);
        }
        sys_sync();
        // The position moves one block per read, so this is the block just erased.
        if (sys_read(fd, block, info.erasesize) != static_cast<ssize_t>(info.erasesize))
            fail_closing(fd, "Failed to erase block, read() failed\n");
        if (erase_char == 256) {
            erase_char = block[0];
            printf("Erase char is %d\n", erase_char);
        }
        for (uint32_t i = 0; i < info.erasesize; i++) {
            if (block[i] != erase_char)
                fail_closing(fd, "Failed to erase block, dismatch\n");
        }
    }
    sys_close(fd);
    return 0;
}
