# The board rig's builds of the guest's pieces: its tools, the static flx,
# the helpers, the host's board_plan and the rig's own kernel modules.

# The guest's busybox and mtd-utils (mtdpart, flash_erase, flash_lock,
# flash_unlock, flashcp; with the loader and libc), from Debian's packages
# for the board's architecture.
board_guest_tools() {
    local bb mtd libc
    bb=$(board_unpack "busybox-static:$board_arch") &&
        mtd=$(board_unpack "mtd-utils:$board_arch") &&
        libc=$(board_unpack "libc6:$board_arch") || exit 2
    board_busybox=$bb/bin/busybox
    local t
    board_mtd_tools=
    for t in mtdpart flash_erase flash_lock flash_unlock flashcp; do
        board_mtd_tools+=" $mtd/usr/sbin/$t"
    done
    # PATH (in the guest) FILE (on the host) pairs.
    local interp
    interp=$(readelf -l "$mtd/usr/sbin/mtdpart" | sed -n 's/.*interpreter: \(.*\)]$/\1/p')
    [ -n "$interp" ] || board_die "no interpreter in mtdpart"
    board_libs="/lib/$board_triplet/libc.so.6 $libc/lib/$board_triplet/libc.so.6"
    board_libs+=" $interp $(board_in_tree "$libc" "$interp")"
}

# The static flx and the guest's helpers (osync, feed). FLX_BOARD_FLX
# names a ready flx to run instead (a static one).
board_build_flx() {
    board_flx=${FLX_BOARD_FLX:-$board_build/flx}
    [ -n "${FLX_BOARD_FLX:-}" ] || board_build_tool
    board_build_helpers "$board_triplet-g++" "$board_build"
}

# board_build_helpers COMPILER DIR: the guest's static helpers.
board_build_helpers() {
    local cxx=$1 dir=$2 h
    mkdir -p "$dir"
    for h in osync feed brokenpipe; do
        if [ ! -x "$dir/board-$h" ] || [ "$board_dir/guest/$h.cpp" -nt "$dir/board-$h" ]; then
            $cxx -static -O2 -o "$dir/board-$h" "$board_dir/guest/$h.cpp" ||
                board_die "building $h failed"
        fi
    done
}

# board_plan: the host program that stages the case table and checks it.
board_build_plan() {
    local dir=$board_root/build-board/host
    cmake -S "$board_root" -B "$dir" >/dev/null || board_die "cmake configure (host) failed"
    cmake --build "$dir" --target board_plan -j"$(nproc)" >/dev/null ||
        board_die "building board_plan failed"
    board_plan=$(find "$dir" -name board_plan -type f -perm -u+x | head -1)
    [ -n "$board_plan" ] || board_die "no board_plan in $dir"
}

board_build_tool() {
    local how=-DFLX_STATIC=ON
    [ "$board_toolchain" = host ] ||
        how=-DCMAKE_TOOLCHAIN_FILE=$board_root/toolchains/$board_toolchain
    cmake -S "$board_root" -B "$board_build" "$how" -DFLX_TESTS=OFF >/dev/null ||
        board_die "cmake configure failed"
    cmake --build "$board_build" --target flx -j"$(nproc)" >/dev/null ||
        board_die "building flx failed"
}

# The flash modules whose source is the rig's (tests/board/modules/NAME.c),
# built with kbuild against Debian's headers for the board's kernel: the
# headers package, its -common part and the host's linux-kbuild of the same
# version (whose fixdep and modpost run on the host). Sets board_built.
board_build_modules() {
    board_built=$board_build/modules/$board_kver
    local m srcs=()
    for m in $board_flash_modules; do
        [ -e "$board_dir/modules/$m.c" ] && srcs+=("$m")
    done
    [ ${#srcs[@]} -eq 0 ] && return
    local headers deb common kbuild version host_arch
    deb=$(board_deb "linux-headers-$board_kver:$board_arch") || exit 2
    version=$(dpkg-deb -f "$deb" Version)
    common=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -n 's/^ *\(linux-headers-[^ ]*-common\).*/\1/p')
    kbuild=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -n 's/^ *\(linux-kbuild-[0-9.]*\).*/\1/p' | head -1)
    [ -n "$common" ] && [ -n "$kbuild" ] || board_die "no -common or linux-kbuild behind $deb"
    host_arch=$(dpkg --print-architecture)
    # One tree, laid out as the packages would be installed.
    local tree=$board_cache/kbuild-$board_kver
    if [ ! -e "$tree/.done" ]; then
        rm -rf "$tree"
        local d
        for d in "$deb" "$(board_deb "$common=$version")" \
                 "$(board_deb "$kbuild:$host_arch=$version")"; do
            dpkg-deb -x "$d" "$tree" || board_die "dpkg-deb -x $d failed"
        done
        # The flavour's Makefile includes the common one by its installed path.
        sed -i "s|^include /usr/src/|include $tree/usr/src/|" \
            "$tree/usr/src/linux-headers-$board_kver/Makefile"
        touch "$tree/.done"
    fi
    headers=$tree/usr/src/linux-headers-$board_kver
    local out=$board_build/modules/src
    mkdir -p "$board_built" "$out"
    for m in "${srcs[@]}"; do
        [ -e "$board_built/$m.ko" ] && [ "$board_built/$m.ko" -nt "$board_dir/modules/$m.c" ] &&
            continue
        cp "$board_dir/modules/$m.c" "$out/$m.c"
        echo "obj-m := $m.o" >"$out/Kbuild"
        make -C "$headers" M="$out" ARCH="$(sed -n 's/^override ARCH = //p' "$headers/.kernelvariables")" \
             CROSS_COMPILE="$board_triplet-" modules >"$out/build.log" 2>&1 ||
            { tail -20 "$out/build.log" >&2; board_die "building module $m failed"; }
        cp "$out/$m.ko" "$board_built/$m.ko"
    done
}
