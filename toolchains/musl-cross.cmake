# Shared by the cross musl toolchain files: Debian's cross g++ for
# FLX_TRIPLE with Debian's musl-dev:ARCH (dpkg --add-architecture ARCH
# first), libstdc++'s headers and the kernel's headers from the cross
# sysroot, and qemu-user (FLX_QEMU_USER) as the emulator. The caller sets
# CMAKE_SYSTEM_PROCESSOR, FLX_TRIPLE, FLX_MUSL_TRIPLE and FLX_QEMU_USER (and
# FLX_TARGET_FLAGS and FLX_TARGET_LDFLAGS, if any), then includes this. Only flx builds this way
# (the tests stay off).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${FLX_TRIPLE}-g++)
set(CMAKE_C_COMPILER ${FLX_TRIPLE}-gcc)

set(FLX_CROSS /usr/${FLX_TRIPLE})
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
                OUTPUT_VARIABLE FLX_GCC_MAJOR OUTPUT_STRIP_TRAILING_WHITESPACE)
set(FLX_CXX_INCLUDES ${FLX_CROSS}/include/c++/${FLX_GCC_MAJOR}
                     ${FLX_CROSS}/include/c++/${FLX_GCC_MAJOR}/${FLX_TRIPLE})
set(FLX_KERNEL_HEADERS ${FLX_CROSS}/include/linux ${FLX_CROSS}/include/asm
                       ${FLX_CROSS}/include/asm-generic ${FLX_CROSS}/include/mtd)
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)

set(CMAKE_FIND_ROOT_PATH ${FLX_MUSL} ${FLX_MUSL_INCLUDE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FLX_QEMU ${FLX_QEMU_USER})
if(FLX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FLX_QEMU})
endif()
