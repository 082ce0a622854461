// The process-level case table: a case is a board, a command line and
// standard input, with the exact stdout, stderr, exit status, flash contents
// and (optionally) simulator log expected. tests/cases/README.md gives the
// file format; tests/board reuses the same cases on a real kernel.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct sim_device {
    int number = 0;
    uint32_t size = 0, erasesize = 0;
    std::string label;                 // for the generated /proc/mtd
    int erased = 0xff;
    std::string nodes = "both";        // both|dir|flat|none
    bool and_programming = true;       // NOR: new = old AND data
    bool lock = false;
    bool read_only = false;            // an open for writing fails (EACCES)
    int unlock_errno = 0;              // 0: the simulator's default
    std::vector<std::string> faults;   // KIND or KIND@OFFSET
    std::string fill = "erased";       // erased|pattern:SEED|byte:V
    std::string contents;              // not empty: these bytes instead of fill (code only:
                                       // the flash an earlier run left)
    int parent = -1;                   // a window onto mtdP's flash at offset (sim/board.hpp)
    uint64_t offset = 0;
    std::string type;                  // nor|nand|ram; empty: the simulator's default
    uint32_t writesize = 0, subpagesize = 0;  // 0: the simulator's default
    bool listed = true;                // a line in the generated /proc/mtd
    bool mtdblock = false;             // /dev/mtdblockN, a block device
    std::vector<uint64_t> badblocks;   // offsets in the chip's bad blocks
    uint32_t erasepage = 0;            // block2mtd's page erase; 0: none
    std::string chip_key;              // a chip's key given (the harness refuses it on a window)
};

struct image_file {
    std::string name;
    std::string kind = "data";  // data|fifo|silent-fifo|sparse|dir
    std::string data;           // contents (data, fifo)
    uint64_t size = 0;          // sparse: its length, all holes
};

struct flash_expectation {
    int device = 0;
    std::vector<std::string> segments;  // file:NAME[+OFF]:LEN erased:LEN orig:LEN byte:V:LEN
};

struct test_case {
    std::string name, source;  // source: "file:line"
    std::string sim_only;      // why a real kernel can't stage it; empty: it can
    std::string libc;          // where getopt's behaviour decides: the C library meant
    std::vector<sim_device> devices;
    bool proc_present = true;
    bool proc_explicit = false;
    std::string proc;
    std::vector<std::string> board_conf;
    std::vector<image_file> files;
    std::string stdin_mode = "none";  // none|file|rw (the file open read-write)|pipe
    std::string stdin_file;
    size_t stdin_chunk = 0;           // pipe: write pieces of this size, one at a time
    uint64_t stdin_at = 0;            // file, rw: where the caller left it (read that far)
    std::vector<int> closed;          // standard descriptors closed at the start
    bool stdout_broken = false;       // stdout: a pipe whose reader is gone
    std::vector<std::string> args;    // after argv[0] "flx"

    int status = -1;
    std::string out, err;
    std::vector<flash_expectation> flash;
    bool log_expected = false;
    std::vector<std::string> log;
};

struct run_result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
    std::map<int, std::string> flash;  // device number -> contents after the run
    std::vector<std::string> log;
};

// Parses one .cases file; a malformed line aborts with its file:line.
std::vector<test_case> load_cases(const std::string &path);
// Every *.cases file of a folder, in name order.
std::vector<test_case> load_case_folder(const std::string &folder);

// The C library whose wording the expectations take (FLX_EXPECT_LIBC,
// default glibc), and whether a case applies to it.
std::string expected_libc();
bool case_applies_to_libc(const test_case &c);

// Deterministic bytes for pattern:SEED.
std::string pattern_bytes(uint32_t seed, size_t size);
// A chip's bytes before the run (a window's: use the case's form below).
std::string initial_contents(const sim_device &device);
// The device a window's bytes live on, and where they start on it (the
// device itself, at 0, for a chip).
const sim_device &chip_of(const test_case &c, const sim_device &device, uint64_t *offset);
// What the device shows before the run: a window its part of its chip's.
std::string initial_contents(const test_case &c, const sim_device &device);
// A window's part of its chip's bytes (as much of it as lies on them).
std::string window_of(const test_case &c, const sim_device &device, const std::string &chip);
std::string generated_proc_mtd(const std::vector<sim_device> &devices);
const image_file *find_file(const test_case &c, const std::string &name);

// The flash a device must hold after the run (untouched if not stated).
std::string expected_flash(const test_case &c, const sim_device &device);

// Runs the case against a flx-sim binary on a fresh simulated board.
// FLX_SIM_BIN overrides the binary; FLX_SIM_WRAPPER (words) is put before it.
run_result run_on_sim(const test_case &c, const std::string &binary);

// Where two contents first differ, for a report.
std::string first_difference(const std::string &want, const std::string &got);

// "" when the result matches every expectation, else what differs.
std::string check_result(const test_case &c, const run_result &r, bool compare_log = true);

// "" when `got` has the status, stdout, stderr and flash of `want`, else
// what differs (a run compared with a reference run of the same command).
std::string check_same_run(const run_result &want, const run_result &got);

// C-style escaping for messages: "\b" shows as \b.
std::string escaped(const std::string &bytes);
