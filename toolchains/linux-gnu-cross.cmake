# Shared by the glibc cross toolchain files: Debian's cross g++ for
# FLX_TRIPLE, the target's libraries from its cross sysroot, size flags, and
# qemu-user (FLX_QEMU_USER, from qemu-user-static) as the emulator that
# ctest and gtest_discover_tests go through. The caller sets
# CMAKE_SYSTEM_PROCESSOR, FLX_TRIPLE and FLX_QEMU_USER (and FLX_TARGET_FLAGS
# and FLX_TARGET_LDFLAGS, if any), then includes this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${FLX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FLX_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${FLX_TRIPLE})

# Target libraries and packages come only from the cross sysroot and the
# target's multiarch directories (libgtest-dev:ARCH), never the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${FLX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Size: unused functions and data are dropped at link time, and hidden
# visibility keeps the tool's own symbols out of .dynsym. (64-bit off_t
# comes from CMakeLists.txt, for every build.)
set(FLX_FLAGS "-ffunction-sections -fdata-sections -fvisibility=hidden ${FLX_TARGET_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${FLX_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${FLX_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections ${FLX_TARGET_LDFLAGS}")

# The guest's loader searches the multiarch /lib/TRIPLE first, which -L
# doesn't cover: with the target's libc6 installed too (libc6:mipsel), it
# would load that glibc beside the cross package's loader, another build,
# and the programs crash in fork(). LD_LIBRARY_PATH=/lib (the sysroot's,
# under -L) keeps the cross libc first.
find_program(FLX_QEMU ${FLX_QEMU_USER})
if(FLX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FLX_QEMU} -L /usr/${FLX_TRIPLE} -E LD_LIBRARY_PATH=/lib)
endif()
