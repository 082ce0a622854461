// The fixed order of a run: sync, the -e devices, the target's unlock,
// the command, sync, and the reboot when asked.
#include "run_settings.hpp"
#include "../flash/mtd.hpp"
#include "../flash/sys.hpp"

#include <cstdio>
#include <cstring>
#include <linux/reboot.h>

int run_sequence(const run_settings &settings)
{
    const char *target = settings.target_device;
    bool target_handled = false;

    sys_sync();
    for (int i = 0; i < settings.erase_count; i++) {
        const char *name = settings.erase_list[i];
        if (quiet < 2)
            fprintf(stderr, "Unlocking %s ...\n", name);
        mtd_unlock(name);
        if (quiet < 2)
            fprintf(stderr, "Erasing %s ...\n", name);
        mtd_erase(name);
        if (strcmp(name, target) == 0)
            target_handled = true;
    }
    if (!target_handled) {
        if (quiet < 2)
            fprintf(stderr, "Unlocking %s ...\n", target);
        mtd_unlock(target);
    }

    switch (settings.command) {
    case command_write:
        if (quiet < 2)
            fprintf(stderr, "Writing from %s to %s ... ", settings.image_name, target);
        mtd_write(settings.image_fd, settings.image_offset, settings.image_length, target,
                  settings.image_name);
        if (quiet < 2)
            fputs("\n", stderr);
        break;
    case command_erase:
        if (quiet < 2)
            fprintf(stderr, "Erasing %s ...\n", target);
        mtd_erase(target);
        break;
    case command_unlock:
        break;  // the unlock above was the command
    }

    mtd_release_buffers();
    sys_sync();
    if (settings.reboot_after) {
        // The board may go down inside the call: let the byte count out first.
        fflush(stdout);
        // Refused (no CAP_SYS_BOOT, a container): the board would go on
        // running the old system while the caller is told all went well.
        if (sys_reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART,
                       nullptr) == -1) {
            perror("reboot");
            flx_exit(1);
        }
    }
    return 0;
}
