// Reading and checking the board folder's files.
#include "board.hpp"

#include <cctype>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Ends the process with status 99, so callers go straight on after a failed check without handling
// a return. exit() still flushes stdio, unlike the SIGKILL of a simulated power cut.
void bad_board(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("flx-sim: ", stderr);
    vfprintf(stderr, format, args);
    fputs("\n", stderr);
    va_end(args);
    exit(99);
}

// One table serves both directions, number to name in failure_text and name to number in
// errno_by_name, so an entry added here can at once be logged and be given as unlock_errno=.
static const struct {
    int err;
    const char *name;
} errno_names[] = {
    {ENOENT, "ENOENT"}, {EACCES, "EACCES"},         {EPERM, "EPERM"},   {EIO, "EIO"},
    {EINVAL, "EINVAL"}, {ENOSPC, "ENOSPC"},         {ENOTTY, "ENOTTY"}, {EOPNOTSUPP, "EOPNOTSUPP"},
    {EROFS, "EROFS"},   {EBADF, "EBADF"},           {ESPIPE, "ESPIPE"}, {EISDIR, "EISDIR"},
    {ENXIO, "ENXIO"},   {EBUSY, "EBUSY"},
};

std::string failure_text(int err)
{
    for (const auto &entry : errno_names)
        if (entry.err == err)
            return std::string("-1 ") + entry.name;
    // EIO (5) comes out as "-1 EIO", while a number outside the table, say 71, comes out as "-1
    // 71".
    return "-1 " + std::to_string(err);
}

bool errno_by_name(const std::string &name, int *err)
{
    for (const auto &entry : errno_names) {
        if (name == entry.name) {
            *err = entry.err;
            return true;
        }
    }
    return false;
}

// Decimal or 0x-hex, nothing else on the value.
static bool parse_number(const std::string &text, uint64_t *value)
{
    // The size test leaves a bare "0x" to the decimal branch, where strtoull stops at the x and
    // the text is refused. A leading zero doesn't mean octal: "010" is 10.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digits = text.c_str() + (hex ? 2 : 0);
    // strtoull would skip blanks and accept a sign, turning "-1" into a huge value, so the first
    // character must already be a digit.
    if (*digits == '\0' || !(hex ? isxdigit(*digits) : isdigit(*digits)))
        return false;
    char *end;
    // Overflow shows in errno, as the value strtoull then returns is also a valid one; a stale
    // errno would make a good number fail.
    errno = 0;
    unsigned long long number = strtoull(digits, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0')
        return false;
    *value = number;
    return true;
}

static std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

struct conf_line {
    std::string key, value;
};

// The key=value lines of a board file; false when the file doesn't exist.
static bool read_conf(const std::string &path, std::vector<conf_line> *lines)
{
    FILE *file = fopen(path.c_str(), "r");
    if (!file) {
        // Absence is left to the caller: load_board_conf goes on with the defaults, load_device
        // ends the run. Any other failure to open is fatal here.
        if (errno == ENOENT)
            return false;
        bad_board("%s: %s", path.c_str(), strerror(errno));
    }
    char text[1024];
    for (int number = 1; fgets(text, sizeof text, file); number++) {
        std::string line = trimmed(text);
        // A '#' starts a comment at the beginning of a line and nowhere else, because values such
        // as "open#2" contain one.
        if (line.empty() || line[0] == '#')
            continue;
        // The first '=' splits the line, so a value may hold further ones. Blanks around the key
        // and the value are dropped.
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            bad_board("%s:%d: not a key=value line: %s", path.c_str(), number, line.c_str());
        lines->push_back({trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1))});
    }
    fclose(file);
    return true;
}

std::string board_file(const std::string &name) { return board().dir + "/" + name; }

// SIGNAME@N
static bool parse_raise(const std::string &text, board_state *state)
{
    static const struct {
        const char *name;
        int number;
    } signals[] = {{"SIGHUP", SIGHUP}, {"SIGPIPE", SIGPIPE}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
    // For "SIGTERM@3" the '@' is at 7, raise_at becomes 3 and the seven characters before it pick
    // the signal. N counts from 1, so 0 is refused.
    size_t at = text.find('@');
    if (at == std::string::npos || !parse_number(text.substr(at + 1), &state->raise_at) ||
        state->raise_at == 0)
        return false;
    for (const auto &sig : signals) {
        // The length test demands the whole name, not just a common beginning.
        if (text.compare(0, at, sig.name) == 0 && at == strlen(sig.name)) {
            state->raise_signal = sig.number;
            state->raise_name = sig.name;
            return true;
        }
    }
    return false;
}

// Applies board.conf to a freshly reset state; without the file the defaults stay. Some branches
// are empty because the parser in their condition has already stored the value. A known key with a
// bad value falls through to the last else and ends the run, so a half-parsed value is not used.
// Later lines override earlier ones with the same key.
static void load_board_conf(board_state &state)
{
    std::string path = board_file("board.conf");
    std::vector<conf_line> lines;
    read_conf(path, &lines);
    for (const conf_line &line : lines) {
        if (line.key == "reboot" &&
            (line.value == "return" || line.value == "down" || line.value == "refuse")) {
            // Both flags come from the one value, so they can't both be true, and "return" clears
            // them both.
            state.reboot_down = line.value == "down";
            state.reboot_refused = line.value == "refuse";
        } else if (line.key == "image_read_error_at" &&
                   parse_number(line.value, &state.image_read_error_at)) {
            state.image_read_limited = true;
        } else if (line.key == "raise" && parse_raise(line.value, &state)) {
        } else if (line.key == "log_stderr" && (line.value == "0" || line.value == "1")) {
            state.log_stderr = line.value == "1";
        } else if (line.key == "log" && (line.value == "0" || line.value == "1")) {
            state.log_calls = line.value == "1";
        } else if (line.key == "cut" && parse_number(line.value, &state.cut_at) &&
                   state.cut_at > 0) {
            // layer.cpp counts the calls and cuts
        } else if (line.key == "cut_seed" && parse_number(line.value, &state.cut_seed)) {
        } else {
            bad_board("%s: bad line: %s=%s", path.c_str(), line.key.c_str(), line.value.c_str());
        }
    }
}

board_state &board()
{
    static board_state state;
    static bool loaded = false;
    const char *env = getenv("FLX_SIM_BOARD");
    std::string dir = env ? env : "";
    // Only the folder's name is compared: a board.conf rewritten during the run is not read again
    // while the variable stays the same. An unset variable and an empty one both mean the empty
    // board.
    if (loaded && dir == state.dir)
        return state;
    // This also zeroes the counters of opens, queries, device changes and image bytes, so the N of
    // cut=, raise= and "open#N" counts afresh on another folder.
    state = board_state();
    // dir and loaded must be set before load_board_conf runs: it calls board_file, which calls
    // board() again, and that inner call has to take the early return above instead of loading
    // once more without end.
    state.dir = dir;
    loaded = true;
    if (!dir.empty()) {
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            bad_board("FLX_SIM_BOARD=%s is no folder", dir.c_str());
        load_board_conf(state);
    }
    return state;
}

static std::string device_file(int number, const char *suffix)
{
    return board_file("mtd" + std::to_string(number) + suffix);
}

bool device_exists(int number)
{
    // With an empty dir the path would become "/mtdN.conf" in the root folder, so the empty board
    // is answered before any path is built.
    if (board().dir.empty())
        return false;
    return access(device_file(number, ".conf").c_str(), F_OK) == 0;
}

// Splits a fault= value into its name and an optional "@OFF" or "#N", then checks that this kind
// takes that suffix. "erase@0x2000" gives fault_erase with offset 0x2000; "open#3" gives
// fault_open with nth 3. "erase" without an offset, "lseek@4" and "open#0" are all refused.
static bool parse_fault(const std::string &text, device_fault *fault)
{
    static const struct {
        const char *name;
        fault_kind kind;
        bool has_offset;
    } kinds[] = {
        {"open", fault_open, false},
        {"getinfo", fault_getinfo, false},
        {"lseek", fault_lseek, false},
        {"erase", fault_erase, true},
        {"erase_partial", fault_erase_partial, true},
        {"write_short", fault_write_short, true},
        {"write_fail", fault_write_fail, true},
        {"bitflip", fault_bitflip, true},
        {"read_short", fault_read_short, true},
        {"read_fail", fault_read_fail, true},
    };
    size_t at = text.find('@');
    size_t hash = text.find('#');
    // npos is the largest size_t, so the minimum is the separator that is present, or the whole
    // text when there is none.
    std::string name = text.substr(0, std::min(at, hash));
    for (const auto &kind : kinds) {
        if (name != kind.name)
            continue;
        fault->kind = kind.kind;
        fault->offset = 0;
        fault->nth = 0;
        // A call number goes with open and getinfo alone, the two kinds that layer.cpp counts per
        // device, and can't be combined with an offset.
        if (hash != std::string::npos)
            return (kind.kind == fault_open || kind.kind == fault_getinfo) &&
                   at == std::string::npos && parse_number(text.substr(hash + 1), &fault->nth) &&
                   fault->nth > 0;
        if (!kind.has_offset)
            return at == std::string::npos;
        return at != std::string::npos && parse_number(text.substr(at + 1), &fault->offset);
    }
    return false;
}

// One key of mtdN.conf into `dev`; false when the key or its value is unknown.
static bool set_device_key(device_conf &dev, const conf_line &line)
{
    uint64_t number;
    if (line.key == "size" && parse_number(line.value, &number)) {
        dev.size = number;
    } else if (line.key == "erasesize" && parse_number(line.value, &number) && number > 0 &&
               number <= UINT32_MAX) {
        dev.erasesize = static_cast<uint32_t>(number);
    } else if (line.key == "erased" && parse_number(line.value, &number) && number <= 255) {
        dev.erased = static_cast<unsigned char>(number);
    } else if (line.key == "nodes" && (line.value == "both" || line.value == "dir" ||
                                       line.value == "flat" || line.value == "none")) {
        dev.dir_node = line.value == "both" || line.value == "dir";
        dev.flat_node = line.value == "both" || line.value == "flat";
    } else if (line.key == "mtdblock" && (line.value == "0" || line.value == "1")) {
        dev.block_node = line.value == "1";
    } else if (line.key == "badblock" && parse_number(line.value, &number)) {
        dev.bad_blocks.push_back(number);
    } else if (line.key == "erasepage" && parse_number(line.value, &number) && number > 0 &&
               number <= UINT32_MAX) {
        dev.erase_page = static_cast<uint32_t>(number);
    } else if (line.key == "and" && (line.value == "0" || line.value == "1")) {
        dev.and_programming = line.value == "1";
    } else if (line.key == "lock" && (line.value == "0" || line.value == "1")) {
        dev.lock_support = line.value == "1";
    } else if (line.key == "readonly" && (line.value == "0" || line.value == "1")) {
        dev.read_only = line.value == "1";
    } else if (line.key == "unlock_errno") {
        if (parse_number(line.value, &number) && number > 0 && number < 4096)
            dev.unlock_errno = static_cast<int>(number);
        else if (!errno_by_name(line.value, &dev.unlock_errno))
            return false;
    } else if (line.key == "fault") {
        device_fault fault;
        if (!parse_fault(line.value, &fault))
            return false;
        dev.faults.push_back(fault);
    } else if (line.key == "type" &&
               (line.value == "nor" || line.value == "nand" || line.value == "ram")) {
        dev.type = line.value == "nor" ? flash_nor : line.value == "nand" ? flash_nand : flash_ram;
    } else if ((line.key == "writesize" || line.key == "subpagesize") &&
               parse_number(line.value, &number) && number > 0 && number <= UINT32_MAX) {
        (line.key == "writesize" ? dev.writesize : dev.subpagesize) = static_cast<uint32_t>(number);
    } else if (line.key == "parent" && parse_number(line.value, &number) && number < 1000000) {
        dev.parent = static_cast<int>(number);
    } else if (line.key == "offset" && parse_number(line.value, &number)) {
        dev.window_offset = number;
    } else {
        return false;
    }
    return true;
}

static bool power_of_two(uint32_t n) { return (n & (n - 1)) == 0; }

// `chain` holds the devices below this one that are its windows, to catch a loop.
static device_conf load_device_in(int number, std::vector<int> &chain)
{
    std::string path = device_file(number, ".conf");
    std::string name = "mtd" + std::to_string(number) + ".conf";  // as the messages give it
    std::vector<conf_line> lines;
    if (!read_conf(path, &lines))
        bad_board("%s: missing", name.c_str());
    device_conf dev;
    dev.number = number;
    bool has_size = false, has_subpage = false;
    const char *chip_key = nullptr;
    for (const conf_line &line : lines) {
        if (!set_device_key(dev, line))
            bad_board("%s: bad line: %s=%s", name.c_str(), line.key.c_str(), line.value.c_str());
        has_size = has_size || line.key == "size";
        has_subpage = has_subpage || line.key == "subpagesize";
        for (const char *key : {"erased", "and", "lock", "unlock_errno", "type", "writesize",
                                "subpagesize", "badblock", "erasepage"})
            if (line.key == key)
                chip_key = key;
    }
    // mtd_info_user carries the size in 32 bits.
    if (!has_size || dev.size > UINT32_MAX)
        bad_board("%s: size= must be given, 0..0xffffffff", name.c_str());
    if (dev.erasesize == 0)
        bad_board("%s: erasesize= must be given and > 0", name.c_str());
    if (dev.size % dev.erasesize != 0)
        bad_board("%s: size 0x%llx is no multiple of erasesize 0x%x", name.c_str(),
                  static_cast<unsigned long long>(dev.size), dev.erasesize);
    if (dev.parent < 0) {
        if (dev.window_offset != 0)
            bad_board("%s: offset= is a window's: give parent= too", name.c_str());
        if (!has_subpage)
            dev.subpagesize = dev.writesize;
        if (dev.type != flash_nand && has_subpage)
            bad_board("%s: subpagesize= is NAND's", name.c_str());
        if (dev.type == flash_nand &&
            (!power_of_two(dev.writesize) || !power_of_two(dev.subpagesize) ||
             dev.writesize % dev.subpagesize != 0 || dev.erasesize % dev.writesize != 0))
            bad_board("%s: NAND needs writesize and subpagesize powers of two, subpagesize "
                      "dividing writesize, writesize dividing erasesize", name.c_str());
        for (uint64_t bad : dev.bad_blocks)
            if (bad >= dev.size)
                bad_board("%s: badblock=0x%llx is past the chip's end", name.c_str(),
                          static_cast<unsigned long long>(bad));
        dev.chip = number;
        dev.chip_size = dev.size;
        dev.chip_erasesize = dev.erasesize;
        return dev;
    }
    if (chip_key)
        bad_board("%s: %s= is the chip's: a window (parent=) takes its chip's", name.c_str(), chip_key);
    chain.push_back(number);
    for (int below : chain)
        if (below == dev.parent)
            bad_board("%s: parent=%d makes a loop of windows", name.c_str(), dev.parent);
    device_conf parent = load_device_in(dev.parent, chain);
    if (dev.window_offset > parent.size || dev.size > parent.size - dev.window_offset)
        bad_board("%s: offset 0x%llx + size 0x%llx is past the end of mtd%d (0x%llx)", name.c_str(),
                  static_cast<unsigned long long>(dev.window_offset),
                  static_cast<unsigned long long>(dev.size), dev.parent,
                  static_cast<unsigned long long>(parent.size));
    dev.chip = parent.chip;
    dev.chip_offset = parent.chip_offset + dev.window_offset;
    dev.chip_size = parent.chip_size;
    dev.chip_erasesize = parent.chip_erasesize;
    dev.type = parent.type;
    dev.writesize = parent.writesize;
    dev.subpagesize = parent.subpagesize;
    dev.erased = parent.erased;
    dev.and_programming = parent.and_programming;
    dev.lock_support = parent.lock_support;
    dev.unlock_errno = parent.unlock_errno;
    dev.bad_blocks = parent.bad_blocks;
    dev.erase_page = parent.erase_page;
    return dev;
}

device_conf load_device(int number)
{
    std::vector<int> chain;
    return load_device_in(number, chain);
}

bool device_conf::has_fault(fault_kind kind) const
{
    for (const device_fault &fault : faults)
        if (fault.kind == kind)
            return true;
    return false;
}

bool device_conf::fault_at_call(fault_kind kind, uint64_t call) const
{
    // nth stays 0 for a fault given without "#N", which then matches whatever the call number is.
    for (const device_fault &fault : faults)
        if (fault.kind == kind && (fault.nth == 0 || fault.nth == call))
            return true;
    return false;
}

bool device_conf::fault_in(fault_kind kind, uint64_t start, uint64_t length,
                           uint64_t *offset) const
{
    bool found = false;
    for (const device_fault &fault : faults) {
        // Subtracting after the first comparison avoids an overflow of start + length. With start
        // 0x1000 and length 0x100, offset 0x10ff is inside and 0x1100 is not.
        if (fault.kind != kind || fault.offset < start || fault.offset - start >= length)
            continue;
        // Faults stand in file order, not sorted, so the whole list is scanned for the lowest
        // offset. *offset is left alone when nothing matches.
        if (!found || fault.offset < *offset)
            *offset = fault.offset;
        found = true;
    }
    return found;
}

int open_contents(const device_conf &dev)
{
    std::string path = device_file(dev.chip, ".bin");
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        std::vector<unsigned char> erased(dev.chip_size, dev.erased);
        if (fd >= 0 && pwrite(fd, erased.data(), erased.size(), 0) != static_cast<ssize_t>(dev.chip_size))
            bad_board("%s: can't fill: %s", path.c_str(), strerror(errno));
    }
    if (fd < 0)
        bad_board("%s: %s", path.c_str(), strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != dev.chip_size)
        bad_board("%s: must hold exactly size=%llu bytes", path.c_str(),
                  static_cast<unsigned long long>(dev.chip_size));
    return fd;
}

std::string read_locks(const device_conf &dev)
{
    size_t blocks = dev.chip_size / dev.chip_erasesize;
    std::string path = device_file(dev.chip, ".locks");
    FILE *file = fopen(path.c_str(), "r");
    if (!file) {
        if (errno == ENOENT)
            return std::string(blocks, '1');
        bad_board("%s: %s", path.c_str(), strerror(errno));
    }
    std::string locks;
    for (int c; (c = fgetc(file)) != EOF;)
        locks += static_cast<char>(c);
    fclose(file);
    if (!locks.empty() && locks.back() == '\n')
        locks.pop_back();
    if (locks.size() != blocks || locks.find_first_not_of("01") != std::string::npos)
        bad_board("%s: must hold one '0' or '1' per erase block (%zu)", path.c_str(), blocks);
    return locks;
}

void write_locks(const device_conf &dev, const std::string &locks)
{
    std::string path = device_file(dev.chip, ".locks");
    FILE *file = fopen(path.c_str(), "w");
    if (!file || fputs(locks.c_str(), file) == EOF || fclose(file) != 0)
        bad_board("%s: can't write", path.c_str());
}

void board_log(const char *format, ...)
{
    const board_state &state = board();
    if (state.dir.empty() || !state.log_calls)
        return;
    int saved_errno = errno;  // the call being logged has set it for its caller
    char line[4096];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    // vsnprintf returns the length it would have needed, so a long line is cut to the 4094
    // characters that fit; the newline then takes the place of the terminating null.
    if (length < 0 || length > static_cast<int>(sizeof line) - 2)
        length = static_cast<int>(sizeof line) - 2;
    line[length++] = '\n';
    // One write(2) per line on an O_APPEND descriptor: the line is on disk
    // even when the board goes down by SIGKILL right after.
    std::string path = board_file("log");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, line, static_cast<size_t>(length)) != length)
        bad_board("%s: can't append: %s", path.c_str(), strerror(errno));
    close(fd);
    // Opening, writing and closing the log may have changed errno, and the layer's callers still
    // need the value of the logged call.
    errno = saved_errno;
}
