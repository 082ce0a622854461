# The firmware upgrade, shared by the demo, the upgrade-reboot case and
# the power cuts: its flash layout, the guest's payload, the disks and what
# it must leave.

# The upgrade's flash (the description's upgrade field, set by board_select):
# board_layout, LABEL OFFSET SIZE ro|rw per line, of board_layout_size
# bytes: the router's (board_layout_router) or the device tree's.

# board_layout_at LABEL: "OFFSET SIZE" of the partition.
board_layout_at() { awk -v l="$1" '$1 == l { print $2, $3 }' <<<"$board_layout"; }

# board_layout_staging DISK: the guest's commands that stage board_layout
# as the board's flash. On a simulator board: block2mtd over the disk DISK,
# with mtdpart's partitions (read-only ones writable: mtdpart has no such
# flag). On a chip: the driver's partition table. The device tree's
# partitions are there from the boot on; the cases take them away from a
# chip with a master, chip_dt brings them back.
board_layout_staging() {
    local disk=${1:-} l o s m parts=
    case $board_upgrade_layout in dt=*) printf 'chip_dt'; return ;; esac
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
# cuts: the layout above, and (with the description's ERASE and TARGET; the
# router's are rootfs_data and linux)
#   flx -v -e ERASE -r write linux.trx TARGET
# with its stdout and its stderr on two disks through osync (O_SYNC), which
# follow the flash's disk on a simulator board; or, for a boot that
# board_cut_boot cuts (board_upgrade_payload DIR cut), "@@GO" first and
# flx's stdout (the byte count) on the console, where the host sees how far
# it got.
#
# With a framework (FLX_BOARD_FRAMEWORK, framework.sh) the upgrade is the
# framework's install of an update that holds linux.trx for the slot
# TARGET, written by flx (the project's hook or handler): the board
# starts the framework, installs, puts the install's output and the
# framework's log (flx's lines in it) on the two disks, and reboots after
# a successful install; in the cut form the framework prints "@@GO" as
# flx starts (fw_up cut).
board_upgrade_image=1500000
board_upgrade_command() {
    if [ -n "$board_framework" ]; then
        fw_install_command "/board/payload/update.$fw_update_suffix"
    else
        echo "/bin/flx -v -e $board_upgrade_erase -r write linux.trx $board_upgrade_target"
    fi
}
board_upgrade_payload() {
    local dir=$1 out=0 flx
    [ "$board_upgrade_layout" = none ] && board_die "board $board_name has no upgrade"
    flx=$(board_upgrade_command)
    [ "$board_flash" = sim ] && out=1
    local run
    run="osync $(board_disk $out) $(board_disk $((out + 1))) $flx"
    [ "${2:-}" = cut ] && run="echo @@GO; $flx 2>/dev/null"
    mkdir -p "$dir"
    board_pattern 11 "$board_upgrade_image" >"$dir/linux.trx"
    if [ -n "$board_framework" ]; then
        board_framework_host
        rm -rf "$dir.fw"
        mkdir -p "$dir.fw/update"
        fw_host_setup "$dir.fw" "$dir"
        cp "$dir/linux.trx" "$dir.fw/update/linux.trx"
        fw_update "$dir.fw/update" "$dir/update" "$board_upgrade_target" linux.trx flx
        run="fw_up || return 5
$flx >/tmp/out 2>&1
st=\$?
osync $(board_disk $out) $(board_disk $((out + 1))) /bin/sh -c 'cat /tmp/out; cat /tmp/fw.log >&2'
[ \$st -ne 0 ] || reboot -f
(exit \$st)"
        [ "${2:-}" = cut ] && run="fw_up cut || return 5
$flx >/dev/null 2>&1 && reboot -f"
        run=". /board/framework.sh
$run"
    fi
    # On a chip, what the kernel said from the table module's load on (or
    # from the chip driver's, the last flash module).
    local said='' from=$board_table_module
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

# board_layout_dev LABEL: the partition's node as the staging numbers it:
# in the layout's order, after block2mtd's whole device on a simulator
# board.
board_layout_dev() {
    local n
    n=$(awk -v l="$1" '$1 == l { print NR - 1 }' <<<"$board_layout")
    [ "$board_flash" = sim ] && n=$((n + 1))
    echo "/dev/mtd$n"
}

# What the upgrade must leave: OUT_DIR/{stdout,stderr,flash} expected;
# with a framework OUT_DIR/{flash,lines}, lines being flx's stderr, which
# the framework's log must hold.
board_upgrade_expect() {
    local dir=$1 img=$2 n=$board_upgrade_image es target erase
    es=$(board_layout_erasesize)
    target=$(board_layout_at "$board_upgrade_target") erase=$(board_layout_at "$board_upgrade_erase")
    [ -n "$target" ] && [ -n "$erase" ] ||
        board_die "board $board_name: $board_upgrade_target or $board_upgrade_erase not in its layout"
    if [ -n "$board_framework" ]; then
        local dev
        dev=$(board_layout_dev "$board_upgrade_target")
        ! declare -F fw_flx_device >/dev/null || dev=$(fw_flx_device upgrade "$board_upgrade_target" "$dev")
        printf 'Unlocking %s ...\nWriting from %s to %s ... \n' "$dev" "$(fw_image_path linux.trx)" "$dev" >"$dir/lines"
        if declare -F fw_log_form >/dev/null; then
            fw_log_form <"$dir/lines" >"$dir/lines.log" && mv "$dir/lines.log" "$dir/lines"
        fi
        board_expect "$dir/flash" $board_layout_size "$(dirname "$img")" \
            "${target% *}:$(basename "$img")" "${target% *}+$n:ff:$(( (n + es - 1) / es * es - n ))"
        return
    fi
    seq 0 1024 $((n - 1)) >"$dir/stdout"
    printf '%b' "Erase char is 255\n" | cat - "$dir/stdout" >"$dir/stdout.new"
    mv "$dir/stdout.new" "$dir/stdout"
    printf '%b' "Unlocking $board_upgrade_erase ...\nErasing $board_upgrade_erase ...\nUnlocking $board_upgrade_target ...\nWriting from linux.trx to $board_upgrade_target ...  [ ]$(board_marks $n $es)\b\b\b\b\n" >"$dir/stderr"
    board_expect "$dir/flash" $board_layout_size "$(dirname "$img")" \
        "${target% *}:$(basename "$img")" "${target% *}+$n:ff:$(( (n + es - 1) / es * es - n ))" \
        "${erase% *}:ff:${erase#* }"
}
