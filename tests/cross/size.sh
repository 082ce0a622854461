# Sourced by tests/cross/size (the part "size" of tests/run) and bench/size:
# the board binaries, built with the commands of README's "For a board"
# table (its glibc dynamic and musl fully static rows), measured stripped
# against their budgets.
#
#   size_build ARCH          ARCH's two builds; sets size_glibc and size_musl
#                            (the binaries)
#   size_header ARCH         the header line of ARCH's rows
#   size_row NAME BIN BUDGET a row: the stripped file's bytes, text+data as
#                            loaded, the file as built (what an install
#                            without --strip puts on the board), the verdict
#                            (BUDGET 0: none); status 1 when over BUDGET.
#                            Sets size_bytes (the stripped file's bytes);
#                            ends the script if the strip fails.
#   size_readme_header, size_readme_row ARCH GLIBC MUSL
#                            README's size table ("For a board"), its header
#                            and ARCH's row of the two stripped sizes
# shellcheck source=tests/cross/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# shellcheck source=tests/lib/readme.sh
source "$root/tests/lib/readme.sh"

size_archs="mipsel mips armhf arm64"
# Where the builds go: FLX_SIZE_BUILD, else build-cross/size.
size_build_root=${FLX_SIZE_BUILD:-$root/build-cross/size}
# The budgets, the same on every architecture (bytes, stripped).
budget_glibc_dynamic=$((16 * 1024))
budget_musl_static=$((64 * 1024))

# size_command ARCH glibc|musl: README's command for that build. It must be
# of the one form the table uses (a toolchain file, for big-endian MIPS the
# musl prefix from the builder), so that it is built here as it is written
# there; sets size_toolchain, size_folder and size_musl_triple (or none).
size_command() {
    local what row cmd
    case $2 in
    glibc) what="glibc, dynamic" ;;
    musl) what="musl, fully static" ;;
    esac
    row=$(readme_rows "$root/README.md" "| build | packages | command |" |
          grep -E "^\| $1( \([^)|]*\))?, $what \|" | head -1)
    cmd=$(sed -n 's/.* | `\(cmake [^`]*\)` |$/\1/p' <<<"$row")
    local re='^cmake -S \. -B (build-[a-z0-9-]+) -DCMAKE_TOOLCHAIN_FILE=toolchains/([a-z0-9_.-]+\.cmake)'
    re+='( -DFLX_MUSL_PREFIX=\$\(bash tests/board/from-source\.sh musl ([a-z0-9_-]+)\))? && cmake --build ([a-z0-9-]+)$'
    if [[ ! $cmd =~ $re ]] || [ "${BASH_REMATCH[1]}" != "${BASH_REMATCH[5]}" ]; then
        echo "README.md: \"For a board\" has no command of the form" \
             "\"cmake -S . -B DIR -DCMAKE_TOOLCHAIN_FILE=toolchains/FILE && cmake --build DIR\"" \
             "for $1, $what${row:+: $row}" >&2
        return 1
    fi
    size_folder=${BASH_REMATCH[1]} size_toolchain=${BASH_REMATCH[2]} size_musl_triple=${BASH_REMATCH[4]}
}

# size_build_one ARCH glibc|musl: the build in FLX_SIZE_BUILD/FOLDER
# (FOLDER as README names it), from nothing as from a clean clone (a build
# folder keeps the flags it was first configured with); prints the binary.
# file(1) must see the architecture's ELF, dynamic for glibc and static for
# musl.
size_build_one() {
    local dir prefix='' log kind=dynamically
    size_command "$1" "$2" || return
    dir=$size_build_root/$size_folder
    log=$dir.log
    rm -rf "$dir"
    mkdir -p "$dir"
    if [ -n "$size_musl_triple" ]; then
        prefix=$(bash "$root/tests/board/from-source.sh" musl "$size_musl_triple") || return
    fi
    if ! { cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/toolchains/$size_toolchain" \
               ${prefix:+"-DFLX_MUSL_PREFIX=$prefix"} &&
           CMAKE_BUILD_PARALLEL_LEVEL=$jobs cmake --build "$dir"; } >"$log" 2>&1; then
        tail -20 "$log" >&2
        echo "$1, $2: the build failed (log: $log)" >&2
        return 1
    fi
    [ "$2" = musl ] && kind=statically
    if ! file -b "$dir/flx" | grep -q "^ELF $cross_bits-bit $cross_order .*$cross_elf.* $kind linked"; then
        echo "$1, $2: toolchains/$size_toolchain made no $kind linked $1 flx: $(file -b "$dir/flx")" >&2
        return 1
    fi
    echo "$dir/flx"
}

size_build() {
    cross_tools "$1" file || return
    size_glibc=$(size_build_one "$1" glibc) && size_musl=$(size_build_one "$1" musl)
}

size_header() { printf '%-36s %8s %12s %11s  %s\n' "$1, stripped" bytes "text+data" unstripped budget; }

size_row() {
    local loaded verdict="" out status=0
    out=$(mktemp)
    # No row at all rather than one of an empty file.
    "$cross_triple-strip" -o "$out" "$2" || { echo "$cross_triple-strip $2 failed" >&2; rm -f "$out"; exit 1; }
    size_bytes=$(stat -c %s "$out")
    rm -f "$out"
    loaded=$("$cross_triple-size" "$2" | awk 'NR == 2 { print $1 + $2 }')
    if [ "$3" -gt 0 ]; then
        if [ "$size_bytes" -le "$3" ]; then
            verdict="within $3"
        else
            verdict="OVER $3 by $((size_bytes - $3))" status=1
        fi
    fi
    printf '%-36s %8d %12d %11d  %s\n' "$1" "$size_bytes" "$loaded" "$(stat -c %s "$2")" "$verdict"
    return $status
}

size_readme_header() {
    echo "| architecture | glibc, dynamic (at most $(readme_bytes $budget_glibc_dynamic)) |" \
         "musl, static (at most $(readme_bytes $budget_musl_static)) |"
}
size_readme_row() {
    local name=$1
    [ "$1" = mips ] && name="mips (big-endian)"
    echo "| $name | $(readme_bytes "$2") | $(readme_bytes "$3") |"
}
