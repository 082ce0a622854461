# The emulated board, host side: tools, the Debian kernel, the static flx,
# the initramfs and the qemu boot. Sourced by run-cases and demo.
#
# FLX_BOARD names a row of tests/board/boards (default pc): everything that
# differs between boards comes from that row. Downloads and unpacked
# packages stay in .cache/board-ARCH, so a repeat run only packs and boots.

board_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
board_root=$(cd "$board_dir/../.." && pwd)
board_timeout=${FLX_BOARD_TIMEOUT:-120}

board_say() { echo "board: $*" >&2; }
board_die() { echo "board: $*" >&2; exit 2; }

# A router's 4 MiB flash, the upgrade's layout "router": LABEL OFFSET SIZE
# ro|rw per line. Block 0 lies in u-boot, which no case writes or reads
# back on the board (qemu's malta puts its boot loader stub there, in the
# guest's view only).
board_layout_router='u-boot 0x0 0x40000 ro
u-boot-env 0x40000 0x10000 rw
linux 0x50000 0x1a0000 rw
rootfs 0x1f0000 0x180000 rw
rootfs_data 0x370000 0x80000 rw
art 0x3f0000 0x10000 ro'

# board_profile_key KEY: the value of KEY=... in the row's flash profile.
board_profile_key() { printf '%s\n' $board_profile | sed -n "s/^$1=//p"; }

# board_select NAME: the row's fields as board_* variables.
board_select() {
    local row f
    row=$(sed 's/#.*//' "$board_dir/boards" | awk -F'|' -v n="$1" \
          '{ k = $1; gsub(/[ \t]/, "", k) } k == n { print; exit }')
    [ -n "$row" ] || board_die "no board \"$1\" in tests/board/boards (FLX_BOARD)"
    local fields=()
    IFS='|' read -r -a fields <<<"$row"
    [ ${#fields[@]} -eq 14 ] || board_die "board $1: ${#fields[@]} fields, not 14"
    for f in "${!fields[@]}"; do
        read -r "fields[f]" <<<"${fields[f]}"  # without the blanks around it
    done
    board_name=${fields[0]} board_arch=${fields[1]} board_packages=${fields[2]}
    read -r board_toolchain board_libc <<<"${fields[3]}"
    read -r -a board_qemu <<<"${fields[4]}"
    board_flavour=${fields[5]} board_append=${fields[6]}
    read -r board_disks board_disk_master board_disk_chip <<<"${fields[7]}"
    board_boot_modules=${fields[8]} board_flash=${fields[9]}
    board_flash_modules=${fields[10]} board_profile=${fields[11]}
    board_cases=$board_dir/${fields[12]}
    # The module that takes the chip's partition table, loaded per case, or
    # the chip's master that mtdpart makes them on.
    board_table_module=$(board_profile_key table)
    board_master=$(board_profile_key master)
    board_flash_size=$(board_profile_key size)
    board_flash_erasesize=$(board_profile_key erasesize)
    read -r board_upgrade_layout board_upgrade_erase board_upgrade_target <<<"${fields[13]}"
    case $board_upgrade_layout in
    router) board_layout=$board_layout_router board_layout_size=4194304 ;;
    dt=*) board_layout=$(tr ',' '\n' <<<"${board_upgrade_layout#dt=}" |
                         sed -n 's/^\([^@]*\)@\([^+]*\)+\(.*\)$/\1 \2 \3 rw/p')
          board_layout_size=$((board_flash_size)) ;;
    none) board_layout= board_layout_size=0 ;;
    *) board_die "board $1: no upgrade layout \"$board_upgrade_layout\"" ;;
    esac
    board_cache=${FLX_BOARD_CACHE:-$board_root/.cache/board-$board_arch}
    board_build=${FLX_BOARD_BUILD:-$board_root/build-board/$board_arch}
    export FLX_EXPECT_LIBC=$board_libc
}
board_select "${FLX_BOARD:-pc}"

board_apt_updated=
board_apt_update() {
    [ -n "$board_apt_updated" ] && return
    board_say "apt-get update"
    apt-get -o DPkg::Lock::Timeout=600 update -qq >&2 || board_die "apt-get update failed"
    board_apt_updated=1
}

# Installs the packages (the rig's and the row's) that are missing; a
# PACKAGE:ARCH adds ARCH to dpkg first.
board_need() {
    local want=(cpio xz-utils gzip coreutils perl-base cmake g++ make dpkg-dev binutils
                linux-libc-dev libgtest-dev $board_packages)
    local missing=() p a
    for p in "${want[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    for p in "${missing[@]}"; do
        a=${p#*:}
        [ "$a" = "$p" ] && continue
        dpkg --print-foreign-architectures | grep -qx "$a" || {
            board_say "dpkg --add-architecture $a"
            dpkg --add-architecture "$a"
            board_apt_updated=
        }
    done
    if [ ${#missing[@]} -gt 0 ]; then
        board_apt_update
        board_say "apt-get install ${missing[*]}"
        local log
        log=$(mktemp)
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
            --no-install-recommends "${missing[@]}" >"$log" 2>&1 ||
            { tail -20 "$log" >&2; board_die "apt-get install failed"; }
        rm -f "$log"
    fi
    # The GNU triplet names the cross tools and the multiarch folders.
    board_triplet=$(dpkg-architecture -a "$board_arch" -q DEB_HOST_MULTIARCH 2>/dev/null) ||
        board_die "dpkg-architecture knows no $board_arch"
}

# board_deb PACKAGE[:ARCH][=VERSION]: the package's .deb in the cache,
# downloaded when missing; prints its path.
board_deb() {
    local pkg=${1%%[:=]*} version= deb
    case $1 in *=*) version=${1#*=} ;; esac
    deb=$(ls "$board_cache/${pkg}_${version//:/%3a}"*.deb 2>/dev/null | head -1)
    if [ -z "$deb" ]; then
        mkdir -p "$board_cache"
        board_say "apt-get download $1"
        (cd "$board_cache" && apt-get download -o APT::Sandbox::User=root "$1" >&2) ||
            { board_apt_update
              (cd "$board_cache" && apt-get download -o APT::Sandbox::User=root "$1" >&2); } ||
            board_die "apt-get download $1 failed"
        deb=$(ls "$board_cache/${pkg}_${version//:/%3a}"*.deb | head -1)
    fi
    echo "$deb"
}

# board_unpack PACKAGE[:ARCH][=VERSION]: the package unpacked in the cache;
# prints the tree.
board_unpack() {
    local tree=$board_cache/${1%%[:=]*}
    if [ ! -e "$tree/.done" ]; then
        local deb
        deb=$(board_deb "$1") || exit 2
        rm -rf "$tree"
        dpkg-deb -x "$deb" "$tree" || board_die "dpkg-deb -x $deb failed"
        touch "$tree/.done"
    fi
    echo "$tree"
}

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

# board_in_tree TREE PATH: PATH inside the unpacked TREE, its symlinks
# followed inside the tree.
board_in_tree() {
    local tree=$1 path=$2 link n=0
    while [ -L "$tree$path" ] && [ $n -lt 8 ]; do
        link=$(readlink "$tree$path")
        case $link in
        /*) path=$link ;;
        *) path=$(dirname "$path")/$link ;;
        esac
        n=$((n + 1))
    done
    echo "$tree$path"
}

# Sets board_kver, board_modules (the .ko folder), board_kernel (what qemu
# boots) and board_dtbs (the package's device trees). An x86 bzImage is
# unpacked to its vmlinux, which qemu boots through its PVH note twice as
# fast (the bzImage has to unpack itself under TCG); others boot as they are.
board_kernel() {
    local meta=linux-image-$board_flavour:$board_arch pkg
    local pick="s/^ *Depends: \(linux-image-[0-9].*-$board_flavour\)\(:$board_arch\)\{0,1\}\$/\1/p"
    pkg=$(apt-cache depends "$meta" 2>/dev/null | sed -n "$pick" | head -1)
    if [ -z "$pkg" ]; then
        board_apt_update
        pkg=$(apt-cache depends "$meta" | sed -n "$pick" | head -1)
    fi
    [ -n "$pkg" ] || board_die "no linux-image-*-$board_flavour behind $meta"
    board_kver=${pkg#linux-image-}
    local tree
    tree=$(board_unpack "$pkg:$board_arch") || exit 2
    board_modules=$tree/lib/modules/$board_kver
    board_dtbs=$tree/usr/lib/linux-image-$board_kver
    board_kernel=$tree/vmlinux
    [ -e "$board_kernel" ] && return
    local image=$tree/boot/vmlinuz-$board_kver off
    if [ "$(dd if="$image" bs=1 skip=514 count=4 2>/dev/null)" = HdrS ]; then
        off=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$image" | head -1 | cut -d: -f1)
        if [ -n "$off" ] &&
           tail -c +$((off + 1)) "$image" | xz -dc --single-stream >"$board_kernel.new" 2>/dev/null; then
            mv "$board_kernel.new" "$board_kernel"
            return
        fi
        board_say "no XZ payload in $image: booting the bzImage"
    fi
    cp "$image" "$board_kernel"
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

board_prepare() {
    board_need
    board_kernel
    board_guest_tools
    board_build_flx
    board_build_modules
}

# board_module NAME: the .ko (the rig's own or the kernel package's, maybe
# xz-packed); nothing for a built-in module.
board_module() {
    local f
    if [ -e "$board_built/$1.ko" ]; then
        echo "$board_built/$1.ko"
        return
    fi
    f=$(find "$board_modules/kernel" \( -name "$1.ko" -o -name "$1.ko.xz" \) | head -1)
    [ -n "$f" ] && { echo "$f"; return; }
    grep -q "/$1\.ko$" "$board_modules/modules.builtin" ||
        board_die "module $1 not in $board_modules"
}

# Each disk on a second chip (disks "flash") is this much of it.
board_flash_disk_size=4194304

# board_disk N: the guest's name of the Nth disk (from 0) given to board_boot;
# on a second chip, the guest's command that makes the disk's partition and
# names its node.
board_disk() {
    case $board_disks in
    virtio) printf '/dev/vd%b\n' "\\$(printf %03o $((97 + $1)))" ;;
    flash) printf '$(flash_disk %d)\n' "$1" ;;
    *) board_die "board $board_name: no disks ($board_disks)" ;;
    esac
}

# board_pack PAYLOAD_DIR OUT: the initramfs with the base tree and
# PAYLOAD_DIR as /board/payload (its main.sh is run by /init).
board_pack() {
    local payload=$1 out=$2 root
    root=$(mktemp -d "${TMPDIR:-/tmp}/flx-board-root.XXXXXX")
    mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,dev,proc,sys,tmp,lib/modules} "$root/board"
    cp "$board_busybox" "$root/bin/busybox"
    cp "$board_dir/guest/init" "$root/init"
    cp "$board_dir/guest/lib.sh" "$root/board/lib.sh"
    cp "$board_flx" "$root/bin/flx"
    cp "$board_build/board-osync" "$root/bin/osync"
    cp "$board_build/board-feed" "$root/bin/feed"
    cp "$board_build/board-brokenpipe" "$root/bin/brokenpipe"
    cp $board_mtd_tools "$root/sbin/"
    local at from
    set -- $board_libs
    while [ $# -ge 2 ]; do
        at=$1 from=$2
        shift 2
        mkdir -p "$root$(dirname "$at")"
        cp -L "$from" "$root$at"
    done
    # Modules: the boot's, and on a chip the flash driver's but for the
    # partition table's module, loaded by /init; the rest on demand.
    local m f boot=$board_boot_modules
    [ "$board_flash" = sim ] || for m in $board_flash_modules; do
        [ "$m" = "$board_table_module" ] || boot+=" $m"
    done
    for m in $board_boot_modules $board_flash_modules; do
        f=$(board_module "$m") || exit 2
        case $f in
        '') ;;
        *.xz) xz -dc "$f" >"$root/lib/modules/$m.ko" ;;
        *) cp "$f" "$root/lib/modules/$m.ko" ;;
        esac
    done
    local exit_port
    exit_port=$(printf '%s\n' "${board_qemu[@]}" | sed -n 's/^isa-debug-exit,iobase=\([^,]*\).*/\1/p')
    cat >"$root/board/conf" <<CONF
BOARD=$board_name
BOOT_MODULES="$boot"
FLASH=$board_flash
CHIP_TABLE=$board_table_module
CHIP_MASTER=$board_master
DISK_MASTER=$board_disk_master
DISK_SIZE=$board_flash_disk_size
DEBUG_EXIT=$exit_port
CONF
    cp -r "$payload" "$root/board/payload"
    chmod +x "$root/init"
    (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$out" ||
        board_die "packing the initramfs failed"
    rm -rf "$root"
}

# board_qemu_command INITRD LOG [DISK ...]: sets board_command, the qemu
# command line of one boot with these disks (and board_flash_file on a
# chip board). Where the disks are partitions of a second chip,
# board_disk_file names that chip's file (LOG.disks), erased at power-on;
# board_disks_out copies them out once qemu has ended.
board_qemu_command() {
    local initrd=$1 log=$2 d args=()
    shift 2
    board_disk_file=
    for d in "$@"; do
        case $board_disks in
        virtio) args+=(-drive "file=$d,format=raw,if=virtio,cache=writeback") ;;
        flash) board_disk_file=$log.disks ;;
        *) board_die "board $board_name has no disks" ;;
        esac
    done
    if [ -n "$board_disk_file" ]; then
        [ $# -le $((board_disk_chip / board_flash_disk_size)) ] ||
            board_die "$# disks of 4 MiB don't fit the $board_disk_master chip"
        board_ff $((board_disk_chip)) >"$board_disk_file"
        args+=(-drive "if=mtd,index=1,format=raw,file=$board_disk_file")
    fi
    case $board_flash in
    sim) ;;
    pflash) args+=(-drive "if=pflash,format=raw,file=$board_flash_file") ;;
    mtd) args+=(-drive "if=mtd,index=0,format=raw,file=$board_flash_file") ;;
    esac
    local a dtb=
    board_command=()
    for a in "${board_qemu[@]}"; do
        if [ -n "$dtb" ]; then
            dtb=$(find "$board_dtbs" -name "$a" 2>/dev/null | head -1)
            [ -n "$dtb" ] || board_die "no device tree $a in $board_dtbs"
            a=$dtb
        fi
        board_command+=("$a")
        dtb=; [ "$a" = -dtb ] && dtb=1
    done
    board_command+=(-nodefaults -no-user-config -display none -no-reboot
                    -kernel "$board_kernel" -initrd "$initrd"
                    -append "$board_append loglevel=1 panic=-1 quiet" "${args[@]}")
}

# board_disks_out DISK ...: after a boot, each disk's partition of the
# second chip (board_qemu_command) copied out to its file.
board_disks_out() {
    [ -n "$board_disk_file" ] || return 0
    local d n=0
    for d; do
        dd if="$board_disk_file" of="$d" bs=65536 skip=$((n * board_flash_disk_size)) \
           count=$board_flash_disk_size iflag=skip_bytes,count_bytes status=none
        n=$((n + 1))
    done
    rm -f "$board_disk_file"
}

# Firmware escape codes and the tty's CRs are no part of the results.
board_clean_console() {
    tr -d '\r' <"$1" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1bc//g' >"$2"
}

# board_boot INITRD CONSOLE_LOG [DISK ...]: boots once; the disks become
# board_disk 0, 1, ... in order (on a second chip they start erased and
# are copied out of its file when qemu ends). On a chip board
# board_flash_file names the flash's backing file (the row's flash, pflash
# or mtd), and with board_snapshots=DIR each "@@SYNC NAME" line of the
# guest copies that file to DIR/NAME/flash before the guest goes on (it
# waits for a line on its console). Returns qemu's status: 1 + 2*CODE when
# /init reported CODE (isa-debug-exit, or "@@DONE CODE" before its reboot),
# 0 when the guest rebooted otherwise, 124 on timeout.
board_boot() {
    local initrd=$1 log=$2
    shift 2
    board_qemu_command "$initrd" "$log" "$@"
    local qemu=("${board_command[@]}") rc
    if [ -z "${board_snapshots:-}" ]; then
        timeout "$board_timeout" "${qemu[@]}" </dev/null >"$log.raw" 2>&1
        rc=$?
    else
        local to_guest=$log.in pid line to
        rm -f "$to_guest"
        mkfifo "$to_guest"
        : >"$log.raw"
        timeout "$board_timeout" "${qemu[@]}" <"$to_guest" >"$log.raw" 2>&1 &
        pid=$!
        exec {to}>"$to_guest"
        while IFS= read -r line; do
            line=${line%$'\r'}
            case $line in
            '@@SYNC '*)
                mkdir -p "$board_snapshots/${line#@@SYNC }"
                cp "$board_flash_file" "$board_snapshots/${line#@@SYNC }/flash"
                (echo go >&$to) 2>/dev/null ;;  # qemu may be gone
            esac
        done < <(tail -n +1 -f --pid=$pid "$log.raw")
        wait $pid
        rc=$?
        exec {to}>&-
        rm -f "$to_guest"
    fi
    board_disks_out "$@"
    board_clean_console "$log.raw" "$log"
    if [ $rc -eq 0 ]; then
        local code
        code=$(sed -n 's/^@@DONE \([0-9]*\)$/\1/p' "$log" | tail -1)
        [ -n "$code" ] && rc=$((1 + 2 * code))
    fi
    return $rc
}

# board_cut_boot INITRD CONSOLE_LOG DELAY [DISK ...]: boots as board_boot
# does and cuts the power: SIGKILL to qemu DELAY seconds after the guest
# printed "@@GO" on its console. The flash file and the disks keep what
# qemu had written to them; whatever the guest still held in its own
# memory dies with it. Returns 0 after the cut, 1 when qemu had ended
# before it, 124 when "@@GO" never came; board_cut_after is the seconds
# from "@@GO" to the cut or the end.
board_cut_boot() {
    local initrd=$1 log=$2 delay=$3 qemu timer waited=0 rc=0 go
    shift 3
    board_qemu_command "$initrd" "$log" "$@"
    : >"$log.raw"
    "${board_command[@]}" </dev/null >"$log.raw" 2>&1 &
    qemu=$!
    until grep -q '^@@GO' "$log.raw"; do
        if ! kill -0 "$qemu" 2>/dev/null || [ $waited -ge $((board_timeout * 100)) ]; then
            kill -KILL "$qemu" 2>/dev/null
            wait "$qemu" 2>/dev/null
            board_disks_out "$@"
            board_clean_console "$log.raw" "$log"
            return 124
        fi
        sleep 0.01
        waited=$((waited + 1))
    done
    go=$(date +%s.%N)
    sleep "$delay" &
    timer=$!
    {   # bash's own "Killed" notice is no news here
        wait -n "$timer" "$qemu"
        kill -KILL "$qemu" || rc=1
        board_cut_after=$(awk "BEGIN { printf \"%.3f\", $(date +%s.%N) - $go }")
        kill "$timer"
        wait "$qemu" "$timer"
    } 2>/dev/null
    board_disks_out "$@"
    board_clean_console "$log.raw" "$log"
    return $rc
}

# board_results CONSOLE_LOG DIR: each "@@BEGIN case key" ... "@@END" section
# (gzip, then base64) becomes DIR/case/key.
board_results() {
    local log=$1 dir=$2 f
    mkdir -p "$dir"
    awk -v dir="$dir" '
        /^@@BEGIN / { name = $2; f = dir "/" name "/" $3 ".b64"
                      system("mkdir -p \"" dir "/" name "\""); printf "" >f; next }
        /^@@END/    { if (f != "") close(f); f = ""; next }
        f != ""     { gsub(/[^A-Za-z0-9+\/=]/, ""); print >f }' "$log"
    for f in "$dir"/*/*.b64; do
        [ -e "$f" ] || continue
        base64 -d <"$f" | gzip -dc >"${f%.b64}" 2>/dev/null ||
            echo "(undecodable section)" >"${f%.b64}.bad"
        rm -f "$f"
    done
}

# Bytes for expectations and images.
board_ff() { head -c "$1" /dev/zero | tr '\0' '\377'; }
# Deterministic, not erased-looking data: SEED SIZE.
board_pattern() {
    perl -e 'my ($s, $n) = @ARGV; my $x = $s * 2654435761 % 4294967296 || 1; my $o = "";
             while (length($o) < $n) { $x ^= ($x << 13) & 0xffffffff; $x ^= $x >> 17;
             $x ^= ($x << 5) & 0xffffffff; $o .= chr($x & 0xff); }
             print substr($o, 0, $n);' "$1" "$2"
}
# The file without its trailing NULs or 0xff bytes (an output captured on a
# zeroed disk or on erased flash).
board_unpad() { perl -0777 -pe 's/[\0\xff]+\z//' "$1"; }

# The fill pattern: one 1 KiB block, repeated to SIZE bytes.
base_fill() {
    board_pattern 7 1024 | SIZE=$1 perl -0777 -ne 'print substr($_ x ($ENV{SIZE} / 1024 + 1), 0, $ENV{SIZE})'
}

# board_expect OUT SIZE DIR SEGMENT ...: the fill pattern of SIZE bytes
# with each segment laid over it: OFFSET:FILE[:LENGTH] (FILE under DIR) or
# OFFSET:ff:LENGTH. Offsets are shell arithmetic (0x40000+100000).
board_expect() {
    local out=$1 size=$2 dir=$3 seg off what len
    shift 3
    base_fill "$size" >"$out"
    for seg; do
        IFS=: read -r off what len <<<"$seg"
        off=$((off))
        if [ "$what" = ff ]; then
            board_ff $((len))
        elif [ -n "$len" ]; then
            head -c $((len)) "$dir/$what"
        else
            cat "$dir/$what"
        fi | dd of="$out" bs=65536 seek="$off" oflag=seek_bytes conv=notrunc status=none
    done
}

# The progress marks of writing LENGTH bytes with ERASESIZE blocks, as
# printf %b text, from the first "[e]" to the last "[w]".
board_marks() {
    local len=$1 es=$2 r=0 e=0 n s=
    while [ $r -lt "$len" ]; do
        n=$((len - r))
        [ $n -gt 1024 ] && n=1024
        r=$((r + n))
        while [ $e -lt $r ]; do
            s+='\b\b\b[e]'
            e=$((e + es))
        done
        s+='\b\b\b[w]'
    done
    printf '%s' "$s"
}

# The upgrade's flash (the row's upgrade field, set by board_select):
# board_layout, LABEL OFFSET SIZE ro|rw per line, of board_layout_size
# bytes: the router's (board_layout_router) or the device tree's.

# board_layout_at LABEL: "OFFSET SIZE" of the partition.
board_layout_at() { awk -v l="$1" '$1 == l { print $2, $3 }' <<<"$board_layout"; }

# board_layout_staging DISK: the guest's commands that stage board_layout
# as the board's flash. On a simulator board: block2mtd over the disk DISK,
# with mtdpart's partitions (read-only ones writable: mtdpart has no such
# flag). On a chip: the driver's partition table. The device tree's
# partitions are there from the boot on: nothing to stage.
board_layout_staging() {
    local disk=${1:-} l o s m parts=
    case $board_upgrade_layout in dt=*) printf ':'; return ;; esac
    if [ "$board_flash" = sim ]; then
        printf 'use_block2mtd %s flash' "$disk"
        while read -r l o s m; do printf ' && part flash %s %s %s' "$l" "$o" "$s"; done <<<"$board_layout"
        return
    fi
    while read -r l o s m; do
        parts+=",$s@$o($l)"
        [ "$m" = ro ] && parts+=ro
    done <<<"$board_layout"
    printf "chip_table %s '%s'" "$board_table_module" "${parts#,}"
}

# The erase block of the upgrade's flash: the chip's, or block2mtd's.
board_layout_erasesize() {
    if [ "$board_flash" = sim ]; then echo 65536; else echo $((board_flash_erasesize)); fi
}

# The firmware upgrade, shared by the demo, the reboot case and the power
# cuts: the layout above, and (with the row's ERASE and TARGET; the
# router's are rootfs_data and linux)
#   flx -v -e ERASE -r write linux.trx TARGET
# with its stdout and its stderr on two disks through osync (O_SYNC), which
# follow the flash's disk on a simulator board; or, for a boot that
# board_cut_boot cuts (board_upgrade_payload DIR cut), "@@GO" first and
# flx's stdout (the byte count) on the console, where the host sees how far
# it got.
board_upgrade_image=1500000
board_upgrade_command() {
    echo "/bin/flx -v -e $board_upgrade_erase -r write linux.trx $board_upgrade_target"
}
board_upgrade_payload() {
    local dir=$1 out=0 flx
    [ "$board_upgrade_layout" = none ] && board_die "board $board_name has no upgrade"
    flx=$(board_upgrade_command)
    [ "$board_flash" = sim ] && out=1
    local run="osync $(board_disk $out) $(board_disk $((out + 1))) $flx"
    [ "${2:-}" = cut ] && run="echo @@GO; $flx 2>/dev/null"
    mkdir -p "$dir"
    board_pattern 11 "$board_upgrade_image" >"$dir/linux.trx"
    # On a chip, what the kernel said from the table module's load on (or
    # from the chip driver's, the last flash module).
    local said= from=$board_table_module
    [ -n "$from" ] || from=${board_flash_modules##* }
    [ "$board_flash" = sim ] ||
        said="dmesg | sed -n '/$from/,\$s/^\[[ 0-9.]*\] /kernel: /p'"
    cat >"$dir/main.sh" <<GUEST
C=upgrade
$(board_layout_staging "$(board_disk 0)") || return 3
$said
cat /proc/mtd
$run
echo "@@NOREBOOT \$?"
return 4
GUEST
}

# board_upgrade_disks DIR: a fresh flash (DIR/flash.img, the fill pattern)
# and the stdout and stderr disks; sets board_upgrade_files, the disks to
# boot with, and board_flash_file.
board_upgrade_disks() {
    local dir=$1
    base_fill $board_layout_size >"$dir/flash.img"
    rm -f "$dir/stdout.img" "$dir/stderr.img"
    truncate -s 4M "$dir/stdout.img" "$dir/stderr.img"
    board_upgrade_files=("$dir/stdout.img" "$dir/stderr.img")
    board_flash_file=
    if [ "$board_flash" = sim ]; then
        board_upgrade_files=("$dir/flash.img" "${board_upgrade_files[@]}")
    else
        board_flash_file=$dir/flash.img
    fi
}

# What the upgrade must leave: OUT_DIR/{stdout,stderr,flash} expected.
board_upgrade_expect() {
    local dir=$1 img=$2 n=$board_upgrade_image es target erase
    es=$(board_layout_erasesize)
    target=$(board_layout_at "$board_upgrade_target") erase=$(board_layout_at "$board_upgrade_erase")
    [ -n "$target" ] && [ -n "$erase" ] ||
        board_die "board $board_name: $board_upgrade_target or $board_upgrade_erase not in its layout"
    seq 0 1024 $((n - 1)) >"$dir/stdout"
    printf '%b' "Erase char is 255\n" | cat - "$dir/stdout" >"$dir/stdout.new"
    mv "$dir/stdout.new" "$dir/stdout"
    printf '%b' "Unlocking $board_upgrade_erase ...\nErasing $board_upgrade_erase ...\nUnlocking $board_upgrade_target ...\nWriting from linux.trx to $board_upgrade_target ...  [ ]$(board_marks $n $es)\b\b\b\b\n" >"$dir/stderr"
    board_expect "$dir/flash" $board_layout_size "$(dirname "$img")" \
        "${target% *}:$(basename "$img")" "${target% *}+$n:ff:$(( (n + es - 1) / es * es - n ))" \
        "${erase% *}:ff:${erase#* }"
}
