// The case table on a real kernel: decides how each case without sim-only
// is staged on the emulated board (or why it can't be), writes the guest
// material, and checks what the board sent back.
//
//   board_plan stage CASES_DIR OUT_DIR PROFILE [FLASH]
//       OUT_DIR/main.sh, one folder per case
//   board_plan check CASES_DIR RESULTS STAGED_LIST PROFILE [FLASH]
//       PASS/FAIL per case; 1 on any failure
//   board_plan restore PROFILE
//       the guest's command that writes a chip back to its flash file
//
// PROFILE is the board's flash profile (tests/board/boards/NAME), FLASH on a
// chip the flash file qemu starts with. Staging rules (tests/board/README.md):
// the devices become partitions mtd1..mtdN, gaps filled with spare
// partitions, of a fresh mtdram master (mtd0), of the chip's master (mtd0)
// or of the chip's table (after its reserved regions); each name the run
// may look up must find the same device in the kernel's /proc/mtd as in
// the case's.
#include "harness/cases.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace {

const char master_label[] = "mtdram test device";
const uint32_t largest_flash = 64u << 20;  // mtdram lives in the guest's RAM
const int highest_number = 32;

struct region {
    uint32_t offset = 0, size = 0;
    std::string label;
};

// How a board's flash takes a case's devices:
//   mtdram   a fresh mtdram master per case, any erase size in whole KiB;
//            partitions made with mtdpart, written over without an erase
//   chip=NAME size=N erasesize=N table=MODULE reserved=OFFSET+SIZE:LABEL,...
//            one fixed chip, one erase size; the partitions are MODULE's
//            table, the reserved regions first (read-only, from mtd0), the
//            case's after them in the free space
//   chip=NAME size=N erasesize=N master=LABEL
//            the same, but the chip's master LABEL is listed as mtd0 and
//            the partitions are made on it with mtdpart, from offset 0
// On a chip a partition is erased before it is filled, as NOR needs, and
// written back to the power-on file when the case ends.
struct flash_profile {
    std::string chip;  // empty: mtdram
    uint32_t size = largest_flash, erasesize = 0;
    std::string table, master;
    std::vector<region> reserved;
    std::string image;  // the chip's flash file at power-on (host)
};

[[noreturn]] void bad_profile(const std::string &profile, const std::string &why)
{
    fprintf(stderr, "board_plan: profile \"%s\": %s\n", profile.c_str(), why.c_str());
    exit(2);
}

uint32_t profile_number(const std::string &profile, const std::string &text)
{
    char *end;
    unsigned long v = strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end || v > 0xffffffffu) bad_profile(profile, "bad number " + text);
    return static_cast<uint32_t>(v);
}

flash_profile parse_profile(const std::string &text, const std::string &image)
{
    flash_profile f;
    if (text == "mtdram") return f;
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        size_t eq = w.find('=');
        std::string key = w.substr(0, eq), value = eq == std::string::npos ? "" : w.substr(eq + 1);
        if (key == "chip") f.chip = value;
        else if (key == "size") f.size = profile_number(text, value);
        else if (key == "erasesize") f.erasesize = profile_number(text, value);
        else if (key == "table") f.table = value;
        else if (key == "master") f.master = value;
        else if (key == "reserved") {
            std::istringstream list(value);
            for (std::string r; std::getline(list, r, ',');) {
                size_t plus = r.find('+'), colon = r.find(':');
                if (plus == std::string::npos || colon == std::string::npos || colon < plus)
                    bad_profile(text, "reserved is OFFSET+SIZE:LABEL,...");
                f.reserved.push_back({profile_number(text, r.substr(0, plus)),
                                      profile_number(text, r.substr(plus + 1, colon - plus - 1)),
                                      r.substr(colon + 1)});
            }
        } else {
            bad_profile(text, "no key " + key);
        }
    }
    if (f.chip.empty() || !f.erasesize || f.table.empty() == f.master.empty())
        bad_profile(text, "a chip needs chip=, erasesize= and one of table= and master=");
    if (!f.master.empty() && !f.reserved.empty())
        bad_profile(text, "reserved regions need a table= module (mtdpart makes no read-only partition)");
    if (image.empty()) bad_profile(text, "a chip needs its flash file");
    f.image = image;
    return f;
}

// mtdram's words where its rules are mtdram's, the chip's otherwise.
std::string flash_name(const flash_profile &f) { return f.chip.empty() ? "mtdram" : "the " + f.chip + " chip"; }

struct plan {
    std::string reason;      // empty: stageable
    uint32_t erasesize = 0;  // of the master and every partition
    std::vector<sim_device> parts;  // mtd1..mtdN in order, spares included
    std::vector<bool> spare;
    std::vector<uint32_t> offsets;  // of each part on the flash
    bool reboot = false;     // -r given: the run goes into a PID namespace
};

std::string hex(uint32_t v)
{
    char s[16];
    snprintf(s, sizeof s, "0x%x", v);
    return s;
}

// Every word the run may look up as a device: -e values and the words
// after the options, as GNU getopt (which permutes) and as a getopt that
// stops at the first word (musl) read them.
std::set<std::string> looked_up_names(const std::vector<std::string> &args, bool *reboot)
{
    std::set<std::string> names;
    for (int permute = 0; permute < 2; permute++) {
        bool options = true;
        for (size_t i = 0; i < args.size(); i++) {
            const std::string &a = args[i];
            if (options && a == "--") { options = false; continue; }
            if (!options || a.size() < 2 || a[0] != '-') {
                names.insert(a);
                if (!permute) options = false;
                continue;
            }
            for (size_t j = 1; j < a.size(); j++) {
                char o = a[j];
                if (o == 'r') *reboot = true;
                if (o == 'e' || o == 'o' || o == 'l') {
                    // Without a value getopt fails: nothing is looked up.
                    bool have = j + 1 < a.size() || i + 1 < args.size();
                    std::string value = j + 1 < a.size() ? a.substr(j + 1)
                                        : i + 1 < args.size() ? args[++i] : "";
                    if (o == 'e' && have) names.insert(value);
                    break;
                }
            }
        }
    }
    return names;
}

// The number of the line flx's lookup picks, -1: none. The first "mtd%d:"
// line whose whole label or whole device ("mtd4", "mtd4:") is `name`; else
// the first holding it in its device part ("mtd4:", a name with a digit) or
// its label (from the first quote on).
int lookup(const std::string &proc, const std::string &name)
{
    if (name.empty()) return -1;
    bool digit = name.find_first_of("0123456789") != std::string::npos;
    int part = -1;
    std::istringstream in(proc);
    for (std::string line; std::getline(in, line);) {
        line += '\n';
        // fgets stops at a NUL for strstr's purposes too.
        std::string text = line.substr(0, line.find('\0'));
        if (text.compare(0, 3, "mtd") != 0) continue;
        char *end;
        long n = strtol(text.c_str() + 3, &end, 10);
        if (end == text.c_str() + 3) continue;
        size_t number_end = static_cast<size_t>(end - text.c_str());
        bool colon = *end == ':';
        size_t device_end = number_end + colon;
        size_t label = text.find('"', device_end), label_end = text.rfind('"');
        if ((label != std::string::npos && label_end > label &&
             text.compare(label + 1, label_end - label - 1, name) == 0) ||
            (colon && (text.compare(0, number_end, name) == 0 || text.compare(0, device_end, name) == 0)))
            return static_cast<int>(n);
        if (part < 0 &&
            ((digit && text.substr(0, device_end).find(name) != std::string::npos) ||
             (label != std::string::npos && text.find(name, label) != std::string::npos)))
            part = static_cast<int>(n);
    }
    return part;
}

// The kernel's /proc/mtd for the plan: mtdram's master, the chip's master
// or its reserved regions, then the partitions.
std::string kernel_proc(const plan &p, const flash_profile &f)
{
    char line[512];
    std::string s = "dev:    size   erasesize  name\n";
    int n = 0;
    if (f.chip.empty()) {
        uint32_t total = 0;
        for (const auto &d : p.parts) total += d.size;
        snprintf(line, sizeof line, "mtd%d: %08x %08x \"%s\"\n", n++, total, p.erasesize, master_label);
        s += line;
    } else if (!f.master.empty()) {
        snprintf(line, sizeof line, "mtd%d: %08x %08x \"%s\"\n", n++, f.size, f.erasesize, f.master.c_str());
        s += line;
    }
    for (const auto &r : f.reserved) {
        snprintf(line, sizeof line, "mtd%d: %08x %08x \"%s\"\n", n++, r.size, f.erasesize, r.label.c_str());
        s += line;
    }
    for (const auto &d : p.parts) {
        snprintf(line, sizeof line, "mtd%d: %08x %08x \"%s\"\n", n++, d.size, p.erasesize, d.label.c_str());
        s += line;
    }
    return s;
}

// The first offset from `at` where `size` bytes miss every reserved region.
uint32_t place(const flash_profile &f, uint64_t at, uint32_t size)
{
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto &r : f.reserved)
            if (at < uint64_t(r.offset) + r.size && r.offset < at + size) {
                at = uint64_t(r.offset) + r.size;
                moved = true;
            }
    }
    return at + size > f.size ? UINT32_MAX : static_cast<uint32_t>(at);
}

// A label the driver's partition table (mtdparts style) and insmod carry as it is.
bool table_label(const std::string &label)
{
    if (label.empty()) return false;
    for (unsigned char ch : label)
        if (ch <= ' ' || ch > '~' || strchr("(),\"'\\", ch)) return false;
    return true;
}

plan make_plan(const test_case &c, const flash_profile &f)
{
    plan p;
    auto no = [&](const std::string &why) { p.reason = why; return p; };
    const bool chip = !f.chip.empty();
    const std::string flash = flash_name(f);
    if (!c.board_conf.empty()) return no("board settings (" + c.board_conf[0] + ") are the simulator's");
    if (c.proc_explicit) return no("a /proc/mtd text of its own; the kernel writes /proc/mtd");
    if (c.stdin_at) return no("standard input read in part before the run: the staging opens it at its start");
    std::vector<sim_device> devs = c.devices;
    std::sort(devs.begin(), devs.end(),
              [](const sim_device &a, const sim_device &b) { return a.number < b.number; });
    // Numbers below `first` are a master (mtdram's or the chip's) or the
    // chip's reserved regions.
    const bool master = !chip || !f.master.empty();
    const int first = master ? 1 : static_cast<int>(f.reserved.size());
    if (chip) p.erasesize = f.erasesize;
    for (size_t i = 0; i < devs.size(); i++) {
        const sim_device &d = devs[i];
        std::string m = "mtd" + std::to_string(d.number) + ": ";
        if (i && devs[i - 1].number == d.number) return no(m + "listed twice");
        if (d.number < first)
            return no(m + (!chip ? std::string("mtd0 is the mtdram master here")
                           : master ? "mtd0 is the chip's master " + f.master + " here"
                                    : "mtd" + std::to_string(d.number) + " is the chip's reserved " +
                                          f.reserved[d.number].label + " here"));
        if (d.number > highest_number) return no(m + "more spare partitions than staged here");
        if (d.erased != 0xff) return no(m + flash + " erases to 0xff only");
        if (d.lock)
            return no(m + (chip ? "locking is not staged on " + flash : std::string("mtdram has no locking")));
        if (d.read_only)
            return no(m + "read-only: mtdpart makes writable partitions only (the rig's own cases have read-only ones)");
        if (d.unlock_errno)
            return no(m + (chip ? flash + "'s driver answers MEMUNLOCK itself"
                                : std::string("mtdram answers MEMUNLOCK with EOPNOTSUPP only")));
        if (!d.faults.empty()) return no(m + "fault " + d.faults[0] + " is the simulator's");
        if (!d.badblocks.empty()) return no(m + "a bad block: nandsim's are the rig's own cases'");
        if (d.erasepage) return no(m + "block2mtd's page erase: the proof against the dry run has it");
        if (d.mtdblock) return no(m + "an mtdblock node: the proof against the dry run has one");
        if (d.parent >= 0)
            return no(m + "a window onto mtd" + std::to_string(d.parent) +
                      "'s flash: the staging makes partitions side by side");
        if (!d.listed) return no(m + "left out of /proc/mtd: the staging lists every device");
        if (d.type == "nand" || d.writesize > 1)
            return no(m + "NAND pages: " + flash + " takes writes of any length (nandsim is the board's own cases')");
        if (d.size == 0) return no(m + "the kernel makes no partition of size 0");
        if (chip && d.erasesize != f.erasesize)
            return no(m + "erase size " + hex(d.erasesize) + ": " + flash + "'s blocks are " +
                      hex(f.erasesize));
        if (d.erasesize % 1024) return no(m + "mtdram's erase size is a whole number of KiB");
        if (d.size % d.erasesize) return no(m + "a partition not a whole number of blocks is read-only");
        if (p.erasesize && d.erasesize != p.erasesize)
            return no(m + "erase sizes differ: one mtdram master has one");
        if (d.nodes != "both" && d.nodes != "dir" && d.nodes != "flat" && d.nodes != "none")
            return no(m + "nodes=" + d.nodes);
        if (chip && !table_label(d.label))
            return no(m + "the label \"" + escaped(d.label) + "\" can't go into the driver's partition table");
        p.erasesize = d.erasesize;
    }
    for (const auto &fl : c.files) {
        if (fl.name.empty() || fl.name.find('/') != std::string::npos || fl.name == "." ||
            fl.name == "..")
            return no("file \"" + escaped(fl.name) + "\" is no name in the working folder");
        if (fl.name.find('\0') != std::string::npos) return no("a file name with a NUL");
    }
    for (const auto &a : c.args)
        if (a.find('\0') != std::string::npos) return no("an argument with a NUL");

    // mtd<first>..mtdN: the case's devices, one block of spare where it has none.
    size_t next = 0;
    uint64_t offset = 0;
    int last = devs.empty() ? first - 1 : devs.back().number;
    for (int n = first; n <= last; n++) {
        sim_device d;
        bool spare = devs[next].number != n;
        if (spare) {
            d.number = n;
            d.size = p.erasesize;
            d.erasesize = p.erasesize;
            d.label = "spare" + std::to_string(n);
            d.nodes = "flat";
        } else {
            d = devs[next++];
        }
        uint32_t at = place(f, offset, d.size);
        if (at == UINT32_MAX)
            return no(chip ? "more flash than " + flash + " has free" : "more flash than mtdram holds here");
        offset = uint64_t(at) + d.size;
        p.parts.push_back(d);
        p.spare.push_back(spare);
        p.offsets.push_back(at);
    }

    std::set<std::string> names = looked_up_names(c.args, &p.reboot);
    if (p.reboot && c.status == 0)
        return no("the reboot would end the boot (the rig's upgrade-reboot case has one)");
    if (c.proc_present && !devs.empty()) {
        std::string real = kernel_proc(p, f);
        for (const auto &name : names) {
            int want = lookup(c.proc, name), got = lookup(real, name);
            if (want == got) continue;
            std::string what = got < 0 ? "no line" : got >= first ? "spare partition mtd" + std::to_string(got)
                               : !chip ? "the mtdram master's line (mtd0, listed first)"
                               : master ? "the chip's master's line (mtd0, listed first)"
                                        : "the reserved " + f.reserved[got].label + "'s line (mtd" +
                                              std::to_string(got) + ")";
            return no("the name \"" + escaped(name) + "\" matches " + what +
                      " in the kernel's /proc/mtd");
        }
    }
    return p;
}

std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char ch : s) {
        if (ch == '\'') q += "'\\''";
        else q += ch;
    }
    return q + "'";
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) {
        fprintf(stderr, "board_plan: can't write %s\n", path.c_str());
        exit(2);
    }
}

std::string read_file(const std::string &path, bool *found)
{
    std::ifstream in(path, std::ios::binary);
    *found = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool board_case(const test_case &c) { return c.sim_only.empty() && case_applies_to_libc(c); }

// The fill file for a device (written once, shared by the cases); "" for erased.
std::string fill_file(const sim_device &d, const std::string &out, std::set<std::string> *fills)
{
    if (d.fill == "erased") return "";
    std::string name = d.fill + "-" + std::to_string(d.size);
    std::replace(name.begin(), name.end(), ':', '-');
    if (fills->insert(name).second) write_file(out + "/fill/" + name, initial_contents(d));
    return "fill/" + name;
}

// The guest's command that writes the chip back to its flash file
// ($TABLE/flash.img), all but the reserved regions.
std::string restore_command(const flash_profile &f)
{
    std::string s = "chip_restore \"$TABLE/flash.img\"";
    uint64_t at = 0;
    std::vector<region> reserved = f.reserved;
    std::sort(reserved.begin(), reserved.end(),
              [](const region &a, const region &b) { return a.offset < b.offset; });
    for (const auto &r : reserved) {
        if (r.offset > at) s += " " + hex(static_cast<uint32_t>(at)) + "+" + hex(r.offset - at);
        at = std::max<uint64_t>(at, uint64_t(r.offset) + r.size);
    }
    if (at < f.size) s += " " + hex(static_cast<uint32_t>(at)) + "+" + hex(f.size - at);
    return s;
}

// On a chip, the regions the case staged (adjacent ones joined), which
// table_end writes back: " OFFSET+SIZE ...".
std::string written_back(const plan &p, const flash_profile &f)
{
    if (f.chip.empty()) return "";
    std::vector<std::pair<uint32_t, uint32_t>> regions;
    for (size_t i = 0; i < p.parts.size(); i++) {
        if (!regions.empty() && regions.back().first + regions.back().second == p.offsets[i])
            regions.back().second += p.parts[i].size;
        else
            regions.push_back({p.offsets[i], p.parts[i].size});
    }
    std::string s;
    for (const auto &r : regions) s += " " + hex(r.first) + "+" + hex(r.second);
    return s;
}

// The guest's staging of a plan's devices, before the run.
std::string staging(const plan &p, const flash_profile &f, const std::string &out,
                    std::set<std::string> *fills)
{
    std::string s;
    if (f.chip.empty()) {
        if (p.parts.empty()) return "table_begin flash_off";
        uint32_t total = 0;
        for (const auto &d : p.parts) total += d.size;
        s = "table_begin use_mtdram " + std::to_string(total / 1024) + " " +
            std::to_string(p.erasesize / 1024);
        for (size_t i = 0; i < p.parts.size(); i++)
            s += " &&\n  part mtd0 " + quoted(p.parts[i].label) + " " + hex(p.offsets[i]) + " " +
                 hex(p.parts[i].size);
        for (const auto &d : p.parts) {
            std::string file = fill_file(d, out, fills);
            if (!file.empty()) s += " &&\n  table_fill " + std::to_string(d.number) + " " + file;
        }
    } else {
        // The table, reserved regions first (read-only), or the master's
        // partitions.
        if (p.parts.empty()) return "table_begin flash_off";
        std::string table;
        for (const auto &r : f.reserved)
            table += "," + hex(r.size) + "@" + hex(r.offset) + "(" + r.label + ")ro";
        for (size_t i = 0; i < p.parts.size(); i++)
            table += "," + hex(p.parts[i].size) + "@" + hex(p.offsets[i]) + "(" + p.parts[i].label + ")";
        s = f.master.empty() ? "table_begin chip_table " + f.table + " '" + table.substr(1) + "'"
                             : "table_begin chip_parts '" + table.substr(1) + "'";
        for (size_t i = 0; i < p.parts.size(); i++) {
            if (p.spare[i]) continue;
            const sim_device &d = p.parts[i];
            s += " &&\n  chip_fill " + std::to_string(d.number) + " " + fill_file(d, out, fills);
        }
    }
    for (const auto &d : p.parts)
        if (d.nodes != "flat") s += " &&\n  table_nodes " + std::to_string(d.number) + " " + d.nodes;
    return s;
}

int stage(const std::vector<test_case> &cases, const std::string &out, const flash_profile &f)
{
    mkdir(out.c_str(), 0755);
    mkdir((out + "/fill").c_str(), 0755);
    if (!f.image.empty()) {
        bool found;
        std::string image = read_file(f.image, &found);
        if (!found || image.size() != f.size) {
            fprintf(stderr, "board_plan: %s is no flash file of %u bytes\n", f.image.c_str(), f.size);
            return 2;
        }
        write_file(out + "/flash.img", image);
    }
    std::string script = "# generated by board_plan from tests/cases\n";
    std::string list;
    int staged = 0;
    std::set<std::string> fills;
    std::vector<std::pair<std::string, std::string>> skipped;
    for (const auto &c : cases) {
        if (!board_case(c)) continue;
        plan p = make_plan(c, f);
        if (!p.reason.empty()) {
            skipped.push_back({c.name, p.reason});
            continue;
        }
        staged++;
        list += c.name + "\n";
        std::string dir = out + "/" + c.name;
        mkdir(dir.c_str(), 0755);
        std::string s = "\nC=" + c.name + "\n" + staging(p, f, out, &fills);
        s += " &&\n  table_work";
        for (size_t i = 0; i < c.files.size(); i++) {
            const image_file &fl = c.files[i];
            std::string data = c.name + "/" + std::to_string(i);
            if (fl.kind == "sparse") data = std::to_string(fl.size);
            else if (fl.kind == "data" || fl.kind == "fifo") write_file(out + "/" + data, fl.data);
            s += " &&\n  table_file " + fl.kind + " " + quoted(fl.name) + " " + data;
        }
        s += " &&\n  STDIN=" + c.stdin_mode + " STDIN_FILE=" + quoted(c.stdin_file) +
             " CHUNK=" + std::to_string(c.stdin_chunk) + " NOPROC=" + (c.proc_present ? "" : "1") +
             " PIDNS=" + (p.reboot ? "1" : "") + " BROKEN=" + (c.stdout_broken ? "1" : "") +
             " CLOSED='";
        for (int fd : c.closed) s += std::to_string(fd) + " ";
        s += "' table_run";
        for (const auto &a : c.args) s += " " + quoted(a);
        s += " &&\n  table_dump";
        for (const auto &d : c.devices) s += " " + std::to_string(d.number);
        s += "\ntable_end" + written_back(p, f) + "\n";
        script += s;
    }
    write_file(out + "/main.sh", script);
    write_file(out + "/cases", list);
    std::string skips;
    for (const auto &sk : skipped) skips += sk.first + ": " + sk.second + "\n";
    write_file(out + "/skipped", skips);
    printf("table: %d cases staged, %zu skipped (not sim-only, but not stageable here):\n", staged,
           skipped.size());
    for (const auto &sk : skipped) printf("  skip %s: %s\n", sk.first.c_str(), sk.second.c_str());
    return 0;
}

// On a chip: the whole flash file after the case (the host's copy) must be
// the power-on file with each device's expected contents at its offset.
std::string check_chip_file(const test_case &c, const flash_profile &f, const std::string &dir)
{
    bool have;
    std::string got = read_file(dir + "flash", &have);
    if (!have) return "flash file: no copy from the host\n";
    std::string want = read_file(f.image, &have);
    plan p = make_plan(c, f);
    for (size_t i = 0; i < p.parts.size(); i++)
        if (!p.spare[i]) want.replace(p.offsets[i], p.parts[i].size, expected_flash(c, p.parts[i]));
    return got == want ? "" : "flash file: " + first_difference(want, got) + "\n";
}

int check(const std::vector<test_case> &cases, const std::string &results, const std::string &staged,
          const flash_profile &f)
{
    bool found;
    std::string list = read_file(staged, &found);
    if (!found) {
        fprintf(stderr, "board_plan: no %s\n", staged.c_str());
        return 2;
    }
    std::set<std::string> names;
    std::istringstream in(list);
    for (std::string n; std::getline(in, n);) names.insert(n);
    int passed = 0, failed = 0;
    for (const auto &c : cases) {
        if (!names.count(c.name)) continue;
        std::string dir = results + "/" + c.name + "/";
        run_result r;
        bool have_status;
        std::string status = read_file(dir + "status", &have_status);
        r.status = have_status && !status.empty() ? atoi(status.c_str()) : -1;
        bool have;
        r.out = read_file(dir + "stdout", &have);
        r.err = read_file(dir + "stderr", &have);
        for (const auto &d : c.devices) {
            std::string flash = read_file(dir + "mtd" + std::to_string(d.number), &have);
            if (have) r.flash[d.number] = flash;
        }
        std::string staging_error = read_file(dir + "staging", &have);
        std::string why = have_status ? check_result(c, r, /*compare_log=*/false)
                                      : "no result from the board\n";
        if (have_status && !f.chip.empty()) why += check_chip_file(c, f, dir);
        if (have) why = "staging: " + staging_error + why;
        if (why.empty()) {
            printf("PASS %s\n", c.name.c_str());
            passed++;
        } else {
            printf("FAIL %s (%s)\n", c.name.c_str(), c.source.c_str());
            std::istringstream lines(why);
            for (std::string l; std::getline(lines, l);) printf("    %s\n", l.c_str());
            failed++;
        }
    }
    printf("table: %d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "stage") == 0)
        return stage(load_case_folder(argv[2]), argv[3], parse_profile(argv[4], argc == 6 ? argv[5] : ""));
    if ((argc == 6 || argc == 7) && strcmp(argv[1], "check") == 0)
        return check(load_case_folder(argv[2]), argv[3], argv[4],
                     parse_profile(argv[5], argc == 7 ? argv[6] : ""));
    if (argc == 3 && strcmp(argv[1], "restore") == 0) {
        flash_profile f = parse_profile(argv[2], "-");
        printf("%s\n", restore_command(f).c_str());
        return 0;
    }
    fputs("usage: board_plan stage CASES_DIR OUT_DIR PROFILE [FLASH]\n"
          "       board_plan check CASES_DIR RESULTS_DIR STAGED_LIST PROFILE [FLASH]\n"
          "       board_plan restore PROFILE   (a chip's)\n", stderr);
    return 2;
}
