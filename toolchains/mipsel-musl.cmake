# A fully static flx for 32-bit little-endian MIPS against musl, through
# Debian's mipsel cross g++ (g++-mipsel-linux-gnu) and Debian's musl-dev:mipsel
# (dpkg --add-architecture mipsel first). Only flx builds this way:
#
#   cmake -S . -B build-musl -DCMAKE_TOOLCHAIN_FILE=toolchains/mipsel-musl.cmake -DFLX_TESTS=OFF
#   cmake --build build-musl
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)

set(FLX_CROSS /usr/mipsel-linux-gnu)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
                OUTPUT_VARIABLE FLX_GCC_MAJOR OUTPUT_STRIP_TRAILING_WHITESPACE)
set(FLX_MUSL_TRIPLE mipsel-linux-musl)
set(FLX_CXX_INCLUDES ${FLX_CROSS}/include/c++/${FLX_GCC_MAJOR}
                     ${FLX_CROSS}/include/c++/${FLX_GCC_MAJOR}/mipsel-linux-gnu)
set(FLX_KERNEL_HEADERS ${FLX_CROSS}/include/linux ${FLX_CROSS}/include/asm
                       ${FLX_CROSS}/include/asm-generic ${FLX_CROSS}/include/mtd)
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)

set(CMAKE_FIND_ROOT_PATH ${FLX_MUSL} ${FLX_MUSL_INCLUDE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FLX_QEMU qemu-mipsel-static)
if(FLX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FLX_QEMU})
endif()
