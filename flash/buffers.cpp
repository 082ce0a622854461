// The run's buffers, allocated before the first flash change: an allocation
// that failed half-way would end a run with the flash already changed.
#include "mtd.hpp"

#include <cstdlib>

unsigned char *buf;          // the writer's chunk
unsigned char *read_back;    // the writer's chunk as read back
unsigned char *erase_block;  // the erase's block as read back
uint32_t erase_block_size;

bool mtd_reserve_buffers(bool chunks, uint32_t largest_erasesize)
{
    if (chunks) {
        buf = static_cast<unsigned char *>(malloc(mtd_chunk_size));
        read_back = static_cast<unsigned char *>(malloc(mtd_chunk_size));
        if (!buf || !read_back)
            return false;
    }
    if (largest_erasesize > 0) {
        erase_block = static_cast<unsigned char *>(malloc(largest_erasesize));
        if (!erase_block)
            return false;
        erase_block_size = largest_erasesize;
    }
    return true;
}

void mtd_release_buffers()
{
    free(buf);
    free(read_back);
    free(erase_block);
    buf = read_back = erase_block = nullptr;
    erase_block_size = 0;
}
