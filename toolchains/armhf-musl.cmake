# A fully static flx for 32-bit ARM (hard-float EABI) against musl, through
# Debian's armhf cross g++ (g++-arm-linux-gnueabihf) and Debian's
# musl-dev:armhf (dpkg --add-architecture armhf first). Only flx builds this
# way:
#
#   cmake -S . -B build-armhf-musl -DCMAKE_TOOLCHAIN_FILE=toolchains/armhf-musl.cmake
#   cmake --build build-armhf-musl
set(CMAKE_SYSTEM_PROCESSOR arm)
set(FLX_TRIPLE arm-linux-gnueabihf)
set(FLX_MUSL_TRIPLE arm-linux-musleabihf)
set(FLX_QEMU_USER qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/musl-cross.cmake)
