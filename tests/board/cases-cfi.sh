# The rig's own cases on a CFI NOR chip (physmap and the Intel command
# set, the chip qemu models) with a router's layout (board_layout: u-boot
# and art read-only): what only a real partition table shows. The malta
# board's (malta-cfi) and the arm64 virt board's (arm64-virt) run them. Run
# by run-cases after the case table, in the same boot. Each case writes
# back to the power-on flash file (the fill pattern) the erase blocks the
# case before it changed, stages the layout (the malta's as the driver's
# partition table, the virt board's from its device tree), runs flx once
# and names the bytes it must leave: stdout, stderr, status and the whole
# flash file, which the host copies when the case ends; the kernel's
# /proc/mtd shows the partitions that were staged. No case writes or reads
# block 0 from the guest (qemu's malta puts its boot loader stub there, in
# the guest's view).

size=$board_layout_size es=$(board_layout_erasesize)
at() { board_layout_at "$1" | cut -d' ' -f1; }
length() { board_layout_at "$1" | cut -d' ' -f2; }
# The kernel's /proc/mtd for board_layout: its partitions from mtd0.
router_proc() {
    local n=0 l o s m
    printf 'dev:    size   erasesize  name\n'
    while read -r l o s m; do
        printf 'mtd%d: %08x %08x "%s"\n' $n $((s)) $((es)) "$l"
        n=$((n + 1))
    done <<<"$board_layout"
}
want_proc() { router_proc >"$exp/$C/proc"; }
# What flx leaves after N bytes written from a block's start: the rest of
# the last block erased.
tail_ff() { echo $(( ($1 + es - 1) / es * es - $1 )); }

# The erase blocks the last case changed (its expect_flash segments, as
# START END lines), written back before the next case stages its
# partitions.
changed=
expect_flash() {
    local key=$1 total=$2 seg off what len
    shift 2
    for seg; do
        IFS=: read -r off what len <<<"$seg"
        [ -n "$len" ] || len=$(stat -c %s "$payload/$what")
        off=$((off)) len=$((len))
        changed+="$((off / es * es)) $(( (off + len + es - 1) / es * es ))"$'\n'
    done
    board_expect "$exp/$C/$key" "$total" "$payload" "$@"
}
# The guest's write-back of those blocks (overlapping ones joined), then
# " && ", or nothing.
restore_changed() {
    [ -n "$changed" ] || return 0
    printf 'chip_restore "$TABLE/flash.img"'
    sort -n <<<"$changed" | awk 'NF { if (n && $1 <= e) { if ($2 > e) e = $2; next }
                                      if (n) printf " %#x+%#x", s, e - s; s = $1; e = $2; n = 1 }
                                 END { if (n) printf " %#x+%#x", s, e - s }'
    printf ' && '
}
router() { g "$(restore_changed)$(board_layout_staging) && section \$C proc </proc/mtd"; changed=; }

img a 100000 1          # not a whole number of chunks or blocks
env=$(( $(length u-boot-env) ))
img big $((env + 34464)) 2        # more than u-boot-env

# A read-only partition refuses open(O_RDWR): the write's probe fails
# before anything is touched.
bcase cfi-write-read-only
router
want_proc
g 'run $C write img/a u-boot'
want status '1\n'
want stdout ''
want stderr "Could not open mtd device: u-boot\nCan't open device for writing!\n"
expect_flash flash $size

# ... and so do the erase and the unlock of one, before the run.
bcase cfi-erase-read-only
router
want_proc
g 'run $C erase art'
want status '1\n'
want stdout ''
want stderr 'Could not open mtd device: art\n'
expect_flash flash $size

bcase cfi-unlock-read-only
router
want_proc
g 'run $C unlock u-boot'
want status '1\n'
want stdout ''
want stderr 'Could not open mtd device: u-boot\n'
expect_flash flash $size

# A read-only partition given with -e ends the run before anything is
# touched, the -e devices before it too.
bcase cfi-e-read-only
router
want_proc
g 'run $C -r -e rootfs_data -e u-boot write img/a linux'
want status '1\n'
want stdout ''
want stderr 'Could not open mtd device: u-boot\n'
expect_flash flash $size

# A misspelt target, or an empty name (an unset variable in a script), is
# a path that doesn't exist: the -e device is untouched.
bcase cfi-misspelt-target
router
want_proc
g 'run $C -e rootfs_data erase linx'
want status '1\n'
want stdout ''
want stderr 'Could not open mtd device: linx\n'
expect_flash flash $size

bcase cfi-empty-name
router
want_proc
g 'run $C -e rootfs_data erase ""'
want status '1\n'
want stdout ''
want stderr 'Could not open mtd device: \n'
expect_flash flash $size

# An image larger than its partition is refused before anything is
# touched. The same bytes through a pipe have no size: the erase ahead
# of the data asks for the block past the partition's end, which the
# kernel refuses (EINVAL); the partition is full of the image's first
# bytes and linux, the next one, is untouched.
bcase cfi-image-larger-than-partition
router
want_proc
g 'run $C write img/big u-boot-env'
want status '1\n'
want stdout ''
want stderr 'Image file img/big does not fit into u-boot-env!\n'
expect_flash flash $size

# ... as is the same file on standard input; through a pipe it has no size.
bcase cfi-stdin-file-larger-than-partition
router
want_proc
g 'STDIN=img/big run $C write - u-boot-env'
want status '1\n'
want stdout ''
want stderr 'Image file <stdin> does not fit into u-boot-env!\n'
expect_flash flash $size

bcase cfi-stdin-larger-than-partition
router
want_proc
g 'PIPE=1 STDIN=img/big run $C write - u-boot-env'
want status '1\n'
want stdout ''
want stderr "Unlocking u-boot-env ...\nWriting from <stdin> to u-boot-env ...  [ ]$(marks $env $es)\b\b\b[e]Erasing mtd failed: u-boot-env\n"
expect_flash flash $size "$(at u-boot-env):img/big:$env"

# Lookup on the chip's partitions: by number (mtd2 is linux), by label
# ("rootfs" is in rootfs_data's line too, which comes after it) and by
# path (no /proc/mtd line holds "/dev/mtd4": opened as it is).
bcase cfi-lookup-number
router
want_proc
g 'run $C write img/a mtd2'
want status '0\n'
want stdout ''
want stderr "Unlocking mtd2 ...\nWriting from img/a to mtd2 ...  [ ]$(marks 100000 $es)\b\b\b\b\n"
expect_flash flash $size "$(at linux):img/a" "$(at linux)+100000:ff:$(tail_ff 100000)"

bcase cfi-lookup-label
router
want_proc
g 'run $C write img/a rootfs'
want status '0\n'
want stdout ''
want stderr "Unlocking rootfs ...\nWriting from img/a to rootfs ...  [ ]$(marks 100000 $es)\b\b\b\b\n"
expect_flash flash $size "$(at rootfs):img/a" "$(at rootfs)+100000:ff:$(tail_ff 100000)"

bcase cfi-lookup-path
router
want_proc
g 'run $C write img/a /dev/mtd4'
want status '0\n'
want stdout ''
want stderr "Unlocking /dev/mtd4 ...\nWriting from img/a to /dev/mtd4 ...  [ ]$(marks 100000 $es)\b\b\b\b\n"
expect_flash flash $size "$(at rootfs_data):img/a" "$(at rootfs_data)+100000:ff:$(tail_ff 100000)"

# A whole partition erased, block by block, its neighbours untouched.
bcase cfi-erase-partition
router
want_proc
g 'run $C erase rootfs_data'
want status '0\n'
want stdout 'Erase char is 255\n'
want stderr 'Unlocking rootfs_data ...\nErasing rootfs_data ...\n'
expect_flash flash $size "$(at rootfs_data):ff:$(length rootfs_data)"

# A name that is a whole label is that partition, though an earlier line
# holds it inside a longer label: kernel, not kernel_backup.
bcase cfi-lookup-whole-label
backup=$(printf %#x $es)@$(printf %#x $es)\(kernel_backup\),$(printf %#x $es)@$(printf %#x $((2 * es)))\(kernel\)
if [ -n "$board_table_module" ]; then
    g "$(restore_changed)chip_table $board_table_module '$backup' && section \$C proc </proc/mtd"
    want proc "dev:    size   erasesize  name\nmtd0: $(printf '%08x %08x' $es $es) \"kernel_backup\"\nmtd1: $(printf '%08x %08x' $es $es) \"kernel\"\n"
else
    g "$(restore_changed)chip_parts '$backup' && section \$C proc </proc/mtd"
    want proc "dev:    size   erasesize  name\nmtd0: $(printf '%08x %08x' $board_flash_size $es) \"$board_master\"\nmtd1: $(printf '%08x %08x' $es $es) \"kernel_backup\"\nmtd2: $(printf '%08x %08x' $es $es) \"kernel\"\n"
fi
g 'run $C erase kernel'
want status '0\n'
want stdout 'Erase char is 255\n'
want stderr 'Unlocking kernel ...\nErasing kernel ...\n'
expect_flash flash $size "$((2 * es)):ff:$es"

# A partition that doesn't start on an erase block is made read-only by
# the kernel itself.
bcase cfi-unaligned-partition
odd=$(printf %#x $es)@0x48000\(odd\)
if [ -n "$board_table_module" ]; then
    g "$(restore_changed)chip_table $board_table_module '0x40000@0x0(u-boot)ro,$odd' && section \$C proc </proc/mtd"
    want proc "dev:    size   erasesize  name\nmtd0: 00040000 $(printf %08x $es) \"u-boot\"\nmtd1: $(printf '%08x %08x' $es $es) \"odd\"\n"
else
    g "$(restore_changed)chip_parts '$odd' && section \$C proc </proc/mtd"
    want proc "dev:    size   erasesize  name\nmtd0: $(printf '%08x %08x' $board_flash_size $es) \"$board_master\"\nmtd1: $(printf '%08x %08x' $es $es) \"odd\"\n"
fi
g 'run $C write img/a odd'
want status '1\n'
want stdout ''
want stderr "Could not open mtd device: odd\nCan't open device for writing!\n"
expect_flash flash $size
