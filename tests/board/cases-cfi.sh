# The rig's own cases on the malta board's CFI NOR (physmap and the Intel
# command set, the chip qemu models): what only a real partition table
# shows. Run by run-cases after the case table, in the same boot. Each case
# writes the chip back to its power-on flash file (the fill pattern), loads
# the router's layout (board_layout: u-boot and art read-only) as the
# driver's partition table, runs flx once and names the bytes it must
# leave: stdout, stderr, status and the whole flash file, which the host
# copies when the case ends; the kernel's /proc/mtd shows the table that
# was staged. No case writes or reads block 0 from the guest (qemu's boot
# loader stub is there in the guest's view).

restore=$("$board_plan" restore "$board_profile")
router="$restore && $(board_layout_staging) && section \$C proc </proc/mtd"
size=$board_layout_size
at() { board_layout_at "$1" | cut -d' ' -f1; }
# The kernel's /proc/mtd for board_layout: its partitions from mtd0.
router_proc() {
    local n=0 l o s m
    printf 'dev:    size   erasesize  name\n'
    while read -r l o s m; do
        printf 'mtd%d: %08x 00010000 "%s"\n' $n $((s)) "$l"
        n=$((n + 1))
    done <<<"$board_layout"
}
want_proc() { router_proc >"$exp/$C/proc"; }

img a 100000 1          # not a whole number of chunks or blocks
img big 100000 2        # more than u-boot-env's 64 KiB

# A read-only partition refuses open(O_RDWR): the write's probe fails
# before anything is touched.
bcase cfi-write-read-only
g "$router"
want_proc
g 'run $C write img/a u-boot'
want status '1\n'
want stdout ''
want stderr "Could not open mtd device: u-boot\nCan't open device for writing!\n"
expect_flash flash $size

# ... and the erase and the unlock of one fail at their unlock's open.
bcase cfi-erase-read-only
g "$router"
want_proc
g 'run $C erase art'
want status '1\n'
want stdout ''
want stderr 'Unlocking art ...\nCould not open mtd device: art\n'
expect_flash flash $size

bcase cfi-unlock-read-only
g "$router"
want_proc
g 'run $C unlock u-boot'
want status '1\n'
want stdout ''
want stderr 'Unlocking u-boot ...\nCould not open mtd device: u-boot\n'
expect_flash flash $size

# A read-only partition given with -e ends the run before the target.
bcase cfi-e-read-only
g "$router"
want_proc
g 'run $C -e art write img/a linux'
want status '1\n'
want stdout ''
want stderr 'Unlocking art ...\nCould not open mtd device: art\n'
expect_flash flash $size

# An image larger than its partition is refused before anything is
# touched. The same bytes on standard input have no size: the erase ahead
# of the data asks for the block past the partition's end, which the
# kernel refuses (EINVAL); the partition holds the image's first 64 KiB
# and linux, the next one, is untouched.
bcase cfi-image-larger-than-partition
g "$router"
want_proc
g 'run $C write img/big u-boot-env'
want status '1\n'
want stdout ''
want stderr 'Image file img/big does not fit into u-boot-env!\n'
expect_flash flash $size

bcase cfi-stdin-larger-than-partition
g "$router"
want_proc
g 'STDIN=img/big run $C write - u-boot-env'
want status '1\n'
want stdout ''
want stderr "Unlocking u-boot-env ...\nWriting from <stdin> to u-boot-env ...  [ ]$(marks 65536 65536)\b\b\b[e]Erasing mtd failed: u-boot-env\n"
expect_flash flash $size "$(at u-boot-env):img/big:65536"

# Lookup on the chip's partitions: by number (mtd2 is linux), by label
# ("rootfs" is in rootfs_data's line too, which comes after it) and by
# path (no /proc/mtd line holds "/dev/mtd4": opened as it is).
bcase cfi-lookup-number
g "$router"
want_proc
g 'run $C write img/a mtd2'
want status '0\n'
want stdout ''
want stderr "Unlocking mtd2 ...\nWriting from img/a to mtd2 ...  [ ]$(marks 100000 65536)\b\b\b\b\n"
expect_flash flash $size "$(at linux):img/a" "$(at linux)+100000:ff:31072"

bcase cfi-lookup-label
g "$router"
want_proc
g 'run $C write img/a rootfs'
want status '0\n'
want stdout ''
want stderr "Unlocking rootfs ...\nWriting from img/a to rootfs ...  [ ]$(marks 100000 65536)\b\b\b\b\n"
expect_flash flash $size "$(at rootfs):img/a" "$(at rootfs)+100000:ff:31072"

bcase cfi-lookup-path
g "$router"
want_proc
g 'run $C write img/a /dev/mtd4'
want status '0\n'
want stdout ''
want stderr "Unlocking /dev/mtd4 ...\nWriting from img/a to /dev/mtd4 ...  [ ]$(marks 100000 65536)\b\b\b\b\n"
expect_flash flash $size "$(at rootfs_data):img/a" "$(at rootfs_data)+100000:ff:31072"

# A whole partition erased, block by block, its neighbours untouched.
bcase cfi-erase-partition
g "$router"
want_proc
g 'run $C erase rootfs_data'
want status '0\n'
want stdout 'Erase char is 255\n'
want stderr 'Unlocking rootfs_data ...\nErasing rootfs_data ...\n'
expect_flash flash $size "$(at rootfs_data):ff:0x80000"

# A partition that doesn't start on an erase block is made read-only by
# the kernel itself.
bcase cfi-unaligned-partition
g "$restore && chip_table $board_table_module '0x40000@0x0(u-boot)ro,0x10000@0x48000(odd)' && section \$C proc </proc/mtd"
want proc 'dev:    size   erasesize  name\nmtd0: 00040000 00010000 "u-boot"\nmtd1: 00010000 00010000 "odd"\n'
g 'run $C write img/a odd'
want status '1\n'
want stdout ''
want stderr "Could not open mtd device: odd\nCan't open device for writing!\n"
expect_flash flash $size
