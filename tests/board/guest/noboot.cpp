// Runs a command without CAP_SYS_BOOT, as a user or a container that may
// not reboot the board: the kernel then refuses the reboot call (EPERM).
#include <cstdio>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: noboot COMMAND [ARG ...]\n", stderr);
        return 2;
    }
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_BOOT, 0, 0, 0) != 0 ||
        syscall(SYS_capget, &header, data) != 0) {
        perror("noboot");
        return 2;
    }
    unsigned bit = 1u << (CAP_SYS_BOOT % 32);
    data[CAP_SYS_BOOT / 32].effective &= ~bit;
    data[CAP_SYS_BOOT / 32].permitted &= ~bit;
    data[CAP_SYS_BOOT / 32].inheritable &= ~bit;
    if (syscall(SYS_capset, &header, data) != 0) {
        perror("noboot");
        return 2;
    }
    execv(argv[1], argv + 1);
    perror("noboot: exec");
    return 127;
}
