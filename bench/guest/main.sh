# shellcheck shell=dash
# The benchmark inside the emulated board, sourced by /init after
# tests/board/guest/lib.sh. Every measured run goes through tm, which appends
# "seconds maxrss_kib status" to /tmp/r/DEVICE.OPERATION.TOOL; the host
# reads those files back as sections and makes the tables.
C=bench
P=/board/payload
. $P/conf
export PATH=$P/bin:$PATH LD_LIBRARY_PATH=$P/lib
IMG=$P/img D=/dev/mtd0 R=/tmp/r
mkdir -p $R

t() {  # t KEY COMMAND...: one measured run on device $dev
    local key=$1
    shift
    tm $R/$dev.$key "$@" </dev/null >/dev/null 2>&1
}

# Each operation's tools in one order, the next round in the reverse one.
write_tools() {
    local tool
    for tool; do
        case $tool in
        flx) t write.flx flx write $IMG $D ;;
        flx-musl) t write.flx-musl flx-musl write $IMG $D ;;
        loop) t write.loop loop $D $IMG emsv ;;
        flashcp) t write.flashcp flashcp $IMG $D ;;
        raw) t raw.erase flash_erase $D 0 0 && t raw.dd dd if=$IMG of=$D bs=64k &&
             t raw.read rdcmp $D $IMG && t raw.read1k rdcmp $D $IMG 1024 ;;
        esac
    done
}
erase_tools() {
    local tool
    for tool; do
        case $tool in
        flx) t erase.flx flx erase $D ;;
        flx-musl) t erase.flx-musl flx-musl erase $D ;;
        flash_erase) t erase.flash_erase flash_erase $D 0 0 ;;
        esac
    done
}

rounds() {  # rounds FLX_VARIANTS...: "flx loop" or "flx flx-musl loop"
    local i=1 w e
    while [ $i -le $ROUNDS ]; do
        w="$* flashcp raw" e="$(echo " $* " | sed 's/ loop / /') flash_erase"
        [ $((i % 2)) -eq 0 ] && w=$(echo $w | tr ' ' '\n' | sed -n '1!G;h;$p') &&
            e=$(echo $e | tr ' ' '\n' | sed -n '1!G;h;$p')
        write_tools $w
        erase_tools $e
        i=$((i + 1))
    done
    local m=/sys/class/mtd/mtd0
    echo "$(cat $m/size) $(cat $m/erasesize) $(cat $m/writesize)" >$R/$dev.geometry
}

# The runner's own peak: the floor of every memory figure.
dev=runner t self tm /dev/null

# mtdram: memory speed, 64 KiB blocks, as the W25Q's block erase.
dev=mtdram
use_mtdram 4096 64 || return 3
# System calls on the real kernel, once each, beside the timed runs.
strace -c -o $R/strace.write.flx flx write $IMG $D </dev/null >/dev/null 2>&1
strace -c -o $R/strace.write.flashcp flashcp $IMG $D </dev/null >/dev/null 2>&1
strace -c -o $R/strace.erase.flx flx erase $D </dev/null >/dev/null 2>&1
strace -c -o $R/strace.erase.flash_erase flash_erase $D 0 0 </dev/null >/dev/null 2>&1
rounds flx flx-musl loop

# nandsim, 512-byte pages, 16 KiB blocks, 256 of them: first without
# delays (the software's share), then with the NOR-class ones.
nand="id_bytes=0x98,0x73 overridesize=8 input_cycle=0 output_cycle=0"
nand="$nand erase_delay=$ERASE_MS programm_delay=$PROG_US access_delay=$READ_US"
dev=nandsim0
use_nandsim $nand do_delays=0 || return 3
rounds flx flx-musl loop
dev=nandsim
use_nandsim $nand do_delays=1 || return 3
rounds flx loop
# flx's write loop taken apart (loop.c, whole as "loop" in the rounds):
# without the sync, without the read-back, without the erase just ahead.
i=1
while [ $i -le $ATTR_ROUNDS ]; do
    for steps in emv em; do
        t attr.$steps loop $D $IMG $steps
    done
    t attr.pre-erase flash_erase $D 0 0 && t attr.msv loop $D $IMG msv
    i=$((i + 1))
done

for f in $R/*; do
    section bench "${f##*/}" <"$f"
done
return 0
