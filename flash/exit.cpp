#include "mtd.hpp"

#include <cstdlib>

// exit(), not _exit(): a pending "Erase char is" line must still leave.
void flx_exit(int status)
{
    mtd_release_buffers();
    exit(status);
}
