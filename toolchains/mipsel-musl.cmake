# A fully static flx for 32-bit little-endian MIPS against musl, through
# Debian's mipsel cross g++ (g++-mipsel-linux-gnu) and Debian's musl-dev:mipsel
# (dpkg --add-architecture mipsel first). Only flx builds this way:
#
#   cmake -S . -B build-musl -DCMAKE_TOOLCHAIN_FILE=toolchains/mipsel-musl.cmake -DFLX_TESTS=OFF
#   cmake --build build-musl
#
# Debian ships no libstdc++ built for musl, so nothing of the C++ runtime is
# linked: flx uses no exceptions, RTTI, iostream or operator new, and a use
# of any of them shows up as an undefined symbol at link time. Header-only
# C++ (std::array, string_view, ...) is fine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)

set(FLX_MUSL /usr/lib/mipsel-linux-musl)
set(FLX_MUSL_INCLUDE /usr/include/mipsel-linux-musl)
set(FLX_CROSS /usr/mipsel-linux-gnu)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
                OUTPUT_VARIABLE FLX_GCC_MAJOR OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE FLX_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(crt crtbeginT.o crtend.o)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${crt}
                  OUTPUT_VARIABLE FLX_${crt} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
if(NOT EXISTS ${FLX_MUSL}/libc.a OR NOT EXISTS ${FLX_crtbeginT.o})
  message(FATAL_ERROR "mipsel-musl: needs g++-mipsel-linux-gnu and musl-dev:mipsel")
endif()

# musl brings no kernel headers: take only linux/, asm/, asm-generic/ and
# mtd/ from the cross sysroot, so no glibc header can slip in behind musl's.
set(FLX_KERNEL_INCLUDE ${CMAKE_BINARY_DIR}/musl-kernel-include)
foreach(dir linux asm asm-generic mtd)
  if(NOT EXISTS ${FLX_KERNEL_INCLUDE}/${dir})
    file(MAKE_DIRECTORY ${FLX_KERNEL_INCLUDE})
    file(CREATE_LINK ${FLX_CROSS}/include/${dir} ${FLX_KERNEL_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()

# libstdc++'s headers were configured for glibc: bits/os_defines.h has
# "#if __GLIBC_PREREQ(x, y)", an error where that macro is undefined. Every
# version it asks about means something musl also has (no obsolete isinf and
# isnan, pthreads inside libc), so the one define answers yes to all.
set(FLX_CXX_INCLUDE ${FLX_CROSS}/include/c++/${FLX_GCC_MAJOR})
string(JOIN " " FLX_COMPILE
  "-nostdinc"
  "-isystem ${FLX_CXX_INCLUDE}"
  "-isystem ${FLX_CXX_INCLUDE}/mipsel-linux-gnu"
  "-isystem ${FLX_MUSL_INCLUDE}"
  "-isystem ${FLX_KERNEL_INCLUDE}"
  "-isystem ${FLX_GCC_INCLUDE}"
  "'-D__GLIBC_PREREQ(major,minor)=1'"
  # Size: a static binary needs no position independence, and unused
  # functions and data (of flx and of libc.a) are dropped at link time.
  "-fno-pie -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${FLX_COMPILE}")
set(CMAKE_C_FLAGS_INIT "${FLX_COMPILE}")

# musl's start files and libc.a around the objects, and libgcc for the
# helpers that 32-bit MIPS code calls (64-bit division and the like). A link
# rule of our own, since CMake's compiler checks must link the same way.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -no-pie -nostdlib -L${FLX_MUSL} -Wl,--gc-sections")
foreach(lang C CXX)
  set(CMAKE_${lang}_LINK_EXECUTABLE
    "<CMAKE_${lang}_COMPILER> <FLAGS> <CMAKE_${lang}_LINK_FLAGS> <LINK_FLAGS>"
    " ${FLX_MUSL}/crt1.o ${FLX_MUSL}/crti.o ${FLX_crtbeginT.o} <OBJECTS> -o <TARGET>"
    " <LINK_LIBRARIES> -Wl,--start-group -lc -lgcc -Wl,--end-group"
    " ${FLX_crtend.o} ${FLX_MUSL}/crtn.o")
  string(JOIN "" CMAKE_${lang}_LINK_EXECUTABLE ${CMAKE_${lang}_LINK_EXECUTABLE})
endforeach()

set(CMAKE_FIND_ROOT_PATH ${FLX_MUSL} ${FLX_MUSL_INCLUDE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FLX_QEMU qemu-mipsel-static)
if(FLX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FLX_QEMU})
endif()
