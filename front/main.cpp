// Entry point: the command line and the image, then the preflight and the run.
#include "run_settings.hpp"
#include "../flash/mtd.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const char usage_text[] =
    "Usage: flx [<options> ...] <command> [<arguments> ...] <device>\n"
    "\n"
    "The device is in the format of mtdX (eg: mtd4) or its label.\n"
    "flx recognizes these commands:\n"
    "        unlock                  unlock the device\n"
    "        erase                   erase all data on device\n"
    "        write <imagefile>|-     write <imagefile> (use - for stdin) to device\n"
    "Following options are available:\n"
    "        -q                      quiet mode (once: no [w] on writing,\n"
    "                                           twice: no status messages)\n"
    "        -r                      reboot after successful command\n"
    "        -e <device>             erase <device> before executing the command\n"
    "        -v                      output writing info. (1 more -v would output HTML format.)\n"
    "        -o <num>                file offset \n"
    "        -l <num>                length in file\n"
    "        -w                      read after write action to check\n"
    "Example: To write linux.trx to mtd4 labeled as linux and reboot afterwards\n"
    "         flx -r write linux.trx linux\n"
    "\n";

[[noreturn]] static void show_usage()
{
    fputs(usage_text, stderr);
    flx_exit(1);
}

// Measured by name, never opened: opening a FIFO to measure it would use up
// its writer. Only a regular file has a size; a pipe, FIFO or device says 0,
// which would write nothing and report success, so its size is unknown (-1)
// and it is read to its end.
int32_t getFileSize(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        perror("getFileSize");
        return -1;
    }
    if (!S_ISREG(st.st_mode))
        return -1;
    // Cut to 32 bits, 4 GiB + 1 KiB would read as 1 KiB: a size that doesn't
    // fit is unknown, so the image is read to its end.
    return st.st_size > INT32_MAX ? -1 : static_cast<int32_t>(st.st_size);
}

// atoi's reading (blanks, a sign, digits; 0 without them), held to the int
// range: past it atoi is undefined and wraps on a 64-bit host, where a 32-bit
// board's saturates. "-l 4294967297" must not become a length of 1.
static int number_argument(const char *text)
{
    long value = strtol(text, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

// -e keeps three names; once full, each further one replaces the third.
static void add_erase_device(run_settings &settings, const char *name)
{
    if (settings.erase_count < 3)
        settings.erase_list[settings.erase_count++] = name;
    else
        settings.erase_list[2] = name;
}

static void read_command_words(run_settings &settings, int count, char **words,
                               const char **image_argument)
{
    if (count < 2)
        show_usage();
    if (strcmp(words[0], "unlock") == 0 && count == 2) {
        settings.command = command_unlock;
        settings.target_device = words[1];
    } else if (strcmp(words[0], "erase") == 0 && count == 2) {
        settings.command = command_erase;
        settings.target_device = words[1];
    } else if (strcmp(words[0], "write") == 0 && count == 3) {
        settings.command = command_write;
        *image_argument = words[1];
        settings.target_device = words[2];
    } else {
        show_usage();
    }
}

static void prepare_image(run_settings &settings, const char *image_argument)
{
    bool from_stdin = strcmp(image_argument, "-") == 0;
    if (settings.image_length == 0) {
        // A size that can't be had (-1) is itself the all-ones "no limit".
        settings.image_length =
            from_stdin ? UINT32_MAX : static_cast<uint32_t>(getFileSize(image_argument));
    }
    if (from_stdin) {
        settings.image_name = "<stdin>";
        settings.image_fd = 0;
        return;
    }
    settings.image_name = image_argument;
    settings.image_fd = open(image_argument, O_RDONLY);
    if (settings.image_fd < 0)
        fail_named("Couldn't open image file: %s!\n", settings.image_name);
}

// A descriptor among 0-2 that the caller left closed would go to the first
// device opened: the image would then be read from the flash, or the output
// written into it. /dev/null holds each one; standard input write-only, so
// that reading "-" fails rather than finding an empty image.
static void hold_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDWR) != fd)
            flx_exit(1);
    }
}

int main(int argc, char **argv)
{
    hold_standard_descriptors();
    // A vanished reader of the -v counts, or a dropped remote shell, must not
    // stop a write half-way; what can't be delivered is lost. SIGINT and
    // SIGTERM still stop a run on purpose.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);

    run_settings settings;
    int option;
    while ((option = getopt(argc, argv, "vwrqe:o:l:")) != -1) {
        switch (option) {
        case 'v': verbose++; break;
        case 'w': verify++; break;
        case 'r': settings.reboot_after = true; break;
        case 'q': quiet++; break;
        case 'e': add_erase_device(settings, optarg); break;
        case 'o': settings.image_offset = number_argument(optarg); break;
        // A negative count, taken as unsigned, is longer than any image.
        case 'l': settings.image_length = static_cast<uint32_t>(number_argument(optarg)); break;
        default: show_usage();
        }
    }

    const char *image_argument = nullptr;
    read_command_words(settings, argc - optind, argv + optind, &image_argument);
    if (settings.command == command_write)
        prepare_image(settings, image_argument);
    preflight(settings);
    return run_sequence(settings);
}
