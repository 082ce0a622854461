# shellcheck shell=dash
# The emulated board, guest side: staging MTD devices and reporting results.
# A result leaves on the console as a section the host decodes:
#   @@BEGIN <case> <key>   base64 of gzip   @@END
# A staging step that fails prints "@@ERROR <what>" and returns 1.
# /board/conf (from the board's description) is sourced before this.

MODS=/lib/modules

board_error() { echo "@@ERROR ${C:-boot} $*"; return 1; }

board_exit() {
    echo "@@DONE $1"
    # The UART may still hold console output; stty sets with TCSADRAIN.
    stty onlcr 2>/dev/null
    # isa-debug-exit where the board has one; else the host reads @@DONE
    # and the reboot ends qemu (-no-reboot): on the ARM boards a power-off
    # only halts.
    [ -n "$DEBUG_EXIT" ] &&
        printf "\\$(printf %03o "$1")" | dd of=/dev/port bs=1 seek=$((DEBUG_EXIT)) count=1 2>/dev/null
    reboot -f
}

# host_sync NAME: the host copies the flash file (as NAME's) before the
# guest goes on; it answers with a line on the console.
host_sync() {
    echo "@@SYNC $1"
    read -r _ || board_error "no answer from the host"
}

section() {
    echo "@@BEGIN $1 $2"
    gzip -c | base64
    echo "@@END"
}

loaded() { grep -q "^$1 " /proc/modules; }

mod() {
    local m
    for m; do
        # No .ko: built into this kernel.
        [ -e "$MODS/$m.ko" ] || continue
        loaded "$m" || insmod "$MODS/$m.ko" || board_error "insmod $m" || return 1
    done
}

# Removes every flash device and the nodes a case made by hand; on a chip
# with a master, every partition of it.
flash_off() {
    local m
    for m in mtdram nandsim block2mtd $CHIP_TABLE; do
        loaded $m && { rmmod $m || board_error "rmmod $m" || return 1; }
    done
    rm -rf /dev/mtd
    [ -z "$CHIP_MASTER" ] || chip_master
}

# One mtdram device: TOTAL_KIB ERASE_KIB.
use_mtdram() {
    flash_off || return 1
    insmod $MODS/mtdram.ko total_size=$1 erase_size=$2 || board_error "mtdram $*"
}

# nandsim with its parameters as given (first_id_byte=..., parts=...).
use_nandsim() { flash_off && add_nandsim "$@"; }

# add_nandsim PARAMETER ...: nandsim beside the devices there are.
add_nandsim() {
    mod bch nandcore nand || return 1
    insmod $MODS/nandsim.ko "$@" || board_error "nandsim $*"
}

# block2mtd over a block device: DEVICE LABEL (64 KiB erase blocks).
# insmod returns 0 even when the setup fails: /proc/mtd tells.
use_block2mtd() {
    flash_off || return 1
    local i=0
    while [ ! -b "$1" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    insmod $MODS/block2mtd.ko block2mtd="$1,64KiB,$2" || board_error "block2mtd $*" || return 1
    grep -q "\"$2\"" /proc/mtd || board_error "block2mtd $*: no \"$2\" in /proc/mtd"
}

# The chip boards: /init loaded the flash driver; the module CHIP_TABLE
# registers the chip with a partition table (its parts parameter).

# chip_table MODULE PARTS: the chip with the partitions PARTS, in the
# mtdparts style (SIZE@OFFSET(NAME)[ro],...), numbered from mtd0.
chip_table() {
    flash_off || return 1
    insmod $MODS/$1.ko parts="$2" || board_error "$1 parts=$2" || return 1
    grep -q '^mtd0:' /proc/mtd || board_error "$1 parts=$2: no mtd0 in /proc/mtd"
}

# The chips with a master (CHIP_MASTER, the profile's master=): the chip's
# master alone as mtd0, its partitions made by mtdpart.

# chip_master: the master CHIP_MASTER alone in /proc/mtd, as mtd0, without
# partitions. When the boot gave it others (its device tree's, through
# ofpart), the chip is bound again without the parser (chip_bind).
chip_master() {
    local n
    if ! sed -n 2p /proc/mtd | grep -q "^mtd0: [0-9a-f]* [0-9a-f]* \"$CHIP_MASTER\"\$"; then
        chip_bind 0 || return 1
        sed -n 2p /proc/mtd | grep -q "^mtd0: [0-9a-f]* [0-9a-f]* \"$CHIP_MASTER\"\$" ||
            board_error "no master $CHIP_MASTER as mtd0" || return 1
    fi
    for n in $(sed -n 's/^mtd\([0-9]*\):.*/\1/p' /proc/mtd); do
        [ "$n" = 0 ] || mtdpart del /dev/mtd0 "$n" || board_error "mtdpart del $n" || return 1
    done
}

# chip_dt: the chip with its device tree's partitions again, as it boots
# (nothing to do while its master is not listed).
chip_dt() {
    grep -q "\"$CHIP_MASTER\"\$" /proc/mtd || return 0
    chip_bind 1
}

# chip_bind PARSER: every chip of the master's driver (spi-nor, physmap)
# unbound, ofpart loaded (PARSER 1) or unloaded (0), and the master's
# chip, found by its device name or its device tree label, bound again;
# the others stay unbound.
chip_bind() {
    local d dev='' drv
    for d in /sys/bus/spi/devices/* /sys/bus/platform/devices/*; do
        [ "${d##*/}" = "$CHIP_MASTER" ] ||
            { [ -e "$d/of_node/label" ] && [ "$(tr -d '\0' <"$d/of_node/label")" = "$CHIP_MASTER" ]; } ||
            continue
        dev=$d
        break
    done
    [ -n "$dev" ] && [ -e "$dev/driver" ] || board_error "no bound chip $CHIP_MASTER" || return 1
    drv=$(readlink -f "$dev/driver")
    for d in "$drv"/*; do
        [ -L "$d" ] && [ "${d##*/}" != module ] || continue
        echo "${d##*/}" >"$drv/unbind" || board_error "unbind ${d##*/}" || return 1
    done
    if [ "$1" = 1 ]; then
        mod ofpart || return 1
    else
        ! loaded ofpart || rmmod ofpart || board_error "rmmod ofpart" || return 1
    fi
    echo "${dev##*/}" >"$drv/bind" || board_error "bind ${dev##*/}"
}

# chip_parts PARTS: the master's partitions PARTS, SIZE@OFFSET(NAME),...,
# numbered from mtd1 in order.
chip_parts() {
    local p rest size at label
    flash_off || return 1
    rest=$1,
    while [ -n "$rest" ]; do
        p=${rest%%,*} rest=${rest#*,}
        size=${p%%@*} at=${p#*@} label=${p#*(}
        at=${at%%(*} label=${label%)}
        mtdpart add /dev/mtd0 "$label" "$at" "$size" >/dev/null ||
            board_error "mtdpart add $label $at $size" || return 1
    done
}

# chip_restore FILE OFFSET+SIZE ...: each region of the chip erased and
# written back from FILE (an image of the whole chip): through a partition
# table of those regions alone, or through the master.
chip_restore() {
    local file=$1 r n=0 node at size blocks
    shift
    if [ -n "$CHIP_TABLE" ]; then
        local parts=
        for r; do parts="$parts,$((${r#*+}))@$((${r%+*}))(restore$n)"; n=$((n + 1)); done
        chip_table "$CHIP_TABLE" "${parts#,}" || return 1
    else
        flash_off || return 1
    fi
    n=0
    for r; do
        at=$((${r%+*})) size=$((${r#*+}))
        if [ -n "$CHIP_TABLE" ]; then
            node=/dev/mtd$n at=0 blocks=0
        else
            node=/dev/mtd0
            blocks=$((size / 0x$(sed -n 's/^mtd0: [0-9a-f]* \([0-9a-f]*\) .*/\1/p' /proc/mtd)))
        fi
        flash_erase -q $node $at $blocks &&
            dd if="$file" of=$node bs=4096 skip=$((${r%+*} / 4096)) seek=$((at / 4096)) \
               count=$((size / 4096)) conv=notrunc 2>/dev/null || board_error "restore $r" || return 1
        n=$((n + 1))
    done
    flash_off
}

# flash_disk N: the Nth disk's partition (DISK_SIZE bytes at N times that)
# on the second chip, whose master is DISK_MASTER, made when missing; its
# node.
flash_disk() {
    local n
    n=$(number "disk$1")
    if [ -z "$n" ]; then
        mtdpart add "$(node "$DISK_MASTER")" "disk$1" $(($1 * DISK_SIZE)) $DISK_SIZE >/dev/null ||
            { board_error "mtdpart add disk$1" >&2; return 1; }
        n=$(number "disk$1")
    fi
    echo /dev/mtd$n
}

# chip_fill N [FILE]: a partition of the chip erased, then written with
# FILE (NOR programs only what is erased).
chip_fill() {
    flash_erase -q /dev/mtd$1 0 0 || board_error "erase mtd$1" || return 1
    [ -z "$2" ] || dd if="$TABLE/$2" of=/dev/mtd$1 bs=4096 2>/dev/null || board_error "fill mtd$1"
}

# The device number of a label or of "mtdN".
number() {
    case $1 in
    mtd[0-9]*) echo "${1#mtd}" ;;
    *) sed -n "s/^mtd\([0-9]*\): .* \"$1\"\$/\1/p" /proc/mtd | head -1 ;;
    esac
}

node() {
    local n
    n=$(number "$1")
    [ -n "$n" ] || { board_error "no device $1"; return 1; }
    echo /dev/mtd$n
}

# part MASTER LABEL OFFSET SIZE
part() {
    mtdpart add "$(node "$1")" "$2" "$3" "$4" >/dev/null || board_error "mtdpart add $*"
}

# fill DEVICE FILE: writes FILE from the device's start (erased flash),
# as much as the device holds.
fill() {
    local n size
    n=$(number "$1")
    size=$(sed -n "s/^mtd$n: \([0-9a-f]*\) .*/\1/p" /proc/mtd)
    [ -n "$size" ] || { board_error "fill $*: no device"; return 1; }
    dd if="$2" of=/dev/mtd$n bs=512 count=$((0x$size / 512)) 2>/dev/null ||
        board_error "fill $*"
}

# run CASE ARG ...: flx with stdout, stderr and status reported.
# STDIN=FILE feeds it (else /dev/null), PIPE=1 through a pipe (written
# whole: the pipe holds whole pages, so every read of 1 KiB is whole),
# FEED=FILE through a pipe whose writer pauses a second after 700 bytes
# (then writes the rest in pieces of 700),
# NOPROC=1 runs it with /proc unmounted.
run() {
    local name=$1
    shift
    peer "$name" /bin/flx "$@"
}

# peer CASE COMMAND ARG ...: as run, for another tool (a peer of flx).
peer() {
    local name=$1 status
    shift
    local in=${STDIN:-/dev/null}
    [ -n "$NOPROC" ] && umount /proc
    if [ -n "$PIPE" ]; then
        cat "$in" | "$@" >/tmp/out 2>/tmp/err
    elif [ -n "$FEED" ]; then
        { dd if="$FEED" bs=700 count=1; sleep 1; dd if="$FEED" bs=700 skip=1; } 2>/dev/null |
            "$@" >/tmp/out 2>/tmp/err
    else
        "$@" <"$in" >/tmp/out 2>/tmp/err
    fi
    status=$?
    [ -n "$NOPROC" ] && mount -t proc proc /proc
    section "$name" stdout </tmp/out
    section "$name" stderr </tmp/err
    printf '%s\n' "$status" | section "$name" status
}

# answer CASE KEY COMMAND ARG ...: what COMMAND printed (stdout, then
# stderr) and its status line, as one section.
answer() {
    local name=$1 key=$2 status
    shift 2
    "$@" </dev/null >/tmp/out 2>/tmp/err
    status=$?
    { cat /tmp/out /tmp/err; echo "status $status"; } | section "$name" "$key"
}

# lock_state CASE KEY DEVICE: the lock status flash_unlock -i reports for
# the whole device.
lock_state() {
    flash_unlock -i "$(node "$3")" | grep '^Lock status:' | section "$1" "$2"
}

# run_signalled SIGNAL SECONDS CASE ARG ...: as run, with SIGNAL sent to
# flx SECONDS after its start; "signal" tells whether it was still running.
run_signalled() {
    local sig=$1 after=$2 name=$3 pid status
    shift 3
    /bin/flx "$@" </dev/null >/tmp/out 2>/tmp/err &
    pid=$!
    sleep "$after"
    if kill -"$sig" $pid; then echo sent; else echo "too late"; fi | section "$name" signal
    wait $pid
    status=$?
    section "$name" stdout </tmp/out
    section "$name" stderr </tmp/err
    printf '%s\n' "$status" | section "$name" status
}

# dump CASE KEY DEVICE: the device's whole contents.
dump() {
    local dev
    dev=$(node "$3") || return 1
    section "$1" "$2" <"$dev"
}

# The case table (board_plan stage writes $TABLE/main.sh): each case is
#   table_begin STAGING && ... && table_run ARGS && table_dump N ...; table_end [REGION ...]
# A failing step reports "@@ERROR <case> ..." and skips the rest of the case.
TABLE=/board/payload/table
FEEDERS=

table_begin() { FEEDERS=; "$@"; }

# table_fill N FILE: the partition's contents before the run (mtdram
# writes without an erase).
table_fill() {
    dd if="$TABLE/$2" of=/dev/mtd$1 bs=1024 2>/dev/null || board_error "fill mtd$1"
}

# table_nodes N both|dir|none: the kernel makes /dev/mtdN only (flat).
table_nodes() {
    case $2 in
    both) mkdir -p /dev/mtd && mknod /dev/mtd/$1 c 90 $(($1 * 2)) ;;
    dir) mkdir -p /dev/mtd && mknod /dev/mtd/$1 c 90 $(($1 * 2)) && rm /dev/mtd$1 ;;
    none) rm /dev/mtd$1 ;;
    *) false ;;
    esac || board_error "nodes $*"
}

# The working folder flx runs in.
table_work() { rm -rf /tmp/w && mkdir /tmp/w || board_error "no /tmp/w"; }

# table_file data|dir|fifo|silent-fifo|sparse NAME DATA: a file of the
# working folder; a FIFO is fed DATA by one writer that then closes, a
# silent one by a writer that sends nothing and closes a moment after its
# reader came; a sparse file is DATA bytes of holes.
table_file() {
    case $1 in
    data) cp "$TABLE/$3" "/tmp/w/$2" ;;
    dir) mkdir "/tmp/w/$2" ;;
    fifo) mkfifo "/tmp/w/$2" && { cat "$TABLE/$3" >"/tmp/w/$2" & FEEDERS="$FEEDERS $!"; } ;;
    silent-fifo) mkfifo "/tmp/w/$2" && { sleep 0.2 >"/tmp/w/$2" & FEEDERS="$FEEDERS $!"; } ;;
    sparse) truncate -s "$3" "/tmp/w/$2" ;;
    *) false ;;
    esac || board_error "file $1 $2"
}

# table_run ARG ...: flx in /tmp/w with STDIN=none|file|rw|pipe (STDIN_FILE,
# CHUNK), NOPROC=1 without /proc, PIDNS=1 in a PID namespace of its own
# (a reboot there ends only flx, with SIGHUP: 129), CLOSED="0 1 2" with
# those descriptors closed, BROKEN=1 with stdout on a pipe whose reader is
# gone. Sends stdout, stderr and status.
table_run() {
    local status ns='' in=/dev/null fd closing=''
    [ -n "$PIDNS" ] && ns="unshare -p -f"
    [ -n "$BROKEN" ] && ns="$ns brokenpipe"
    for fd in $CLOSED; do closing="$closing $fd>&-"; done
    cd /tmp/w || { board_error "cd /tmp/w"; return 1; }
    [ -n "$NOPROC" ] && umount /proc
    [ "$STDIN" = file ] && in=$STDIN_FILE
    if [ "$STDIN" = pipe ]; then
        feed pipe "$CHUNK" "$STDIN_FILE" | eval '$ns flx "$@" >/tmp/out 2>/tmp/err'"$closing"
    elif [ "$STDIN" = rw ]; then
        eval '$ns flx "$@" <>"$STDIN_FILE" >/tmp/out 2>/tmp/err'"$closing"
    else
        eval '$ns flx "$@" <"$in" >/tmp/out 2>/tmp/err'"$closing"
    fi
    status=$?
    [ -n "$NOPROC" ] && mount -t proc proc /proc
    cd /
    section "$C" stdout </tmp/out
    section "$C" stderr </tmp/err
    printf '%s\n' "$status" | section "$C" status
}

# table_dump N ...: each partition's whole contents, through a node of its own.
table_dump() {
    local n
    for n; do
        mknod /tmp/dump c 90 $((n * 2)) || { board_error "dump mtd$n"; return 1; }
        section "$C" mtd$n </tmp/dump
        rm -f /tmp/dump
    done
}

# table_end [OFFSET+SIZE ...]: ends a case; on a chip the host then copies
# the flash file, and the regions the case staged are written back to it
# ($TABLE/flash.img), so the next case starts from the power-on file.
table_end() {
    local p
    for p in $FEEDERS; do kill $p 2>/dev/null; done
    FEEDERS=
    cd /
    [ -e /proc/mounts ] || mount -t proc proc /proc
    flash_off
    [ "$FLASH" = sim ] && return
    host_sync "$C"
    [ $# -eq 0 ] || chip_restore "$TABLE/flash.img" "$@"
}

# The proof against the dry run (tests/board/proof.sh): each row saves the
# layout's /proc/mtd and what the snapshot line (proof/snapshot, which
# tools/dry-run printed on the host) prints, the flash before and after
# flx's run and flx's stdout, stderr and status. The flash: each chip in
# the guest's RAM (PROOF_RAM, KEY=mtdN ...) read through its node, and
# the host's copy of its flash and disk files.

# proof_row ROW [--feed FILE] [--ask-unlock LABEL] ARG ...: flx run once
# with ARGs, as run does (FEED, with --feed); with --ask-unlock, first the
# chip's answer to MEMUNLOCK of LABEL, as flash_unlock gets it.
proof_row() {
    local row=$1 FEED='' ask=''
    shift
    while :; do
        case $1 in
        --feed) FEED=$2 ;;
        --ask-unlock) ask=$2 ;;
        *) break ;;
        esac
        shift 2
    done
    section "$row" proc </proc/mtd
    proof_snapshot "$row" || return 1
    [ -z "$ask" ] || answer "$row" unlock flash_unlock "$(node "$ask")" || return 1
    proof_flash "$row" before || return 1
    run "$row" "$@"
    proof_flash "$row" after
}

# proof_snapshot ROW: the snapshot line typed as README says, `LINE >
# snapshot.txt`, in a folder of the user's: the file must land there, and
# the shell stay there.
proof_snapshot() {
    local from here
    from=$(pwd)
    rm -rf /tmp/snap && mkdir /tmp/snap && cd /tmp/snap || { board_error "no /tmp/snap"; return 1; }
    eval "$(cat "$from/proof/snapshot") > snapshot.txt"
    here=$(pwd)
    cd "$from" || return 1
    [ "$here" = /tmp/snap ] || { board_error "the snapshot line left the shell in $here"; return 1; }
    section "$1" snapshot </tmp/snap/snapshot.txt
}

# proof_flash ROW WHEN: the flash as it is now, as ROW's WHEN (before, after).
proof_flash() {
    local c
    # block2mtd's writes reach its disk file through the page cache.
    sync
    for c in $PROOF_RAM; do
        dump "$1" "$2-${c%%=*}" "${c#*=}" || return 1
    done
    host_sync "$1/$2"
}
