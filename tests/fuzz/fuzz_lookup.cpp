// The device lookup from bytes: a name (up to the first NUL) and the
// "/proc/mtd" text (the rest). Besides not crashing, the first path the
// lookup opens must be the one the documented rule picks, among the lines
// (as fgets hands them out, 4095 bytes at most) that start with "mtd" and a
// number: the first whose whole label (between its first and last quote) or
// whole device ("mtd4" or "mtd4:" of "mtd4: ...") is the name; else the first
// that holds the name in its device part ("mtd4:", only for a name with a
// digit) or its label (from the first quote on); an empty name no line;
// else the name itself.
#include "fuzz_support.hpp"

#include "flash/mtd.hpp"
#include "flash/sys.hpp"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

struct lookup {
    std::string name;
    int fd = -1;
};

void run_lookup(void *arg)
{
    auto *l = static_cast<lookup *>(arg);
    l->fd = mtd_open(l->name.c_str(), O_RDWR | O_SYNC);
    if (l->fd >= 0)
        sys_close(l->fd);
}

// "mtd", blanks, an optional sign and digits, as sscanf("mtd%d") reads
// them; false when it doesn't match or the number is too long to be sure
// of its value.
bool device_number(const char *text, long *number, bool *sure, size_t *device_length)
{
    if (strncmp(text, "mtd", 3) != 0)
        return false;
    const char *p = text + 3;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    const char *digits = p + (*p == '+' || *p == '-');
    size_t count = 0;
    while (isdigit(static_cast<unsigned char>(digits[count])))
        count++;
    if (count == 0)
        return false;
    *sure = count <= 9;
    *number = strtol(p, nullptr, 10);
    *device_length = static_cast<size_t>(digits + count - text) + (digits[count] == ':');
    return true;
}

// The path the rule picks; false when it can't be told for sure.
bool expected_path(const std::string &proc, const std::string &name, std::string *path)
{
    bool digit = name.find_first_of("0123456789") != std::string::npos;
    bool part_found = false, part_sure = true;
    long part_number = 0;
    for (size_t at = 0; at < proc.size() && !name.empty();) {
        size_t end = proc.find('\n', at);
        size_t length = end == std::string::npos ? proc.size() - at : end - at + 1;
        length = std::min<size_t>(length, 4095);
        std::string piece = proc.substr(at, length);
        at += length;
        std::string text = piece.substr(0, piece.find('\0'));  // what strstr sees
        long number;
        bool sure = true;
        size_t device_length;
        if (!device_number(text.c_str(), &number, &sure, &device_length))
            continue;
        bool colon = text[device_length - 1] == ':';
        size_t first_quote = text.find('"', device_length), last_quote = text.rfind('"');
        bool whole_label = first_quote != std::string::npos && last_quote > first_quote &&
                           text.compare(first_quote + 1, last_quote - first_quote - 1, name) == 0;
        bool whole_device = colon && (text.compare(0, device_length, name) == 0 ||
                                      text.compare(0, device_length - 1, name) == 0);
        if (whole_label || whole_device) {
            if (!sure)
                return false;
            *path = "/dev/mtd/" + std::to_string(static_cast<int>(number));
            return true;
        }
        bool part = (digit && text.substr(0, device_length).find(name) != std::string::npos) ||
                    (first_quote != std::string::npos && text.find(name, first_quote) != std::string::npos);
        if (part && !part_found) {
            part_found = true;
            part_sure = sure;
            part_number = number;
        }
    }
    if (part_found && !part_sure)
        return false;
    *path = part_found ? "/dev/mtd/" + std::to_string(static_cast<int>(part_number)) : name;
    return true;
}

// A name outside the work folder is opened read-write on the real machine:
// only a node under /dev/mtd may be, and nothing with "..".
bool harmless(const std::string &name)
{
    if (name.find("..") != std::string::npos)
        return false;
    return name[0] != '/' || (name.compare(0, 8, "/dev/mtd") == 0 &&
                              name.find_first_not_of("/0123456789", 8) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string all(reinterpret_cast<const char *>(data), size);
    size_t nul = all.find('\0');
    lookup l;
    l.name = all.substr(0, nul);
    std::string proc = nul == std::string::npos ? "" : all.substr(nul + 1);
    if (l.name.size() > 1000 || !harmless(l.name))
        return -1;
    FILE *f = fopen(fuzz_board_file("proc_mtd").c_str(), "wb");
    if (!f || fwrite(proc.data(), 1, proc.size(), f) != proc.size() || fclose(f) != 0)
        abort();

    fuzz_run(run_lookup, &l);

    std::string want;
    if (!expected_path(proc, l.name, &want) || want.find('\n') != std::string::npos)
        return 0;
    // The log's first open line names the path opened first.
    std::string log, line;
    if (FILE *in = fopen(fuzz_board_file("log").c_str(), "rb")) {
        char chunk[8192];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, in)) > 0;)
            log.append(chunk, n);
        fclose(in);
    }
    unlink(fuzz_board_file("log").c_str());
    size_t open_at = log.find("\nopen ");
    if (open_at == std::string::npos) {
        fprintf(stderr, "lookup of \"%s\": nothing opened\n", l.name.c_str());
        abort();
    }
    line = log.substr(open_at + 1, log.find('\n', open_at + 1) - open_at - 1);
    std::string head = "open " + want + " O_RDWR|O_SYNC = ";
    if (line.compare(0, head.size(), head) != 0) {
        fprintf(stderr, "lookup of \"%s\": expected \"%s...\", got \"%s\"\n", l.name.c_str(),
                head.c_str(), line.c_str());
        abort();
    }
    return 0;
}
