// The randomized fault campaign: random boards, images, options, stdin
// chunking and one random fault (or none) per run, each run of flx-sim
// compared with an independent model of what the tool must do: the exact
// status, stdout, stderr and flash of every device, and a reboot only
// after success. A fixed seed and a bounded count here; FLX_CAMPAIGN_RUNS
// and FLX_CAMPAIGN_SEED select a longer run (bench/campaign).
#include "harness/cases.hpp"
#include "shim.hpp"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

namespace {

// ---- The scenario: everything a run is made of. ----

enum kind {
    // The order matters: kind_names is indexed by these values, and random_scenario casts a drawn
    // number straight to a kind. k_malloc stays last before k_kinds, which is the count, so that
    // it can be left out of the draw.
    k_none, k_open, k_getinfo, k_lseek, k_erase, k_erase_partial, k_write_short, k_write_fail,
    k_bitflip, k_read_short, k_read_fail, k_image_read, k_malloc, k_kinds
};
const char *const kind_names[k_kinds] = {
    "none", "open", "getinfo", "lseek", "erase", "erase_partial", "write_short", "write_fail",
    "bitflip", "read_short", "read_fail", "image_read_error_at", "malloc"};

struct fault {
    kind what = k_none;
    // A device number, so its scenario entry is dev[device - 1]. A malloc fault sets it to 0,
    // which matches neither device.
    int device = 1;         // the device faults sit on
    uint64_t value = 0;     // offset, N of "#N", the image byte count or the malloc size
    uint64_t nth = 0;       // open/getinfo: 0 every call; malloc: the N-th
};

// random_scenario casts 0 to 3 to this type and mode_names is indexed by it, so the three must
// change together.
enum image_mode { image_arg, stdin_file, stdin_pipe, stdin_pieces };
const char *const mode_names[] = {"file", "stdin-file", "pipe", "pipe-pieces"};

struct scenario {
    sim_device dev[2];  // mtd1 "linux" (the target), mtd2 "data"
    std::vector<std::string> e_names;
    std::string command = "write";
    std::string image;
    image_mode mode = image_arg;
    size_t piece = 0;
    bool has_offset = false, has_length = false, reboot = false;
    int offset = 0, length = 0;
    // At quiet 1 the progress marks go, at 2 the status lines go as well. Error messages appear at
    // every level.
    int quiet = 0, verbose = 0;
    fault f;
};

std::string fault_text(const fault &f)
{
    // Examples: "open#3" is the third open and a bare "open" is every one, "write_fail@0x400" sits
    // on a byte of the device, and "malloc 1024#2" is the second request of that size. The malloc
    // and image-read forms are used only in reports, since those faults reach the tool by other
    // ways.
    std::string t = kind_names[f.what];
    if (f.what == k_open || f.what == k_getinfo)
        return f.nth ? t + "#" + std::to_string(f.nth) : t;
    if (f.what == k_lseek || f.what == k_none)
        return t;
    if (f.what == k_malloc)
        return t + " " + std::to_string(f.value) + "#" + std::to_string(f.nth);
    if (f.what == k_image_read)
        return t + "=" + std::to_string(f.value);
    char hex[32];
    snprintf(hex, sizeof hex, "@0x%llx", static_cast<unsigned long long>(f.value));
    return t + hex;
}

// ---- Random scenarios. ----

struct chooser {
    std::mt19937_64 rng;
    // The standard fixes the engine's sequence, and the draws use plain remainders, so a seed
    // gives the same scenarios again. Adding, dropping or reordering a draw changes every later
    // choice made from the same seed.
    explicit chooser(uint64_t seed) : rng(seed) {}
    uint64_t below(uint64_t n) { return n ? rng() % n : 0; }
    bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }
    template <class T> T pick(std::initializer_list<T> items)
    {
        return items.begin()[below(items.size())];
    }
};

sim_device random_device(chooser &c, int number, const char *label)
{
    sim_device d;
    d.number = number;
    d.label = label;
    // 512 B to 128 KiB, mostly powers of two.
    d.erasesize = c.chance(85) ? 512u << c.below(9) : 512u * static_cast<uint32_t>(1 + c.below(8));
    // Caps a device at 512 KiB and 12 blocks. A block size of 128 KiB allows 1 to 4 blocks, one of
    // 512 bytes allows 1 to 12. In 3 of 100 cases there are no blocks at all, and the erase loops
    // must then do nothing.
    uint32_t most = std::max<uint32_t>(1, (512u * 1024) / d.erasesize);
    uint32_t blocks = c.chance(3) ? 0 : 1 + static_cast<uint32_t>(c.below(std::min<uint32_t>(most, 12)));
    d.size = d.erasesize * blocks;
    d.erased = c.chance(70) ? 0xff : c.chance(50) ? 0 : static_cast<int>(c.below(256));
    d.nodes = c.chance(75) ? "both" : c.pick({"dir", "flat", "none"});
    // A device without nodes can't be opened, which ends the run early. Turning most of these back
    // leaves about one device in 60 so.
    if (d.nodes == "none" && c.chance(80))
        d.nodes = "both";
    // NOR programming (AND) needs cells that erase to all ones.
    d.and_programming = d.erased == 0xff && c.chance(85);
    d.lock = c.chance(15);
    // The model never looks at this field: whatever errno an unlock gives, the output, status and
    // flash must come out the same.
    if (c.chance(20))
        d.unlock_errno = c.pick({5, 1, 30, 524});
    int fill = static_cast<int>(c.below(3));
    d.fill = fill == 0 ? "erased"
                       : fill == 1 ? "pattern:" + std::to_string(c.below(1000))
                                   : "byte:" + std::to_string(c.below(256));
    return d;
}

scenario random_scenario(chooser &c, bool with_shim)
{
    scenario s;
    s.dev[0] = random_device(c, 1, "linux");
    s.dev[1] = random_device(c, 2, "data");
    // Out of ten draws, seven write, two erase and one only unlocks.
    int command = static_cast<int>(c.below(10));
    s.command = command < 7 ? "write" : command < 9 ? "erase" : "unlock";
    // Repeated items act as weights, so two names come up once in five. The same name may be drawn
    // twice, and "linux" may be named too, which makes the target also an -e device.
    for (uint64_t i = 0, n = c.pick({0, 0, 1, 1, 2}); i < n; i++)
        s.e_names.push_back(c.chance(75) ? "data" : "linux");
    s.quiet = static_cast<int>(c.below(3));
    s.verbose = c.chance(60) ? 0 : static_cast<int>(1 + c.below(2));
    s.reboot = c.chance(40);

    const sim_device &t = s.dev[0];
    // Leaves room for images up to two blocks and 3000 bytes beyond the device, so that some don't
    // fit. The other branch goes only to one byte over: a 6144-byte device gets 0 to 6145 bytes.
    size_t most = t.size + 2 * static_cast<size_t>(t.erasesize) + 3000;
    size_t size = c.chance(5) ? 0 : c.chance(50) ? c.below(std::min<size_t>(most, 70000))
                                                   : c.below(std::min<size_t>(t.size + 1, 70000) + 1);
    s.image = c.chance(80) ? pattern_bytes(static_cast<uint32_t>(c.below(100000)), size)
                           : std::string(size, static_cast<char>(c.below(256)));
    s.mode = static_cast<image_mode>(c.below(4));
    if (s.mode == stdin_pieces) {
        // At most 4 KiB (one atomic pipe write) and about 150 pieces at most.
        size_t least = s.image.size() / 150 + 1;
        // A 70000-byte image gives a least piece of 70000 / 150 + 1 = 467, so a drawn 1, 7 or 100
        // is raised to 467 while 511 and above stay as drawn.
        s.piece = std::max<size_t>(least, c.pick<size_t>({1, 7, 100, 511, 1000, 1023, 1024, 1025,
                                                          1500, 2048, 3000, 4096}));
        if (s.piece > 4096)
            s.mode = stdin_pipe;
    }
    // Offsets may be negative, which the tool must refuse, or lie up to nearly 2000 bytes past the
    // end of the image, which leaves nothing to write.
    if (c.chance(30)) {
        s.has_offset = true;
        s.offset = c.chance(10) ? -static_cast<int>(1 + c.below(3000))
                                : static_cast<int>(c.below(s.image.size() + 2000));
    }
    // A length of 0 counts as not given, and a negative one turns into a huge unsigned number, so
    // it limits nothing in practice. The model's run() handles both.
    if (c.chance(35)) {
        s.has_length = true;
        s.length = c.chance(10) ? -static_cast<int>(1 + c.below(5)) : static_cast<int>(c.below(s.image.size() + 2000));
    }

    // One fault, or none.
    fault &f = s.f;
    // Only the shim can make malloc fail, so without it number 12 is never drawn.
    int pick = static_cast<int>(c.below(with_shim ? 13 : 12));
    f.what = static_cast<kind>(pick == 12 ? k_malloc : pick);
    if (c.chance(15))
        f.what = k_none;
    // mtd2 is touched only through an -e name, so without such names a fault there could never be
    // reached.
    f.device = s.e_names.empty() || c.chance(60) ? 1 : 2;
    const sim_device &d = s.dev[f.device - 1];
    uint64_t span = std::max<uint64_t>(d.size, 1);
    switch (f.what) {
    case k_open:
    case k_getinfo: f.nth = c.chance(15) ? 0 : 1 + c.below(6); break;
    // The value may exceed the number of bytes the run reads. Such a fault never fires, and the
    // run must then go through as if there were none.
    case k_image_read: f.value = c.below(s.image.size() + 2 + (s.has_offset ? 2000 : 0)); break;
    case k_malloc: {
        f.device = 0;
        f.nth = 1 + c.below(3);
        // The model requests only 1024 bytes and the largest block size. The other choices mostly
        // match no request it knows of, so if the tool made one and failed on it, the run would
        // differ from the model.
        uint64_t choices[] = {1024, s.dev[0].erasesize, s.dev[1].erasesize,
                              s.image.size() % 1024, 1 + c.below(1024)};
        f.value = choices[c.below(5)];
        break;
    }
    case k_none:
    case k_lseek: break;
    // The remaining kinds sit on one byte of the device. One in ten of the plain draws lands past
    // the end and can't fire. Edge rounding turns byte 700 with 512-byte blocks into 512 or 1023,
    // the first or last byte of its block.
    default:
        // Mostly where the image lands, so the writer's faults get reached.
        if (s.command == "write" && f.device == 1 && !s.image.empty() && c.chance(60))
            f.value = c.below(std::min<uint64_t>(span, s.image.size()));
        else
            f.value = c.chance(90) ? c.below(span) : span + c.below(100);
        // Block edges are where off-by-one slips hide.
        if (c.chance(30) && d.erasesize && f.value < d.size)
            f.value = f.value / d.erasesize * d.erasesize + (c.chance(50) ? 0 : d.erasesize - 1);
        break;
    }
    return s;
}

// ---- The model. ----

struct stopped {};  // the run ends here (status 1)

struct model_device {
    sim_device conf;
    std::string bytes;
    std::vector<bool> locked;
    // Counted over the whole run, preflight included, because a fault such as "open#3" means the
    // third call on this device and not the third within one operation.
    uint64_t opens = 0, queries = 0;
};

// Replays a scenario in memory: run() moves through the same steps as the tool, changes the bytes
// in devs and collects out and err for check_run to compare. The counters and the image position
// are used up on the way, so an object serves for one run.
struct model {
    const scenario &s;
    std::vector<long> observed;  // the image reads a plain pipe delivered, from the log
    std::map<int, model_device> devs;
    std::string out, err;
    std::map<uint64_t, uint64_t> mallocs;  // by size
    // Set where a fault changes the outcome, not where it is injected. A damaged cell that nobody
    // could notice leaves it false, and check_run accepts status 0 only then.
    bool fired = false;                    // a fault that must be reported
    // the image
    size_t image_pos = 0, piece_left = 0, pieces_done = 0, observed_at = 0;
    // Counts the bytes that reads delivered, while image_pos is a place in the image. They part
    // when a file is positioned by offset, which reads nothing.
    uint64_t image_read = 0;

    model(const scenario &sc, std::vector<long> seen) : s(sc), observed(std::move(seen))
    {
        for (const sim_device &d : s.dev) {
            model_device m{d, initial_contents(d), std::vector<bool>(d.erasesize ? d.size / d.erasesize : 0, d.lock)};
            devs[d.number] = m;
        }
    }

    bool fault_on(int device, kind k) const { return s.f.what == k && s.f.device == device; }
    bool fault_in(int device, kind k, uint64_t start, uint64_t length) const
    {
        // The range includes start and excludes start + length. Byte 700 lies in the block at 512,
        // as 700 - 512 = 188 is below 512. A length of 0 contains nothing.
        return fault_on(device, k) && s.f.value >= start && s.f.value - start < length;
    }

    [[noreturn]] void fail(const std::string &message)
    {
        // Added whatever the quiet level. The exception then unwinds to run(), which returns 1 and
        // leaves the flash as it was at that moment.
        err += message;
        throw stopped();
    }
    void status_line(const std::string &line)
    {
        if (s.quiet < 2)
            err += line;
    }
    void mark(const char *m)
    {
        if (s.quiet == 0)
            err += m;
    }
    bool malloc_fails(uint64_t size)
    {
        // Requests of other sizes neither fail nor count. For "1024#2" the first request of 1024
        // bytes succeeds, the second fails, and later ones would succeed again.
        if (s.f.what != k_malloc || size != s.f.value)
            return false;
        if (++mallocs[size] != s.f.nth)
            return false;
        fired = true;
        return true;
    }

    // Resolves a name to its device (every name here is a label).
    model_device &device_named(const std::string &name) { return devs[name == "linux" ? 1 : 2]; }

    // The open and MEMGETINFO every operation starts with.
    model_device &open_query(const std::string &name)
    {
        model_device &d = device_named(name);
        int number = d.conf.number;
        // Only the number of nodes matters, as they are tried in turn. With "both", the fault
        // "open#1" is survived by the second node, while a bare "open" stops both.
        std::vector<bool> nodes;
        if (d.conf.nodes == "both" || d.conf.nodes == "dir") nodes.push_back(true);
        if (d.conf.nodes == "both" || d.conf.nodes == "flat") nodes.push_back(true);
        bool opened = false;
        for (size_t i = 0; i < nodes.size() && !opened; i++) {
            uint64_t call = ++d.opens;
            opened = !(fault_on(number, k_open) && (s.f.nth == 0 || s.f.nth == call));
        }
        if (!opened) {
            // A device with no nodes fails by the board's design and not by a fault, so it doesn't
            // count as fired.
            fired = fired || !nodes.empty();
            fail("Could not open mtd device: " + name + "\n");
        }
        uint64_t call = ++d.queries;
        if (fault_on(number, k_getinfo) && (s.f.nth == 0 || s.f.nth == call)) {
            fired = true;
            fail("Could not get MTD device info from " + name + "\n");
        }
        return d;
    }

    void unlock_blocks(model_device &d, uint64_t start, uint64_t length)
    {
        if (!d.conf.lock) return;
        for (uint64_t b = start / d.conf.erasesize; b * d.conf.erasesize < start + length; b++)
            d.locked[b] = false;
    }
    bool any_locked(const model_device &d, uint64_t start, uint64_t length) const
    {
        if (!d.conf.lock) return false;
        // Walks every block the range touches. With 512-byte blocks, 400 bytes from 700 end at
        // 1100 and so check blocks 1 and 2. One locked block is enough to refuse the whole range.
        for (uint64_t b = start / d.conf.erasesize; b * d.conf.erasesize < start + length; b++)
            if (d.locked[b]) return true;
        return false;
    }
    // One block erase; false when it is refused.
    bool erase_block(model_device &d, uint64_t start)
    {
        uint64_t es = d.conf.erasesize;
        // A refusal past the end or on a locked block comes from the board itself, so fired stays
        // as it is. Callers report the failure, each in its own words.
        if (start >= d.conf.size || any_locked(d, start, es)) return false;
        if (fault_in(d.conf.number, k_erase, start, es)) {
            fired = true;
            return false;
        }
        char kept = 0;
        // A partial erase still reports success, but one byte keeps its old value. Whether that
        // counts as fired is left to the later comparison in erase() or write(), since the old
        // value may equal the erased one.
        bool keep = fault_in(d.conf.number, k_erase_partial, start, es);
        if (keep) kept = d.bytes[s.f.value];
        for (uint64_t i = 0; i < es; i++) d.bytes[start + i] = static_cast<char>(d.conf.erased);
        if (keep) d.bytes[s.f.value] = kept;
        return true;
    }

    void unlock(const std::string &name)
    {
        model_device &d = open_query(name);
        if (d.conf.lock) unlock_blocks(d, 0, d.conf.size);
    }

    void erase(const std::string &name)
    {
        model_device &d = open_query(name);
        uint64_t es = d.conf.erasesize;
        // The first byte read back after the first erase becomes the reference for the whole
        // device, not the configured erased value. -1 means not yet known, and a device of size 0
        // never prints one.
        int erase_char = -1;
        for (uint64_t start = 0; start < d.conf.size; start += es) {
            unlock_blocks(d, start, es);
            if (!erase_block(d, start)) {
                char text[64];
                snprintf(text, sizeof text, " at 0x%llx\n", static_cast<unsigned long long>(start));
                fail("Failed to erase block on " + name + text);
            }
            if (fault_in(d.conf.number, k_read_fail, start, es) ||
                fault_in(d.conf.number, k_read_short, start, es)) {
                fired = true;
                fail("Failed to erase block, read() failed\n");
            }
            // If a partial erase kept byte 0 as 0x12, the line says 18, and the comparison then
            // fails at byte 1, where the erased value stands.
            if (erase_char < 0) {
                erase_char = static_cast<unsigned char>(d.bytes[start]);
                out += "Erase char is " + std::to_string(erase_char) + "\n";
            }
            for (uint64_t i = 0; i < es; i++) {
                if (static_cast<unsigned char>(d.bytes[start + i]) != erase_char) {
                    fired = true;
                    fail("Failed to erase block, dismatch\n");
                }
            }
        }
    }

    // One read of the image: what the file, pipe or pieces deliver.
    long read_image(size_t count)
    {
        // The fault allows value bytes in total and then fails the next read. With 1500, reads of
        // 1024 give 1024, then 476, then -1. Without the cut, the bytes before the error would be
        // missed.
        if (s.f.what == k_image_read && count > 0) {
            if (image_read >= s.f.value) {
                fired = true;
                return -1;
            }
            count = std::min<uint64_t>(count, s.f.value - image_read);
        }
        size_t n;
        if (s.mode == image_arg || s.mode == stdin_file) {
            // An offset may have put image_pos past the end. The test comes before the
            // subtraction, which would otherwise wrap to a huge count.
            n = image_pos >= s.image.size() ? 0 : std::min(count, s.image.size() - image_pos);
        } else if (s.mode == stdin_pieces) {
            // A read never crosses into the next piece, as the feeder sends it only when the pipe
            // is empty. Pieces of 1500 read 1024 at a time arrive as 1024, 476, 1024, 476.
            if (piece_left == 0 && image_pos < s.image.size())
                piece_left = std::min(s.piece, s.image.size() - image_pos);
            n = std::min(count, piece_left);
            piece_left -= n;
        } else {
            // How a plain pipe splits its data depends on timing, so the sizes come from the log
            // of the real run. They are still held to the count asked for and to what is left of
            // the image, and an exhausted list reads as end of input.
            long seen = observed_at < observed.size() ? observed[observed_at++] : 0;
            n = seen < 0 ? 0 : std::min<size_t>(count, static_cast<size_t>(seen));
            n = std::min(n, s.image.size() - std::min(image_pos, s.image.size()));
        }
        image_pos += n;
        image_read += n;
        return static_cast<long>(n);
    }

    void write(const std::string &image_name, uint32_t length)
    {
        model_device &d = open_query("linux");
        const std::string name = "linux";
        uint64_t es = d.conf.erasesize;
        mark(" [ ]");
        std::string cant_read = "Couldn't read image file: " + image_name + "!\n";
        bool seekable = s.mode == image_arg || s.mode == stdin_file;
        if (seekable) {
            // The cast relies on preflight having refused negative offsets.
            image_pos = static_cast<size_t>(s.offset);
        } else {
            // A pipe can't be positioned, so the skipped bytes are read and dropped. These reads
            // count towards an image-read fault. Input that ends during the skip is no error:
            // nothing is written and the run succeeds.
            for (uint32_t left = static_cast<uint32_t>(s.offset); left > 0;) {
                long n = read_image(std::min<uint32_t>(left, 1024));
                if (n < 0) fail(cant_read);
                if (n == 0) break;
                left -= static_cast<uint32_t>(n);
            }
        }

        // Everything below erased_up_to has been erased, and it grows by whole blocks. pos is
        // where the next chunk goes and trails read_total by the chunk in hand.
        uint64_t erased_up_to = 0, read_total = 0, pos = 0;
        uint32_t written = 0;
        for (uint32_t remaining = length; remaining != 0;) {
            long n = read_image(std::min<uint32_t>(remaining, 1024));
            if (n < 0) fail(cant_read);
            if (n == 0) break;
            std::string chunk = s.image.substr(image_pos - n, n);
            read_total += n;
            remaining -= static_cast<uint32_t>(n);
            // Blocks are erased only when data reaches them. A 1024-byte chunk needs two erases
            // with 512-byte blocks, while a 4096-byte block serves four such chunks. The loop must
            // finish before the chunk is stored, or old cells would mix with new data.
            while (erased_up_to < read_total) {
                mark("\b\b\b[e]");
                // Input from a pipe isn't checked for size beforehand, so an image that is too
                // long ends here. On a 6144-byte device, the first chunk to pass byte 6144 asks
                // for a block beyond the end.
                if (!erase_block(d, erased_up_to)) fail("Erasing mtd failed: " + name + "\n");
                erased_up_to += es;
            }
            mark("\b\b\b[w]");
            uint64_t stored = pos >= d.conf.size ? 0 : std::min<uint64_t>(n, d.conf.size - pos);
            if (pos >= d.conf.size || any_locked(d, pos, stored)) fail("Error writing image.\n");
            if (fault_in(1, k_write_fail, pos, stored)) {
                fired = true;
                fail("Error writing image.\n");
            }
            if (fault_in(1, k_write_short, pos, stored)) {
                // The bytes before the fault do reach the flash. For a chunk at 1024 and a fault
                // at 1500, 476 are stored before the run stops for lack of space.
                stored = s.f.value - pos;
                fired = true;
            }
            for (uint64_t i = 0; i < stored; i++) {
                unsigned char old = static_cast<unsigned char>(d.bytes[pos + i]);
                unsigned char want = static_cast<unsigned char>(chunk[i]);
                unsigned char cell = d.conf.and_programming ? old & want : want;
                if (fault_on(1, k_bitflip) && s.f.value == pos + i) cell ^= 1;
                d.bytes[pos + i] = static_cast<char>(cell);
            }
            if (stored < static_cast<uint64_t>(n)) fail("Insufficient space.\n");
            // Tested after the chunk is stored, so the first chunk stays in the flash although the
            // run fails.
            if (fault_on(1, k_lseek)) {
                fired = true;
                fail("lseek failed.\n");
            }
            if (fault_in(1, k_read_fail, pos, n) || fault_in(1, k_read_short, pos, n)) {
                fired = true;
                fail("Error reading mtd.\n");
            }
            // Catches flipped bits and bytes a partial erase kept. With AND programming, a kept
            // 0x0f and a wanted 0xf0 give 0x00 and fail. If the kept byte has every bit the new
            // one needs, the result is right and the run rightly goes on.
            if (d.bytes.compare(pos, n, chunk) != 0) {
                fired = true;
                fail("Post-Write check failed.\n");
            }
            pos += n;
            // Prints the count before this chunk, so full chunks show 0, 1024, 2048. The addition
            // has to stay below.
            if (s.verbose == 1) out += std::to_string(written) + "\n";
            if (s.verbose == 2) out += std::to_string(written) + "... ";
            written += static_cast<uint32_t>(n);
        }
        mark("\b\b\b\b");
    }

    // Before the run: every device probed (the -e names once each, the
    // target last), the image checked, the buffers allocated.
    void preflight(const std::string &image_name, uint32_t length)
    {
        // Ends as the largest block size among the devices that will be erased, since one buffer
        // serves them all. A write target that isn't also an -e name adds nothing to it.
        uint64_t largest = 0;
        bool target_erased = s.command == "erase";
        std::set<std::string> probed;
        for (const std::string &e : s.e_names) {
            target_erased = target_erased || e == "linux";
            // Each name is probed once even if given twice. That keeps the open and query counters
            // in step with the tool, on which faults like "getinfo#2" depend.
            if (e == "linux" || !probed.insert(e).second) continue;
            largest = std::max<uint64_t>(largest, open_query(e).conf.erasesize);
        }
        uint64_t device_size = 0;
        try {
            model_device &d = open_query("linux");
            device_size = d.conf.size;
            if (target_erased) largest = std::max<uint64_t>(largest, d.conf.erasesize);
        } catch (stopped &) {
            // For a write, this second line follows the one open_query already added. A failing -e
            // device gets only the first.
            if (s.command == "write") fail("Can't open device for writing!\n");
            throw;
        }
        if (s.command == "write") {
            if (s.mode == image_arg || s.mode == stdin_file) {  // a regular file's size is known
                uint64_t skip = s.offset > 0 ? static_cast<uint64_t>(s.offset) : 0;
                uint64_t count = s.image.size() > skip ? s.image.size() - skip : 0;
                // A 5000-byte image with offset 1000 and length 3000 leaves 4000, cut to 3000. A
                // negative offset counts as 0 here and is refused only after this check, so an
                // image that doesn't fit is reported first.
                if (count > length) count = length;
                if (count > device_size)
                    fail("Image file " + image_name + " does not fit into linux!\n");
            }
            if (s.offset < 0)
                fail("Can't reach offset " + std::to_string(s.offset) + " in image file: " +
                     image_name + "!\n");
            // Two buffers of 1024 bytes. If the first fails, the second is never asked for. When
            // the largest block is also 1024, the request below is the third of that size, so
            // "1024#3" fails there.
            if (malloc_fails(1024) || malloc_fails(1024)) fail("malloc failed\n");
        }
        if (largest > 0 && malloc_fails(largest)) fail("malloc failed\n");
    }

    // The whole run; returns the status.
    int run()
    {
        try {
            std::string image_name = s.mode == image_arg ? "img" : "<stdin>";
            uint32_t length = 0;
            if (s.command == "write")
                length = s.has_length && s.length != 0 ? static_cast<uint32_t>(s.length)
                         : s.mode == image_arg         ? static_cast<uint32_t>(s.image.size())
                                                       : UINT32_MAX;
            // Nothing has been unlocked, erased or printed as status yet, so a failure here must
            // leave every device untouched.
            preflight(image_name, length);
            // Unlike the probing, this repeats a name as often as it was given.
            for (const std::string &e : s.e_names) {
                status_line("Unlocking " + e + " ...\n");
                unlock(e);
                status_line("Erasing " + e + " ...\n");
                erase(e);
            }
            bool handled = false;
            // A target already handled as an -e name isn't unlocked again, but the erase command
            // does erase it a second time.
            for (const std::string &e : s.e_names) handled = handled || e == "linux";
            if (!handled) {
                status_line("Unlocking linux ...\n");
                unlock("linux");
            }
            if (s.command == "write") {
                status_line("Writing from " + image_name + " to linux ... ");
                write(image_name, length);
                status_line("\n");
            } else if (s.command == "erase") {
                status_line("Erasing linux ...\n");
                erase("linux");
            }
            return 0;
        } catch (stopped &) {
            return 1;
        }
    }
};

// ---- Running a scenario. ----

test_case to_case(const scenario &s)
{
    test_case c;
    c.name = "campaign";
    c.devices = {s.dev[0], s.dev[1]};
    // Only faults that sit on a device go into its configuration. The image-read fault goes into
    // board.conf, and check_run passes the malloc one through the environment.
    if (s.f.what != k_none && s.f.what != k_image_read && s.f.what != k_malloc)
        c.devices[s.f.device - 1].faults.push_back(fault_text(s.f));
    c.proc = generated_proc_mtd(c.devices);
    c.proc_explicit = true;
    if (s.f.what == k_image_read)
        c.board_conf.push_back("image_read_error_at=" + std::to_string(s.f.value));
    image_file img;
    img.name = "img";
    img.data = s.image;
    c.files.push_back(img);
    if (s.reboot) c.args.push_back("-r");
    if (s.quiet) c.args.push_back(s.quiet == 1 ? "-q" : "-qq");
    if (s.verbose) c.args.push_back(s.verbose == 1 ? "-v" : "-vv");
    for (const std::string &e : s.e_names) {
        c.args.push_back("-e");
        c.args.push_back(e);
    }
    // The offset is joined to its option, as in "-o-5", while the length is a separate word.
    if (s.has_offset) c.args.push_back("-o" + std::to_string(s.offset));
    if (s.has_length) {
        c.args.push_back("-l");
        c.args.push_back(std::to_string(s.length));
    }
    c.args.push_back(s.command);
    if (s.command == "write") c.args.push_back(s.mode == image_arg ? "img" : "-");
    c.args.push_back("linux");
    if (s.command == "write" && s.mode != image_arg) {
        c.stdin_mode = s.mode == stdin_file ? "file" : "pipe";
        c.stdin_file = "img";
        c.stdin_chunk = s.mode == stdin_pieces ? s.piece : 0;
    }
    return c;
}

// What the plain pipe delivered to each image read, from "read fd0 N = M".
std::vector<long> pipe_reads(const run_result &r)
{
    std::vector<long> reads;
    for (const std::string &line : r.log) {
        if (line.rfind("read fd0 ", 0) != 0) continue;
        size_t eq = line.find(" = ");
        // "read fd0 1024 = 476" yields 476, and a failed read yields -1.
        reads.push_back(line.compare(eq + 3, 2, "-1") == 0 ? -1 : atol(line.c_str() + eq + 3));
    }
    return reads;
}

std::string describe(const scenario &s, const test_case &c)
{
    std::string d = "flx";
    for (const std::string &a : c.args) d += " '" + escaped(a) + "'";
    d += "\n  image " + std::to_string(s.image.size()) + " bytes via " + mode_names[s.mode];
    if (s.mode == stdin_pieces) d += " in pieces of " + std::to_string(s.piece);
    d += "; fault " + fault_text(s.f) + (s.f.device ? " on mtd" + std::to_string(s.f.device) : "");
    for (const sim_device &dev : s.dev) {
        char line[200];
        snprintf(line, sizeof line, "\n  mtd%d size=0x%x erasesize=0x%x erased=%d nodes=%s and=%d lock=%d unlock_errno=%d fill=%s",
                 dev.number, dev.size, dev.erasesize, dev.erased, dev.nodes.c_str(),
                 dev.and_programming, dev.lock, dev.unlock_errno, dev.fill.c_str());
        d += line;
    }
    return d;
}

// "" when the run matches the model, else what differs.
std::string check_run(scenario s, bool *fired)
{
    // The harness feeds pieces only while the tool drains them: a run that
    // leaves some unread would never end, so it takes a plain pipe instead.
    if (s.mode == stdin_pieces) {
        // A trial run of the model shows how far the tool will read. For a 5000-byte image limited
        // to 2000, image_pos stops at 2000, so the scenario changes to a plain pipe. No log is
        // needed, since pieces are predicted exactly.
        model ahead(s, {});
        ahead.run();
        if (ahead.image_pos < s.image.size())
            s.mode = stdin_pipe;
    }
    test_case c = to_case(s);
    std::string variable, value;
    if (s.f.what == k_malloc) {
        variable = "FLX_FAIL_MALLOC";
        value = std::to_string(s.f.value) + "#" + std::to_string(s.f.nth);
    }
    // The real run comes first because the model of a plain pipe needs the read sizes from its
    // log.
    run_result r = run_with_shim(c, variable, value);
    model m(s, s.mode == stdin_pipe ? pipe_reads(r) : std::vector<long>());
    int status = m.run();
    *fired = m.fired;

    std::string report;
    if (r.status != status)
        report += "status " + std::to_string(r.status) + ", model " + std::to_string(status) + "\n";
    if (r.out != m.out)
        report += "stdout \"" + escaped(r.out) + "\"\n model \"" + escaped(m.out) + "\"\n";
    if (r.err != m.err)
        report += "stderr \"" + escaped(r.err) + "\"\n model \"" + escaped(m.err) + "\"\n";
    for (const sim_device &d : s.dev) {
        const std::string &got = r.flash[d.number], &want = m.devs[d.number].bytes;
        if (got != want) {
            size_t i = 0;
            while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
            // When one content is the beginning of the other, the reported byte is the length of
            // the shorter one.
            report += "flash of mtd" + std::to_string(d.number) + " differs from byte " + std::to_string(i) + "\n";
        }
    }
    bool rebooted = false;
    for (const std::string &line : r.log) rebooted = rebooted || line.rfind("reboot", 0) == 0;
    // Checks both directions: a reboot after a failed or unasked run is as wrong as a missing one
    // after success.
    if (rebooted != (s.reboot && status == 0))
        report += std::string("reboot ") + (rebooted ? "done" : "missing") + "\n";
    // The property in its plain words, on top of the exact comparison.
    if (r.status == 0 && m.fired)
        report += "status 0 after a fault that fired\n";
    if (!report.empty()) report = describe(s, c) + "\n" + report;
    return report;
}

uint64_t env_number(const char *name, uint64_t fallback)
{
    const char *v = getenv(name);
    // Base 0 also takes hexadecimal, so "0x10" is 16. An empty variable counts as unset.
    return v && *v ? strtoull(v, nullptr, 0) : fallback;
}

TEST(campaign, random_faults_match_the_model)
{
    uint64_t runs = env_number("FLX_CAMPAIGN_RUNS", 400);
    uint64_t seed = env_number("FLX_CAMPAIGN_SEED", 20240601);
    // This changes the range the fault is drawn from, so one seed can give different faults on
    // machines with and without a usable shim.
    bool with_shim = shim_usable();
    uint64_t violations = 0, failures = 0, fired_by_kind[k_kinds] = {}, runs_by_kind[k_kinds] = {};
    for (uint64_t i = 0; i < runs; i++) {
        // Each run gets its own engine, so run i can be repeated from the seed and i without the
        // runs before it. Seed 1 and run 5 give 1000008.
        chooser c(seed * 1000003 + i);
        scenario s = random_scenario(c, with_shim);
        bool fired = false;
        std::string report = check_run(s, &fired);
        runs_by_kind[s.f.what]++;
        fired_by_kind[s.f.what] += fired;
        failures += fired;
        if (!report.empty()) {
            violations++;
            // Only the first ten reports are printed in full. The rest are still counted and fail
            // the test at the end.
            if (violations <= 10)
                ADD_FAILURE() << "run " << i << " (seed " << seed << "): " << report;
        }
    }
    printf("campaign: %llu runs, %llu violations (seed %llu; %llu with a fault that fired)\n",
           static_cast<unsigned long long>(runs), static_cast<unsigned long long>(violations),
           static_cast<unsigned long long>(seed), static_cast<unsigned long long>(failures));
    // Comparing the two columns shows how often a kind was really reached. One that hardly ever
    // fires is hardly tested, however many runs drew it.
    for (int k = 0; k < k_kinds; k++)
        printf("  %-20s %8llu runs %8llu fired\n", kind_names[k],
               static_cast<unsigned long long>(runs_by_kind[k]),
               static_cast<unsigned long long>(fired_by_kind[k]));
    EXPECT_EQ(violations, 0u);
}

}  // namespace
