# A fully static flx for 32-bit big-endian MIPS against musl, through
# Debian's mips cross g++ (g++-mips-linux-gnu). Debian builds no musl for
# big-endian MIPS: FLX_MUSL_PREFIX names one built from Debian's musl
# source (lib/ and include/ under it), which the board rig's builder makes:
#
#   prefix=$(bash tests/board/from-source.sh musl mips-linux-gnu)
#   cmake -S . -B build-mips-musl -DCMAKE_TOOLCHAIN_FILE=toolchains/mips-musl.cmake \
#         -DFLX_MUSL_PREFIX=$prefix -DFLX_TESTS=OFF
#   cmake --build build-mips-musl
set(CMAKE_SYSTEM_PROCESSOR mips)
set(FLX_TRIPLE mips-linux-gnu)
set(FLX_MUSL_TRIPLE mips-linux-musl)
set(FLX_QEMU_USER qemu-mips-static)
if(NOT FLX_MUSL_PREFIX)
  message(FATAL_ERROR "mips-musl: no FLX_MUSL_PREFIX (bash tests/board/from-source.sh musl mips-linux-gnu makes one)")
endif()
# Code for an executable, not a shared library: calls and addresses
# direct, where MIPS code without it goes through the GOT and $t9
# (the linker adds a stub where a call reaches libc.a's PIC code).
set(FLX_TARGET_FLAGS -mplt)
include(${CMAKE_CURRENT_LIST_DIR}/musl-cross.cmake)
