// The thin layer bound to the simulated board. Device descriptors behave
// as Linux's mtdchar does on NOR flash (6.1), and on NAND where board.hpp
// says; every other descriptor and path goes to the real call. Each call
// leaves one line in the board's log.
#include "board.hpp"
#include "flash/sys.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/reboot.h>
#include <map>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

enum node_kind { node_dir, node_flat, node_block };  // /dev/mtd/N, /dev/mtdN, /dev/mtdblockN

// One open of a simulated node.
struct device_fd {
    device_conf dev;
    int contents;  // mtdN.bin
    uint64_t pos = 0;
    bool readable, writable;
    bool block = false;  // through /dev/mtdblockN
};

// Keyed by a real descriptor held on /dev/null, so the numbers never
// collide with the image's or any other real one.
std::map<int, device_fd> devices;

// A null result tells the sys_ functions to use the real call. The pointer stays valid until
// sys_close erases the entry, since a map doesn't move its elements.
device_fd *device_of(int fd)
{
    auto found = devices.find(fd);
    return found == devices.end() ? nullptr : &found->second;
}

std::string name_of(int fd)
{
    const device_fd *d = device_of(fd);
    if (!d)
        return "fd" + std::to_string(fd);
    return (d->block ? "mtdblock" : "mtd") + std::to_string(d->dev.number);
}

// Gives a simulated call the shape of a failed system call; the -1 converts to int, ssize_t and
// off_t alike.
int failed(int err)
{
    errno = err;
    return -1;
}

// Reads errno for a negative result, so it must run before anything else can change errno. Callers
// pass it as an argument of board_log, which evaluates it before the log file is opened.
std::string result_text(long long result)
{
    return result < 0 ? failure_text(errno) : std::to_string(result);
}

std::string flags_text(int flags)
{
    static const char *const modes[] = {"O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE"};
    // The mask leaves 0 to 3, which matches the four entries; 3 is the mode for ioctls alone.
    std::string text = modes[flags & O_ACCMODE];
    int rest = flags & ~O_ACCMODE;
    // On Linux O_SYNC includes the bit of O_DSYNC, so the whole mask is compared. O_DSYNC by
    // itself stays in the rest and is shown in hex.
    if ((rest & O_SYNC) == O_SYNC) {
        text += "|O_SYNC";
        rest &= ~O_SYNC;
    }
    if (rest != 0) {
        char hex[16];
        snprintf(hex, sizeof hex, "|0x%x", static_cast<unsigned>(rest));
        text += hex;
    }
    return text;
}

// "/dev/mtd/N", "/dev/mtdN" or "/dev/mtdblockN", N a plain decimal number.
bool parse_node(const char *path, int *number, node_kind *kind)
{
    static const struct {
        const char *prefix;
        node_kind kind;
    } nodes[] = {{"/dev/mtd/", node_dir}, {"/dev/mtdblock", node_block}, {"/dev/mtd", node_flat}};
    for (const auto &node : nodes) {
        size_t prefix = strlen(node.prefix);
        if (strncmp(path, node.prefix, prefix) != 0)
            continue;
        const char *digits = path + prefix;
        size_t length = strlen(digits);
        if (length == 0 || length > 6 || strspn(digits, "0123456789") != length ||
            (digits[0] == '0' && length > 1))
            return false;
        *number = atoi(digits);
        *kind = node.kind;
        return true;
    }
    return false;
}

int open_device(int number, node_kind kind, int flags)
{
    device_conf dev = load_device(number);
    if (!(kind == node_dir ? dev.dir_node : kind == node_flat ? dev.flat_node : dev.block_node))
        return failed(ENOENT);
    if (dev.fault_at_call(fault_open, ++board().opens[number]))
        return failed(EACCES);
    int access = flags & O_ACCMODE;  // 3 opens for ioctls only, as on Linux
    // mtdchar refuses a write open without MTD_WRITEABLE; the block layer
    // opens a read-only disk and refuses its writes.
    if (kind != node_block && dev.read_only && (access == O_WRONLY || access == O_RDWR))
        return failed(EACCES);
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0)
        return -1;
    device_fd d{dev, open_contents(dev), 0, access == O_RDONLY || access == O_RDWR,
                access == O_WRONLY || access == O_RDWR, kind == node_block};
    devices.emplace(fd, d);
    return fd;
}

// The bytes of [pos, pos + count) that lie on the device.
uint64_t clipped(const device_fd &d, uint64_t count)
{
    // With size 0x1000 and pos 0xf00, a count of 0x200 becomes 0x100. The first test keeps the
    // subtraction from wrapping when pos is at the end.
    return d.pos >= d.dev.size ? 0 : std::min<uint64_t>(count, d.dev.size - d.pos);
}

// The chip's blocks (which hold the lock bits) under [start, start + length) of the device.
struct chip_blocks {
    uint64_t first, end;
};

chip_blocks blocks_under(const device_conf &dev, uint64_t start, uint64_t length)
{
    uint64_t at = dev.chip_offset + start;
    return {at / dev.chip_erasesize, (at + length + dev.chip_erasesize - 1) / dev.chip_erasesize};
}

bool any_locked(const device_fd &d, uint64_t start, uint64_t length)
{
    if (!d.dev.lock_support)
        return false;
    std::string locks = read_locks(d.dev);
    chip_blocks under = blocks_under(d.dev, start, length);
    for (uint64_t block = under.first; block < under.end; block++)
        if (locks[block] == '1')
            return true;
    return false;
}

// `at` is an offset of the device (wrapped below 0 for bytes before it:
// the sum is the chip's offset); the bytes are its chip's.
void read_contents(const device_fd &d, void *data, uint64_t length, uint64_t at)
{
    if (pread(d.contents, data, length, static_cast<off_t>(d.dev.chip_offset + at)) !=
        static_cast<ssize_t>(length))
        bad_board("mtd%d.bin: read failed", d.dev.chip);
}

// Bytes that would stay as they are are not written again: flash a run
// leaves erased stays holes of a sparse file, so a device of gigabytes
// costs the disk only what the run changed.
void write_contents(const device_fd &d, const void *data, uint64_t length, uint64_t at)
{
    std::vector<unsigned char> now(length);
    read_contents(d, now.data(), length, at);
    if (memcmp(now.data(), data, length) == 0)
        return;
    if (pwrite(d.contents, data, length, static_cast<off_t>(d.dev.chip_offset + at)) !=
        static_cast<ssize_t>(length))
        bad_board("mtd%d.bin: write failed", d.dev.chip);
}

ssize_t device_read(device_fd &d, void *data, size_t count)
{
    if (!d.readable)
        return failed(EBADF);
    uint64_t length = clipped(d, count);
    if (length == 0)
        return 0;
    uint64_t offset;
    // A failing read moves neither data nor the position. This test comes before the short read,
    // so read_fail wins when both lie in the range.
    if (d.dev.fault_in(fault_read_fail, d.pos, length, &offset))
        return failed(EIO);
    // At pos 0x100 with count 0x100, read_short@0x180 returns 0x80 bytes. The next read starts on
    // the fault itself and returns 0, which looks like the end of the device.
    if (d.dev.fault_in(fault_read_short, d.pos, length, &offset))
        length = offset - d.pos;
    read_contents(d, data, length, d.pos);
    d.pos += length;
    return static_cast<ssize_t>(length);
}

// ---- Power cuts (board.conf cut=N; board.hpp tells what a cut leaves) ----

// Counts a call that changes a device (cut= and raise= count the same
// calls): sends raise='s signal at its call; true when the power fails
// inside this one.
bool count_device_change()
{
    // Runs before the call is checked, which is why a refused write or erase still counts. With
    // cut= and raise= at the same N, the signal is sent first.
    board_state &state = board();
    ++state.changes;
    if (state.raise_signal && state.changes == state.raise_at) {
        board_log("raise %s", state.raise_name.c_str());
        kill(getpid(), state.raise_signal);
    }
    // changes is at least 1 here, so a cut_at of 0 matches no call.
    return state.changes == state.cut_at;
}

// A pseudo-random number fixed by cut_seed, the cut's N and `salt`.
uint64_t cut_random(uint64_t salt)
{
    // The salts keep the draws apart: 0 picks how far the call got, 1 the density of a partly
    // erased block, and 2 plus the address decides each byte. The same cut and cut_seed give the
    // same result in a repeated run. The unsigned products wrap on purpose.
    const board_state &state = board();
    uint64_t x = (state.cut_seed << 32 ^ state.cut_at) * 0x9e3779b97f4a7c15ull +
                 salt * 0xd1b54a32d192ed03ull;
    x ^= x >> 30;  // splitmix64's finaliser
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// The board goes dark inside `call`: its log line, then SIGKILL, so nothing
// more happens and what stdio holds is lost. `changed` < 0: nothing changed.
[[noreturn]] void power_cut(const std::string &call, long long changed, const char *how)
{
    if (changed < 0)
        board_log("%s = cut", call.c_str());
    else
        board_log("%s = cut: %lld bytes %s", call.c_str(), changed, how);
    // SIGKILL can't be caught, so the log line has to be written before it. The loop below keeps
    // the function from returning, as noreturn demands.
    kill(getpid(), SIGKILL);
    for (;;)
        pause();
}

// With `cut`, only a prefix of the bytes is programmed.
ssize_t device_write(device_fd &d, const void *data, size_t count, bool cut)
{
    if (!d.writable)
        return failed(EBADF);
    if (d.pos >= d.dev.size)
        return failed(ENOSPC);
    uint64_t length = clipped(d, count);
    if (length == 0)
        return 0;
    if (d.block) {
        if (d.dev.read_only)
            return failed(EPERM);
        if (cut)
            length = cut_random(0) % (length + 1);
        write_contents(d, data, length, d.pos);
        d.pos += length;
        return static_cast<ssize_t>(length);
    }
    // nand_do_write_ops: whole subpages on the chip, or nothing.
    if (d.dev.type == flash_nand &&
        ((d.dev.chip_offset + d.pos) % d.dev.subpagesize != 0 || length % d.dev.subpagesize != 0))
        return failed(EINVAL);
    uint64_t offset;
    if (any_locked(d, d.pos, length))
        return failed(EROFS);
    if (d.dev.fault_in(fault_write_fail, d.pos, length, &offset))
        return failed(EIO);
    if (d.dev.fault_in(fault_write_short, d.pos, length, &offset))
        length = offset - d.pos;
    if (cut)
        length = cut_random(0) % (length + 1);
    if (length == 0)
        return 0;

    // NOR programming only clears bits: new = old AND data.
    std::vector<unsigned char> cells(length);
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (d.dev.and_programming)
        read_contents(d, cells.data(), length, d.pos);
    for (uint64_t i = 0; i < length; i++)
        cells[i] = d.dev.and_programming ? cells[i] & bytes[i] : bytes[i];
    for (const device_fault &fault : d.dev.faults)
        if (fault.kind == fault_bitflip && fault.offset >= d.pos && fault.offset - d.pos < length)
            cells[fault.offset - d.pos] ^= 1;
    write_contents(d, cells.data(), length, d.pos);
    d.pos += length;
    return static_cast<ssize_t>(length);
}

off_t device_lseek(device_fd &d, off_t offset, int whence)
{
    if (d.dev.has_fault(fault_lseek))
        return failed(EINVAL);
    off_t base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<off_t>(d.pos); break;
    case SEEK_END: base = static_cast<off_t>(d.dev.size); break;
    default: return failed(EINVAL);
    }
    off_t position;
    // The checked addition avoids signed overflow for extreme offsets. The end itself is a valid
    // position, where reads return 0 and writes fail with ENOSPC. A refused seek leaves pos as it
    // was.
    if (__builtin_add_overflow(base, offset, &position) || position < 0 ||
        static_cast<uint64_t>(position) > d.dev.size)
        return failed(EINVAL);
    d.pos = static_cast<uint64_t>(position);
    return position;
}

// Erase and unlock take whole erase blocks inside the device; a length of 0
// passes (the kernel looks at it before the driver checks alignment).
bool valid_blocks(const device_conf &dev, const erase_info_user &range)
{
    // Comparing length with what remains after start avoids a wrap in 32 bits. With size 0x10000
    // and start 0xf000, a length of 0x2000 exceeds the remaining 0x1000. A start at the very end
    // is refused even with length 0.
    if (range.start >= dev.size || range.length > dev.size - range.start)
        return false;
    return range.length == 0 ||
           (range.start % dev.erasesize == 0 && range.length % dev.erasesize == 0);
}

// The part of an erase of [start, start + length) of the device that the
// chip sets to the erased value, in the device's offsets: block2mtd's
// whole pages (erasepage=) may start before the device, so `first` wraps
// below 0 there (unsigned: chip_offset + first is still the chip's offset);
// a bad block ends it early (`*bad`).
struct erased_span {
    uint64_t first, end;
};

erased_span erase_span(const device_conf &dev, uint64_t start, uint64_t length, bool *bad)
{
    uint64_t first = start, end = start + length;
    if (dev.erase_page) {
        uint64_t into_page = (dev.chip_offset + start) % dev.erase_page;
        first = start - into_page;
        end = first + length / dev.erase_page * dev.erase_page;
    }
    *bad = false;
    uint64_t chip_first = dev.chip_offset + first, chip_end = dev.chip_offset + end;
    for (uint64_t bad_at : dev.bad_blocks) {
        uint64_t block = bad_at / dev.chip_erasesize * dev.chip_erasesize;
        if (block < chip_end && block + dev.chip_erasesize > chip_first) {
            *bad = true;
            chip_end = std::max(chip_first, block);
        }
    }
    return {first, chip_end - dev.chip_offset};
}

// With `cut`, the range is erased only up to a block that keeps part of
// its bytes; `*erased` is then the count of bytes set to the erased value.
int device_erase(device_fd &d, const erase_info_user &range, bool cut, long long *erased)
{
    if (d.block)
        return failed(ENOTTY);
    if (!d.writable)
        return failed(EPERM);
    if (!valid_blocks(d.dev, range))
        return failed(EINVAL);
    if (range.length == 0)
        return 0;
    uint64_t offset;
    if (any_locked(d, range.start, range.length))
        return failed(EROFS);
    if (d.dev.fault_in(fault_erase, range.start, range.length, &offset))
        return failed(EIO);

    std::vector<std::pair<uint64_t, unsigned char>> kept;  // erase_partial bytes
    for (const device_fault &fault : d.dev.faults) {
        if (fault.kind == fault_erase_partial && fault.offset >= range.start &&
            fault.offset - range.start < range.length) {
            unsigned char old;
            read_contents(d, &old, 1, fault.offset);
            kept.emplace_back(fault.offset, old);
        }
    }
    bool bad;
    erased_span span = erase_span(d.dev, range.start, range.length, &bad);
    uint64_t length = span.end - span.first;
    std::vector<unsigned char> block(d.dev.erasesize, d.dev.erased);
    uint64_t blocks = (length + block.size() - 1) / block.size();
    uint64_t whole_up_to = span.end;
    if (cut && blocks > 0)
        whole_up_to = span.first + cut_random(0) % blocks * block.size();
    for (uint64_t at = span.first; at != whole_up_to; at += std::min<uint64_t>(block.size(), whole_up_to - at))
        write_contents(d, block.data(), std::min<uint64_t>(block.size(), whole_up_to - at), at);
    if (cut && blocks > 0) {
        // Each byte of the cut block is erased or not, at a density of its own.
        uint64_t size = std::min<uint64_t>(block.size(), span.end - whole_up_to);
        *erased = static_cast<long long>(whole_up_to - span.first);
        uint64_t density = cut_random(1) % 257;
        read_contents(d, block.data(), size, whole_up_to);
        for (uint64_t i = 0; i < size; i++) {
            if ((cut_random(2 + whole_up_to + i) & 0xff) < density) {
                block[i] = d.dev.erased;
                ++*erased;
            }
        }
        write_contents(d, block.data(), size, whole_up_to);
    }
    for (const auto &byte : kept)
        write_contents(d, &byte.second, 1, byte.first);
    return bad ? failed(EIO) : 0;
}

int device_unlock(device_fd &d, const erase_info_user &range)
{
    if (d.block)
        return failed(ENOTTY);
    if (!d.writable)
        return failed(EPERM);
    if (!d.dev.lock_support)
        return failed(d.dev.unlock_errno);
    if (!valid_blocks(d.dev, range))
        return failed(EINVAL);
    if (range.length == 0)
        return 0;
    std::string locks = read_locks(d.dev);
    chip_blocks under = blocks_under(d.dev, range.start, range.length);
    for (uint64_t block = under.first; block < under.end; block++)
        locks[block] = '0';
    write_locks(d.dev, locks);
    return 0;
}

int device_get_info(const device_fd &d, mtd_info_user *info)
{
    if (d.block)
        return failed(ENOTTY);  // the block layer's answer to an ioctl it doesn't know
    if (d.dev.fault_at_call(fault_getinfo, ++board().queries[d.dev.number]))
        return failed(EIO);
    static const struct {
        unsigned char type;
        uint32_t flags;
    } types[] = {{MTD_NORFLASH, MTD_CAP_NORFLASH}, {MTD_NANDFLASH, MTD_CAP_NANDFLASH},
                 {MTD_RAM, MTD_CAP_RAM}};
    memset(info, 0, sizeof *info);
    info->type = types[d.dev.type].type;
    info->flags = types[d.dev.type].flags & ~(d.dev.read_only ? MTD_WRITEABLE : 0u);
    info->size = static_cast<uint32_t>(d.dev.size);
    info->erasesize = d.dev.erasesize;
    info->writesize = d.dev.writesize;
    info->oobsize = 0;
    return 0;
}

// The image (or any descriptor that is no device): board.conf's
// image_read_error_at lets the bytes before N arrive, then fails.
ssize_t image_read(int fd, void *data, size_t count)
{
    // The limit covers the bytes of all real descriptors together. With N = 100 and reads of 64,
    // the first returns up to 64, the second is shortened to the 36 left, and the next fails with
    // EIO. With N = 0 the first read that asks for data fails.
    board_state &state = board();
    if (state.image_read_limited && count > 0) {
        if (state.image_bytes_read >= state.image_read_error_at)
            return failed(EIO);
        count = std::min<uint64_t>(count, state.image_read_error_at - state.image_bytes_read);
    }
    ssize_t n = read(fd, data, count);
    // Counts what arrived, not what was asked for, so short reads from a pipe still bring the
    // error at exactly byte N.
    if (n > 0)
        state.image_bytes_read += static_cast<uint64_t>(n);
    return n;
}

// Returns either a literal or the caller's buffer, so `number` must have room for any int and
// outlive the use of the result.
const char *whence_text(int whence, char *number)
{
    switch (whence) {
    case SEEK_SET: return "SEEK_SET";
    case SEEK_CUR: return "SEEK_CUR";
    case SEEK_END: return "SEEK_END";
    }
    sprintf(number, "%d", whence);
    return number;
}

std::string range_call(int fd, const char *request, const erase_info_user *range)
{
    char text[96];
    snprintf(text, sizeof text, "ioctl %s %s 0x%x 0x%x", name_of(fd).c_str(), request,
             range->start, range->length);
    return text;
}

void log_range_ioctl(int fd, const char *request, const erase_info_user *range, int result)
{
    board_log("%s = %s", range_call(fd, request, range).c_str(), result_text(result).c_str());
}

}  // namespace

FILE *sys_fopen(const char *path, const char *mode)
{
    FILE *file;
    if (strcmp(path, "/proc/mtd") != 0) {
        file = fopen(path, mode);
    } else if (board().dir.empty() || access(board_file("proc_mtd").c_str(), F_OK) != 0) {
        file = nullptr;
        errno = ENOENT;
    } else {
        file = fopen(board_file("proc_mtd").c_str(), mode);
    }
    board_log("fopen %s = %s", path, file ? "ok" : failure_text(errno).c_str());
    return file;
}

int sys_open(const char *path, int flags)
{
    int number;
    node_kind kind;
    if (parse_node(path, &number, &kind) && device_exists(number)) {
        int fd = open_device(number, kind, flags);
        board_log("open %s %s = %s", path, flags_text(flags).c_str(),
                  fd < 0 ? failure_text(errno).c_str() : name_of(fd).c_str());
        return fd;
    }
    int fd = open(path, flags, 0666);
    board_log("open %s %s = %s", path, flags_text(flags).c_str(),
              fd < 0 ? failure_text(errno).c_str() : ("fd" + std::to_string(fd)).c_str());
    return fd;
}

int sys_close(int fd)
{
    // Logged first, because name_of needs the entry that is erased below.
    board_log("close %s", name_of(fd).c_str());
    device_fd *d = device_of(fd);
    if (d) {
        close(d->contents);
        // The entry must go before the number is freed, or a later real open that gets the same
        // number would be taken for the device.
        devices.erase(fd);
    }
    return close(fd);
}

ssize_t sys_read(int fd, void *data, size_t count)
{
    device_fd *d = device_of(fd);
    if (!d) {
        ssize_t n = image_read(fd, data, count);
        board_log("read fd%d %zu = %s", fd, count, result_text(n).c_str());
        return n;
    }
    // Saved first, because device_read moves the position and the log shows where the read began.
    uint64_t pos = d->pos;
    ssize_t n = device_read(*d, data, count);
    board_log("read mtd%d @0x%llx %zu = %s", d->dev.number, static_cast<unsigned long long>(pos),
              count, result_text(n).c_str());
    return n;
}

ssize_t sys_write(int fd, const void *data, size_t count)
{
    device_fd *d = device_of(fd);
    if (!d) {
        ssize_t n = write(fd, data, count);
        board_log("write fd%d %zu = %s", fd, count, result_text(n).c_str());
        return n;
    }
    uint64_t pos = d->pos;
    // Reached for simulated devices alone, so output to files or the terminal doesn't advance cut=
    // or raise=.
    bool cut = count_device_change();
    ssize_t n = device_write(*d, data, count, cut);
    char call[96];
    snprintf(call, sizeof call, "write mtd%d @0x%llx %zu", d->dev.number,
             static_cast<unsigned long long>(pos), count);
    // The prefix is already in mtdN.bin when the process ends. A refused write gives n = -1, which
    // power_cut logs as a cut that changed nothing.
    if (cut)
        power_cut(call, n, "programmed");
    board_log("%s = %s", call, result_text(n).c_str());
    return n;
}

off_t sys_lseek(int fd, off_t offset, int whence)
{
    device_fd *d = device_of(fd);
    off_t result = d ? device_lseek(*d, offset, whence) : lseek(fd, offset, whence);
    char number[16];
    board_log("lseek %s %lld %s = %s", name_of(fd).c_str(), static_cast<long long>(offset),
              whence_text(whence, number), result_text(result).c_str());
    return result;
}

int sys_mem_get_info(int fd, mtd_info_user *info)
{
    device_fd *d = device_of(fd);
    int result = d ? device_get_info(*d, info) : ioctl(fd, MEMGETINFO, info);
    // size and erasesize are shown on success alone, since a failed call may leave *info unset.
    if (result == 0)
        board_log("ioctl %s MEMGETINFO = 0 size=0x%x erasesize=0x%x", name_of(fd).c_str(),
                  info->size, info->erasesize);
    else
        board_log("ioctl %s MEMGETINFO = %s", name_of(fd).c_str(), result_text(result).c_str());
    return result;
}

int sys_mem_erase(int fd, erase_info_user *range)
{
    device_fd *d = device_of(fd);
    bool cut = d && !d->block && count_device_change();  // the block layer refuses it first
    long long erased = -1;
    int result = d ? device_erase(*d, *range, cut, &erased) : ioctl(fd, MEMERASE, range);
    if (cut)
        power_cut(range_call(fd, "MEMERASE", range), erased, "erased");
    log_range_ioctl(fd, "MEMERASE", range, result);
    return result;
}

int sys_mem_unlock(int fd, erase_info_user *range)
{
    device_fd *d = device_of(fd);
    if (d && !d->block && count_device_change())
        power_cut(range_call(fd, "MEMUNLOCK", range), -1, "");
    int result = d ? device_unlock(*d, *range) : ioctl(fd, MEMUNLOCK, range);
    log_range_ioctl(fd, "MEMUNLOCK", range, result);
    return result;
}

// Leaves a log line and no more, so a test can check where the sync falls among the device calls.
void sys_sync() { board_log("sync"); }

// The host is not rebooted: the outcome comes from board.conf, and cmd is logged without being
// interpreted. Wrong magic numbers fail with EINVAL before the board's settings are looked at, as
// in the kernel.
long sys_reboot(unsigned magic1, unsigned magic2, unsigned cmd, void *arg)
{
    const char *shown = arg ? "ARG" : "NULL";
    bool magic = magic1 == LINUX_REBOOT_MAGIC1 &&
                 (magic2 == LINUX_REBOOT_MAGIC2 || magic2 == LINUX_REBOOT_MAGIC2A ||
                  magic2 == LINUX_REBOOT_MAGIC2B || magic2 == LINUX_REBOOT_MAGIC2C);
    if (!magic) {
        errno = EINVAL;
        board_log("reboot 0x%x 0x%x 0x%x %s = %s", magic1, magic2, cmd, shown,
                  failure_text(EINVAL).c_str());
        return -1;
    }
    if (board().reboot_down) {
        board_log("reboot 0x%x 0x%x 0x%x %s = down", magic1, magic2, cmd, shown);
        kill(getpid(), SIGKILL);  // the board goes down: unflushed stdio is lost
    }
    if (board().reboot_refused) {
        // Set before board_log, which hands errno back unchanged, so the caller sees EPERM.
        errno = EPERM;
        board_log("reboot 0x%x 0x%x 0x%x %s = %s", magic1, magic2, cmd, shown,
                  failure_text(EPERM).c_str());
        return -1;
    }
    board_log("reboot 0x%x 0x%x 0x%x %s = 0", magic1, magic2, cmd, shown);
    return 0;
}
