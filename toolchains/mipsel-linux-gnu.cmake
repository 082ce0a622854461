# 32-bit little-endian MIPS Linux with glibc, through Debian's cross
# compiler (g++-mipsel-linux-gnu). Dynamic by default; -DFLX_STATIC=ON
# links flx statically against glibc.
#
#   cmake -S . -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=toolchains/mipsel-linux-gnu.cmake
#   cmake --build build-mipsel
#
# flx-sim and the tests build too (GoogleTest from libgtest-dev:mipsel) and
# run under qemu-user: CMAKE_CROSSCOMPILING_EMULATOR is set below, so ctest
# and gtest_discover_tests go through it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(FLX_TRIPLE mipsel-linux-gnu)
set(CMAKE_C_COMPILER ${FLX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FLX_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${FLX_TRIPLE})

# Target libraries and packages come only from the cross sysroot and the
# mipsel multiarch directories (libgtest-dev:mipsel), never the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${FLX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Size: unused functions and data are dropped at link time, and hidden
# visibility keeps the tool's own symbols out of .dynsym (MIPS ld exports
# every global of an executable otherwise; 1.2 KB on flx). No
# --hash-style=gnu: on MIPS it makes DT_MIPS_XHASH, which is larger here and
# needs glibc 2.32 or later on the board.
#
# 64-bit off_t and inode numbers, as musl always has: without them readdir()
# and stat() fail with EOVERFLOW under qemu-user on a 64-bit host's file
# systems (the test harness finds no case files).
set(FLX_FLAGS "-ffunction-sections -fdata-sections -fvisibility=hidden -D_FILE_OFFSET_BITS=64")
set(CMAKE_C_FLAGS_INIT "${FLX_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${FLX_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections")

find_program(FLX_QEMU qemu-mipsel-static)
if(FLX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FLX_QEMU} -L /usr/${FLX_TRIPLE})
endif()
