# Sourced by tests/mips/run-sim and bench/size: the mipsel cross tools, musl,
# GoogleTest and qemu-user from Debian, installed when missing. Packages go
# through .cache/apt so a second machine run downloads nothing.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mips_build=${FLX_MIPS_BUILD:-$root/build-mips}
mips_wrapper="qemu-mipsel-static -L /usr/mipsel-linux-gnu"
jobs=$(nproc)

mips_setup() {
    local want=(cmake make file g++-mipsel-linux-gnu
                qemu-user-static musl-dev:mipsel libgtest-dev:mipsel "$@")
    local missing=() p
    for p in "${want[@]}"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}" >&2
    dpkg --print-foreign-architectures | grep -qx mipsel || dpkg --add-architecture mipsel
    mkdir -p "$root/.cache/apt/partial"
    apt-get update -q >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o Dir::Cache::Archives="$root/.cache/apt/" "${missing[@]}" >&2
}

# mips_configure SOURCE BUILD TOOLCHAIN [cmake args...]
mips_configure() {
    local src=$1 dir=$2 toolchain=$3
    shift 3
    cmake -S "$src" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/toolchains/$toolchain" "$@" >/dev/null
}
