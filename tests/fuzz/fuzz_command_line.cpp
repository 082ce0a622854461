// The command line from bytes: NUL-separated arguments after "flx", run
// through the whole tool on the simulated board.
#include "fuzz_support.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

int flx_main(int argc, char **argv);

namespace {

// Paths outside the work folder reach the real machine (the tool opens
// devices read-write as root): an argument may name a path in the work
// folder (no "..") or, also as an option's value ("-e/dev/mtd1"), one of
// these. Anything else is not run.
bool harmless(const std::string &arg)
{
    size_t slash = arg.find('/');
    if (slash == std::string::npos)
        return true;
    if (arg.find("..") != std::string::npos)
        return false;
    if (arg[0] != '/' && arg[0] != '-')
        return true;  // relative to the work folder
    static const char *const allowed[] = {"/dev/zero",  "/dev/null",  "/dev/mtd0",  "/dev/mtd1",
                                          "/dev/mtd2",  "/dev/mtd3",  "/dev/mtd/0", "/dev/mtd/1",
                                          "/dev/mtd/2", "/dev/mtd/3"};
    for (const char *a : allowed)
        if (arg.compare(slash, std::string::npos, a) == 0)
            return true;
    return false;
}

// Built before the run: a failure longjmps past run_words' frame.
struct command_line {
    std::vector<std::string> words;
    std::vector<char *> argv;
};

void run_words(void *arg)
{
    auto *c = static_cast<command_line *>(arg);
    flx_main(static_cast<int>(c->argv.size() - 1), c->argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    command_line c;
    c.words.push_back("flx");
    std::string all(reinterpret_cast<const char *>(data), size);
    for (size_t start = 0; start <= all.size() && c.words.size() < 32;) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        c.words.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string &w : c.words)
        if (!harmless(w))
            return -1;  // not kept in the corpus
    for (std::string &w : c.words)
        c.argv.push_back(&w[0]);
    c.argv.push_back(nullptr);
    fuzz_run(run_words, &c);
    return 0;
}
