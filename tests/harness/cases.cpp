/*
 * Turns the text of .cases files into test_case values, works out from them the flash bytes a run
 * must leave, and reports where a run_result differs. load_cases splits a line into words and
 * hands them to the parsers for devices, files and strings, filling the case opened last.
 * Cross-checks that need the whole case wait until the file is read. Window devices own no bytes
 * here: theirs are cut from the chip that chip_of finds. Malformed input ends in bad(), which
 * aborts, so the parsers return no error codes; differences found after a run come back as report
 * text instead.
 */
#include "cases.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <unistd.h>
#include <sstream>

#ifndef FLX_EXPECT_DIR
// Relative, so without a definition from the build the @name files are looked up from the current
// folder.
#define FLX_EXPECT_DIR "tests/expect"
#endif

namespace {

// Callers rely on this not returning: they use the checked value right after the call, and
// content_from ends in it without a return.
[[noreturn]] void bad(const std::string &where, const std::string &what)
{
    fprintf(stderr, "%s: %s\n", where.c_str(), what.c_str());
    abort();
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        bad(path, "can't read");
    std::ostringstream s;
    // An empty file inserts nothing and sets failbit on s; str() still gives "", so empty
    // expectation files work.
    s << in.rdbuf();
    return s.str();
}

// Words of a line: bare words, "quoted strings" with C escapes, @name
// (the bytes of tests/expect/name.txt). Quoted and @ words are literals.
struct word {
    std::string text;
    bool literal = false;  // came from quotes or @file
};

// -1 marks a character that is no hex digit; read_quoted uses the same -1 for a line that ends too
// early.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// tests/expect/NAME.txt, or the C library's own wording of it where the
// platform decides the text (FLX_EXPECT_LIBC=musl: tests/expect/musl/NAME.txt).
std::string expect_file(const std::string &name)
{
    // The library's own file wins as soon as it exists, for the default too (the glibc subfolder).
    // If neither exists, read_file aborts naming the general path.
    std::string own = std::string(FLX_EXPECT_DIR) + "/" + expected_libc() + "/" + name + ".txt";
    if (access(own.c_str(), F_OK) == 0)
        return own;
    return std::string(FLX_EXPECT_DIR) + "/" + name + ".txt";
}

// A word runs to the next blank outside quotes; quoted parts take C escapes.
void read_quoted(const std::string &line, size_t &i, std::string &out, const std::string &where)
{
    // Comes in with i on the opening quote and leaves it just past the closing one, so split can
    // go on with the same word: "a"b"c" is the one word abc.
    for (i++;; i++) {
        if (i >= line.size()) bad(where, "unterminated string");
        char c = line[i];
        if (c == '"') { i++; return; }
        if (c != '\\') { out += c; continue; }
        if (++i >= line.size()) bad(where, "dangling backslash");
        switch (line[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'r': out += '\r'; break;
        // Takes the one digit, not C's octal form: "\012" is a NUL followed by the characters 1
        // and 2.
        case '0': out += '\0'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
            // Exactly two digits, where C would take as many as follow: "\x41B" is "AB". The
            // bounds checks come first because the line may end inside the escape.
            int hi = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
            int lo = i + 2 < line.size() ? hex_digit(line[i + 2]) : -1;
            if (hi < 0 || lo < 0) bad(where, "\\x needs two hex digits");
            out += static_cast<char>(hi * 16 + lo);
            // Leaves i on the second digit; the loop's own i++ then steps past it.
            i += 2;
            break;
        }
        default: bad(where, std::string("unknown escape \\") + line[i]);
        }
    }
}

std::vector<word> split(const std::string &line, const std::string &where)
{
    std::vector<word> words;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') { i++; continue; }
        word w;
        // The first character decides. label="boot loader" starts bare, so it is one word, not
        // literal, with the text label=boot loader: that is how a key=value word gets blanks into
        // its value.
        w.literal = line[i] == '"';
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            if (line[i] == '"') read_quoted(line, i, w.text, where);
            else w.text += line[i++];
        }
        // A word that isn't literal has at least one character, as it began with neither a blank
        // nor a quote. The file's bytes replace the word whole and aren't split or unescaped
        // again.
        if (!w.literal && w.text[0] == '@') {
            w.literal = true;
            w.text = read_file(expect_file(w.text.substr(1)));
        }
        words.push_back(w);
    }
    return words;
}

// Base 0 lets the prefix choose: 0x10 is 16, 010 is 8, 10 is 10. The whole text must be used up,
// so "12k" aborts.
uint64_t number(const std::string &text, const std::string &where)
{
    char *end = nullptr;
    // strtoull leaves errno alone on success, so an old error would make a good number look out of
    // range.
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end || errno) bad(where, "not a number: " + text);
    return v;
}

// Joins the words from index from on, with nothing between them. With no words left it gives "",
// so a bare "expect stdout" demands empty output.
std::string concat(const std::vector<word> &words, size_t from, const std::string &where)
{
    std::string s;
    for (size_t i = from; i < words.size(); i++) {
        if (!words[i].literal) bad(where, "expected \"string\" or @name, got " + words[i].text);
        s += words[i].text;
    }
    return s;
}

// key=value
std::pair<std::string, std::string> key_value(const std::string &w, const std::string &where)
{
    // Cuts at the first '=', so the value may hold more of them.
    size_t eq = w.find('=');
    if (eq == std::string::npos) bad(where, "expected key=value, got " + w);
    return {w.substr(0, eq), w.substr(eq + 1)};
}

// The caller gives the length: byte:0x41 with size 3 is "AAA". The fill word "erased" isn't known
// here; initial_contents deals with it before calling.
std::string content_from(const std::string &contents, size_t size, const std::string &where)
{
    if (contents.rfind("pattern:", 0) == 0)
        return pattern_bytes(static_cast<uint32_t>(number(contents.substr(8), where)), size);
    if (contents.rfind("byte:", 0) == 0)
        return std::string(size, static_cast<char>(number(contents.substr(5), where)));
    bad(where, "unknown contents " + contents);
}

// Keys may come in any order, since the checks that compare keys wait until after the loop. A
// repeated key replaces the earlier value, except fault and badblock, which collect. For the
// yes/no keys "1" is true and any other value false.
sim_device parse_device(const std::vector<word> &w, const std::string &where)
{
    if (w.size() < 2) bad(where, "dev needs a number");
    sim_device d;
    d.number = static_cast<int>(number(w[1].text, where));
    for (size_t i = 2; i < w.size(); i++) {
        if (w[i].literal) bad(where, "dev takes key=value words");
        auto [k, v] = key_value(w[i].text, where);
        if (k == "size") d.size = static_cast<uint32_t>(number(v, where));
        else if (k == "erasesize") d.erasesize = static_cast<uint32_t>(number(v, where));
        else if (k == "label") d.label = v;
        else if (k == "erased") d.erased = static_cast<int>(number(v, where));
        else if (k == "nodes") d.nodes = v;
        else if (k == "and") d.and_programming = v == "1";
        else if (k == "lock") d.lock = v == "1";
        else if (k == "readonly") d.read_only = v == "1";
        else if (k == "unlock_errno") d.unlock_errno = static_cast<int>(number(v, where));
        else if (k == "fault") d.faults.push_back(v);
        else if (k == "fill") d.fill = v;
        else if (k == "parent") d.parent = static_cast<int>(number(v, where));
        else if (k == "offset") d.offset = number(v, where);
        else if (k == "type") d.type = v;
        else if (k == "writesize") d.writesize = static_cast<uint32_t>(number(v, where));
        else if (k == "subpagesize") d.subpagesize = static_cast<uint32_t>(number(v, where));
        else if (k == "listed") d.listed = v == "1";
        else if (k == "mtdblock") d.mtdblock = v == "1";
        else if (k == "badblock") d.badblocks.push_back(number(v, where));
        else if (k == "erasepage") d.erasepage = static_cast<uint32_t>(number(v, where));
        else bad(where, "unknown dev key " + k);
        // Remembers the last key that belongs to the chip, for the refusal below. It can't be
        // refused here, as parent= may still follow on the line.
        if (k == "erased" || k == "and" || k == "lock" || k == "unlock_errno" || k == "type" ||
            k == "writesize" || k == "subpagesize" || k == "badblock" || k == "erasepage")
            d.chip_key = k;
    }
    if (d.parent >= 0 && !d.chip_key.empty())
        bad(where, d.chip_key + "= is the chip's: a window (parent=) takes its chip's");
    // "erased" is also the default, so this passes a window without fill=.
    if (d.parent >= 0 && d.fill != "erased")
        bad(where, "a window holds its parent's bytes: give fill= to the chip");
    if (d.erasesize == 0) bad(where, "dev needs erasesize");
    return d;
}

image_file parse_file(const std::vector<word> &w, const std::string &where)
{
    if (w.size() < 3) bad(where, "file needs a name and contents");
    image_file f;
    f.name = w[1].text;
    size_t i = 2;
    if (w[i].text == "fifo" && !w[i].literal) {
        f.kind = "fifo";
        // ++i steps past "fifo", so whatever follows is read like a plain file's contents. With
        // nothing after it, concat returns "" and the fifo is empty.
        if (++i < w.size() && w[i].text == "silent" && !w[i].literal) {
            f.kind = "silent-fifo";
            return f;
        }
    } else if (w[i].text == "dir" && !w[i].literal) {
        f.kind = "dir";
        return f;
    } else if (!w[i].literal && w[i].text.rfind("sparse=", 0) == 0) {
        f.kind = "sparse";
        f.size = number(w[i].text.substr(7), where);
        return f;
    }
    if (i < w.size() && !w[i].literal && w[i].text.rfind("size=", 0) == 0) {
        size_t size = number(w[i].text.substr(5), where);
        // size=N alone means pattern:1 of that length.
        f.data = i + 1 < w.size() ? content_from(w[i + 1].text, size, where)
                                  : pattern_bytes(1, size);
    } else {
        f.data = concat(w, i, where);
    }
    return f;
}

}  // namespace

std::string expected_libc()
{
    const char *libc = getenv("FLX_EXPECT_LIBC");
    // A variable set to "" counts as not set.
    return libc && *libc ? libc : "glibc";
}

bool case_applies_to_libc(const test_case &c) { return c.libc.empty() || c.libc == expected_libc(); }

// A xorshift generator, one step per byte. The bytes don't depend on size, so a shorter pattern is
// the start of a longer one with the same seed. Changing a constant changes the contents of every
// pattern: image and flash fill.
std::string pattern_bytes(uint32_t seed, size_t size)
{
    std::string s(size, '\0');
    // The odd multiplier gives each seed its own start state. The added constant keeps seed 0 away
    // from state 0, which the shifts and xors would never leave.
    uint32_t x = seed * 2654435761u + 0x9e3779b9u;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Bytes set in contents win over fill. For a window this would give bytes of its own instead of
// its chip's, hence the two-argument form.
std::string initial_contents(const sim_device &d)
{
    if (!d.contents.empty())
        return d.contents;
    if (d.fill == "erased")
        return std::string(d.size, static_cast<char>(d.erased));
    return content_from(d.fill, d.size, "fill of mtd" + std::to_string(d.number));
}

// Follows parent links and adds up the offsets: a window at 0x100 of a window at 0x1000 of a chip
// gives 0x1100. The result refers to d itself or into c.devices, so it lasts no longer than they
// do.
const sim_device &chip_of(const test_case &c, const sim_device &d, uint64_t *offset)
{
    const sim_device *at = &d;
    *offset = 0;
    // A chain longer than the devices is a loop: the simulator refuses the board.
    for (size_t hops = 0; at->parent >= 0 && hops <= c.devices.size(); hops++) {
        const sim_device *parent = nullptr;
        for (const auto &other : c.devices)
            if (other.number == at->parent) parent = &other;
        if (!parent) bad(c.source, "mtd" + std::to_string(at->number) + "'s parent is no dev of the case");
        *offset += at->offset;
        at = parent;
    }
    return *at;
}

std::string window_of(const test_case &c, const sim_device &d, const std::string &chip)
{
    uint64_t offset;
    chip_of(c, d, &offset);
    // substr throws when the start lies past the end, hence the test. It clips the length itself:
    // offset 0xc00 and size 0x800 on a chip of 0x1000 bytes give 0x400 bytes.
    return offset >= chip.size() ? "" : chip.substr(offset, d.size);
}

std::string initial_contents(const test_case &c, const sim_device &d)
{
    if (d.parent < 0) return initial_contents(d);
    // chip_of needs somewhere to put the offset; window_of works it out again for itself.
    uint64_t offset;
    return window_of(c, d, initial_contents(chip_of(c, d, &offset)));
}

std::string generated_proc_mtd(const std::vector<sim_device> &devices)
{
    std::string s = "dev:    size   erasesize  name\n";
    char line[512];
    for (const auto &d : devices) {
        if (!d.listed) continue;
        // Sizes are eight hex digits without 0x: 256 KiB in 64 KiB blocks is 00040000 00010000.
        // snprintf ends the line at 511 bytes.
        snprintf(line, sizeof line, "mtd%d: %08x %08x \"%s\"\n", d.number, d.size, d.erasesize,
                 d.label.c_str());
        s += line;
    }
    return s;
}

const image_file *find_file(const test_case &c, const std::string &name)
{
    for (const auto &f : c.files)
        if (f.name == name) return &f;
    return nullptr;
}

std::vector<test_case> load_cases(const std::string &path)
{
    std::ifstream in(path);
    if (!in) bad(path, "can't read");
    std::vector<test_case> cases;
    std::string line;
    int number_of_line = 0;
    const char *base = strrchr(path.c_str(), '/');
    std::string short_path = base ? base + 1 : path;
    while (std::getline(in, line)) {
        number_of_line++;
        std::string where = short_path + ":" + std::to_string(number_of_line);
        // Log lines are taken before split, so quotes, '#' and '@' in them stay as they are. "|"
        // stands for an empty log line.
        if (line.rfind("| ", 0) == 0 || line == "|") {
            if (cases.empty() || !cases.back().log_expected) bad(where, "log line outside expect log");
            cases.back().log.push_back(line.size() > 2 ? line.substr(2) : "");
            continue;
        }
        auto w = split(line, where);
        // '#' starts a comment only as the line's first character after blanks; further on it is
        // part of an ordinary word.
        if (w.empty() || (!w[0].literal && w[0].text[0] == '#')) continue;
        const std::string &key = w[0].text;
        if (key == "case") {
            if (w.size() != 2) bad(where, "case NAME");
            test_case c;
            c.name = w[1].text;
            c.source = where;
            cases.push_back(c);
            continue;
        }
        if (cases.empty()) bad(where, "line before the first case");
        // Points into the vector, so it is taken anew for each line: the push_back for a new case
        // may move them all.
        test_case &c = cases.back();
        if (key == "sim-only") {
            // Cut from the raw line, not from the words, so the reason keeps its quotes and
            // spacing. If only blanks follow, the erase below removes them all and the check
            // refuses the line.
            c.sim_only = line.substr(line.find("sim-only") + 8);
            c.sim_only.erase(0, c.sim_only.find_first_not_of(' '));
            if (c.sim_only.empty()) bad(where, "sim-only needs a reason");
        } else if (key == "libc") {
            if (w.size() != 2) bad(where, "libc NAME");
            c.libc = w[1].text;
        } else if (key == "dev") {
            c.devices.push_back(parse_device(w, where));
        } else if (key == "proc") {
            // Several proc lines add up. The flag is separate from the text so that proc "" can
            // ask for an empty table instead of the generated one.
            c.proc_explicit = true;
            c.proc += concat(w, 1, where);
        } else if (key == "noproc") {
            c.proc_present = false;
        } else if (key == "board") {
            for (size_t i = 1; i < w.size(); i++) c.board_conf.push_back(w[i].text);
        } else if (key == "file") {
            c.files.push_back(parse_file(w, where));
        } else if (key == "stdin") {
            if (w.size() < 2) bad(where, "stdin none|file:NAME|rw:NAME|pipe:NAME [chunk=N|at=N]");
            const std::string &m = w[1].text;
            if (m == "none") c.stdin_mode = "none";
            else if (m.rfind("file:", 0) == 0) { c.stdin_mode = "file"; c.stdin_file = m.substr(5); }
            else if (m.rfind("rw:", 0) == 0) { c.stdin_mode = "rw"; c.stdin_file = m.substr(3); }
            else if (m.rfind("pipe:", 0) == 0) { c.stdin_mode = "pipe"; c.stdin_file = m.substr(5); }
            else bad(where, "unknown stdin " + m);
            if (w.size() > 2) {
                auto [k, v] = key_value(w[2].text, where);
                // chunk= goes with a pipe and at= with file or rw; any other pairing aborts.
                if (k == "chunk" && c.stdin_mode == "pipe") c.stdin_chunk = number(v, where);
                else if (k == "at" && c.stdin_mode != "pipe" && c.stdin_mode != "none")
                    c.stdin_at = number(v, where);
                else bad(where, "unknown stdin key " + k + " for " + c.stdin_mode);
            }
        } else if (key == "closed") {
            if (w.size() < 2) bad(where, "closed FD...");
            for (size_t i = 1; i < w.size(); i++) {
                int fd = static_cast<int>(number(w[i].text, where));
                if (fd > 2) bad(where, "closed takes 0, 1 and 2");
                c.closed.push_back(fd);
            }
        } else if (key == "stdout") {
            if (w.size() != 2 || w[1].text != "broken-pipe") bad(where, "stdout broken-pipe");
            c.stdout_broken = true;
        } else if (key == "run") {
            // Several run lines add up, and a quoted "" passes an empty argument.
            for (size_t i = 1; i < w.size(); i++) c.args.push_back(w[i].text);
        } else if (key == "expect") {
            if (w.size() < 2) bad(where, "expect what?");
            const std::string &what = w[1].text;
            if (what == "status") {
                if (w.size() != 3) bad(where, "expect status N");
                c.status = static_cast<int>(number(w[2].text, where));
            } else if (what == "stdout") {
                // Assigned, not appended: a second expect stdout replaces the first, unlike proc
                // lines.
                c.out = concat(w, 2, where);
            } else if (what == "stderr") {
                c.err = concat(w, 2, where);
            } else if (what == "flash") {
                if (w.size() < 4) bad(where, "expect flash N SEGMENT...");
                flash_expectation f;
                f.device = static_cast<int>(number(w[2].text, where));
                // Kept as text for now, because the file lines they name may come later in the
                // case.
                for (size_t i = 3; i < w.size(); i++) f.segments.push_back(w[i].text);
                c.flash.push_back(f);
            } else if (what == "log") {
                c.log_expected = true;
            } else {
                bad(where, "unknown expectation " + what);
            }
        } else {
            bad(where, "unknown line " + key);
        }
    }
    for (auto &c : cases) {
        // -1 is the starting value, so it shows that no status line was given.
        if (c.status < 0) bad(c.source, "case " + c.name + " has no expect status");
        if (!c.proc_explicit) c.proc = generated_proc_mtd(c.devices);
        // The result is dropped; the call is made for its aborts, so a bad segment stops the load
        // and not a later run.
        for (const auto &d : c.devices) expected_flash(c, d);  // validates the segments now
    }
    return cases;
}

std::vector<test_case> load_case_folder(const std::string &folder)
{
    std::vector<std::string> names;
    // A folder that can't be opened gives an empty list, not an abort.
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *e = readdir(dir)) {
            std::string n = e->d_name;
            if (n.size() > 6 && n.compare(n.size() - 6, 6, ".cases") == 0) names.push_back(n);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting makes the cases run alike on every machine.
    std::sort(names.begin(), names.end());
    std::vector<test_case> all;
    for (const auto &n : names) {
        auto some = load_cases(folder + "/" + n);
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

std::string expected_flash(const test_case &c, const sim_device &d)
{
    const flash_expectation *want = nullptr;
    for (const auto &f : c.flash)
        if (f.device == d.number) want = &f;
    std::string original = initial_contents(c, d);
    if (!want) return original;
    uint64_t chip_offset;
    // Taken from the chip, because parse_device refuses erased= on a window and its own field
    // keeps the default.
    const int erased = chip_of(c, d, &chip_offset).erased;

    std::string where = c.source + " (expect flash " + std::to_string(d.number) + ")";
    std::string out;
    for (const auto &seg : want->segments) {
        // The last colon, as the head may hold one itself: byte:0x00:16 is head byte:0x00 and
        // length 16.
        size_t colon = seg.rfind(':');
        if (colon == std::string::npos) bad(where, "segment without a length: " + seg);
        std::string head = seg.substr(0, colon), len_text = seg.substr(colon + 1);
        // "*" fills up to the device's end: after 0x300 bytes of a 0x1000-byte device it is 0xd00.
        // Once out is longer than the device it is 0, so the unsigned subtraction can't wrap and
        // the size check at the end reports the excess.
        size_t len = len_text == "*" ? (out.size() <= d.size ? d.size - out.size() : 0)
                                     : number(len_text, where);
        if (head == "erased") {
            out += std::string(len, static_cast<char>(erased));
        } else if (head == "orig") {
            if (out.size() + len > original.size()) bad(where, "orig past the device's end");
            // Copies from the same position, not from the start: after 0x100 bytes, orig:0x10
            // gives the device's old bytes 0x100 to 0x10f.
            out += original.substr(out.size(), len);
        } else if (head.rfind("byte:", 0) == 0) {
            out += std::string(len, static_cast<char>(number(head.substr(5), where)));
        } else if (head.rfind("file:", 0) == 0) {
            std::string name = head.substr(5);
            size_t offset = 0;
            // file:img+0x100:0x20 takes 0x20 bytes of img from 0x100 on. The first '+' splits, so
            // a file whose name holds one can't be used here.
            size_t plus = name.find('+');
            if (plus != std::string::npos) {
                offset = number(name.substr(plus + 1), where);
                name = name.substr(0, plus);
            }
            const image_file *f = find_file(c, name);
            if (!f) bad(where, "no file " + name);
            // Checks data, which stays empty for a sparse file or a folder, so they can only give
            // a segment of length 0.
            if (offset + len > f->data.size()) bad(where, "segment past the end of " + name);
            out += f->data.substr(offset, len);
        } else {
            bad(where, "unknown segment " + seg);
        }
    }
    if (out.size() != d.size)
        bad(where, "segments cover " + std::to_string(out.size()) + " bytes of " +
                       std::to_string(d.size));
    return out;
}

// Uses only escapes that read_quoted takes back, so a reported string can be pasted between quotes
// into a .cases file.
std::string escaped(const std::string &bytes)
{
    std::string s;
    char hex[8];
    // Unsigned, because where char is signed a byte such as 0x80 would be negative and print as
    // \xffffff80, too long for hex.
    for (unsigned char ch : bytes) {
        switch (ch) {
        case '\n': s += "\\n"; break;
        case '\b': s += "\\b"; break;
        case '\t': s += "\\t"; break;
        case '\\': s += "\\\\"; break;
        case '"': s += "\\\""; break;
        default:
            if (ch < 32 || ch >= 127) {
                snprintf(hex, sizeof hex, "\\x%02x", ch);
                s += hex;
            } else {
                s += static_cast<char>(ch);
            }
        }
    }
    return s;
}

// Meant for contents that differ. If one is the start of the other, the place is the shorter one's
// end and no byte values follow: "abc" against "ab" says byte 2 of 3/2.
std::string first_difference(const std::string &want, const std::string &got)
{
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) i++;
    char text[160];
    snprintf(text, sizeof text, "first difference at byte %zu (0x%zx) of %zu/%zu", i, i,
             want.size(), got.size());
    if (i < want.size() && i < got.size()) {
        char more[64];
        snprintf(more, sizeof more, ": expected 0x%02x, got 0x%02x",
                 static_cast<unsigned char>(want[i]), static_cast<unsigned char>(got[i]));
        return std::string(text) + more;
    }
    return text;
}

namespace {

// What differs in status, stdout and stderr.
std::string output_difference(int status, const std::string &out, const std::string &err,
                              const run_result &got)
{
    std::string report;
    if (got.status != status)
        report += "status: expected " + std::to_string(status) + ", got " +
                  std::to_string(got.status) + "\n";
    if (got.out != out)
        report += "stdout: expected \"" + escaped(out) + "\"\n        got      \"" +
                  escaped(got.out) + "\"\n";
    if (got.err != err)
        report += "stderr: expected \"" + escaped(err) + "\"\n        got      \"" +
                  escaped(got.err) + "\"\n";
    return report;
}

}  // namespace

std::string check_result(const test_case &c, const run_result &r, bool compare_log)
{
    std::string report = output_difference(c.status, c.out, c.err, r);
    for (const auto &d : c.devices) {
        auto it = r.flash.find(d.number);
        // A device the run didn't bring back is reported, and its expected contents aren't worked
        // out.
        if (it == r.flash.end()) {
            report += "flash of mtd" + std::to_string(d.number) + ": not read back\n";
            continue;
        }
        std::string want = expected_flash(c, d);
        if (it->second != want)
            report += "flash of mtd" + std::to_string(d.number) + ": " +
                      first_difference(want, it->second) + "\n";
    }
    // Compared only if the case has an expect log line; that line with no "|" lines after it
    // demands an empty log.
    if (compare_log && c.log_expected && r.log != c.log) {
        report += "log: expected\n";
        for (const auto &l : c.log) report += "  | " + l + "\n";
        report += "got\n";
        for (const auto &l : r.log) report += "  | " + l + "\n";
    }
    return report;
}

// Goes by the devices of want: one that only got has isn't reported. Logs aren't compared.
std::string check_same_run(const run_result &want, const run_result &got)
{
    std::string report = output_difference(want.status, want.out, want.err, got);
    for (const auto &device : want.flash) {
        auto it = got.flash.find(device.first);
        std::string name = "flash of mtd" + std::to_string(device.first) + ": ";
        if (it == got.flash.end())
            report += name + "not read back\n";
        else if (it->second != device.second)
            report += name + first_difference(device.second, it->second) + "\n";
    }
    return report;
}
