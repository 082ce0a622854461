// The includes flash/sys_linux.cpp sees, in the same order.
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

// MIPS puts "read" in bit 30 and "write" in bit 31; ARM, like x86, the
// other way round. The structs hold only 32-bit fields, so 64-bit ARM has
// the same numbers as 32-bit ARM.
#if defined(__mips__)
static_assert(MEMGETINFO == 0x40204D01, "MEMGETINFO");
static_assert(MEMERASE == 0x80084D02, "MEMERASE");
static_assert(MEMUNLOCK == 0x80084D06, "MEMUNLOCK");
#elif defined(__arm__) || defined(__aarch64__)
static_assert(MEMGETINFO == 0x80204D01, "MEMGETINFO");
static_assert(MEMERASE == 0x40084D02, "MEMERASE");
static_assert(MEMUNLOCK == 0x40084D06, "MEMUNLOCK");
#else
#error "no request numbers known for this target"
#endif
static_assert(sizeof(mtd_info_user) == 32 && sizeof(erase_info_user) == 8, "MTD structs");
