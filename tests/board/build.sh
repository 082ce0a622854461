# The board rig's builds of the guest's pieces: its tools, the static flx,
# the helpers, the host's board_plan and the rig's own kernel modules.

# board_builds WORD: the description builds WORD from source (from source).
board_builds() { case " $board_from_source " in *" $1 "*) return 0 ;; esac; return 1; }

# The guest's busybox and mtd-utils (mtdpart, flash_erase, flash_lock,
# flash_unlock, flashcp; with the loader and libc), from Debian's packages
# for the board's architecture, unless the rig builds them (board_from_source).
board_guest_tools() {
    local bb mtd libc t interp
    if ! board_builds busybox; then
        bb=$(board_unpack "busybox-static:$board_arch") || exit 2
        board_busybox=$bb/bin/busybox
    fi
    board_builds mtd-utils && return
    mtd=$(board_unpack "mtd-utils:$board_arch") && libc=$(board_unpack "libc6:$board_arch") || exit 2
    board_mtd_tools=
    for t in mtdpart flash_erase flash_lock flash_unlock flashcp; do
        board_mtd_tools+=" $mtd/usr/sbin/$t"
    done
    # PATH (in the guest) FILE (on the host) pairs.
    interp=$(readelf -l "$mtd/usr/sbin/mtdpart" | sed -n 's/.*interpreter: \(.*\)]$/\1/p')
    [ -n "$interp" ] || board_die "no interpreter in mtdpart"
    board_libs="/lib/$board_triplet/libc.so.6 $libc/lib/$board_triplet/libc.so.6"
    board_libs+=" $interp $(board_in_tree "$libc" "$interp")"
}

# The static flx and the guest's helpers (osync, feed, brokenpipe,
# noboot). FLX_BOARD_FLX names a ready flx to run instead (a static one),
# FLX_BOARD_DEB a flx package of the board's architecture
# (board_flx_from_deb).
board_build_flx() { locked "$board_build.lock" board_build_flx_unlocked; }
board_build_flx_unlocked() {
    if [ -n "${FLX_BOARD_DEB:-}" ]; then
        board_flx_from_deb "$FLX_BOARD_DEB"
    else
        board_flx=${FLX_BOARD_FLX:-$board_build/flx}
        [ -n "${FLX_BOARD_FLX:-}" ] || board_build_tool
    fi
    board_build_helpers "$board_triplet-g++" "$board_build"
}

# board_flx_from_deb DEB: the package's flx, as dpkg would install it, with
# every library it needs and its loader taken from the packages its
# Depends name, Debian's of the board's architecture (after
# board_guest_tools: adds to board_libs, framework.sh's board_add_libs).
board_flx_from_deb() {
    local deb=$1 arch tree
    arch=$(dpkg-deb -f "$deb" Architecture) || board_die "$deb: no package"
    [ "$arch" = "$board_arch" ] || board_die "$deb is for $arch, board $board_name is $board_arch"
    tree=$board_build/deb-flx
    rm -rf "$tree"
    mkdir -p "$tree"
    dpkg-deb -x "$deb" "$tree" || board_die "dpkg-deb -x $deb failed"
    board_flx=$tree/usr/sbin/flx
    [ -x "$board_flx" ] || board_die "$deb holds no usr/sbin/flx"
    local dep name version trees=()
    while IFS= read -r dep; do
        read -r name version <<<"$(sed -n 's/^ *\([^ (|]*\) *\(([^)]*)\)\{0,1\}.*/\1 \2/p' <<<"$dep")"
        [ -n "$name" ] || continue
        local t
        t=$(board_unpack "$name:$board_arch") || exit 2
        if [ -n "$version" ]; then
            local have rel want
            have=$(dpkg-deb -f "$(board_deb "$name:$board_arch")" Version)
            read -r rel want <<<"$(tr -d '()' <<<"$version")"
            dpkg --compare-versions "$have" "$rel" "$want" ||
                board_die "$deb needs $name $version, $board_arch has $have"
        fi
        trees+=("$t")
    done <<<"$(dpkg-deb -f "$deb" Depends | tr ',' '\n')"
    board_add_libs "$board_flx" "${trees[@]}"
}

# board_build_helpers COMPILER DIR: the guest's static helpers.
board_build_helpers() {
    local cxx=$1 dir=$2 h
    mkdir -p "$dir"
    for h in osync feed brokenpipe noboot; do
        if [ ! -x "$dir/board-$h" ] || [ "$board_dir/guest/$h.cpp" -nt "$dir/board-$h" ]; then
            $cxx -static -O2 -o "$dir/board-$h" "$board_dir/guest/$h.cpp" ||
                board_die "building $h failed"
        fi
    done
}

# board_plan: the host program that stages the case table and checks it.
# Boards run at once share it: built under the build folder's lock.
board_build_plan() {
    local dir=$board_root/build-board/host
    locked "$dir.lock" board_build_plan_in "$dir"
    board_plan=$(find "$dir" -name board_plan -type f -perm -u+x | head -1)
    [ -n "$board_plan" ] || board_die "no board_plan in $dir"
}
board_build_plan_in() {
    cmake -S "$board_root" -B "$1" >/dev/null || board_die "cmake configure (host) failed"
    cmake --build "$1" --target board_plan -j"${FLX_JOBS:-$(nproc)}" >/dev/null ||
        board_die "building board_plan failed"
}

board_build_tool() {
    local how=-DFLX_STATIC=ON
    [ "$board_toolchain" = host ] ||
        how=-DCMAKE_TOOLCHAIN_FILE=$board_root/toolchains/$board_toolchain
    cmake -S "$board_root" -B "$board_build" "$how" ${board_musl:+-DFLX_MUSL_PREFIX="$board_musl"} \
        -DFLX_TESTS=OFF >/dev/null ||
        board_die "cmake configure failed"
    cmake --build "$board_build" --target flx -j"${FLX_JOBS:-$(nproc)}" >/dev/null ||
        board_die "building flx failed"
}

# The flash modules whose source is the rig's (tests/board/modules/NAME.c),
# built with kbuild (board_kmake) under the build folder's lock (the
# boards of one architecture share it). Sets board_built.
board_build_modules() { locked "$board_build.lock" board_build_modules_unlocked; }
board_build_modules_unlocked() {
    board_built=$board_build/modules/$board_kver
    local m srcs=()
    for m in $board_flash_modules; do
        [ -e "$board_dir/modules/$m.c" ] && srcs+=("$m")
    done
    [ ${#srcs[@]} -eq 0 ] && return
    local kmake
    board_kmake
    local out=$board_build/modules/src
    mkdir -p "$board_built" "$out"
    for m in "${srcs[@]}"; do
        [ -e "$board_built/$m.ko" ] && [ "$board_built/$m.ko" -nt "$board_dir/modules/$m.c" ] &&
            [ "$board_built/$m.ko" -nt "$board_kernel" ] && continue
        cp "$board_dir/modules/$m.c" "$out/$m.c"
        echo "obj-m := $m.o" >"$out/Kbuild"
        "${kmake[@]}" M="$out" modules >"$out/build.log" 2>&1 ||
            { tail -20 "$out/build.log" >&2; board_die "building module $m failed"; }
        cp "$out/$m.ko" "$board_built/$m.ko"
    done
}

# Sets kmake, the kbuild command for out-of-tree modules: in the build
# folder of a kernel the rig built, or against Debian's headers for the
# board's kernel (board_kbuild_headers).
board_kmake() {
    if [ -n "${board_kernel_build:-}" ]; then
        kmake=(make -C "$board_kernel_build" ARCH="$board_kernel_arch" CROSS_COMPILE="$board_kernel_cross")
    else
        board_kbuild_headers
    fi
}

# Sets kmake, kbuild against Debian's headers for the board's kernel: the
# headers package, its -common part and the host's linux-kbuild of the same
# version (whose fixdep and modpost run on the host), unpacked as one tree.
board_kbuild_headers() {
    local headers deb common kbuild version host_arch
    deb=$(board_deb "linux-headers-$board_kver:$board_arch") || exit 2
    version=$(dpkg-deb -f "$deb" Version)
    common=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -n 's/^ *\(linux-headers-[^ ]*-common\).*/\1/p')
    kbuild=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -n 's/^ *\(linux-kbuild-[0-9.]*\).*/\1/p' | head -1)
    [ -n "$common" ] && [ -n "$kbuild" ] || board_die "no -common or linux-kbuild behind $deb"
    host_arch=$(dpkg --print-architecture)
    local tree=$board_cache/kbuild-$board_kver
    [ -e "$tree/.done" ] ||
        cache_locked "kbuild-$board_kver-$board_arch" board_kbuild_unpack "$tree" "$deb" \
            "$(board_deb "$common=$version")" "$(board_deb "$kbuild:$host_arch=$version")"
    headers=$tree/usr/src/linux-headers-$board_kver
    kmake=(make -C "$headers" ARCH="$(sed -n 's/^override ARCH = //p' "$headers/.kernelvariables")"
           CROSS_COMPILE="$board_triplet-")
}

# board_kbuild_unpack TREE DEB...: the packages unpacked as one tree (its
# own path in the flavour's Makefile, which includes the common one by its
# installed path), under a new name renamed when whole.
board_kbuild_unpack() {
    local tree=$1 d
    shift
    [ -e "$tree/.done" ] && return
    rm -rf "$tree" "$tree.new"
    for d; do
        dpkg-deb -x "$d" "$tree.new" || board_die "dpkg-deb -x $d failed"
    done
    sed -i "s|^include /usr/src/|include $tree/usr/src/|" \
        "$tree.new/usr/src/linux-headers-$board_kver/Makefile"
    touch "$tree.new/.done"
    mv "$tree.new" "$tree"
}

# The board's device tree when it is qemu's own ("device tree: qemu NODE
# OFFSET+SIZE"): dumped by the machine (dumpdtb, with the description's
# qemu arguments), its flash node (compatible NODE) given the one range
# OFFSET+SIZE and the upgrade layout (board_layout) as fixed partitions,
# read-only ones marked, compiled with dtc, under the build folder's lock
# (a board's cases and its power cuts may boot at once). Sets board_dtb.
board_device_tree() {
    board_dtb=
    [ -n "$board_device_tree" ] || return 0
    locked "$board_build.lock" board_device_tree_unlocked
    board_dtb=$board_build/dt/board.dtb
}
board_device_tree_unlocked() {
    local how node range
    read -r how node range <<<"$board_device_tree"
    [ "$how" = qemu ] && [ -n "$range" ] ||
        board_die "board $board_name: device tree \"$board_device_tree\" is no \"qemu NODE OFFSET+SIZE\""
    local dir=$board_build/dt
    mkdir -p "$dir"
    "${board_qemu[@]}" -machine dumpdtb="$dir/qemu.dtb" -nodefaults -display none >"$dir/dump.log" 2>&1 ||
        { cat "$dir/dump.log" >&2; board_die "qemu's dumpdtb failed"; }
    dtc -q -I dtb -O dts -o "$dir/qemu.dts" "$dir/qemu.dtb" || board_die "dtc could not read qemu's tree"
    LAYOUT=$board_layout NODE=$node AT=$((${range%+*})) SIZE=$((${range#*+})) perl -e '
        local $/; my $t = <STDIN>;
        my $p = "\t\tpartitions {\n\t\t\tcompatible = \"fixed-partitions\";\n" .
                "\t\t\t#address-cells = <0x01>;\n\t\t\t#size-cells = <0x01>;\n";
        for (split /\n/, $ENV{LAYOUT}) {
            my ($l, $o, $s, $m) = split;
            $p .= sprintf "\t\t\tpartition\@%x {\n\t\t\t\tlabel = \"%s\";\n\t\t\t\treg = <%s %s>;\n%s\t\t\t};\n",
                          hex($o), $l, $o, $s, $m eq "ro" ? "\t\t\t\tread-only;\n" : "";
        }
        my $reg = sprintf "<0x%x 0x%x 0x%x 0x%x>", $ENV{AT} >> 32, $ENV{AT} & 0xffffffff,
                          $ENV{SIZE} >> 32, $ENV{SIZE} & 0xffffffff;
        $t =~ s/\t[a-z-]+\@[0-9a-f]+ \{\n((?:\t\t[^\n]*\n)*?)\t\};\n/
                my $b = $1; $b =~ m{compatible = "$ENV{NODE}"} ?
                sprintf("\tflash\@%x {\n", $ENV{AT}) . ($b =~ s{reg = <[^>]*>}{reg = $reg}r) . $p . "\t\t};\n\t};\n"
                : $&/ge or die;
        print $t;' <"$dir/qemu.dts" >"$dir/board.dts" ||
        board_die "no node \"$node\" in qemu's device tree"
    grep -q '"fixed-partitions"' "$dir/board.dts" || board_die "no node \"$node\" in qemu's device tree"
    dtc -q -I dts -O dtb -o "$dir/board.dtb.new" "$dir/board.dts" || board_die "dtc could not compile $dir/board.dts"
    mv "$dir/board.dtb.new" "$dir/board.dtb"
}
