// Runs a case with the fault shim preloaded and one FLX_FAIL_* setting.
#pragma once

#include "harness/cases.hpp"

#include <cstdlib>
#include <string>

// The shim reaches only a host flx-sim run directly: not one run through
// a wrapper (qemu-user, valgrind), and not a sanitized one (its allocator
// is linked into the program, ahead of any preloaded one).
inline bool shim_usable()
{
#ifdef FLX_SANITIZED
    return false;
#else
    const char *wrapper = getenv("FLX_SIM_WRAPPER");
    return !(wrapper && *wrapper);
#endif
}

inline run_result run_with_shim(const test_case &c, const std::string &variable,
                                const std::string &value)
{
    if (variable.empty())
        return run_on_sim(c, FLX_SIM_BINARY);
    setenv("LD_PRELOAD", FLX_SHIM_PATH, 1);
    setenv(variable.c_str(), value.c_str(), 1);
    run_result r = run_on_sim(c, FLX_SIM_BINARY);
    unsetenv(variable.c_str());
    unsetenv("LD_PRELOAD");
    return r;
}
