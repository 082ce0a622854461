// The includes flash/sys_linux.cpp sees, in the same order.
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

static_assert(MEMGETINFO == 0x40204D01, "MEMGETINFO");
static_assert(MEMERASE == 0x80084D02, "MEMERASE");
static_assert(MEMUNLOCK == 0x80084D06, "MEMUNLOCK");
static_assert(sizeof(mtd_info_user) == 32 && sizeof(erase_info_user) == 8, "MTD structs");
