# 32-bit ARM Linux with glibc, hard-float EABI (Debian's armhf: ARMv7,
# Thumb-2, VFPv3-D16), through Debian's cross compiler
# (g++-arm-linux-gnueabihf). Dynamic by default; -DFLX_STATIC=ON links flx
# statically against glibc.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=toolchains/arm-linux-gnueabihf.cmake
#   cmake --build build-armhf
#
# With -DFLX_TESTS=ON flx-sim and the tests build too (GoogleTest from
# libgtest-dev:armhf) and run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(FLX_TRIPLE arm-linux-gnueabihf)
set(FLX_QEMU_USER qemu-arm-static)
# GCC notes that 7.1 changed how ARM passes some C++ iterators; everything
# here is built by one compiler, so the note is only noise.
set(FLX_TARGET_FLAGS -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
