// The simulated board behind flx-sim: a folder of plain files, named by
// FLX_SIM_BOARD, that a test writes before a run and reads after it.
// board.cpp reads and checks those files; layer.cpp binds the thin layer
// (flash/sys.hpp) to them with the semantics of Linux's mtdchar on NOR.
//
//   proc_mtd     served as "/proc/mtd" (absent: it can't be opened)
//   board.conf   reboot=return|down|refuse (down: SIGKILL inside the call;
//                refuse: the call fails with EPERM, as without CAP_SYS_BOOT),
//                image_read_error_at=N (reads of non-device descriptors fail
//                with EIO once N bytes have been read from them),
//                cut=N cut_seed=S (a power cut, below),
//                raise=SIGNAME@N (the N-th call that changes a device first
//                sends the process SIGNAME: SIGHUP, SIGPIPE, SIGINT or
//                SIGTERM; counted as cut= counts),
//                log_stderr=1 (each write to stderr is logged too, to show
//                where a message falls among the device calls),
//                log=0 (no operation log: for runs of millions of calls)
//   mtdN.conf    size= erasesize= erased= nodes=both|dir|flat|none and=1|0
//                lock=0|1 readonly=0|1 (an open for writing fails with EACCES,
//                as mtdchar's for a partition without MTD_WRITEABLE)
//                mtdblock=0|1 (/dev/mtdblockN, below)
//                badblock=OFF (repeatable) erasepage=N (below)
//                unlock_errno= and any number of fault= lines:
//                open, open#N, getinfo, getinfo#N, lseek, erase@OFF,
//                erase_partial@OFF, write_short@OFF, write_fail@OFF,
//                bitflip@OFF, read_short@OFF, read_fail@OFF
//                type=nor|nand|ram writesize=N subpagesize=N (below)
//                parent=P offset=N: a window onto mtdP (below)
//   mtdN.bin     the flash contents (created erased when missing); bytes a
//                call leaves as they were are not written again, so the
//                holes of a sparse file stay holes
//   mtdN.locks   one '1' (locked) or '0' per erase block, with lock=1
//   log          one line per layer call, appended
// A board file that can't be right ends the run with status 99.
//
// A window (parent=P offset=N) is a partition: it has no flash of its own,
// its bytes are [N, N + size) of mtdP's, and mtdP may be a window too (the
// offsets add up to the chip, the first device of the chain without a
// parent). A write, erase or unlock through any device changes what every
// device over those bytes sees, as on a board. The chip's keys (erased,
// and, lock, unlock_errno, type, writesize, subpagesize, badblock,
// erasepage) are given on the chip alone and hold for its windows: the
// lock bits are the chip's, one per block of the chip's erase size, in the
// chip's mtdN.locks. A chip needs no node and no line in proc_mtd
// (physmap's, when only its partitions are listed). A window's own keys are
// size, erasesize, nodes, mtdblock, readonly and its faults, which act on
// calls made through it, at its own offsets; its erase size may differ from
// its chip's (a boot-block chip's partitions), and MEMGETINFO answers its
// own. A window past its parent's end is a bad board.
//
// The nodes: nodes= gives the character devices /dev/mtd/N (dir) and
// /dev/mtdN (flat). mtdblock=1 adds /dev/mtdblockN, mtdblock's block
// device: it opens for reading and writing whatever the device's flags
// (the block layer checks them at the write), answers MEMGETINFO, MEMERASE
// and MEMUNLOCK with ENOTTY as the block layer does, reads as the device
// reads, and stores a write as it is (mtdblock erases and rewrites the
// block around it), EPERM on a readonly=1 device. "/dev/mtd01" is no node:
// the number is a plain decimal one.
//
// badblock=OFF makes the chip's erase block holding chip offset OFF bad,
// as nandsim's badblocks= does: an erase over it, through any device,
// erases the blocks of its range before it and fails with EIO, as Linux
// 6.1's nand_erase_nand does; reads and writes pass (the kernel leaves
// bad blocks to their users). erasepage=N erases as block2mtd does, in
// whole N-byte pages of the chip (the kernel's page size): an erase of
// [S, S + L) sets [S - S % N, S - S % N + L - L % N) to the erased value,
// bytes before a device that starts off a page boundary, and leaves the
// last S % N bytes of the range.
//
// type= is what MEMGETINFO answers (MTD_NORFLASH, MTD_NANDFLASH, MTD_RAM,
// with the type's capability flags and MTD_WRITEABLE cleared on a
// readonly=1 device), writesize= its write unit (default 1). On nand, as
// Linux 6.1's nand_do_write_ops does, a write whose start on the chip or
// whose length (after mtdchar has cut it at the device's end) is not a
// whole number of subpages fails with EINVAL, storing nothing; the subpage
// is subpagesize= (default writesize; the kernel makes it writesize >>
// subpage_sft, 256 on nandsim's 512-byte pages with its Hamming ECC), a
// power of two that divides writesize, which divides erasesize. (mtdchar
// hands the driver up to a memory page at once, so a write of flx's size
// is refused whole.)
// Not modelled: OOB, ECC, the number of programs a page takes, and NOR
// chips whose writesize is above 1 (they take any write).
//
// A power cut (cut=N) ends the process by SIGKILL inside the N-th call of
// this process that changes a device: MEMERASE, MEMUNLOCK or a write on a
// simulated node, counted from 1 whatever its result. MEMUNLOCK counts
// because the chip is busy with it as with the others, which puts cut
// points between the data-changing ones; a cut in it changes nothing.
// What the cut leaves is what a chip would, pseudo-random but fixed by
// cut_seed (default 0) and N:
//   MEMERASE  the blocks of the range before one of them erased, that one
//             with only a subset of its bytes at the erased value (from
//             none to all; the rest as they were), the later ones untouched
//   write     only a prefix of the data programmed (0 to all of its bytes,
//             AND semantics as usual)
//   a call that would be refused (locked, invalid, a fault) changes nothing.
// Nothing happens after it: no message, no sync, no later call, and what
// stdio had not flushed is lost. Its log line ends in "= cut", or in
// "= cut: K bytes erased" / "= cut: K bytes programmed" (K may be 0) when
// the chip took the call. Each process counts from 0, so a test re-runs
// the command on the flash as the cut left it by giving the next run a
// board.conf without cut= (or with another N).
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum fault_kind {
    fault_open,           // an open of the device's nodes fails with EACCES
    fault_getinfo,        // MEMGETINFO fails with EIO
    fault_lseek,          // every lseek on the device fails with EINVAL
    fault_erase,          // an erase over the offset fails with EIO, erasing nothing
    fault_erase_partial,  // an erase over the offset leaves that byte as it was
    fault_write_short,    // a write over the offset stores only the bytes before it
    fault_write_fail,     // a write over the offset stores nothing, EIO
    fault_bitflip,        // a write over the offset stores that byte with bit 0 inverted
    fault_read_short,     // a read over the offset returns only the bytes before it
    fault_read_fail,      // a read over the offset fails with EIO
};

struct device_fault {
    fault_kind kind;
    uint64_t offset;  // 0 for open, getinfo and lseek
    uint64_t nth;     // open and getinfo ("open#N"): only the N-th call fails; 0: every call
};

enum flash_type { flash_nor, flash_nand, flash_ram };

// One device, as mtdN.conf describes it; a window's chip keys are its chip's.
struct device_conf {
    int number = 0;
    uint64_t size = 0;
    uint32_t erasesize = 0;
    int parent = -1;             // parent=; -1: a chip
    uint64_t window_offset = 0;  // into the parent
    int chip = 0;                // the device whose mtdN.bin holds the bytes (itself on a chip)
    uint64_t chip_offset = 0;    // where the device starts in it
    uint64_t chip_size = 0;
    uint32_t chip_erasesize = 0;  // the lock bits' blocks
    flash_type type = flash_nor;
    uint32_t writesize = 1, subpagesize = 1;
    unsigned char erased = 0xff;
    bool dir_node = true;     // "/dev/mtd/N" exists
    bool flat_node = true;    // "/dev/mtdN" exists
    bool block_node = false;  // "/dev/mtdblockN" exists
    std::vector<uint64_t> bad_blocks;  // chip offsets inside bad blocks
    uint32_t erase_page = 0;           // block2mtd's page; 0: erases are exact
    bool and_programming = true;
    bool lock_support = false;
    bool read_only = false;
    int unlock_errno = EOPNOTSUPP;
    std::vector<device_fault> faults;

    bool has_fault(fault_kind kind) const;
    // Whether the `call`-th call (counted from 1 in this process) meets a `kind` fault.
    bool fault_at_call(fault_kind kind, uint64_t call) const;
    // The lowest offset of a `kind` fault inside [start, start + length).
    bool fault_in(fault_kind kind, uint64_t start, uint64_t length, uint64_t *offset) const;
};

// The whole board: board.conf, and what this process has done to it.
struct board_state {
    std::string dir;  // "" is the empty board: no /proc/mtd, no devices, no log
    bool reboot_down = false;
    bool reboot_refused = false;
    bool image_read_limited = false;
    uint64_t image_read_error_at = 0;
    uint64_t image_bytes_read = 0;  // read so far from descriptors that are no device
    uint64_t cut_at = 0;            // cut=N; 0: no power cut
    uint64_t cut_seed = 0;
    uint64_t changes = 0;           // device-changing calls so far
    int raise_signal = 0;           // raise=SIGNAME@N; 0: none
    std::string raise_name;         // "SIGHUP"
    uint64_t raise_at = 0;
    bool log_stderr = false;
    bool log_calls = true;
    std::map<int, uint64_t> opens, queries;  // per device, for "open#N" and "getinfo#N"
};

// The board FLX_SIM_BOARD names now. It is loaded on first use and again
// whenever the variable changes, so each test can take a fresh folder.
board_state &board();
std::string board_file(const std::string &name);  // a file inside the board folder

bool device_exists(int number);       // the board has mtdN.conf
device_conf load_device(int number);  // exits 99 when mtdN.conf is invalid

// The chip's mtdN.bin opened for pread/pwrite, created erased when
// missing; the device's bytes start at dev.chip_offset.
int open_contents(const device_conf &dev);
// The chip's mtdN.locks: one '0' or '1' per chip block (all '1' when missing).
std::string read_locks(const device_conf &dev);
void write_locks(const device_conf &dev, const std::string &locks);

// One line appended to the board's log (nothing on the empty board).
void board_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "-1 EIO" for the errno given, the number itself for an unnamed one.
std::string failure_text(int err);
// Looks an errno name of failure_text up; false for an unknown one.
bool errno_by_name(const std::string &name, int *err);

// A board file that can't be right: a test's mistake, never the tool's.
[[noreturn]] void bad_board(const char *format, ...) __attribute__((format(printf, 1, 2)));
