// The simulated board checked on its own: the sys_* calls made directly on
// a fresh board folder per test, with exact bytes, errnos and log lines.
#include "flash/sys.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <linux/reboot.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives each test a fresh folder and points the simulator at it through FLX_SIM_BOARD. A test
// writes the board's files with put (mtdN.conf, mtdN.bin, mtdN.locks, board.conf, proc_mtd), makes
// sys_* calls, and reads back with get what they left, the log included. Forked children inherit
// the variable and so work on the same folder.
class Board : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        // An array, not a pointer to a literal, as mkdtemp writes the chosen name over the X's.
        char name[] = "/tmp/flx-sim-test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        setenv("FLX_SIM_BOARD", dir.c_str(), 1);
    }

    void TearDown() override
    {
        unsetenv("FLX_SIM_BOARD");
        std::filesystem::remove_all(dir);
    }

    void put(const std::string &name, const std::string &text)
    {
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before the next sys_* call. An existing file is replaced whole.
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }

    // A missing file reads as "", the same as an empty one; use exists where the difference
    // matters.
    std::string get(const std::string &name)
    {
        std::ifstream file(dir + "/" + name, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    bool exists(const std::string &name) { return access((dir + "/" + name).c_str(), F_OK) == 0; }

    // mtd0 of two 4 KiB blocks with the extra conf lines given.
    int open_mtd0(const std::string &extra = "", int flags = O_RDWR)
    {
        // Rewrites the conf on each call, which drops the extra lines of an earlier one, but
        // leaves mtd0.bin and mtd0.locks alone. To open again under the same conf, call sys_open
        // directly. The sizes are given once in decimal and once in hex, as the conf takes both.
        put("mtd0.conf", "size=8192\nerasesize=0x1000\n" + extra);
        return sys_open("/dev/mtd0", flags);
    }
};

std::string fill(size_t count, char c) { return std::string(count, c); }

// The errno of a call that must fail, or -1 when it didn't.
template <typename Result> int errno_of(Result result) { return result == -1 ? errno : -1; }

ssize_t write_text(int fd, const std::string &text) { return sys_write(fd, text.data(), text.size()); }

// Gives the bytes actually read, so a short read shows as a shorter string and the end of the
// device as "". A failure becomes its errno in angle brackets, "<5>" for EIO, so one comparison
// covers every outcome.
std::string read_text(int fd, size_t count)
{
    std::string text(count, '\0');
    ssize_t n = sys_read(fd, &text[0], count);
    return n < 0 ? "<" + std::to_string(errno) + ">" : text.substr(0, static_cast<size_t>(n));
}

int erase(int fd, uint32_t start, uint32_t length)
{
    erase_info_user range = {start, length};
    return sys_mem_erase(fd, &range);
}

int unlock(int fd, uint32_t start, uint32_t length)
{
    erase_info_user range = {start, length};
    return sys_mem_unlock(fd, &range);
}

TEST_F(Board, ProgrammingAndsOnNorAndOverwritesOtherwise)
{
    // On NOR a write can only clear bits: 0xf0 AND 0x3c leaves 0x30. With and=0 the new byte 0x3c
    // replaces the old one.
    const struct {
        const char *conf;
        char expected;
    } cases[] = {{"", '\x30'}, {"and=0\n", '\x3c'}};
    for (const auto &c : cases) {
        put("mtd0.bin", fill(8192, '\xf0'));
        int fd = open_mtd0(c.conf);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write_text(fd, fill(4, '\x3c')), 4);
        EXPECT_EQ(sys_close(fd), 0);
        EXPECT_EQ(get("mtd0.bin"), fill(4, c.expected) + fill(8188, '\xf0')) << c.conf;
    }
}

TEST_F(Board, MissingContentsStartErasedAndPersistAcrossOpens)
{
    int fd = open_mtd0("erased=0\n");
    ASSERT_GE(fd, 0);
    // The open itself makes the file, filled with the conf's erased byte, before anything is
    // written.
    EXPECT_EQ(get("mtd0.bin"), fill(8192, '\0'));
    EXPECT_EQ(sys_close(fd), 0);

    // The conf still says erased=0, but that fills in just missing contents: the fourth byte below
    // stays 0xff. Starting from 0xff also lets "abc" be stored unchanged by the AND.
    put("mtd0.bin", fill(8192, '\xff'));
    // Both node names lead to the same device, and each open starts at offset 0.
    fd = sys_open("/dev/mtd/0", O_RDWR);
    EXPECT_EQ(write_text(fd, "abc"), 3);
    sys_close(fd);
    fd = sys_open("/dev/mtd0", O_RDONLY);
    EXPECT_EQ(read_text(fd, 4), "abc\xff");
    sys_close(fd);
}

// Bytes a call leaves as they were are not written again: where a run
// leaves flash erased to 0, a sparse contents file keeps its holes, so a
// device of gigabytes (tests/cases_test.cpp's) costs no disk.
TEST_F(Board, UnchangedBytesKeepTheContentsFileSparse)
{
    put("mtd0.conf", "size=0x200000\nerasesize=0x100000\nerased=0\nand=0\n");
    put("mtd0.bin", "");
    ASSERT_EQ(truncate((dir + "/mtd0.bin").c_str(), 0x200000), 0);
    int fd = sys_open("/dev/mtd0", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(erase(fd, 0, 0x200000), 0);
    EXPECT_EQ(write_text(fd, fill(0x10000, '\0')), 0x10000);
    EXPECT_EQ(write_text(fd, "abc"), 3);
    EXPECT_EQ(sys_close(fd), 0);
    struct stat st;
    ASSERT_EQ(stat((dir + "/mtd0.bin").c_str(), &st), 0);
    // "abc" takes a block of the file system, no more (st_blocks counts 512 bytes).
    EXPECT_LE(st.st_blocks * 512, 0x10000) << st.st_blocks << " blocks";
    EXPECT_EQ(get("mtd0.bin"), fill(0x10000, '\0') + "abc" + fill(0x200000 - 0x10003, '\0'));
}

TEST_F(Board, EraseTakesWholeBlocksInsideTheDevice)
{
    const struct {
        // A zero length passes even at the unaligned start 1, but not at 8192, which is already
        // outside. {4096, 8192} starts on a block and would end at 12288, past the end.
        uint32_t start, length;
        int err;  // -1: the erase succeeds
    } cases[] = {
        {0, 0, -1},           {1, 0, -1},           {8192, 0, EINVAL},
        {0, 8192 + 4096, EINVAL},
        {4096, 8192, EINVAL}, {1, 4096, EINVAL},    {0, 1, EINVAL},
        {8192, 4096, EINVAL}, {0x1000, 0x1000, -1},
    };
    for (const auto &c : cases) {
        put("mtd0.bin", fill(8192, 'x'));
        int fd = open_mtd0();
        EXPECT_EQ(errno_of(erase(fd, c.start, c.length)), c.err) << c.start << "+" << c.length;
        sys_close(fd);
        // The last row is the one that succeeds with a length, and it erases block 1, so the first
        // half is expected untouched throughout. A new row that erases block 0 needs this
        // expectation changed as well.
        std::string erased = c.length && c.err == -1 ? fill(4096, '\xff') : fill(4096, 'x');
        EXPECT_EQ(get("mtd0.bin"), fill(4096, 'x') + erased) << c.start << "+" << c.length;
    }
}

TEST_F(Board, EndOfDevice)
{
    std::string contents;
    // 26 letters in a cycle, so that a read from a wrong offset nearby shows up as wrong letters.
    for (int i = 0; i < 8192; i++)
        contents += static_cast<char>('a' + i % 26);
    put("mtd0.bin", contents);
    int fd = open_mtd0();

    // The end itself is a valid offset: a read there gives no bytes and a write fails with ENOSPC.
    // One byte further is refused.
    EXPECT_EQ(sys_lseek(fd, 0, SEEK_END), 8192);
    EXPECT_EQ(read_text(fd, 16), "");
    EXPECT_EQ(errno_of(write_text(fd, "z")), ENOSPC);
    EXPECT_EQ(errno_of(sys_lseek(fd, 1, SEEK_END)), EINVAL);
    EXPECT_EQ(errno_of(sys_lseek(fd, -1, SEEK_SET)), EINVAL);
    EXPECT_EQ(errno_of(sys_lseek(fd, 0, 7)), EINVAL);
    EXPECT_EQ(sys_lseek(fd, 0, SEEK_CUR), 8192);  // the failures left it there

    EXPECT_EQ(sys_lseek(fd, -3, SEEK_END), 8189);
    // Ten bytes asked, three left: 8189 to 8191. The read moves the offset to 8192, from which the
    // next seek goes back two.
    EXPECT_EQ(read_text(fd, 10), contents.substr(8189));
    EXPECT_EQ(sys_lseek(fd, -2, SEEK_CUR), 8190);
    // Two of the five bytes fit before the end. Zeros are stored as they are, whatever letters the
    // AND meets there.
    EXPECT_EQ(write_text(fd, fill(5, '\0')), 2);
    EXPECT_EQ(sys_lseek(fd, 8190, SEEK_SET), 8190);
    EXPECT_EQ(write_text(fd, ""), 0);
    sys_close(fd);
    EXPECT_EQ(get("mtd0.bin"), contents.substr(0, 8190) + fill(2, '\0'));
}

TEST_F(Board, UnlockWithoutLockSupportFails)
{
    // Without lock=1 an unlock fails with EOPNOTSUPP unless unlock_errno sets another error, by
    // number or by name.
    const struct {
        const char *conf;
        int err;
    } cases[] = {{"", EOPNOTSUPP}, {"unlock_errno=524\n", 524}, {"unlock_errno=EIO\n", EIO}};
    for (const auto &c : cases) {
        int fd = open_mtd0(c.conf);
        EXPECT_EQ(errno_of(unlock(fd, 0, 8192)), c.err) << c.conf;
        sys_close(fd);
    }
}

TEST_F(Board, LockedBlocksRefuseEraseAndWriteUntilUnlocked)
{
    put("mtd0.bin", fill(8192, 'x'));
    int fd = open_mtd0("lock=1\n");  // no mtd0.locks: all locked
    EXPECT_EQ(errno_of(erase(fd, 0, 4096)), EROFS);
    EXPECT_EQ(errno_of(write_text(fd, "ab")), EROFS);
    EXPECT_EQ(errno_of(unlock(fd, 0, 1)), EINVAL);
    // Succeeds without doing anything: no locks file is written, and the blocks stay locked.
    EXPECT_EQ(unlock(fd, 0, 0), 0);
    EXPECT_FALSE(exists("mtd0.locks"));

    EXPECT_EQ(unlock(fd, 0, 4096), 0);
    // One digit per block, 1 for locked: block 0 is now open and block 1 is not.
    EXPECT_EQ(get("mtd0.locks"), "01");
    // One locked block in the range is enough to refuse the call, though block 0 is open.
    EXPECT_EQ(errno_of(erase(fd, 0, 8192)), EROFS);  // block 1 still locked
    EXPECT_EQ(erase(fd, 0, 4096), 0);
    // Lands at offset 0, as the refused write above did not move the offset.
    EXPECT_EQ(write_text(fd, "ab"), 2);
    EXPECT_EQ(sys_lseek(fd, 4095, SEEK_SET), 4095);
    // Covers bytes 4095 and 4096. The write is refused as a whole: byte 4095 must still be erased
    // in the contents checked below.
    EXPECT_EQ(errno_of(write_text(fd, "cd")), EROFS);  // touches block 1
    sys_close(fd);
    EXPECT_EQ(get("mtd0.bin"), "ab" + fill(4094, '\xff') + fill(4096, 'x'));

    // Swaps the two blocks' states. The trailing newline is accepted.
    put("mtd0.locks", "10\n");  // as a test may write it by hand
    fd = sys_open("/dev/mtd0", O_RDWR);
    EXPECT_EQ(errno_of(erase(fd, 0, 4096)), EROFS);
    EXPECT_EQ(erase(fd, 4096, 4096), 0);
    sys_close(fd);
}

TEST_F(Board, OpenAndGetInfoFaults)
{
    put("mtd0.conf", "size=8192\nerasesize=4096\nfault=open\n");
    EXPECT_EQ(errno_of(sys_open("/dev/mtd0", O_RDWR)), EACCES);
    // A fault without a count hits each open, by either node name. The check after it shows that a
    // failed open doesn't create the contents file either.
    EXPECT_EQ(errno_of(sys_open("/dev/mtd/0", O_RDONLY)), EACCES);
    EXPECT_FALSE(exists("mtd0.bin"));

    // Rewriting the conf removes fault=open, so this open succeeds and the getinfo fault can be
    // reached.
    int fd = open_mtd0("fault=getinfo\n");
    mtd_info_user info;
    EXPECT_EQ(errno_of(sys_mem_get_info(fd, &info)), EIO);
    sys_close(fd);
}

// As mtdchar for a partition without MTD_WRITEABLE: read-only opens only.
TEST_F(Board, ReadOnlyDeviceRefusesOpensForWriting)
{
    EXPECT_EQ(errno_of(open_mtd0("readonly=1\n", O_RDWR)), EACCES);
    EXPECT_EQ(errno_of(sys_open("/dev/mtd0", O_WRONLY)), EACCES);
    int fd = sys_open("/dev/mtd/0", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Missing contents come up erased, to 0xff by default, even when the device is opened for
    // reading alone.
    EXPECT_EQ(read_text(fd, 4), fill(4, '\xff'));
    sys_close(fd);
}

TEST_F(Board, CountedOpenAndGetInfoFaultsFireOnce)
{
    // "#2" means the second call and no other. Calls are counted per device, not per descriptor:
    // the second open goes through the other node name, and the third getinfo comes on `first`
    // after one call on each descriptor.
    put("mtd0.conf", "size=8192\nerasesize=4096\nfault=open#2\nfault=getinfo#3\n");
    mtd_info_user info;
    int first = sys_open("/dev/mtd0", O_RDWR);
    EXPECT_GE(first, 0);
    EXPECT_EQ(errno_of(sys_open("/dev/mtd/0", O_RDWR)), EACCES);
    int third = sys_open("/dev/mtd0", O_RDWR);
    EXPECT_GE(third, 0);
    EXPECT_EQ(sys_mem_get_info(first, &info), 0);
    EXPECT_EQ(sys_mem_get_info(third, &info), 0);
    EXPECT_EQ(errno_of(sys_mem_get_info(first, &info)), EIO);
    EXPECT_EQ(sys_mem_get_info(third, &info), 0);
    sys_close(first);
    sys_close(third);
}

TEST_F(Board, LseekFaultRefusesEverySeek)
{
    int fd = open_mtd0("fault=lseek\n");
    EXPECT_EQ(errno_of(sys_lseek(fd, 0, SEEK_SET)), EINVAL);
    // The fault touches seeks alone; the write still goes to offset 0.
    EXPECT_EQ(write_text(fd, "ab"), 2);
    EXPECT_EQ(errno_of(sys_lseek(fd, -2, SEEK_CUR)), EINVAL);
    sys_close(fd);
}

// A chip of four 4 KiB blocks (not listed, no node) under windows:
// mtd1 its first two blocks, mtd2 its last two, mtd3 the middle two and
// mtd4 the second block of mtd3 (a window onto a window).
class Windows : public Board {
protected:
    void SetUp() override
    {
        Board::SetUp();
        put("mtd0.conf", "size=16384\nerasesize=4096\nnodes=none\nlock=1\n" + chip_extra);
        put("mtd0.bin", fill(4096, 'a') + fill(4096, 'b') + fill(4096, 'c') + fill(4096, 'd'));
        put("mtd1.conf", "size=8192\nerasesize=4096\nparent=0\noffset=0\n");
        put("mtd2.conf", "size=8192\nerasesize=4096\nparent=0\noffset=0x2000\n");
        put("mtd3.conf", "size=8192\nerasesize=4096\nparent=0\noffset=4096\n");
        put("mtd4.conf", "size=4096\nerasesize=4096\nparent=3\noffset=4096\n");
    }
    std::string chip_extra;

    std::string read_all(const char *node, size_t size)
    {
        int fd = sys_open(node, O_RDONLY);
        std::string text = read_text(fd, size);
        sys_close(fd);
        return text;
    }
};

TEST_F(Windows, EachDeviceSeesItsPartOfTheChip)
{
    EXPECT_EQ(errno_of(sys_open("/dev/mtd0", O_RDONLY)), ENOENT);
    EXPECT_EQ(read_all("/dev/mtd1", 8192), fill(4096, 'a') + fill(4096, 'b'));
    EXPECT_EQ(read_all("/dev/mtd2", 8192), fill(4096, 'c') + fill(4096, 'd'));
    EXPECT_EQ(read_all("/dev/mtd3", 8192), fill(4096, 'b') + fill(4096, 'c'));
    EXPECT_EQ(read_all("/dev/mtd4", 8192), fill(4096, 'c'));
    EXPECT_FALSE(exists("mtd1.bin"));
}

// What a change through one device leaves on the chip, which every other
// device shows at its own offsets.
TEST_F(Windows, AChangeThroughOneDeviceIsSeenThroughEveryOther)
{
    const std::string before = get("mtd0.bin");
    const struct {
        const char *node;
        uint32_t start, length;  // unlocked and erased
        off_t at;                // then "WXYZ" written here
        std::string chip;        // the chip's file afterwards
    } cases[] = {
        {"/dev/mtd4", 0, 4096, -1,
         fill(4096, 'a') + fill(4096, 'b') + fill(4096, '\xff') + fill(4096, 'd')},
        {"/dev/mtd3", 0, 8192, 4094,
         fill(4096, 'a') + fill(4094, '\xff') + "WXYZ" + fill(4094, '\xff') + fill(4096, 'd')},
        {"/dev/mtd2", 4096, 4096, 4096,
         fill(4096, 'a') + fill(4096, 'b') + fill(4096, 'c') + "WXYZ" + fill(4092, '\xff')},
    };
    for (const auto &c : cases) {
        put("mtd0.bin", before);
        std::filesystem::remove(dir + "/mtd0.locks");
        int fd = sys_open(c.node, O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(unlock(fd, c.start, c.length), 0) << c.node;
        EXPECT_EQ(erase(fd, c.start, c.length), 0) << c.node;
        if (c.at >= 0) {
            EXPECT_EQ(sys_lseek(fd, c.at, SEEK_SET), c.at);
            EXPECT_EQ(write_text(fd, "WXYZ"), 4) << c.node;
        }
        sys_close(fd);
        EXPECT_EQ(get("mtd0.bin"), c.chip) << c.node;
        EXPECT_EQ(read_all("/dev/mtd1", 8192), c.chip.substr(0, 8192)) << c.node;
        EXPECT_EQ(read_all("/dev/mtd2", 8192), c.chip.substr(8192)) << c.node;
        EXPECT_EQ(read_all("/dev/mtd3", 8192), c.chip.substr(4096, 8192)) << c.node;
        EXPECT_EQ(read_all("/dev/mtd4", 4096), c.chip.substr(8192, 4096)) << c.node;
    }
}

TEST_F(Windows, LockBitsAreTheChipsBlocks)
{
    int fd = sys_open("/dev/mtd3", O_RDWR);
    EXPECT_EQ(unlock(fd, 4096, 4096), 0);  // the chip's block 2
    sys_close(fd);
    EXPECT_EQ(get("mtd0.locks"), "1101");
    fd = sys_open("/dev/mtd2", O_RDWR);
    EXPECT_EQ(erase(fd, 0, 4096), 0);
    EXPECT_EQ(errno_of(erase(fd, 4096, 4096)), EROFS);
    sys_close(fd);
    fd = sys_open("/dev/mtd4", O_RDWR);
    EXPECT_EQ(write_text(fd, "ok"), 2);
    sys_close(fd);
    fd = sys_open("/dev/mtd1", O_RDWR);
    EXPECT_EQ(errno_of(write_text(fd, "no")), EROFS);
    sys_close(fd);
    EXPECT_EQ(get("mtd0.bin"),
              fill(4096, 'a') + fill(4096, 'b') + "ok" + fill(4094, '\xff') + fill(4096, 'd'));
}

TEST_F(Board, GetInfoAnswersTheTypeAndWriteSize)
{
    const struct {
        const char *conf;
        unsigned type, flags, writesize;
    } cases[] = {
        {"", MTD_NORFLASH, MTD_CAP_NORFLASH, 1},
        {"readonly=1\n", MTD_NORFLASH, MTD_BIT_WRITEABLE, 1},
        {"type=nand\nwritesize=2048\n", MTD_NANDFLASH, MTD_CAP_NANDFLASH, 2048},
        {"type=nand\nwritesize=512\nreadonly=1\n", MTD_NANDFLASH, 0, 512},
        {"type=ram\n", MTD_RAM, MTD_CAP_RAM, 1},
    };
    for (const auto &c : cases) {
        put("mtd0.conf", std::string("size=8192\nerasesize=4096\n") + c.conf);
        int fd = sys_open("/dev/mtd0", O_RDONLY);
        mtd_info_user info;
        ASSERT_EQ(sys_mem_get_info(fd, &info), 0) << c.conf;
        EXPECT_EQ(info.type, c.type) << c.conf;
        EXPECT_EQ(info.flags, c.flags) << c.conf;
        EXPECT_EQ(info.writesize, c.writesize) << c.conf;
        sys_close(fd);
    }
}

// nand_do_write_ops: a write must start on a subpage of the chip and cover
// whole subpages, after mtdchar has cut it at the device's end.
TEST_F(Board, NandWritesWholeSubpagesOrNothing)
{
    const struct {
        const char *conf;  // mtd1: the second 4 KiB of mtd0 unless it says otherwise
        uint64_t at;
        size_t count;
        ssize_t result;  // -1: EINVAL
    } cases[] = {
        {"", 0, 1024, 1024},
        {"", 512, 512, 512},
        {"", 0, 1000, -1},
        {"", 100, 512, -1},
        {"", 4096 - 512, 1024, 512},  // cut at the end to one page
        {"subpagesize=256\n", 256, 768, 768},
        {"subpagesize=256\n", 0, 200, -1},
        {"writesize=2048\nsubpagesize=2048\n", 0, 1024, -1},
        {"writesize=2048\nsubpagesize=2048\n", 2048, 2048, 2048},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(dir + "/mtd0.bin");
        put("mtd0.conf", std::string("size=8192\nerasesize=4096\ntype=nand\nwritesize=512\n") + c.conf);
        put("mtd1.conf", "size=4096\nerasesize=4096\nparent=0\noffset=4096\n");
        int fd = sys_open("/dev/mtd1", O_RDWR);
        ASSERT_EQ(sys_lseek(fd, static_cast<off_t>(c.at), SEEK_SET), static_cast<off_t>(c.at));
        ssize_t n = write_text(fd, fill(c.count, '\0'));
        EXPECT_EQ(n == -1 ? -errno : n, c.result == -1 ? -EINVAL : c.result) << c.conf << c.at << "+" << c.count;
        sys_close(fd);
        size_t stored = c.result > 0 ? static_cast<size_t>(c.result) : 0;
        EXPECT_EQ(get("mtd0.bin"), fill(4096 + c.at, '\xff') + fill(stored, '\0') +
                                       fill(4096 - c.at - stored, '\xff'))
            << c.conf << c.at << "+" << c.count;
    }
}

TEST_F(Board, GetInfoDescribesNorFlash)
{
    int fd = open_mtd0();
    mtd_info_user info;
    // Fills the struct with junk first, so a field the call leaves unset cannot pass for a zero in
    // the oobsize and padding checks.
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(sys_mem_get_info(fd, &info), 0);
    EXPECT_EQ(info.type, MTD_NORFLASH);
    EXPECT_EQ(info.flags, unsigned(MTD_CAP_NORFLASH));
    EXPECT_EQ(info.size, 8192u);
    EXPECT_EQ(info.erasesize, 4096u);
    EXPECT_EQ(info.writesize, 1u);
    EXPECT_EQ(info.oobsize, 0u);
    EXPECT_EQ(info.padding, 0u);
    sys_close(fd);
}

TEST_F(Board, EraseFaults)
{
    put("mtd0.bin", fill(8192, 'x'));
    int fd = open_mtd0("fault=erase@0x1800\nfault=erase_partial@5\n");
    // The range covers the faulty offset 0x1800 in block 1, so the whole erase fails and block 0
    // is left as it was too.
    EXPECT_EQ(errno_of(erase(fd, 0, 8192)), EIO);
    EXPECT_EQ(get("mtd0.bin"), fill(8192, 'x'));
    // Reports success although byte 5 keeps its old 'x': the partial fault shows in the contents,
    // not in the result.
    EXPECT_EQ(erase(fd, 0, 4096), 0);
    sys_close(fd);
    EXPECT_EQ(get("mtd0.bin"), fill(5, '\xff') + "x" + fill(4090, '\xff') + fill(4096, 'x'));
}

TEST_F(Board, WriteFaults)
{
    int fd = open_mtd0("and=0\nfault=write_short@10\nfault=write_fail@20\nfault=bitflip@2\n");
    // The write stops before offset 10 and returns 10. The flipped bit is the lowest one, 0x63 to
    // 0x62, and the write still counts that byte as stored.
    EXPECT_EQ(write_text(fd, "abcdefghijklmn"), 10);  // a..j; bitflip turns 'c' to 'b'
    EXPECT_EQ(write_text(fd, "KLMN"), 0);              // starts at the short offset
    EXPECT_EQ(sys_lseek(fd, 18, SEEK_SET), 18);
    // Bytes 18 to 20 include the failing offset 20, so nothing is written and the offset stays at
    // 18.
    EXPECT_EQ(errno_of(write_text(fd, "xyz")), EIO);
    EXPECT_EQ(sys_lseek(fd, 0, SEEK_CUR), 18);
    EXPECT_EQ(sys_lseek(fd, 11, SEEK_SET), 11);
    // Starting past the short offset avoids that fault. Byte 10 is never written and remains 0xff
    // in the contents below.
    EXPECT_EQ(write_text(fd, "LMN"), 3);
    sys_close(fd);
    EXPECT_EQ(get("mtd0.bin"), "abbdefghij\xff" "LMN" + fill(8192 - 14, '\xff'));
}

TEST_F(Board, ReadFaults)
{
    put("mtd0.bin", "0123456789" + fill(8182, '-'));
    int fd = open_mtd0("fault=read_short@4\nfault=read_fail@0x1000\n");
    // Stops before offset 4. The next read starts exactly there and gets nothing, while one from 5
    // runs to its full length.
    EXPECT_EQ(read_text(fd, 8), "0123");
    EXPECT_EQ(read_text(fd, 8), "");  // starts at the short offset
    EXPECT_EQ(sys_lseek(fd, 5, SEEK_SET), 5);
    EXPECT_EQ(read_text(fd, 5), "56789");
    EXPECT_EQ(sys_lseek(fd, 4090, SEEK_SET), 4090);
    // Bytes 4090 to 4099 take in the failing 4096, so the read fails whole and the offset stays.
    // The six bytes before 4096 can still be read.
    EXPECT_EQ(read_text(fd, 10), "<5>");  // EIO
    EXPECT_EQ(sys_lseek(fd, 0, SEEK_CUR), 4090);
    EXPECT_EQ(read_text(fd, 6), "------");
    sys_close(fd);
}

TEST_F(Board, NodesOnlyWhereConfigured)
{
    const struct {
        const char *nodes;
        bool dir_node, flat_node;
    } cases[] = {{"both", true, true}, {"dir", true, false}, {"flat", false, true}, {"none", false, false}};
    for (const auto &c : cases) {
        put("mtd3.conf", std::string("size=4096\nerasesize=4096\nnodes=") + c.nodes + "\n");
        for (const char *path : {"/dev/mtd/3", "/dev/mtd3"}) {
            // "/dev/mtd" is eight characters, so the ninth is a slash in /dev/mtd/3 and the digit
            // in /dev/mtd3.
            bool present = path[8] == '/' ? c.dir_node : c.flat_node;
            int fd = sys_open(path, O_RDWR);
            EXPECT_EQ(errno_of(fd), present ? -1 : ENOENT) << c.nodes << " " << path;
            if (fd >= 0)
                sys_close(fd);
        }
    }
}

// mtdblock's node: a block device that opens whatever the device's flags,
// answers the MTD ioctls with ENOTTY, and stores what is written as it is.
TEST_F(Board, MtdblockNodeIsABlockDevice)
{
    put("mtd2.conf", "size=8192\nerasesize=4096\nmtdblock=1\n");
    put("mtd2.bin", fill(8192, '\x0f'));
    int fd = sys_open("/dev/mtdblock2", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    mtd_info_user info;
    EXPECT_EQ(errno_of(sys_mem_get_info(fd, &info)), ENOTTY);
    EXPECT_EQ(errno_of(erase(fd, 0, 4096)), ENOTTY);
    EXPECT_EQ(errno_of(unlock(fd, 0, 4096)), ENOTTY);
    EXPECT_EQ(write_text(fd, "\xf0\xf0"), 2);  // no AND: mtdblock erases the block first
    EXPECT_EQ(sys_lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(read_text(fd, 3), "\xf0\xf0\x0f");
    sys_close(fd);
    EXPECT_EQ(get("log").substr(0, 46), "open /dev/mtdblock2 O_RDWR|O_SYNC = mtdblock2\n");
    // The number is a plain decimal one: these are no nodes of mtd2's.
    for (const char *path : {"/dev/mtd02", "/dev/mtd/02", "/dev/mtdblock02"})
        EXPECT_EQ(errno_of(sys_open(path, O_RDONLY)), ENOENT) << path;

    put("mtd2.conf", "size=8192\nerasesize=4096\nmtdblock=1\nreadonly=1\n");
    EXPECT_EQ(errno_of(sys_open("/dev/mtd2", O_RDWR)), EACCES);
    fd = sys_open("/dev/mtdblock2", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(errno_of(write_text(fd, "x")), EPERM);
    sys_close(fd);

    put("mtd2.conf", "size=8192\nerasesize=4096\n");
    EXPECT_EQ(errno_of(sys_open("/dev/mtdblock2", O_RDONLY)), ENOENT);
}

// A bad block (badblock=, nandsim's badblocks=): an erase over it erases the
// blocks of its range before it and fails with EIO, through any device on
// the chip; writes pass.
TEST_F(Windows, BadBlockEndsAnEraseWithEio)
{
    put("mtd0.conf", "size=16384\nerasesize=4096\nnodes=none\nand=0\nbadblock=0x2345\n");
    const std::string a = fill(4096, 'a'), b = fill(4096, 'b'), c = fill(4096, 'c'),
                      d = fill(4096, 'd'), erased = fill(4096, '\xff');
    const struct {
        const char *node;
        uint32_t start, length;
        int err;  // 0: done
        std::string chip;
    } cases[] = {
        {"/dev/mtd1", 0, 8192, 0, erased + erased + c + d},
        {"/dev/mtd3", 0, 8192, EIO, a + erased + c + d},  // the bad block at its 0x1000
        {"/dev/mtd4", 0, 4096, EIO, a + b + c + d},
        {"/dev/mtd2", 4096, 4096, 0, a + b + c + erased},
    };
    const std::string before = get("mtd0.bin");
    for (const auto &e : cases) {
        put("mtd0.bin", before);
        int fd = sys_open(e.node, O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(erase(fd, e.start, e.length) == 0 ? 0 : errno, e.err) << e.node;
        sys_close(fd);
        EXPECT_EQ(get("mtd0.bin"), e.chip) << e.node;
    }
    int fd = sys_open("/dev/mtd2", O_RDWR);
    EXPECT_EQ(write_text(fd, "ok"), 2);
    sys_close(fd);
    EXPECT_EQ(get("mtd0.bin").substr(8192, 3), "okc");
}

// block2mtd erases whole pages of the chip (erasepage=): a device that
// starts off a page erases the bytes before it up to the page and leaves
// as many at its end.
TEST_F(Board, EraseInWholePagesOfTheChip)
{
    put("mtd0.conf", "size=0x4000\nerasesize=0x1000\nnodes=none\ntype=ram\nerasepage=0x400\n");
    put("mtd0.bin", fill(0x4000, 'x'));
    put("mtd1.conf", "size=0x2000\nerasesize=0x1000\nparent=0\noffset=0x500\n");
    int fd = sys_open("/dev/mtd1", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(erase(fd, 0x1000, 0x1000), 0);
    sys_close(fd);
    EXPECT_EQ(get("mtd0.bin"), fill(0x1400, 'x') + fill(0x1000, '\xff') + fill(0x1c00, 'x'));
    fd = sys_open("/dev/mtd1", O_RDWR);
    EXPECT_EQ(erase(fd, 0, 0x1000), 0);  // from the chip's page at 0x400
    sys_close(fd);
    EXPECT_EQ(get("mtd0.bin"), fill(0x400, 'x') + fill(0x2000, '\xff') + fill(0x1c00, 'x'));
}

TEST_F(Board, RealDescriptorsFailTheIoctlsWithEnotty)
{
    put("image", "data");
    // The second path is wrapped in std::string because a braced list in a range-for needs
    // elements of one type.
    for (std::string path : {dir + "/image", std::string("/dev/null")}) {
        int fd = sys_open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        mtd_info_user info;
        int err = errno_of(sys_mem_get_info(fd, &info));
        if (err == ENOSYS) {
            sys_close(fd);
            GTEST_SKIP() << "this emulator (qemu-user) answers MTD ioctls with ENOSYS";
        }
        EXPECT_EQ(err, ENOTTY) << path;
        EXPECT_EQ(errno_of(erase(fd, 0, 4096)), ENOTTY) << path;
        EXPECT_EQ(errno_of(unlock(fd, 0, 4096)), ENOTTY) << path;
        EXPECT_EQ(sys_close(fd), 0);
    }
}

TEST_F(Board, ReadOnlyDescriptorRefusesChanges)
{
    // With lock=1 an unlock would otherwise be supported, so its refusal comes from the open mode.
    // That mode is also checked before the locks, or the write would give EROFS and not EBADF.
    int fd = open_mtd0("lock=1\n", O_RDONLY);
    EXPECT_EQ(errno_of(write_text(fd, "a")), EBADF);
    EXPECT_EQ(errno_of(erase(fd, 0, 4096)), EPERM);
    EXPECT_EQ(errno_of(unlock(fd, 0, 4096)), EPERM);
    sys_close(fd);
    fd = sys_open("/dev/mtd0", O_WRONLY);
    EXPECT_EQ(read_text(fd, 1), "<9>");  // EBADF
    sys_close(fd);
}

TEST_F(Board, ProcMtdIsTheBoardsFile)
{
    // With no proc_mtd on the board the open fails; the host's own /proc/mtd is not used instead.
    EXPECT_EQ(sys_fopen("/proc/mtd", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    put("proc_mtd", "mtd0: 00002000 00001000 \"boot\"\n");
    FILE *proc = sys_fopen("/proc/mtd", "r");
    ASSERT_NE(proc, nullptr);
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, proc), nullptr);
    EXPECT_STREQ(line, "mtd0: 00002000 00001000 \"boot\"\n");
    fclose(proc);
}

TEST_F(Board, LogsEachCall)
{
    // Even an empty proc_mtd makes the fopen below succeed, and fclose needs a stream that isn't
    // null.
    put("proc_mtd", "");
    put("image", "0123456789");
    fclose(sys_fopen("/proc/mtd", "r"));
    EXPECT_EQ(sys_fopen((dir + "/none").c_str(), "r"), nullptr);
    int image = sys_open((dir + "/image").c_str(), O_RDONLY);
    int fd = open_mtd0("", O_RDWR | O_SYNC);
    mtd_info_user info;
    sys_mem_get_info(fd, &info);
    unlock(fd, 0, 8192);
    erase(fd, 0x1000, 0x1000);
    read_text(image, 4);
    write_text(fd, "0123");
    sys_lseek(fd, -4, SEEK_CUR);
    read_text(fd, 4);
    sys_lseek(fd, 9000, SEEK_SET);
    sys_lseek(image, 2, SEEK_SET);
    // This descriptor is never closed, which is why the expected log has a single "close mtd0".
    sys_open("/dev/mtd/0", O_RDONLY | O_DSYNC | O_NONBLOCK);
    sys_open((dir + "/none").c_str(), O_WRONLY);
    sys_close(fd);
    sys_close(image);
    sys_sync();
    sys_reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART, nullptr);
    // A wrong second magic number gives EINVAL. The log writes ARG for a pointer that isn't null,
    // so that no address, which would vary, gets into the text.
    sys_reboot(LINUX_REBOOT_MAGIC1, 0, LINUX_REBOOT_CMD_RESTART, &info);

    // Real files are logged by descriptor number, which depends on what the process has open, so
    // the text is built at run time. Devices are logged as mtdN whichever node was opened, with
    // the offset on reads and writes.
    std::string i = "fd" + std::to_string(image);
    char other_flags[16];  // O_DSYNC|O_NONBLOCK differ between architectures
    snprintf(other_flags, sizeof other_flags, "0x%x", unsigned(O_DSYNC | O_NONBLOCK));
    EXPECT_EQ(get("log"),
              "fopen /proc/mtd = ok\n"
              "fopen " + dir + "/none = -1 ENOENT\n"
              "open " + dir + "/image O_RDONLY = " + i + "\n"
              "open /dev/mtd0 O_RDWR|O_SYNC = mtd0\n"
              "ioctl mtd0 MEMGETINFO = 0 size=0x2000 erasesize=0x1000\n"
              "ioctl mtd0 MEMUNLOCK 0x0 0x2000 = -1 EOPNOTSUPP\n"
              "ioctl mtd0 MEMERASE 0x1000 0x1000 = 0\n"
              "read " + i + " 4 = 4\n"
              "write mtd0 @0x0 4 = 4\n"
              "lseek mtd0 -4 SEEK_CUR = 0\n"
              "read mtd0 @0x0 4 = 4\n"
              "lseek mtd0 9000 SEEK_SET = -1 EINVAL\n"
              "lseek " + i + " 2 SEEK_SET = 2\n"
              "open /dev/mtd/0 O_RDONLY|" + std::string(other_flags) + " = mtd0\n"
              "open " + dir + "/none O_WRONLY = -1 ENOENT\n"
              "close mtd0\n"
              "close " + i + "\n"
              "sync\n"
              "reboot 0xfee1dead 0x28121969 0x1234567 NULL = 0\n"
              "reboot 0xfee1dead 0x0 0x1234567 ARG = -1 EINVAL\n");
}

TEST_F(Board, ImageReadsFailAtTheConfiguredByte)
{
    // Comment lines and blank lines are allowed in board.conf.
    put("board.conf", "# the image breaks after 10 bytes\n\nimage_read_error_at=10\n");
    put("image", "0123456789abcdef");
    put("mtd0.bin", fill(8192, 'm'));
    int image = sys_open((dir + "/image").c_str(), O_RDONLY);
    int fd = open_mtd0();
    EXPECT_EQ(read_text(image, 4), "0123");
    EXPECT_EQ(read_text(fd, 20), fill(20, 'm'));  // devices don't count
    // Eight bytes asked, but just six are left before byte 10: the read comes back short first,
    // and the error follows on the next ones.
    EXPECT_EQ(read_text(image, 8), "456789");
    EXPECT_EQ(read_text(image, 8), "<5>");  // EIO
    EXPECT_EQ(read_text(image, 8), "<5>");
    sys_close(fd);
    sys_close(image);
}

TEST_F(Board, RebootReturnsByDefault)
{
    EXPECT_EQ(sys_reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART,
                         nullptr),
              0);
    EXPECT_EQ(get("log"), "reboot 0xfee1dead 0x28121969 0x1234567 NULL = 0\n");
}

TEST_F(Board, RebootRefusedFailsWithEperm)
{
    put("board.conf", "reboot=refuse\n");
    // The refusal is a plain failure: the call returns, and the log records its errno.
    EXPECT_EQ(errno_of(sys_reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2,
                                  LINUX_REBOOT_CMD_RESTART, nullptr)),
              EPERM);
    EXPECT_EQ(get("log"), "reboot 0xfee1dead 0x28121969 0x1234567 NULL = -1 EPERM\n");
}

TEST_F(Board, RebootDownKillsTheProcessAndItsUnflushedOutput)
{
    put("board.conf", "reboot=down\n");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Empties the buffer before the fork, so the child doesn't start with a copy of the test's own
    // pending output.
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        printf("lost");  // stdout on a pipe is fully buffered
        sys_reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART, nullptr);
        // Reached if the reboot returns; the normal exit then fails the SIGKILL check below.
        _exit(0);
    }
    // The parent must drop its own write end, or the read below would wait for ever instead of
    // seeing the end of the pipe.
    close(out[1]);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    char byte;
    // Zero means the end of the pipe with no byte sent: "lost" died in the child's buffer.
    EXPECT_EQ(read(out[0], &byte, 1), 0);
    close(out[0]);
    EXPECT_EQ(get("log"), "reboot 0xfee1dead 0x28121969 0x1234567 NULL = down\n");
}

// The N-th device write first sends the signal: ignored, the write goes on;
// by default the process dies there with the write not made.
TEST_F(Board, RaiseSendsTheSignalAtTheChosenDeviceWrite)
{
    for (bool ignored : {true, false}) {
        // Contents and log outlive a process, so the first pass's "abcd" and log lines would
        // otherwise carry over into the second.
        std::filesystem::remove(dir + "/mtd0.bin");
        std::filesystem::remove(dir + "/log");
        put("board.conf", "raise=SIGTERM@2\n");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGTERM, ignored ? SIG_IGN : SIG_DFL);
            int fd = open_mtd0();
            // The signal comes in the second write. Exit status 0 then shows that both writes
            // stored their two bytes.
            bool stored = write_text(fd, "ab") == 2 && write_text(fd, "cd") == 2;
            _exit(stored ? 0 : 1);
        }
        int status;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (ignored)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        // "cd" is missing when the signal kills. The log agrees: "raise SIGTERM" is its last line,
        // with no second write.
        EXPECT_EQ(get("mtd0.bin").substr(0, 5), ignored ? "abcd\xff" : "ab\xff\xff\xff");
        EXPECT_EQ(get("log"), std::string("open /dev/mtd0 O_RDWR = mtd0\n"
                                          "write mtd0 @0x0 2 = 2\n"
                                          "raise SIGTERM\n") +
                                  (ignored ? "write mtd0 @0x2 2 = 2\n" : ""));
    }
}

// Runs `calls` in a process of its own, as flx makes them; its wait status.
int in_child(const std::function<void()> &calls)
{
    // Nothing of the parent's pending output is copied into the child, whose stdout `calls` may
    // redirect.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        calls();
        // Leaves without running the rest of the test or the exit handlers in the child. Status 0
        // means that every call returned.
        _exit(0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

// A cut ends the process with SIGKILL, so a normal exit or another signal doesn't pass for one.
bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

std::string last_line(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);  // npos + 1: the whole text
}

TEST_F(Board, PowerCutFallsInTheNthCallThatChangesADeviceAndEndsEverything)
{
    put("mtd0.bin", fill(8192, 'x'));
    put("image", "data");
    put("board.conf", "cut=4\n");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    auto calls = [&](bool all) {
        // `all` is captured by value: it is a parameter of the outer lambda and gone by the time
        // the returned one runs. The rest are locals of the test and still alive then.
        return [&, all] {
            dup2(out[1], 1);
            int image = sys_open((dir + "/image").c_str(), O_RDWR);
            int fd = open_mtd0();
            mtd_info_user info;
            sys_mem_get_info(fd, &info);  // queries, reads, seeks and other files don't count
            read_text(fd, 2);
            sys_lseek(fd, 0, SEEK_SET);
            write_text(image, "more");
            erase_info_user range = {0, 4096};
            sys_mem_get_info(image, &info);
            sys_mem_erase(image, &range);   // a real file: ENOTTY, not counted
            unlock(fd, 0, 8192);            // 1: refused (no lock support), counted
            write_text(fd, "ab");           // 2
            if (!all)
                return;                     // a process of 2 changes: no cut
            erase(fd, 0x1000, 0x1000);      // 3
            printf("lost");                 // stdout on a pipe is fully buffered
            erase(fd, 1, 0x1000);           // 4: refused (unaligned), and cut
            sys_sync();
            write_text(fd, "cd");
        };
    };
    EXPECT_EQ(WEXITSTATUS(in_child(calls(false))), 0);
    // The log is appended to across processes; its length here marks where the second child's
    // lines begin.
    std::string before = get("log");
    int status = in_child(calls(true));  // counts from 0 again
    // Closed only now, as both children needed it for their dup2. The read below then meets the
    // end of the pipe.
    close(out[1]);
    EXPECT_TRUE(killed(status));
    char byte;
    EXPECT_EQ(read(out[0], &byte, 1), 0);
    close(out[0]);
    std::string log = get("log").substr(before.size());
    // Skips the lines before the first counted call, some of which hold descriptor numbers. The
    // text ends with the cut, so neither the sync nor the last write was made.
    EXPECT_EQ(log.substr(log.find("ioctl mtd0 MEMUNLOCK")),
              "ioctl mtd0 MEMUNLOCK 0x0 0x2000 = -1 EOPNOTSUPP\n"
              "write mtd0 @0x0 2 = 2\n"
              "ioctl mtd0 MEMERASE 0x1000 0x1000 = 0\n"
              "ioctl mtd0 MEMERASE 0x1 0x1000 = cut\n");
    // Block 0 is never erased, so "ab" is ANDed into the old 'x' bytes. The first child already
    // wrote it; doing so again changes nothing.
    std::string anded = {'x' & 'a', 'x' & 'b'};
    EXPECT_EQ(get("mtd0.bin"), anded + fill(4094, 'x') + fill(4096, '\xff'));
}

// The erase of three blocks cut at each of 32 seeds: the blocks before the
// cut block erased, that one partly, the later ones as they were.
TEST_F(Board, PowerCutInAnEraseLeavesPartOfABlock)
{
    std::set<size_t> cut_blocks;
    std::set<std::string> densities;  // none, part, all of the cut block erased
    for (int seed = 0; seed < 32; seed++) {
        std::string contents;
        for (int run = 0; run < 2; run++) {  // the same seed leaves the same bytes
            put("mtd0.bin", fill(12288, 'x'));
            put("mtd0.conf", "size=12288\nerasesize=4096\n");
            put("board.conf", "cut=1\ncut_seed=" + std::to_string(seed) + "\n");
            // The log is compared whole below, so each run needs a new one.
            std::filesystem::remove(dir + "/log");
            EXPECT_TRUE(killed(in_child([&] {
                int fd = sys_open("/dev/mtd0", O_RDWR);
                erase(fd, 0, 12288);
            })));
            if (run == 1) {
                EXPECT_EQ(get("mtd0.bin"), contents) << "seed " << seed;
            }
            contents = get("mtd0.bin");
        }
        // The first block not wholly erased (a wholly erased cut block reads as
        // the next one's cut with nothing erased, which is the same bytes).
        size_t block = std::min<size_t>(contents.find_first_not_of('\xff') / 4096, 2);
        std::string cut = contents.substr(block * 4096, 4096);
        EXPECT_EQ(contents.substr(0, block * 4096), fill(block * 4096, '\xff')) << "seed " << seed;
        // The cut block may hold old and erased bytes in any arrangement, but no third value.
        EXPECT_EQ(cut.find_first_not_of("x\xff"), std::string::npos) << "seed " << seed;
        EXPECT_EQ(contents.substr((block + 1) * 4096), fill((2 - block) * 4096, 'x')) << "seed " << seed;
        // The total the log must name: with block 0 whole and 1,000 bytes of block 1 erased, 4096
        // + 1000 = 5096.
        size_t erased = block * 4096 + std::count(cut.begin(), cut.end(), '\xff');
        EXPECT_EQ(get("log"), "open /dev/mtd0 O_RDWR = mtd0\nioctl mtd0 MEMERASE 0x0 0x3000 = cut: " +
                                  std::to_string(erased) + " bytes erased\n")
            << "seed " << seed;
        cut_blocks.insert(block);
        size_t in_cut = erased - block * 4096;
        densities.insert(in_cut == 0 ? "none" : in_cut == 4096 ? "all" : "part");
    }
    // Over the 32 seeds each of the three blocks must be hit, and at least one must be left partly
    // erased; "none" and "all" may occur but aren't required.
    EXPECT_EQ(cut_blocks, (std::set<size_t>{0, 1, 2}));
    EXPECT_TRUE(densities.count("part"));
}

// A write of three bytes cut at each of 32 seeds: a prefix of 0 to 3 bytes
// programmed (NOR: old AND data), the rest as it was.
TEST_F(Board, PowerCutInAWriteProgramsAPrefix)
{
    std::set<size_t> prefixes;
    for (int seed = 0; seed < 32; seed++) {
        // 0xf0 AND 0x3c is 0x30, unlike both the old byte and the new, so programmed bytes can be
        // counted in the contents.
        put("mtd0.bin", fill(8192, '\xf0'));
        put("board.conf", "cut=1\ncut_seed=" + std::to_string(seed) + "\n");
        std::filesystem::remove(dir + "/log");
        EXPECT_TRUE(killed(in_child([&] {
            int fd = open_mtd0();
            sys_lseek(fd, 100, SEEK_SET);
            write_text(fd, fill(3, '\x3c'));
        })));
        std::string contents = get("mtd0.bin");
        size_t prefix = contents.find_first_not_of('\x30', 100) - 100;
        // An assert, as a larger prefix could wrap the unsigned 8092 - prefix below into a huge
        // fill. 8092 is what follows offset 100.
        ASSERT_LE(prefix, 3u) << "seed " << seed;
        EXPECT_EQ(contents, fill(100, '\xf0') + fill(prefix, '\x30') + fill(8092 - prefix, '\xf0'))
            << "seed " << seed;
        EXPECT_EQ(last_line(get("log")),
                  "write mtd0 @0x64 3 = cut: " + std::to_string(prefix) + " bytes programmed")
            << "seed " << seed;
        prefixes.insert(prefix);
    }
    EXPECT_EQ(prefixes, (std::set<size_t>{0, 1, 2, 3}));
}

// A cut in an unlock, or in a call the chip refuses, changes nothing.
TEST_F(Board, PowerCutInAnUnlockOrARefusedCallChangesNothing)
{
    const struct {
        const char *what;
        std::function<void(int)> call;
        const char *log;
    } cases[] = {
        {"unlock", [](int fd) { unlock(fd, 0, 8192); }, "ioctl mtd0 MEMUNLOCK 0x0 0x2000 = cut"},
        {"erase of a locked block", [](int fd) { erase(fd, 0, 4096); },
         "ioctl mtd0 MEMERASE 0x0 0x1000 = cut"},
        {"write to a locked block", [](int fd) { write_text(fd, "ab"); }, "write mtd0 @0x0 2 = cut"},
        {"erase over an erase fault", [](int fd) { erase(fd, 4096, 4096); },
         "ioctl mtd0 MEMERASE 0x1000 0x1000 = cut"},
    };
    for (const auto &c : cases) {
        put("mtd0.bin", fill(8192, 'x'));
        // Block 0 is locked and block 1 open, so the last case gets past the locks and meets the
        // erase fault at 0x1000.
        put("mtd0.locks", "10");
        put("board.conf", "cut=1\n");
        EXPECT_TRUE(killed(in_child([&] { c.call(open_mtd0("lock=1\nfault=erase@0x1000\n")); })))
            << c.what;
        EXPECT_EQ(get("mtd0.bin"), fill(8192, 'x')) << c.what;
        EXPECT_EQ(get("mtd0.locks"), "10") << c.what;
        // The line ends in "= cut", with neither a byte count nor the errno the refusal would have
        // given. The log isn't removed between cases, hence the last line alone.
        EXPECT_EQ(last_line(get("log")), c.log) << c.what;
    }
}

TEST_F(Board, EmptyBoardWithoutTheVariable)
{
    unsetenv("FLX_SIM_BOARD");
    EXPECT_EQ(sys_fopen("/proc/mtd", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    sys_sync();
    // With no board folder set there is nowhere to log, and the sync still returns.
    EXPECT_FALSE(exists("log"));
}

using BoardDeathTest = Board;

TEST_F(BoardDeathTest, InvalidBoardFilesEndTheRunWith99)
{
    const struct {
        const char *file, *text;
    } cases[] = {
        {"mtd0.conf", "size=8192\nerasesize=0\n"},
        {"mtd0.conf", "size=8192\nerasesize=3000\n"},
        {"mtd0.conf", "erasesize=4096\n"},
        {"mtd0.conf", "size=8192\nerasesize=4096\nerased=256\n"},
        {"mtd0.conf", "size=8192\nerasesize=4096\nsize_typo=1\n"},
        {"mtd0.conf", "size=8192\nerasesize=4096\nfault=erase\n"},
        {"mtd0.conf", "size=8192\nerasesize=4096\nfault=open@3\n"},
        {"mtd0.conf", "size=8192\nerasesize=4096\nnodes=some\n"},
        {"mtd0.conf", "size=8192\nerasesize=4096\noffset=4096\n"},
        {"mtd0.conf", "size=8192\nerasesize=4096\nsubpagesize=256\n"},
        {"mtd0.conf", "size=8192\nerasesize=4096\ntype=nand\nwritesize=1536\n"},
        {"mtd0.conf", "size=8192\nerasesize=4096\ntype=nand\nwritesize=512\nsubpagesize=1024\n"},
        {"mtd0.conf", "size=8192\nerasesize=4096\ntype=nand\nwritesize=8192\n"},
        {"mtd0.conf", "size=8192\nerasesize=4096\ntype=flash\n"},
        {"mtd0.conf", "size=8192\nerasesize=4096\nparent=1\n"},  // mtd1 has no conf
        {"mtd0.conf", "size=8192\nerasesize=4096\nparent=0\n"},  // its own window
        {"mtd0.conf", "size=4096\nerasesize=4096\nparent=5\noffset=4096\n"},  // past mtd5's end
        {"mtd0.conf", "size=4096\nerasesize=4096\nparent=5\noffset=0x10000000000\n"},
        {"mtd0.conf", "size=4096\nerasesize=4096\nparent=5\nlock=1\n"},
        {"mtd0.conf", "size=4096\nerasesize=4096\nparent=6\n"},  // 6 -> 7 -> 6
        {"mtd0.bin", "short"},
        {"board.conf", "reboot=later\n"},
        {"board.conf", "raise=SIGHUP\n"},
        {"board.conf", "raise=SIGHUP@0\n"},
        {"board.conf", "raise=SIGKILL@1\n"},
        {"board.conf", "raise=SIGHUPX@1\n"},
        {"board.conf", "log_stderr=yes\n"},
        {"board.conf", "cut=0\n"},
        {"board.conf", "cut=first\n"},
        {"board.conf", "cut_seed=-1\n"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(dir + "/mtd0.bin");
        std::filesystem::remove(dir + "/board.conf");
        put("mtd0.conf", "size=8192\nerasesize=4096\n");
        put("mtd5.conf", "size=4096\nerasesize=4096\n");
        put("mtd6.conf", "size=4096\nerasesize=4096\nparent=7\n");
        put("mtd7.conf", "size=4096\nerasesize=4096\nparent=6\n");
        put(c.file, c.text);
        EXPECT_EXIT(sys_open("/dev/mtd0", O_RDWR), ::testing::ExitedWithCode(99), "^flx-sim: ")
            << c.file << ": " << c.text;
    }
}

TEST_F(BoardDeathTest, InvalidLocksFileEndsTheRunWith99)
{
    int fd = open_mtd0("lock=1\n");
    // Written after the open, so the erase itself must read the file. The length suits two blocks;
    // the 'x' is what makes it invalid.
    put("mtd0.locks", "0x");
    EXPECT_EXIT(erase(fd, 0, 4096), ::testing::ExitedWithCode(99), "^flx-sim: ");
    sys_close(fd);
}

}  // namespace
