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
# The aarch64 linker aligns segments to 64 KiB pages, padding the file far
# past the size budget; boards run 4 KiB pages, and flx links for them.
#
# Debian's g++ has the linker fix the Cortex-A53's erratum 843419 (an adrp
# in a page's last 8 bytes), with a branch to a stub or by turning the
# adrp into an adr. Where it may need a stub it reserves a stub section of
# 4 KiB, kept even when the adr did it, so a few bytes more code could cost
# 4 KiB. With =adr every such adrp becomes an adr, or the link fails (flx
# is far inside the adr's reach of 1 MiB): fixed all the same, no stubs.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(FLX_TRIPLE aarch64-linux-gnu)
set(FLX_QEMU_USER qemu-aarch64-static)
set(FLX_TARGET_LDFLAGS "-Wl,-z,max-page-size=0x1000 -Wl,--fix-cortex-a53-843419=adr")
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
