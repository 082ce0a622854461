// The thin layer bound to Linux: each function is the system call itself.
#include "sys.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

FILE *sys_fopen(const char *path, const char *mode) { return fopen(path, mode); }
int sys_open(const char *path, int flags) { return open(path, flags); }
int sys_close(int fd) { return close(fd); }
// May return fewer bytes than asked, as a pipe does; mtd_write accepts that from the image, while
// mtd_erase treats a short block as a failure.
ssize_t sys_read(int fd, void *data, size_t count) { return read(fd, data, count); }
ssize_t sys_write(int fd, const void *data, size_t count) { return write(fd, data, count); }
off_t sys_lseek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
int sys_mem_get_info(int fd, mtd_info_user *info) { return ioctl(fd, MEMGETINFO, info); }
int sys_mem_erase(int fd, erase_info_user *range) { return ioctl(fd, MEMERASE, range); }
int sys_mem_unlock(int fd, erase_info_user *range) { return ioctl(fd, MEMUNLOCK, range); }
void sys_sync() { sync(); }
long sys_reboot(unsigned magic1, unsigned magic2, unsigned cmd, void *arg)
{
    // The C library's reboot() takes only the command, so the raw call is what lets the caller
    // pass both magic numbers; a refusal comes back as -1 with errno set for run_sequence's
    // perror.
    return syscall(SYS_reboot, magic1, magic2, cmd, arg);
}
