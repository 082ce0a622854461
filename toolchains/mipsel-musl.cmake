# A fully static flx for 32-bit little-endian MIPS against musl, through
# Debian's mipsel cross g++ (g++-mipsel-linux-gnu) and Debian's musl-dev:mipsel
# (dpkg --add-architecture mipsel first). Only flx builds this way:
#
#   cmake -S . -B build-musl -DCMAKE_TOOLCHAIN_FILE=toolchains/mipsel-musl.cmake
#   cmake --build build-musl
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(FLX_TRIPLE mipsel-linux-gnu)
set(FLX_MUSL_TRIPLE mipsel-linux-musl)
set(FLX_QEMU_USER qemu-mipsel-static)
# Code for an executable, not a shared library: calls and addresses
# direct, where MIPS code without it goes through the GOT and $t9
# (the linker adds a stub where a call reaches libc.a's PIC code).
set(FLX_TARGET_FLAGS -mplt)
include(${CMAKE_CURRENT_LIST_DIR}/musl-cross.cmake)
