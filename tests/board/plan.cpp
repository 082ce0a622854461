// The case table on a real kernel: decides how each case without sim-only
// is staged on the emulated board (or why it can't be), writes the guest
// material, and checks what the board sent back.
//
//   board_plan stage CASES_DIR OUT_DIR    OUT_DIR/main.sh, one folder per case
//   board_plan check CASES_DIR RESULTS    PASS/FAIL per case; 1 on any failure
//
// Staging rules (tests/board/README.md): the devices become partitions
// mtd1..mtdN of one mtdram master (mtd0), gaps filled with spare
// partitions; each name the run may look up must find the same device in
// the kernel's /proc/mtd (master and spares included) as in the case's.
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

struct plan {
    std::string reason;      // empty: stageable
    uint32_t erasesize = 0;  // of the master and every partition
    std::vector<sim_device> parts;  // mtd1..mtdN in order, spares included
    std::vector<bool> spare;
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

// The number of the first "mtd%d:" line holding `name`, as flx looks it up; -1: none.
int lookup(const std::string &proc, const std::string &name)
{
    std::istringstream in(proc);
    for (std::string line; std::getline(in, line);) {
        line += '\n';
        // fgets stops at a NUL for strstr's purposes too.
        std::string text = line.substr(0, line.find('\0'));
        if (text.compare(0, 3, "mtd") != 0) continue;
        char *end;
        long n = strtol(text.c_str() + 3, &end, 10);
        if (end == text.c_str() + 3) continue;
        if (text.find(name) != std::string::npos) return static_cast<int>(n);
    }
    return -1;
}

std::string kernel_proc(const plan &p)
{
    uint32_t total = 0;
    for (const auto &d : p.parts) total += d.size;
    char line[512];
    std::string s = "dev:    size   erasesize  name\n";
    snprintf(line, sizeof line, "mtd0: %08x %08x \"%s\"\n", total, p.erasesize, master_label);
    s += line;
    for (size_t i = 0; i < p.parts.size(); i++) {
        snprintf(line, sizeof line, "mtd%zu: %08x %08x \"%s\"\n", i + 1, p.parts[i].size,
                 p.erasesize, p.parts[i].label.c_str());
        s += line;
    }
    return s;
}

plan make_plan(const test_case &c)
{
    plan p;
    auto no = [&](const std::string &why) { p.reason = why; return p; };
    if (!c.board_conf.empty()) return no("board settings (" + c.board_conf[0] + ") are the simulator's");
    if (c.proc_explicit) return no("a /proc/mtd text of its own; the kernel writes /proc/mtd");
    std::vector<sim_device> devs = c.devices;
    std::sort(devs.begin(), devs.end(),
              [](const sim_device &a, const sim_device &b) { return a.number < b.number; });
    for (size_t i = 0; i < devs.size(); i++) {
        const sim_device &d = devs[i];
        std::string m = "mtd" + std::to_string(d.number) + ": ";
        if (i && devs[i - 1].number == d.number) return no(m + "listed twice");
        if (d.number == 0) return no(m + "mtd0 is the mtdram master here");
        if (d.number > highest_number) return no(m + "more spare partitions than staged here");
        if (d.erased != 0xff) return no(m + "mtdram erases to 0xff only");
        if (d.lock) return no(m + "mtdram has no locking");
        if (d.unlock_errno) return no(m + "mtdram answers MEMUNLOCK with EOPNOTSUPP only");
        if (!d.faults.empty()) return no(m + "fault " + d.faults[0] + " is the simulator's");
        if (d.size == 0) return no(m + "the kernel makes no partition of size 0");
        if (d.erasesize % 1024) return no(m + "mtdram's erase size is a whole number of KiB");
        if (d.size % d.erasesize) return no(m + "a partition not a whole number of blocks is read-only");
        if (p.erasesize && d.erasesize != p.erasesize)
            return no(m + "erase sizes differ: one mtdram master has one");
        if (d.nodes != "both" && d.nodes != "dir" && d.nodes != "flat" && d.nodes != "none")
            return no(m + "nodes=" + d.nodes);
        p.erasesize = d.erasesize;
    }
    for (const auto &f : c.files) {
        if (f.name.empty() || f.name.find('/') != std::string::npos || f.name == "." ||
            f.name == "..")
            return no("file \"" + escaped(f.name) + "\" is no name in the working folder");
        if (f.name.find('\0') != std::string::npos) return no("a file name with a NUL");
    }
    for (const auto &a : c.args)
        if (a.find('\0') != std::string::npos) return no("an argument with a NUL");

    // mtd1..mtdN: the case's devices, one block of spare where it has none.
    size_t next = 0;
    uint32_t total = 0;
    int last = devs.empty() ? 0 : devs.back().number;
    for (int n = 1; n <= last; n++) {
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
        total += d.size;
        if (total > largest_flash) return no("more flash than mtdram holds here");
        p.parts.push_back(d);
        p.spare.push_back(spare);
    }

    std::set<std::string> names = looked_up_names(c.args, &p.reboot);
    if (p.reboot && c.status == 0)
        return no("the reboot would end the boot (the rig's upgrade-reboot case has one)");
    if (c.proc_present && !devs.empty()) {
        std::string real = kernel_proc(p);
        for (const auto &name : names) {
            int want = lookup(c.proc, name), got = lookup(real, name);
            if (want == got) continue;
            std::string what = got == 0 ? "the mtdram master's line (mtd0, listed first)"
                                        : "spare partition mtd" + std::to_string(got);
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

int stage(const std::vector<test_case> &cases, const std::string &out)
{
    mkdir(out.c_str(), 0755);
    mkdir((out + "/fill").c_str(), 0755);
    std::string script = "# generated by board_plan from tests/cases\n";
    std::string list;
    int staged = 0;
    std::set<std::string> fills;
    std::vector<std::pair<std::string, std::string>> skipped;
    for (const auto &c : cases) {
        if (!board_case(c)) continue;
        plan p = make_plan(c);
        if (!p.reason.empty()) {
            skipped.push_back({c.name, p.reason});
            continue;
        }
        staged++;
        list += c.name + "\n";
        std::string dir = out + "/" + c.name;
        mkdir(dir.c_str(), 0755);
        std::string s = "\nC=" + c.name + "\n";
        if (p.parts.empty()) {
            s += "table_begin flash_off";
        } else {
            uint32_t total = 0;
            for (const auto &d : p.parts) total += d.size;
            s += "table_begin use_mtdram " + std::to_string(total / 1024) + " " +
                 std::to_string(p.erasesize / 1024);
            uint32_t offset = 0;
            for (const auto &d : p.parts) {
                s += " &&\n  part mtd0 " + quoted(d.label) + " " + hex(offset) + " " + hex(d.size);
                offset += d.size;
            }
            for (const auto &d : p.parts) {
                if (d.fill == "erased") continue;
                std::string name = d.fill + "-" + std::to_string(d.size);
                std::replace(name.begin(), name.end(), ':', '-');
                if (fills.insert(name).second) write_file(out + "/fill/" + name, initial_contents(d));
                s += " &&\n  table_fill " + std::to_string(d.number) + " fill/" + name;
            }
            for (const auto &d : p.parts)
                if (d.nodes != "flat")
                    s += " &&\n  table_nodes " + std::to_string(d.number) + " " + d.nodes;
        }
        s += " &&\n  table_work";
        for (size_t i = 0; i < c.files.size(); i++) {
            const image_file &f = c.files[i];
            std::string data = c.name + "/" + std::to_string(i);
            if (f.kind == "sparse") data = std::to_string(f.size);
            else if (f.kind == "data" || f.kind == "fifo") write_file(out + "/" + data, f.data);
            s += " &&\n  table_file " + f.kind + " " + quoted(f.name) + " " + data;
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
        s += "\ntable_end\n";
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

int check(const std::vector<test_case> &cases, const std::string &results, const std::string &staged)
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
        std::string staging = read_file(dir + "staging", &have);
        std::string why = have_status ? check_result(c, r, /*compare_log=*/false)
                                      : "no result from the board\n";
        if (have) why = "staging: " + staging + why;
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
    if (argc == 4 && strcmp(argv[1], "stage") == 0)
        return stage(load_case_folder(argv[2]), argv[3]);
    if (argc == 5 && strcmp(argv[1], "check") == 0)
        return check(load_case_folder(argv[2]), argv[3], argv[4]);
    fputs("usage: board_plan stage CASES_DIR OUT_DIR\n"
          "       board_plan check CASES_DIR RESULTS_DIR STAGED_LIST\n", stderr);
    return 2;
}
