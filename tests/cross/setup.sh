# Sourced by tests/cross/run-sim, tests/cross/size.sh (the size part and
# bench/size) and the board rig: the cross tools for one of the board
# architectures, from Debian, installed when missing (tests/lib/apt.sh).
#
#   cross_arch ARCH           sets cross_triple, cross_wrapper (qemu-user with
#                             the target's libraries), cross_gnu and
#                             cross_musl (toolchain files), cross_build,
#                             cross_elf (file(1)'s name of the machine),
#                             cross_bits (its ELF class), cross_order (LSB
#                             or MSB) and cross_loader
#                             (glibc's dynamic loader)
#   cross_tools ARCH [PKG...] cross_arch, then installs what is missing of
#                             what flx's own builds need
#   cross_setup ARCH [PKG...] the same, and what the tests need
#   cross_configure SOURCE BUILD TOOLCHAIN [cmake args...]
#
# ARCH is a Debian architecture: mipsel (32-bit little-endian MIPS), armhf
# (32-bit ARM, hard-float EABI), arm64 (64-bit ARM), or mips (32-bit
# big-endian MIPS), which Debian has no port for: only its cross compiler,
# and musl and GoogleTest are built from Debian's sources by the board
# rig's builder (tests/board/from-source.sh) and cached.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tests/lib/apt.sh
. "$root/tests/lib/apt.sh"
# The part's jobs under tests/run, else the cores.
jobs=${FLX_JOBS:-$(nproc)}

cross_arch() {
    case $1 in
    mipsel) cross_triple=mipsel-linux-gnu cross_qemu=qemu-mipsel-static
            cross_elf="MIPS, MIPS32" cross_loader=/lib/ld.so.1 ;;
    mips) cross_triple=mips-linux-gnu cross_qemu=qemu-mips-static
          cross_elf="MIPS, MIPS32" cross_loader=/lib/ld.so.1 ;;
    armhf) cross_triple=arm-linux-gnueabihf cross_qemu=qemu-arm-static
           cross_elf="ARM, EABI5" cross_loader=/lib/ld-linux-armhf.so.3 ;;
    arm64) cross_triple=aarch64-linux-gnu cross_qemu=qemu-aarch64-static
           cross_elf="ARM aarch64" cross_loader=/lib/ld-linux-aarch64.so.1 ;;
    *) echo "cross: the architectures are mipsel, mips, armhf and arm64, not $1" >&2; return 2 ;;
    esac
    cross_name=$1 cross_order=LSB cross_bits=32
    [ "$1" = mips ] && cross_order=MSB
    [ "$1" = arm64 ] && cross_bits=64
    # The cross libc first, before a libc6:ARCH in /lib/TRIPLE
    # (toolchains/linux-gnu-cross.cmake).
    cross_wrapper="$cross_qemu -L /usr/$cross_triple -E LD_LIBRARY_PATH=/lib"
    cross_gnu=$cross_triple.cmake cross_musl=$1-musl.cmake
    cross_build=${FLX_CROSS_BUILD:-$root/build-cross}/$1
}

# What flx's own builds need (the toolchain files): the cross g++ and musl.
cross_tools() {
    cross_arch "$1" || return
    shift
    local want=(cmake make "g++-$cross_triple" "$@")
    if [ "$cross_name" = mips ]; then
        want+=("gcc-$cross_triple" dpkg-dev)
    else
        want+=("musl-dev:$cross_name")
    fi
    need_packages "${want[@]}" || return
    cross_musl_prefix='' cross_gtest_dir=''
    if [ "$cross_name" = mips ]; then
        cross_musl_prefix=$(bash "$root/tests/board/from-source.sh" musl "$cross_triple") || return
    fi
}

# That, and what the tests need: qemu-user and GoogleTest.
cross_setup() {
    local arch=$1 gtest=libgtest-dev
    shift
    [ "$arch" = mips ] || gtest+=:$arch
    cross_tools "$arch" file qemu-user-static "$gtest" "$@" || return
    if [ "$cross_name" = mips ]; then
        cross_gtest_dir=$(bash "$root/tests/board/from-source.sh" gtest "$cross_gnu") || return
    fi
}

# The musl and GoogleTest the builder made, where the architecture needs them.
cross_configure() {
    local src=$1 dir=$2 toolchain=$3
    shift 3
    cmake -S "$src" -B "$dir" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="$root/toolchains/$toolchain" \
        ${cross_musl_prefix:+-DFLX_MUSL_PREFIX="$cross_musl_prefix"} \
        ${cross_gtest_dir:+-DGTest_DIR="$cross_gtest_dir"} "$@" >/dev/null
}
