# The rig's own cases on the ast2600-evb board's SPI NOR: an mx25u51245g
# (64 MiB, 4 KiB erase blocks) behind the Aspeed FMC controller, driven by
# spi-aspeed-smc and spi-nor. Run by run-cases after the case table, in the
# same boot. The chip programs by ANDing bits into what a block holds, as a
# real one does, and its driver has no lock support (MEMLOCK and MEMUNLOCK
# answer EOPNOTSUPP).
#
# Each case writes back the first 320 KiB of the chip from its power-on
# flash file (the fill pattern), makes partitions there with mtdpart on the
# chip's master ("bmc", mtd0), runs flx or a peer once and names the bytes
# it must leave: stdout, stderr, status and the whole flash file, which the
# host copies when the case ends. The kernel's /proc/mtd shows the
# partitions that were staged.

size=$((board_flash_size))
parts='0x10000@0x0(u-boot),0x20000@0x10000(kernel),0x10000@0x30000(rwfs),0x10000@0x40000(rofs)'
stage="chip_restore \"\$TABLE/flash.img\" 0x0+0x50000 && chip_parts '$parts' && section \$C proc </proc/mtd"
want_proc() {
    want proc 'dev:    size   erasesize  name\nmtd0: 04000000 00001000 "bmc"\nmtd1: 00010000 00001000 "u-boot"\nmtd2: 00020000 00001000 "kernel"\nmtd3: 00010000 00001000 "rwfs"\nmtd4: 00010000 00001000 "rofs"\n'
}
kernel=0x10000 rwfs=0x30000

img and 10000 31         # three blocks, not a whole number of chunks
img big 70000 32         # more than rwfs's 64 KiB

# What a plain write of img/and leaves over kernel's old contents: each
# byte the old one ANDed with the new (the fill pattern at kernel's offset).
base_fill $((kernel + 10000)) | tail -c 10000 >"$payload/img/old"
perl -0777 -e 'open my $a, "<", $ARGV[0] or die; open my $b, "<", $ARGV[1] or die;
               local $/; my ($x, $y) = (<$a>, <$b>); print $x & $y' \
    "$payload/img/old" "$payload/img/and" >"$payload/img/and-over-old"
rm "$payload/img/old"
# The contrast holds only if the ANDed bytes are not the image.
! cmp -s "$payload/img/and" "$payload/img/and-over-old" ||
    board_die "cases-ast2600.sh: img/and ANDed over the fill pattern is img/and itself"

# A write over old, non-erased contents: flx erases each block just ahead
# of the data (three here, one every four chunks), so every chunk reads
# back right and the rest of the last block is erased.
bcase ast-write-over-old-data
g "$stage"
want_proc
g 'run $C write img/and kernel'
want status '0\n'
want stdout ''
want stderr "Unlocking kernel ...\nWriting from img/and to kernel ...  [ ]$(marks 10000 4096)\b\b\b\b\n"
expect_flash flash $size $kernel:img/and $kernel+10000:ff:2288

# ... the contrast: the same image written plainly, without the erase,
# leaves old AND new, which is not the image.
bcase ast-plain-write-ands
g "$stage"
want_proc
g 'peer $C sh -c "cat img/and >/dev/mtd2"'
want status '0\n'
want stdout ''
want stderr ''
expect_flash flash $size $kernel:img/and-over-old

# Before the run every device is probed: a read-only u-boot given with -e
# (here read-only because it doesn't start on an erase block, as the
# kernel makes such a partition), a misspelt target or an empty name (an
# unset variable in a script) stops it with nothing touched.
bcase ast-e-read-only
g "chip_restore \"\$TABLE/flash.img\" 0x0+0x50000 && chip_parts '0xf000@0x800(u-boot),0x20000@0x10000(kernel),0x10000@0x30000(rwfs)' && section \$C proc </proc/mtd"
want proc 'dev:    size   erasesize  name\nmtd0: 04000000 00001000 "bmc"\nmtd1: 0000f000 00001000 "u-boot"\nmtd2: 00020000 00001000 "kernel"\nmtd3: 00010000 00001000 "rwfs"\n'
g 'run $C -r -e rwfs -e u-boot write img/and kernel'
want status '1\n'
want stdout ''
want stderr 'Could not open mtd device: u-boot\n'
expect_flash flash $size

bcase ast-misspelt-target
g "$stage"
want_proc
g 'run $C -e rwfs erase kernle'
want status '1\n'
want stdout ''
want stderr 'Could not open mtd device: kernle\n'
expect_flash flash $size

bcase ast-empty-name
g "$stage"
want_proc
g 'run $C -e rwfs write img/and ""'
want status '1\n'
want stdout ''
want stderr "Could not open mtd device: \nCan't open device for writing!\n"
expect_flash flash $size

# A whole partition erased block by block, every block read back.
bcase ast-erase-partition
g "$stage"
want_proc
g 'run $C erase rwfs'
want status '0\n'
want stdout 'Erase char is 255\n'
want stderr 'Unlocking rwfs ...\nErasing rwfs ...\n'
expect_flash flash $size $rwfs:ff:0x10000

# The driver refuses MEMUNLOCK (flash_unlock says so); flx's unlock goes
# on without a word.
bcase ast-unlock-refused
g "$stage"
want_proc
g 'answer $C flash_unlock flash_unlock /dev/mtd2 && run $C unlock kernel'
want flash_unlock 'flash_unlock: error!: could not unlock device: /dev/mtd2\n\n              error 95 (Operation not supported)\nstatus 255\n'
want status '0\n'
want stdout ''
want stderr 'Unlocking kernel ...\n'
expect_flash flash $size

# An image larger than its partition is refused before anything is
# touched, named or as a file on standard input. The same bytes through a
# pipe have no size: the erase ahead of the data asks for the block past
# rwfs's end, which the kernel refuses
# (EINVAL); rwfs holds the image's first 64 KiB and rofs, the next
# partition, is untouched.
bcase ast-image-larger-than-partition
g "$stage"
want_proc
g 'run $C write img/big rwfs'
want status '1\n'
want stdout ''
want stderr 'Image file img/big does not fit into rwfs!\n'
expect_flash flash $size

bcase ast-stdin-file-larger-than-partition
g "$stage"
want_proc
g 'STDIN=img/big run $C write - rwfs'
want status '1\n'
want stdout ''
want stderr 'Image file <stdin> does not fit into rwfs!\n'
expect_flash flash $size

bcase ast-stdin-larger-than-partition
g "$stage"
want_proc
g 'PIPE=1 STDIN=img/big run $C write - rwfs'
want status '1\n'
want stdout ''
want stderr "Unlocking rwfs ...\nWriting from <stdin> to rwfs ...  [ ]$(marks 65536 4096)\b\b\b[e]Erasing mtd failed: rwfs\n"
expect_flash flash $size $rwfs:img/big:65536
