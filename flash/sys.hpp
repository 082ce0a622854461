// The thin layer: every call that reaches the kernel's MTD interface.
// flx links sys_linux.cpp (the calls themselves); flx-sim links the
// simulated board in sim/. Nothing else differs between the two.
#pragma once

#include <cstdio>
#include <sys/types.h>
#include <mtd/mtd-user.h>

FILE *sys_fopen(const char *path, const char *mode);  // "/proc/mtd"
int sys_open(const char *path, int flags);
int sys_close(int fd);
ssize_t sys_read(int fd, void *data, size_t count);    // devices and the image
ssize_t sys_write(int fd, const void *data, size_t count);
off_t sys_lseek(int fd, off_t offset, int whence);
int sys_mem_get_info(int fd, mtd_info_user *info);     // ioctl MEMGETINFO
int sys_mem_erase(int fd, erase_info_user *range);     // ioctl MEMERASE
int sys_mem_unlock(int fd, erase_info_user *range);    // ioctl MEMUNLOCK
void sys_sync();
long sys_reboot(unsigned magic1, unsigned magic2, unsigned cmd, void *arg);
