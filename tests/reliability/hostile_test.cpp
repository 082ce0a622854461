// Hostile input that needs generated data: a huge /proc/mtd, very long
// lines, binary garbage, very long names. Each is a whole run of flx-sim
// with exact expected output and flash.
#include "harness/cases.hpp"

#include <gtest/gtest.h>

namespace {

// Two blocks of 0x400 bytes, the same size and erasesize that device_line prints, so the board and
// its /proc/mtd line agree. The fill string differs by number, "pattern:7" for device 7.
sim_device device(int number, const std::string &label)
{
    sim_device d;
    d.number = number;
    d.size = 0x800;
    d.erasesize = 0x400;
    d.label = label;
    d.fill = "pattern:" + std::to_string(number);
    return d;
}

std::string device_line(int number, const std::string &label)
{
    // The buffer holds just the part before the label, at most 35 characters even for the longest
    // int; the label is appended as a string, so its length has no limit here.
    char head[64];
    snprintf(head, sizeof head, "mtd%d: 00000800 00000400 \"", number);
    return head + label + "\"\n";
}

// A run of "-qq erase NAME" on the devices given, with /proc/mtd as given.
test_case erase_case(const std::string &name, const std::string &proc,
                     const std::vector<sim_device> &devices)
{
    test_case c;
    c.name = "hostile";
    c.source = __FILE__;
    c.devices = devices;
    c.proc = proc;
    c.proc_explicit = true;
    c.args = {"-qq", "erase", name};
    return c;
}

// Leaves c.err alone: -qq drops the unlocking and erasing messages, but the erase char line still
// goes to stdout.
void expect_erased(test_case &c, int number)
{
    c.status = 0;
    c.out = "Erase char is 255\n";
    c.flash.push_back({number, {"erased:*"}});
}

// Adds nothing to c.flash, so no device is expected to change.
void expect_not_found(test_case &c, const std::string &name)
{
    c.status = 1;
    c.err = "Could not open mtd device: " + name + "\n";
}

void check(const test_case &c)
{
    run_result r = run_on_sim(c, FLX_SIM_BINARY);
    EXPECT_EQ(check_result(c, r), "");
}

// Random bytes holding neither "mtd" nor "linux".
std::string garbage(uint32_t seed, size_t size)
{
    std::string g = pattern_bytes(seed, size);
    // The order of the loops matters. Putting 'x' over an 'm' can make a new "linux" ("linumtd"
    // becomes "linuxtd"), which the second loop then removes. 'x' over an 'l' can also complete a
    // "linux", so each search starts from the front again, but it cannot make an "mtd".
    for (size_t at; (at = g.find("mtd")) != std::string::npos;)
        g[at] = 'x';
    for (size_t at; (at = g.find("linux")) != std::string::npos;)
        g[at] = 'x';
    return g;
}

TEST(hostile_proc, ten_thousand_lines_the_device_last)
{
    std::string proc = "dev:    size   erasesize  name\n";
    // Numbers run from 100 to 10098 and so never collide with device 7.
    for (int i = 0; i < 9999; i++)
        proc += device_line(100 + i, "part" + std::to_string(i));
    proc += device_line(7, "linux");
    test_case c = erase_case("linux", proc, {device(7, "linux")});
    expect_erased(c, 7);
    check(c);
}

TEST(hostile_proc, ten_thousand_lines_none_matching)
{
    std::string proc;
    for (int i = 0; i < 10000; i++)
        proc += device_line(i, "part" + std::to_string(i));
    // The board does have a device labelled "linux", but /proc/mtd calls mtd1 "part1": the lookup
    // must go by /proc/mtd.
    test_case c = erase_case("linux", proc, {device(1, "linux")});
    expect_not_found(c, "linux");
    check(c);
}

// A 5,000-character line is read as a 4,095-character piece and the rest;
// the rest starts with no "mtd%d", so a name in it is not found there.
TEST(hostile_proc, long_line_with_the_name_past_the_first_piece)
{
    // The head takes 25 characters, so "linux" starts at offset 4525, past the first 4,095; the
    // whole line with its newline is 5,002.
    std::string line = device_line(1, std::string(4500, 'x') + "linux" + std::string(470, 'x'));
    ASSERT_GT(line.size(), 5000u);
    test_case c = erase_case("linux", line + device_line(2, "linux"),
                             {device(1, "a"), device(2, "linux")});
    expect_erased(c, 2);
    check(c);
}

// The first piece holds the name in part, before a later line that holds it
// in part too.
TEST(hostile_proc, long_line_with_the_name_in_the_first_piece)
{
    std::string line = device_line(1, "linux" + std::string(5000, 'x'));
    test_case c = erase_case("linux", line + device_line(2, "linux_b"),
                             {device(1, "a"), device(2, "linux_b")});
    expect_erased(c, 1);
    check(c);
}

TEST(hostile_proc, lines_of_5000_characters_only)
{
    std::string proc;
    // Each line repeats one letter, so neither of its pieces (4,095 and 906 characters) can hold
    // "mtd" or the name.
    for (int i = 0; i < 50; i++)
        proc += std::string(5000, static_cast<char>('a' + i % 26)) + "\n";
    test_case c = erase_case("linux", proc, {device(1, "linux")});
    expect_not_found(c, "linux");
    check(c);
}

TEST(hostile_proc, binary_garbage_then_the_device)
{
    // The newline ends the garbage's last line, so that the mtd3 line is read from its start.
    test_case c = erase_case("linux", garbage(11, 65536) + "\n" + device_line(3, "linux"),
                             {device(3, "linux")});
    expect_erased(c, 3);
    check(c);
}

TEST(hostile_proc, binary_garbage_only)
{
    test_case c = erase_case("linux", garbage(12, 65536), {device(1, "linux")});
    expect_not_found(c, "linux");
    check(c);
}

TEST(hostile_names, device_name_of_4000_characters_not_found)
{
    std::string name(4000, 'n');
    test_case c = erase_case(name, device_line(1, "linux"), {device(1, "linux")});
    expect_not_found(c, name);
    check(c);
}

TEST(hostile_names, label_of_4000_characters_found)
{
    std::string name(4000, 'n');
    // The line is 4,027 characters and fits in one piece. The board's own label for mtd2 is "x",
    // so the match can come from /proc/mtd alone.
    test_case c = erase_case(name, device_line(1, "linux") + device_line(2, name),
                             {device(1, "linux"), device(2, "x")});
    expect_erased(c, 2);
    check(c);
}

TEST(hostile_names, image_name_of_4000_characters)
{
    std::string name(4000, 'i');
    test_case c = erase_case("linux", device_line(1, "linux"), {device(1, "linux")});
    // Replaces the whole argument list, -qq included. A single name of 4,000 characters is over
    // Linux's 255 limit for one path component, hence the error text.
    c.args = {"write", name, "linux"};
    c.status = 1;
    c.err = "getFileSize: File name too long\nCouldn't open image file: " + name + "!\n";
    check(c);
}

// With -l nothing measures the image: the open's own message alone.
TEST(hostile_names, image_path_of_4000_characters_with_length)
{
    std::string path;
    // 19 folders of 200 letters and a slash make 3,819 characters, and 181 of 'z' fill up to
    // 4,000. Each component stays under 255 and the path under 4,096, so the open fails because
    // the path doesn't exist, not for its length.
    for (int i = 0; i < 19; i++)
        path += std::string(200, static_cast<char>('a' + i)) + "/";
    path += std::string(4000 - path.size(), 'z');
    test_case c = erase_case("linux", device_line(1, "linux"), {device(1, "linux")});
    c.args = {"-l", "10", "write", path, "linux"};
    c.status = 1;
    c.err = "Couldn't open image file: " + path + "!\n";
    check(c);
}

}  // namespace
