# The board rig's qemu boot: the command line from the description, the
# console's handshake for the host's flash copies, power cuts, and the
# results the guest sends back on its console.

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
    pflash) args+=(-drive "if=pflash,format=raw,file=$board_flash_file${board_flash_unit:+,unit=$board_flash_unit}") ;;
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
    [ -z "${board_dtb:-}" ] || board_command+=(-dtb "$board_dtb")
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

# board_start LOG: starts qemu (board_command) in the background, its
# console in LOG.raw, its console's input a FIFO the host holds open as
# board_keys; sets board_pid.
board_start() {
    local log=$1
    rm -f "$log.in"
    mkfifo "$log.in"
    : >"$log.raw"
    "${board_command[@]}" <"$log.in" >"$log.raw" 2>&1 &
    board_pid=$!
    exec {board_keys}>"$log.in"
}

# board_stop LOG: after qemu ended, the console's input closed; 124 when
# board_watch killed it (said why on stderr), else 0.
board_stop() {
    exec {board_keys}>&-
    rm -f "$1.in"
    [ -e "$1.stall" ] || return 0
    board_say "qemu killed: $(cat "$1.stall")"
    return 124
}

# board_watch LOG [FILE ...]: watches the qemu board_pid, whose console goes
# to LOG.raw, until it ends. A guest whose console and FILEs (its disks and
# flash, where its work lands) have stood still for 10 s gets a key (a
# blank) on its console every 10 s: under TCG a guest CPU now and then
# idles on without its timer's interrupt (the arm64 virt board, some one
# boot in six on a loaded machine; the kernel says "soft lockup" once it
# wakes), and any interrupt wakes it; the guest reads its console only for
# the host's answers (host_sync), with echo off. qemu is killed (SIGKILL)
# when nothing has changed for board_stall seconds, or at once on a
# kernel panic, with the reason in LOG.stall (the keys sent: LOG.keys).
# Run in the background beside the boot.
board_watch() {
    local log=$1 seen='' now last=$SECONDS
    shift
    rm -f "$log.stall" "$log.keys"
    trap '' PIPE
    while kill -0 "$board_pid" 2>/dev/null; do
        sleep 2
        now=$(stat -c '%s %.9Y' "$log.raw" "$@" 2>/dev/null)
        [ "$now" = "$seen" ] || { seen=$now last=$SECONDS; }
        if grep -q 'Kernel panic' "$log.raw" 2>/dev/null; then
            echo "a kernel panic" >"$log.stall"
        elif [ $((SECONDS - last)) -ge "$board_stall" ]; then
            echo "no progress on the console, disks or flash for $board_stall s" >"$log.stall"
        else
            [ $((SECONDS - last)) -lt 10 ] || [ $(((SECONDS - last) % 10)) -gt 1 ] ||
                { printf ' ' >&"$board_keys" && echo "a key after $((SECONDS - last)) s" >>"$log.keys"; } 2>/dev/null
            continue
        fi
        kill -KILL "$board_pid" 2>/dev/null
        return
    done
}

# board_boot INITRD CONSOLE_LOG [DISK ...]: boots once; the disks become
# board_disk 0, 1, ... in order (on a second chip they start erased and
# are copied out of its file when qemu ends). On a chip board
# board_flash_file names the flash's backing file (the description's flash, pflash
# or mtd), and with board_snapshots=DIR each "@@SYNC NAME" line of the
# guest copies that file to DIR/NAME/flash, and each file that the array
# board_sync_files names (a disk) to DIR/NAME/ under its own name, before
# the guest goes on (it waits for a line on its console). Returns qemu's status: 1 + 2*CODE when
# /init reported CODE (isa-debug-exit, or "@@DONE CODE" before its reboot),
# 0 when the guest rebooted otherwise, 124 when it stalled (board_watch).
board_sync_files=()
board_boot() {
    local initrd=$1 log=$2 rc watch line dir f
    shift 2
    board_qemu_command "$initrd" "$log" "$@"
    board_start "$log"
    board_watch "$log" "$@" ${board_flash_file:+"$board_flash_file"} ${board_disk_file:+"$board_disk_file"} &
    watch=$!
    if [ -n "${board_snapshots:-}" ]; then
        while IFS= read -r line; do
            line=${line%$'\r'}
            case $line in
            '@@SYNC '*)
                dir=$board_snapshots/${line#@@SYNC }
                mkdir -p "$dir"
                [ -z "$board_flash_file" ] || cp "$board_flash_file" "$dir/flash"
                for f in "${board_sync_files[@]}"; do cp "$f" "$dir/${f##*/}"; done
                (echo go >&"$board_keys") 2>/dev/null ;;  # qemu may be gone
            esac
        done < <(tail -n +1 -f --pid=$board_pid "$log.raw")
    fi
    wait $board_pid
    rc=$?
    kill "$watch" 2>/dev/null
    wait "$watch" 2>/dev/null
    board_stop "$log" || rc=124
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
# printed "@@GO" on its console (DELAY "none": no cut, the boot runs to its
# end). The flash file and the disks keep what qemu had written to them;
# whatever the guest still held in its own memory dies with it. Returns 0
# after the cut, 1 when qemu had ended before it, 124 when the boot
# stalled (board_watch) before "@@GO" or the end; board_cut_after is the
# seconds from "@@GO" to the cut or the end.
board_cut_boot() {
    local initrd=$1 log=$2 delay=$3 timer watch rc=0 go
    shift 3
    board_qemu_command "$initrd" "$log" "$@"
    board_start "$log"
    board_watch "$log" "$@" ${board_flash_file:+"$board_flash_file"} ${board_disk_file:+"$board_disk_file"} &
    watch=$!
    until grep -q '^@@GO' "$log.raw"; do
        kill -0 "$board_pid" 2>/dev/null || break
        sleep 0.01
    done
    go=$(date +%s.%N)
    if [ "$delay" = none ]; then
        wait "$board_pid"
        rc=1
    else
        sleep "$delay" &
        timer=$!
        {   # bash's own "Killed" notice is no news here
            wait -n "$timer" "$board_pid"
            kill -KILL "$board_pid" || rc=1
            kill "$timer"
            wait "$board_pid" "$timer"
        } 2>/dev/null
    fi
    board_cut_after=$(awk "BEGIN { printf \"%.3f\", $(date +%s.%N) - $go }")
    kill "$watch" 2>/dev/null
    wait "$watch" 2>/dev/null
    board_stop "$log" || rc=124
    grep -q '^@@GO' "$log.raw" || rc=124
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
