# 32-bit little-endian MIPS Linux with glibc, through Debian's cross
# compiler (g++-mipsel-linux-gnu). Dynamic by default; -DFLX_STATIC=ON
# links flx statically against glibc.
#
#   cmake -S . -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=toolchains/mipsel-linux-gnu.cmake
#   cmake --build build-mipsel
#
# With -DFLX_TESTS=ON flx-sim and the tests build too (GoogleTest from
# libgtest-dev:mipsel) and run under qemu-user.
#
# Hidden visibility matters most here: MIPS ld exports every global of an
# executable otherwise (1.2 KB on flx). No --hash-style=gnu: on MIPS it makes
# DT_MIPS_XHASH, which is larger here and needs glibc 2.32 or later on the
# board.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(FLX_TRIPLE mipsel-linux-gnu)
set(FLX_QEMU_USER qemu-mipsel-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
