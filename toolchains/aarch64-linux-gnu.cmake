# 64-bit ARM Linux with glibc (Debian's arm64), through Debian's cross
# compiler (g++-aarch64-linux-gnu). Dynamic by default; -DFLX_STATIC=ON
# links flx statically against glibc.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=toolchains/aarch64-linux-gnu.cmake
#   cmake --build build-arm64
#
# flx-sim and the tests build too (GoogleTest from libgtest-dev:arm64) and
# run under qemu-user.
#
# The aarch64 linker aligns segments to 64 KiB pages, padding the file to
# some 66 KiB; boards run 4 KiB pages, and with them flx is under 16 KiB.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(FLX_TRIPLE aarch64-linux-gnu)
set(FLX_QEMU_USER qemu-aarch64-static)
set(FLX_TARGET_LDFLAGS -Wl,-z,max-page-size=0x1000)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
