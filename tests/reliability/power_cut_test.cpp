// The power-cut proof: an upgrade (and an erase) cut at every call that
// changes a device, then the same command run again on the flash as the cut
// left it, must end as an uninterrupted run does: status 0, the same stdout
// and stderr, every device byte for byte. Then a second cut inside that
// re-run, for a seeded sample of pairs, and a third run to the end.
//
// Each run is a fresh process on a fresh board folder holding the flash the
// run before left: a power-up. Lock bits come up set (no mtdN.locks), as on
// NOR chips whose block locks are volatile.
//   FLX_POWER_SEED   the cut seed and the sample of pairs (default below)
//   FLX_POWER_PAIRS  pairs per scenario (default 40)
#include "harness/cases.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>

namespace {

const uint64_t default_seed = 20241218;
const uint32_t image_seed = 11;

uint64_t env_number(const char *name, uint64_t fallback)
{
    const char *v = getenv(name);
    return v && *v ? strtoull(v, nullptr, 0) : fallback;
}

sim_device partition(int number, const char *label, uint32_t blocks, uint32_t erasesize,
                     bool lock)
{
    sim_device d;
    d.number = number;
    d.label = label;
    d.size = blocks * erasesize;
    d.erasesize = erasesize;
    d.lock = lock;
    d.fill = "pattern:" + std::to_string(100 + number);  // old firmware and data
    return d;
}

// The status marks of writing `length` bytes in 1 KiB chunks over `erasesize` blocks.
std::string write_marks(uint32_t length, uint32_t erasesize)
{
    std::string marks = " [ ]";
    for (uint32_t read = 0, erased = 0; read < length;) {
        read += std::min<uint32_t>(1024, length - read);
        for (; erased < read; erased += erasesize)
            marks += "\b\b\b[e]";
        marks += "\b\b\b[w]";
    }
    return marks + "\b\b\b\b";
}

struct scenario {
    std::string name, what;
    test_case c;  // the uninterrupted run, with all it must print and leave
};

std::string kib(uint32_t bytes) { return std::to_string(bytes / 1024) + " KiB blocks"; }

// OpenWrt's flash: u-boot, linux, rootfs, rootfs_data (the two bystanders
// must stay as they were whatever happens).
test_case board_of(uint32_t erasesize, bool lock, uint32_t linux_blocks, uint32_t data_blocks)
{
    test_case c;
    c.devices = {partition(0, "u-boot", 2, erasesize, lock),
                 partition(1, "linux", linux_blocks, erasesize, lock),
                 partition(2, "rootfs", 2, erasesize, lock),
                 partition(3, "rootfs_data", data_blocks, erasesize, lock)};
    c.proc = generated_proc_mtd(c.devices);
    c.proc_explicit = true;
    c.status = 0;
    return c;
}

// flx -e rootfs_data write img linux, the image several blocks long with a
// part chunk at its end.
scenario upgrade(uint32_t erasesize, uint32_t image_size, bool lock, uint32_t linux_blocks,
                 uint32_t data_blocks)
{
    scenario s;
    s.name = "upgrade_" + std::to_string(erasesize / 1024) + "k";
    s.c = board_of(erasesize, lock, linux_blocks, data_blocks);
    s.c.name = s.name;
    image_file img;
    img.name = "img";
    img.data = pattern_bytes(image_seed, image_size);
    s.c.files.push_back(img);
    s.c.args = {"-e", "rootfs_data", "write", "img", "linux"};
    uint32_t written_blocks = (image_size + erasesize - 1) / erasesize;
    s.c.flash = {{1, {"file:img:" + std::to_string(image_size),
                      "erased:" + std::to_string(written_blocks * erasesize - image_size),
                      "orig:*"}},
                 {3, {"erased:*"}}};
    s.c.out = "Erase char is 255\n";
    s.c.err = "Unlocking rootfs_data ...\nErasing rootfs_data ...\nUnlocking linux ...\n"
              "Writing from img to linux ... " + write_marks(image_size, erasesize) + "\n";
    s.what = "flx -e rootfs_data write img linux, " + kib(erasesize) + ", image " +
             std::to_string(image_size) + " bytes" + (lock ? ", lock bits" : "");
    return s;
}

// flx erase linux
scenario erase(uint32_t erasesize, bool lock, uint32_t linux_blocks)
{
    scenario s;
    s.name = "erase_" + std::to_string(erasesize / 1024) + "k";
    s.c = board_of(erasesize, lock, linux_blocks, 2);
    s.c.name = s.name;
    s.c.args = {"erase", "linux"};
    s.c.flash = {{1, {"erased:*"}}};
    s.c.out = "Erase char is 255\n";
    s.c.err = "Unlocking linux ...\nErasing linux ...\n";
    s.what = "flx erase linux, " + kib(erasesize) + (lock ? ", lock bits" : "");
    return s;
}

std::vector<scenario> scenarios()
{
    // Images of 20 and 4 blocks, the last one part used, on a linux
    // partition larger than the image.
    return {upgrade(1024, 20000, false, 32, 8), upgrade(65536, 200000, true, 6, 2),
            erase(1024, false, 32), erase(65536, true, 6)};
}

bool changes_a_device(const std::string &line)
{
    return line.rfind("write mtd", 0) == 0 ||
           (line.rfind("ioctl mtd", 0) == 0 &&
            (line.find(" MEMERASE ") != std::string::npos ||
             line.find(" MEMUNLOCK ") != std::string::npos));
}

uint64_t changing_calls(const std::vector<std::string> &log)
{
    uint64_t count = 0;
    for (const std::string &line : log)
        count += changes_a_device(line);
    return count;
}

// Where the cuts fell, from their log lines.
struct tally {
    uint64_t unlocks = 0, erases = 0, part_erased = 0, writes = 0, part_written = 0;

    void add(const std::string &line)
    {
        // "... MEMERASE 0xSTART 0xLENGTH = cut: K bytes erased",
        // "write mtdN @0xPOS COUNT = cut: K bytes programmed", "... = cut"
        unsigned long long start, length, count, k;
        char name[16];
        if (line.find(" MEMUNLOCK ") != std::string::npos) {
            unlocks++;
        } else if (sscanf(line.c_str(), "ioctl %15s MEMERASE %llx %llx = cut: %llu", name,
                          &start, &length, &k) == 4) {
            erases++;
            part_erased += k > 0 && k < length;
        } else if (sscanf(line.c_str(), "write %15s @%llx %llu = cut: %llu", name, &start,
                          &count, &k) == 4) {
            writes++;
            part_written += k > 0 && k < count;
        }
    }
};

std::string cuts_text(const std::vector<uint64_t> &cuts, uint64_t seed)
{
    std::string text;
    for (uint64_t n : cuts)
        text += (text.empty() ? "cut=" : ", then cut=") + std::to_string(n);
    return text + " (cut_seed=" + std::to_string(seed) + ")";
}

// Cuts the command at each of `cuts` in turn, each run on the flash the one
// before left, then runs it to its end: "" when that ends as `whole` did.
std::string cut_and_rerun(const test_case &c, const run_result &whole,
                          const std::vector<uint64_t> &cuts, uint64_t seed, tally *fell)
{
    test_case run = c;
    std::string fell_in;
    for (uint64_t n : cuts) {
        run.board_conf = {"cut=" + std::to_string(n), "cut_seed=" + std::to_string(seed)};
        run_result r = run_on_sim(run, FLX_SIM_BINARY);
        std::string last = r.log.empty() ? "(no log)" : r.log.back();
        if (r.status != 128 + SIGKILL || last.find(" = cut") == std::string::npos ||
            changing_calls(r.log) != n)
            return "the run was not cut at call " + std::to_string(n) + ": status " +
                   std::to_string(r.status) + ", last log line: " + last + "\n";
        fell->add(last);
        fell_in += "  cut " + std::to_string(n) + " fell in: " + last + "\n";
        for (sim_device &d : run.devices)
            d.contents = r.flash[d.number];
    }
    run.board_conf.clear();
    std::string report = check_same_run(whole, run_on_sim(run, FLX_SIM_BINARY));
    return report.empty() ? ""
                          : fell_in + "the run again after it differs from an uninterrupted one:\n" +
                                report;
}

void PrintTo(const scenario &s, std::ostream *os) { *os << s.name; }

class power_cut : public testing::TestWithParam<scenario> {};

TEST_P(power_cut, the_same_command_again_restores_the_flash)
{
    const scenario &s = GetParam();
    uint64_t seed = env_number("FLX_POWER_SEED", default_seed);
    uint64_t pairs = env_number("FLX_POWER_PAIRS", 40);

    run_result whole = run_on_sim(s.c, FLX_SIM_BINARY);
    ASSERT_EQ(check_result(s.c, whole), "") << "the uninterrupted run of " << s.what;
    uint64_t calls = changing_calls(whole.log);
    ASSERT_GT(calls, 0u);

    tally fell, fell_in_pairs;
    uint64_t single_ok = 0, pairs_ok = 0, reported = 0;
    auto attempt = [&](const std::vector<uint64_t> &cuts, uint64_t *ok, tally *where) {
        std::string report = cut_and_rerun(s.c, whole, cuts, seed, where);
        if (report.empty())
            ++*ok;
        else if (++reported <= 5)
            ADD_FAILURE() << s.what << ": " << cuts_text(cuts, seed) << ":\n" << report;
    };
    for (uint64_t n = 1; n <= calls; n++)
        attempt({n}, &single_ok, &fell);
    std::mt19937_64 rng(seed);
    for (uint64_t i = 0; i < pairs; i++)
        attempt({1 + rng() % calls, 1 + rng() % calls}, &pairs_ok, &fell_in_pairs);

    printf("power cuts, %s (%s): %llu cut points tried, %llu recovered; %llu pairs of cuts "
           "tried, %llu recovered (seed %llu)\n",
           s.name.c_str(), s.what.c_str(), static_cast<unsigned long long>(calls),
           static_cast<unsigned long long>(single_ok), static_cast<unsigned long long>(pairs),
           static_cast<unsigned long long>(pairs_ok), static_cast<unsigned long long>(seed));
    printf("  the single cuts fell in: MEMUNLOCK %llu, MEMERASE %llu (%llu left a block partly "
           "erased), write %llu (%llu left a chunk partly programmed)\n",
           static_cast<unsigned long long>(fell.unlocks),
           static_cast<unsigned long long>(fell.erases),
           static_cast<unsigned long long>(fell.part_erased),
           static_cast<unsigned long long>(fell.writes),
           static_cast<unsigned long long>(fell.part_written));
    EXPECT_EQ(single_ok, calls);
    EXPECT_EQ(pairs_ok, pairs);
}

INSTANTIATE_TEST_SUITE_P(scenarios, power_cut, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<scenario> &param) {
                             return param.param.name;
                         });

}  // namespace
