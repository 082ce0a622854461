// Flash device layer: lookup, probe, unlock, verified erase, image writer.
// Every operation opens its device by name and closes it before returning;
// a failure prints its message and ends the process with status 1.
#pragma once

#include <cstdint>
#include <mtd/mtd-user.h>

// Process-wide settings, set from the command line.
inline int quiet = 0;    // -q: 1 hides the status marks, 2 the status lines too
inline int verbose = 0;  // -v: 1 prints "%d\n" per chunk, 2 prints "%d... "
inline int verify = 1;   // -w: the read-back check already runs at 1

int mtd_open(const char *name, int flags);
// 1 when the device opens and answers MEMGETINFO (its answer in `*info`), else 0.
int mtd_probe(const char *name, mtd_info_user *info = nullptr);
int mtd_unlock(const char *name);
int mtd_erase(const char *name);
int mtd_write(int image_fd, int32_t image_offset, uint32_t image_length, const char *name,
              const char *image_name);

// The writer's chunks: at most this many bytes are written, then read back.
inline const uint32_t mtd_chunk_size = 1024;

// The run's buffers (buffers.cpp): the chunk and its read-back for a write,
// one erase block of the largest erase size for the erases. False when one
// can't be had; released on every way out.
bool mtd_reserve_buffers(bool chunks, uint32_t largest_erasesize);
void mtd_release_buffers();
extern unsigned char *buf, *read_back, *erase_block;
extern uint32_t erase_block_size;

// The open-and-query sequence every operation starts with: an open
// descriptor with `info` filled in, or -1 after its message.
int mtd_open_query(const char *name, mtd_info_user *info);

// Ends the process with status 1 after writing `text` (if any) to stderr.
[[noreturn]] void fail(const char *text);
// The same with a message that carries one name ("...%s...").
[[noreturn]] void fail_named(const char *format, const char *name);
// The process's one way out, so an in-process fuzz target can replace it.
[[noreturn]] void flx_exit(int status);
