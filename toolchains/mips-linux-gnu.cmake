# 32-bit big-endian MIPS Linux with glibc (the routers' usual mips, not
# mipsel), through Debian's cross compiler (g++-mips-linux-gnu). Dynamic by
# default; -DFLX_STATIC=ON links flx statically against glibc.
#
#   cmake -S . -B build-mips -DCMAKE_TOOLCHAIN_FILE=toolchains/mips-linux-gnu.cmake
#   cmake --build build-mips
#
# flx-sim and the tests build too, with GoogleTest built from libgtest-dev's
# sources (Debian has no mips port for libgtest-dev:mips), and run under
# qemu-user. As on mipsel: hidden visibility, no --hash-style=gnu.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(FLX_TRIPLE mips-linux-gnu)
set(FLX_QEMU_USER qemu-mips-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
