# A fully static flx for x86_64 against musl (Debian's musl-dev) with the
# native g++: the emulated amd64 board's peak-memory comparison uses it.
#
#   cmake -S . -B build-musl64 -DCMAKE_TOOLCHAIN_FILE=toolchains/x86_64-musl.cmake -DFLX_TESTS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_COMPILER gcc)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
                OUTPUT_VARIABLE FLX_GCC_MAJOR OUTPUT_STRIP_TRAILING_WHITESPACE)
set(FLX_MUSL_TRIPLE x86_64-linux-musl)
set(FLX_CXX_INCLUDES /usr/include/c++/${FLX_GCC_MAJOR}
                     /usr/include/x86_64-linux-gnu/c++/${FLX_GCC_MAJOR})
set(FLX_KERNEL_HEADERS /usr/include/linux /usr/include/x86_64-linux-gnu/asm
                       /usr/include/asm-generic /usr/include/mtd)
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)
