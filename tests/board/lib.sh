# The emulated board, host side: tools, the Debian kernel, the static flx,
# the initramfs and the qemu boot. Sourced by run-cases and demo.
# Everything downloaded or extracted stays in .cache/board (.cache/board-mipsel)
# so a repeat run only packs and boots.
#
# FLX_BOARD_ARCH=amd64 (default): Debian's amd64 kernel on qemu's PC, the
# host's static glibc flx. FLX_BOARD_ARCH=mipsel: Debian's 4kc-malta kernel
# on qemu's Malta, the static musl flx (toolchains/mipsel-musl.cmake), the
# guest's busybox and mtdpart from Debian's mipsel packages.

board_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
board_root=$(cd "$board_dir/../.." && pwd)
board_arch=${FLX_BOARD_ARCH:-amd64}
board_timeout=${FLX_BOARD_TIMEOUT:-120}

# Modules in load order: each after what it depends on. The Malta kernel
# has MTD, NAND core and BCH built in.
case $board_arch in
amd64)
    board_cache=${FLX_BOARD_CACHE:-$board_root/.cache/board}
    board_build=${FLX_BOARD_BUILD:-$board_root/build-board}
    board_base_modules="virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci
virtio_blk mtd"
    board_flash_modules="mtdram block2mtd bch nandcore nand nandsim" ;;
mipsel)
    board_cache=${FLX_BOARD_CACHE:-$board_root/.cache/board-mipsel}
    board_build=${FLX_BOARD_BUILD:-$board_root/build-board/mipsel}
    board_base_modules="virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci
virtio_blk"
    board_flash_modules="mtdram block2mtd nand nandsim" ;;
*)
    echo "board: FLX_BOARD_ARCH is amd64 or mipsel, not $board_arch" >&2
    exit 2 ;;
esac

board_say() { echo "board: $*" >&2; }
board_die() { echo "board: $*" >&2; exit 2; }

board_apt_updated=
board_apt_update() {
    [ -n "$board_apt_updated" ] && return
    board_say "apt-get update"
    apt-get update -qq >&2 || board_die "apt-get update failed"
    board_apt_updated=1
}

# Installs the packages whose test command fails.
board_need() {
    local missing=()
    if [ "$board_arch" = mipsel ]; then
        # The cross g++ and musl-dev:mipsel (adds the mipsel architecture).
        . "$board_root/tests/mips/setup.sh"
        mips_setup >&2 || board_die "installing the mipsel tools failed"
        command -v qemu-system-mipsel >/dev/null || missing+=(qemu-system-mips)
    else
        command -v qemu-system-x86_64 >/dev/null || missing+=(qemu-system-x86)
        # busybox (not -static) is dynamic and useless in the initramfs.
        dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'ok installed' ||
            missing+=(busybox-static)
        [ -x /usr/sbin/mtdpart ] || missing+=(mtd-utils)
    fi
    command -v cpio >/dev/null || missing+=(cpio)
    command -v xz >/dev/null || missing+=(xz-utils)
    command -v gzip >/dev/null || missing+=(gzip)
    command -v timeout >/dev/null || missing+=(coreutils)
    command -v perl >/dev/null || missing+=(perl-base)
    command -v cmake >/dev/null || missing+=(cmake)
    command -v g++ >/dev/null || missing+=(g++)
    command -v make >/dev/null || missing+=(make)
    [ -e /usr/include/mtd/mtd-user.h ] || missing+=(linux-libc-dev)
    # The case table's harness (board_plan) builds inside the test tree.
    [ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
    [ ${#missing[@]} -eq 0 ] && return
    board_apt_update
    board_say "apt-get install ${missing[*]}"
    local log
    log=$(mktemp)
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >"$log" 2>&1 || { tail -20 "$log" >&2; board_die "apt-get install failed"; }
    rm -f "$log"
}

# board_deb PACKAGE[:ARCH]: the package's .deb in the cache, downloaded
# when missing; prints its path.
board_deb() {
    local pkg=${1%:*} deb
    deb=$(ls "$board_cache/${pkg}_"*.deb 2>/dev/null | head -1)
    if [ -z "$deb" ]; then
        board_say "apt-get download $1"
        (cd "$board_cache" && apt-get download -o APT::Sandbox::User=root "$1" >&2) ||
            { board_apt_update
              (cd "$board_cache" && apt-get download -o APT::Sandbox::User=root "$1" >&2); } ||
            board_die "apt-get download $1 failed"
        deb=$(ls "$board_cache/${pkg}_"*.deb | head -1)
    fi
    echo "$deb"
}

# The guest's busybox and mtdpart (with its loader and libc): the host's on
# amd64, Debian's mipsel packages unpacked into the cache on mipsel.
board_guest_tools() {
    if [ "$board_arch" = amd64 ]; then
        board_busybox=/bin/busybox board_mtdpart=/usr/sbin/mtdpart
        board_libs="/lib/x86_64-linux-gnu/libc.so.6 /lib64/ld-linux-x86-64.so.2"
        return
    fi
    local p tree
    for p in busybox-static mtd-utils; do
        tree=$board_cache/$p
        if [ ! -e "$tree/.done" ]; then
            rm -rf "$tree"
            dpkg-deb -x "$(board_deb $p:mipsel)" "$tree" || board_die "dpkg-deb -x $p failed"
            touch "$tree/.done"
        fi
    done
    board_busybox=$board_cache/busybox-static/bin/busybox
    board_mtdpart=$board_cache/mtd-utils/usr/sbin/mtdpart
    board_libs="/usr/mipsel-linux-gnu/lib/libc.so.6 /usr/mipsel-linux-gnu/lib/ld.so.1"
}

# Sets board_kver, board_modules (the .ko folder) and board_kernel (the
# uncompressed vmlinux; qemu boots it through its PVH note, twice as fast
# as the bzImage, which has to unpack itself under TCG).
board_kernel() {
    local pkg meta=linux-image-amd64 flavour=amd64 arch=
    if [ "$board_arch" = mipsel ]; then
        meta=linux-image-4kc-malta flavour=4kc-malta arch=:mipsel
    fi
    pkg=$(apt-cache depends "$meta$arch" 2>/dev/null |
          sed -n "s/^ *Depends: \(linux-image-[0-9].*-$flavour\)\(:mipsel\)\{0,1\}\$/\1/p" | head -1)
    if [ -z "$pkg" ]; then
        board_apt_update
        pkg=$(apt-cache depends "$meta$arch" |
              sed -n "s/^ *Depends: \(linux-image-[0-9].*-$flavour\)\(:mipsel\)\{0,1\}\$/\1/p" | head -1)
    fi
    [ -n "$pkg" ] || board_die "no linux-image-*-$flavour behind $meta"
    board_kver=${pkg#linux-image-}
    local tree=$board_cache/$pkg
    if [ ! -e "$tree/.done" ]; then
        mkdir -p "$board_cache"
        local deb
        deb=$(board_deb "$pkg$arch")
        rm -rf "$tree"
        dpkg-deb -x "$deb" "$tree" || board_die "dpkg-deb -x $deb failed"
        if [ "$board_arch" = mipsel ]; then
            # Malta's kernel is an ELF that qemu loads as it is.
            cp "$tree/boot/vmlinuz-$board_kver" "$tree/vmlinux"
            touch "$tree/.done"
        fi
    fi
    if [ ! -e "$tree/.done" ]; then
        local bz=$tree/boot/vmlinuz-$board_kver off
        off=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$bz" | head -1 | cut -d: -f1)
        if [ -n "$off" ] &&
           tail -c +$((off + 1)) "$bz" | xz -dc --single-stream >"$tree/vmlinux" 2>/dev/null; then
            :
        else
            board_say "no XZ payload in $bz: booting the bzImage"
            cp "$bz" "$tree/vmlinux"
        fi
        touch "$tree/.done"
    fi
    board_modules=$tree/lib/modules/$board_kver/kernel
    board_kernel=$tree/vmlinux
}

# The static flx and the guest's helpers (osync, feed). FLX_BOARD_FLX
# names a ready flx to run instead (a static one).
board_build_flx() {
    board_flx=${FLX_BOARD_FLX:-$board_build/flx}
    [ -n "${FLX_BOARD_FLX:-}" ] || board_build_tool
    if [ "$board_arch" = mipsel ]; then
        board_build_helpers mipsel-linux-gnu-g++ "$board_build"
    else
        board_build_helpers g++ "$board_build"
    fi
}

# board_build_helpers COMPILER DIR: the guest's static helpers.
board_build_helpers() {
    local cxx=$1 dir=$2 h
    mkdir -p "$dir"
    for h in osync feed; do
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
    [ "$board_arch" = mipsel ] && how=-DCMAKE_TOOLCHAIN_FILE=$board_root/toolchains/mipsel-musl.cmake
    cmake -S "$board_root" -B "$board_build" "$how" -DFLX_TESTS=OFF >/dev/null ||
        board_die "cmake configure failed"
    cmake --build "$board_build" --target flx -j"$(nproc)" >/dev/null ||
        board_die "building flx failed"
}

board_prepare() {
    board_need
    board_kernel
    board_guest_tools
    board_build_flx
}

# board_pack PAYLOAD_DIR OUT: the initramfs with the base tree and
# PAYLOAD_DIR as /board/payload (its main.sh is run by /init).
board_pack() {
    local payload=$1 out=$2 root
    root=$(mktemp -d "${TMPDIR:-/tmp}/flx-board-root.XXXXXX")
    mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,dev,proc,sys,tmp,lib/modules,lib64} \
             "$root/lib/x86_64-linux-gnu" "$root/board"
    cp "$board_busybox" "$root/bin/busybox"
    cp "$board_dir/guest/init" "$root/init"
    cp "$board_dir/guest/lib.sh" "$root/board/lib.sh"
    cp "$board_flx" "$root/bin/flx"
    cp "$board_build/board-osync" "$root/bin/osync"
    cp "$board_build/board-feed" "$root/bin/feed"
    # mtdpart needs only libc and the loader, each where the loader looks.
    cp "$board_mtdpart" "$root/sbin/mtdpart"
    local l
    for l in $board_libs; do
        mkdir -p "$root$(dirname "${l#/usr/mipsel-linux-gnu}")"
        cp "$l" "$root${l#/usr/mipsel-linux-gnu}"
    done
    local m f
    for m in $board_base_modules $board_flash_modules; do
        f=$(find "$board_modules" -name "$m.ko" -o -name "$m.ko.xz" | head -1)
        [ -n "$f" ] || board_die "module $m not in $board_modules"
        case $f in
        *.xz) xz -dc "$f" >"$root/lib/modules/$m.ko" ;;
        *) cp "$f" "$root/lib/modules/$m.ko" ;;
        esac
    done
    echo "$board_base_modules" >"$root/board/base-modules"
    cp -r "$payload" "$root/board/payload"
    chmod +x "$root/init"
    (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$out" ||
        board_die "packing the initramfs failed"
    rm -rf "$root"
}

# board_qemu_command INITRD [DISK ...]: sets board_qemu, the qemu command
# line of one boot; the disks become /dev/vda, /dev/vdb, ... in order.
board_qemu_command() {
    local initrd=$1 d drives=()
    shift
    for d in "$@"; do
        drives+=(-drive "file=$d,format=raw,if=virtio,cache=writeback")
    done
    # Malta has no isa-debug-exit: its /init powers off after "@@DONE CODE".
    local machine=(qemu-system-x86_64 -accel tcg -m 512M -smp 1
                   -device isa-debug-exit,iobase=0xf4,iosize=0x04)
    [ "$board_arch" = mipsel ] && machine=(qemu-system-mipsel -M malta -m 256M)
    board_qemu=("${machine[@]}"
        -nodefaults -no-user-config -display none -serial stdio -no-reboot
        -kernel "$board_kernel" -initrd "$initrd"
        -append "console=ttyS0 loglevel=1 panic=-1 quiet"
        "${drives[@]}")
}

# Firmware escape codes and the tty's CRs are no part of the results.
board_clean_console() {
    tr -d '\r' <"$1" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1bc//g' >"$2"
}

# board_boot INITRD CONSOLE_LOG [DISK ...]: boots once. Returns qemu's
# status: 1 + 2*CODE when /init reported CODE through isa-debug-exit, 0
# when the guest rebooted or powered off, 124 on timeout.
board_boot() {
    local initrd=$1 log=$2
    shift 2
    board_qemu_command "$initrd" "$@"
    timeout "$board_timeout" "${board_qemu[@]}" </dev/null >"$log.raw" 2>&1
    local rc=$?
    board_clean_console "$log.raw" "$log"
    if [ "$board_arch" = mipsel ] && [ $rc -eq 0 ]; then
        local code
        code=$(sed -n 's/^@@DONE \([0-9]*\)$/\1/p' "$log" | tail -1)
        [ -n "$code" ] && rc=$((1 + 2 * code))
    fi
    return $rc
}

# board_cut_boot INITRD CONSOLE_LOG DELAY [DISK ...]: boots as board_boot
# does and cuts the power: SIGKILL to qemu DELAY seconds after the guest
# printed "@@GO" on its console. The disk files keep what qemu had written
# to them; whatever the guest still held in its own memory dies with it.
# Returns 0 after the cut, 1 when qemu had ended before it, 124 when "@@GO"
# never came; board_cut_after is the seconds from "@@GO" to the cut or end.
board_cut_boot() {
    local initrd=$1 log=$2 delay=$3 qemu timer waited=0 rc=0 go
    shift 3
    board_qemu_command "$initrd" "$@"
    : >"$log.raw"
    "${board_qemu[@]}" </dev/null >"$log.raw" 2>&1 &
    qemu=$!
    until grep -q '^@@GO' "$log.raw"; do
        if ! kill -0 "$qemu" 2>/dev/null || [ $waited -ge $((board_timeout * 100)) ]; then
            kill -KILL "$qemu" 2>/dev/null
            wait "$qemu" 2>/dev/null
            board_clean_console "$log.raw" "$log"
            return 124
        fi
        sleep 0.01
        waited=$((waited + 1))
    done
    go=$(date +%s.%N)
    sleep "$delay" &
    timer=$!
    wait -n "$timer" "$qemu" 2>/dev/null
    kill -KILL "$qemu" 2>/dev/null || rc=1
    board_cut_after=$(awk "BEGIN { printf \"%.3f\", $(date +%s.%N) - $go }")
    kill "$timer" 2>/dev/null
    wait "$qemu" "$timer" 2>/dev/null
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
# The file without its trailing NULs (an output captured on a zeroed disk).
board_unpad() { perl -0777 -pe 's/\0+\z//' "$1"; }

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

# The firmware upgrade, shared by the demo, the reboot case and the power
# cuts: a 4 MiB flash (block2mtd over /dev/vda) with OpenWrt's four
# partitions, and
#   flx -v -e rootfs_data -r write linux.trx linux
# with its stdout on /dev/vdb and its stderr on /dev/vdc; or, for a boot
# that board_cut_boot cuts (board_upgrade_payload DIR cut), "@@GO" first
# and flx's stdout (the byte count) on the console, where the host sees
# how far it got.
board_upgrade_size=4194304
board_upgrade_image=1500000
# The partitions it changes, in the order it works on them: LABEL:OFFSET:SIZE.
board_upgrade_work="rootfs_data:0x3c0000:0x40000 linux:0x40000:0x200000"
board_upgrade_payload() {
    local dir=$1 flx='/bin/flx -v -e rootfs_data -r write linux.trx linux'
    local run="osync /dev/vdb /dev/vdc $flx"
    [ "${2:-}" = cut ] && run="echo @@GO; $flx 2>/dev/null"
    mkdir -p "$dir"
    board_pattern 11 "$board_upgrade_image" >"$dir/linux.trx"
    cat >"$dir/main.sh" <<GUEST
C=upgrade
use_block2mtd /dev/vda flash &&
part flash u-boot 0 0x40000 && part flash linux 0x40000 0x200000 &&
part flash rootfs 0x240000 0x180000 && part flash rootfs_data 0x3c0000 0x40000 || return 3
cat /proc/mtd
$run
echo "@@NOREBOOT \$?"
return 4
GUEST
}

# What the upgrade must leave: OUT_DIR/{stdout,stderr,flash} expected.
board_upgrade_expect() {
    local dir=$1 img=$2 n=$board_upgrade_image
    seq 0 1024 $((n - 1)) >"$dir/stdout"
    printf '%b' "Erase char is 255\n" | cat - "$dir/stdout" >"$dir/stdout.new"
    mv "$dir/stdout.new" "$dir/stdout"
    printf '%b' "Unlocking rootfs_data ...\nErasing rootfs_data ...\nUnlocking linux ...\nWriting from linux.trx to linux ...  [ ]$(board_marks $n 65536)\b\b\b\b\n" >"$dir/stderr"
    board_expect "$dir/flash" $board_upgrade_size "$(dirname "$img")" \
        "0x40000:$(basename "$img")" "0x40000+$n:ff:$(( (n + 65535) / 65536 * 65536 - n ))" \
        0x3c0000:ff:0x40000
}
