# Shared by the musl toolchain files: a fully static flx against musl with
# Debian's g++ (native or cross) and none of libstdc++'s runtime. The caller
# sets CMAKE_CXX_COMPILER, CMAKE_C_COMPILER, FLX_MUSL_TRIPLE, FLX_CXX_INCLUDES
# (libstdc++'s header folders) and FLX_KERNEL_HEADERS (the folders linux,
# asm, asm-generic and mtd of the kernel's headers), and FLX_TARGET_FLAGS and
# FLX_TARGET_LDFLAGS if the target needs any, then includes this. musl is
# Debian's musl-dev (/usr/lib/TRIPLE, /usr/include/TRIPLE), or the one under
# FLX_MUSL_PREFIX (lib/, include/) where the caller sets it.
#
# Debian ships no libstdc++ built for musl, so nothing of the C++ runtime is
# linked: flx uses no exceptions, RTTI, iostream or operator new, and a use
# of any of them shows up as an undefined symbol at link time. Header-only
# C++ (std::array, string_view, ...) is fine.
if(FLX_MUSL_PREFIX)
  set(FLX_MUSL ${FLX_MUSL_PREFIX}/lib)
  set(FLX_MUSL_INCLUDE ${FLX_MUSL_PREFIX}/include)
  # CMake's compiler checks configure projects of their own: pass it on.
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FLX_MUSL_PREFIX)
else()
  set(FLX_MUSL /usr/lib/${FLX_MUSL_TRIPLE})
  set(FLX_MUSL_INCLUDE /usr/include/${FLX_MUSL_TRIPLE})
endif()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE FLX_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(crt crtbeginT.o crtend.o)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${crt}
                  OUTPUT_VARIABLE FLX_${crt} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
if(NOT EXISTS ${FLX_MUSL}/libc.a OR NOT IS_ABSOLUTE "${FLX_crtbeginT.o}")
  message(FATAL_ERROR "${FLX_MUSL_TRIPLE}: needs ${CMAKE_CXX_COMPILER} and musl's libc.a in ${FLX_MUSL}")
endif()

# musl brings no kernel headers: take only these folders, so no glibc header
# can slip in behind musl's.
set(FLX_KERNEL_INCLUDE ${CMAKE_BINARY_DIR}/musl-kernel-include)
file(MAKE_DIRECTORY ${FLX_KERNEL_INCLUDE})
foreach(dir ${FLX_KERNEL_HEADERS})
  get_filename_component(name ${dir} NAME)
  if(NOT EXISTS ${FLX_KERNEL_INCLUDE}/${name})
    file(CREATE_LINK ${dir} ${FLX_KERNEL_INCLUDE}/${name} SYMBOLIC)
  endif()
endforeach()

# libstdc++'s headers were configured for glibc: bits/os_defines.h has
# "#if __GLIBC_PREREQ(x, y)", an error where that macro is undefined. Every
# version it asks about means something musl also has (no obsolete isinf and
# isnan, pthreads inside libc), so the one define answers yes to all.
set(FLX_COMPILE "-nostdinc")
foreach(dir ${FLX_CXX_INCLUDES} ${FLX_MUSL_INCLUDE} ${FLX_KERNEL_INCLUDE} ${FLX_GCC_INCLUDE})
  string(APPEND FLX_COMPILE " -isystem ${dir}")
endforeach()
# Size: a static binary needs no position independence, and unused functions
# and data (of flx and of libc.a) are dropped at link time.
string(APPEND FLX_COMPILE " '-D__GLIBC_PREREQ(major,minor)=1' -fno-pie -ffunction-sections -fdata-sections ${FLX_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${FLX_COMPILE}")
set(CMAKE_C_FLAGS_INIT "${FLX_COMPILE}")

# musl's start files and libc.a around the objects, and libgcc for the
# compiler's helpers (64-bit division on 32-bit targets and the like). A link
# rule of our own, since CMake's compiler checks must link the same way.
# No RELRO segment: only musl's dynamic loader makes one read-only, its
# static start never does, so in a static binary it would protect nothing
# and only pad the file up to a page before the data.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -no-pie -nostdlib -L${FLX_MUSL} -Wl,--gc-sections -Wl,-z,norelro ${FLX_TARGET_LDFLAGS}")
foreach(lang C CXX)
  set(CMAKE_${lang}_LINK_EXECUTABLE
    "<CMAKE_${lang}_COMPILER> <FLAGS> <CMAKE_${lang}_LINK_FLAGS> <LINK_FLAGS>"
    " ${FLX_MUSL}/crt1.o ${FLX_MUSL}/crti.o ${FLX_crtbeginT.o} <OBJECTS> -o <TARGET>"
    " <LINK_LIBRARIES> -Wl,--start-group -lc -lgcc -Wl,--end-group"
    " ${FLX_crtend.o} ${FLX_MUSL}/crtn.o")
  string(JOIN "" CMAKE_${lang}_LINK_EXECUTABLE ${CMAKE_${lang}_LINK_EXECUTABLE})
endforeach()
