# A fully static flx for 64-bit ARM against musl, through Debian's arm64
# cross g++ (g++-aarch64-linux-gnu) and Debian's musl-dev:arm64
# (dpkg --add-architecture arm64 first), laid out for 4 KiB pages and with
# the Cortex-A53 erratum's fix as in aarch64-linux-gnu.cmake. Only flx
# builds this way:
#
#   cmake -S . -B build-arm64-musl -DCMAKE_TOOLCHAIN_FILE=toolchains/arm64-musl.cmake -DFLX_TESTS=OFF
#   cmake --build build-arm64-musl
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(FLX_TRIPLE aarch64-linux-gnu)
set(FLX_MUSL_TRIPLE aarch64-linux-musl)
set(FLX_QEMU_USER qemu-aarch64-static)
set(FLX_TARGET_LDFLAGS "-Wl,-z,max-page-size=0x1000 -Wl,--fix-cortex-a53-843419=adr")
include(${CMAKE_CURRENT_LIST_DIR}/musl-cross.cmake)
