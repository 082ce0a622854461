/*
 * Ends a failed run: the message goes to stderr, then flx_exit with status 1.
 */
#include "mtd.hpp"

#include <cstdio>
#include <cstdlib>

void fail(const char *text)
{
    if (text)
        fputs(text, stderr);
    flx_exit(1);
}

void fail_named(const char *format, const char *name)
{
    fprintf(stderr, format, name);
    flx_exit(1);
}
