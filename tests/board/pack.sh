# The board rig's initramfs: busybox, flx, the helpers, the mtd-utils tools,
# the modules and /board/conf with the board's facts, and a payload.

# board_module NAME: the .ko (the rig's own, one built from the kernel's source or
# the kernel package's, maybe xz-packed); nothing for a built-in module.
board_module() {
    local f
    for f in "$board_built/$1.ko" "${board_source_built:-/nonexistent}/$1.ko"; do
        [ -e "$f" ] && { echo "$f"; return; }
    done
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
    cp "$board_build/board-noboot" "$root/bin/noboot"
    cp $board_mtd_tools "$root/sbin/"
    # The libraries, a framework's files (framework.sh).
    # shellcheck disable=SC2086  # pairs
    board_copy_pairs "$root" ${board_libs:-} ${board_fw_files:-}
    [ -z "$board_framework" ] || cp "$board_dir/frameworks/$board_framework-guest.sh" "$root/board/framework.sh"
    # Modules: the boot's, and on a chip the flash driver's but for the
    # partition table's module, loaded by /init; the rest on demand.
    local m f boot="$board_boot_modules ${board_framework:+$fw_modules}"
    [ "$board_flash" = sim ] || for m in $board_flash_modules; do
        [ "$m" = "$board_table_module" ] || boot+=" $m"
    done
    for m in $boot $board_flash_modules; do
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
FRAMEWORK=$board_framework
CONF
    cp -r "$payload" "$root/board/payload"
    chmod +x "$root/init"
    (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$out" ||
        board_die "packing the initramfs failed"
    rm -rf "$root"
}

# board_copy_pairs ROOT PATH FILE ...: each FILE (its links followed) at
# ROOT/PATH.
board_copy_pairs() {
    local root=$1 at from
    shift
    while [ $# -ge 2 ]; do
        at=$1 from=$2
        shift 2
        mkdir -p "$root$(dirname "$at")"
        cp -L "$from" "$root$at"
    done
}
