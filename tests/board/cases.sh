# The board's own cases, run by run-cases in one boot. Each case stages
# real devices in the guest (g lines, run in order), runs flx once and
# names the bytes it must leave: stdout, stderr, status and flash dumps.
# The flash of a case starts as the fill pattern (a repeated 1 KiB block)
# wherever it stages one, so a stray write or erase shows.

# The usual labelled flash on a 1 MiB, 64 KiB-block mtdram: mtd1..mtd4.
std_parts='use_mtdram 1024 64 && fill mtd0 img/fill1m &&
  part mtd0 u-boot 0 0x40000 && part mtd0 linux 0x40000 0x80000 &&
  part mtd0 rootfs 0xc0000 0x20000 && part mtd0 rootfs_data 0xe0000 0x20000'

img fill1m
base_fill 1048576 >"$payload/img/fill1m"
img a 100000 1          # not a whole number of chunks or blocks
img v 10000 2
img big 133120 3        # 130 KiB: 2 KiB more than rootfs
img pages 2560 4        # five NAND pages
img odd 1000 5          # under one NAND page

bcase write-linux
g "$std_parts"
g 'run $C write img/a linux && dump $C flash mtd0'
want status '0\n'
want stdout ''
want stderr "Unlocking linux ...\nWriting from img/a to linux ...  [ ]$(marks 100000 65536)\b\b\b\b\n"
expect_flash flash 1048576 0x40000:img/a 0x40000+100000:ff:31072

# -v counts each chunk before writing it; 4 KiB blocks: an erase every fourth.
bcase verbose-small-blocks
g 'use_mtdram 256 4 && fill mtd0 img/fill1m'
g 'run $C -v write img/v mtd0 && dump $C flash mtd0'
want status '0\n'
want stdout "$(seq 0 1024 9216 | tr '\n' '#' | sed 's/#/\\n/g')"
want stderr "Unlocking mtd0 ...\nWriting from img/v to mtd0 ...  [ ]$(marks 10000 4096)\b\b\b\b\n"
expect_flash flash 262144 0:img/v 10000:ff:2288

# "rootfs" is in rootfs_data's line too; the first line that has it wins.
bcase label-in-label
g 'use_mtdram 1024 64 && fill mtd0 img/fill1m &&
  part mtd0 rootfs_data 0 0x20000 && part mtd0 rootfs 0x20000 0x20000'
g 'run $C erase rootfs && dump $C flash mtd0'
want status '0\n'
want stdout 'Erase char is 255\n'
want stderr 'Unlocking rootfs ...\nErasing rootfs ...\n'
expect_flash flash 1048576 0:ff:131072

bcase erase-then-write
g "$std_parts"
g 'run $C -e rootfs_data write img/a linux && dump $C flash mtd0'
want status '0\n'
want stdout 'Erase char is 255\n'
want stderr "Unlocking rootfs_data ...\nErasing rootfs_data ...\nUnlocking linux ...\nWriting from img/a to linux ...  [ ]$(marks 100000 65536)\b\b\b\b\n"
expect_flash flash 1048576 0x40000:img/a 0x40000+100000:ff:31072 0xe0000:ff:131072

# The erase past the partition's end is refused: the first 128 KiB stay.
bcase image-too-big
g "$std_parts"
g 'run $C write img/big rootfs && dump $C flash mtd0'
want status '1\n'
want stdout ''
want stderr "Unlocking rootfs ...\nWriting from img/big to rootfs ...  [ ]$(marks 131072 65536)\b\b\b[e]Erasing mtd failed: rootfs\n"
expect_flash flash 1048576 0xc0000:img/big:131072

bcase stdin-pipe
g "$std_parts"
g 'STDIN=img/a PIPE=1 run $C write - linux && dump $C flash mtd0'
want status '0\n'
want stdout ''
want stderr "Unlocking linux ...\nWriting from <stdin> to linux ...  [ ]$(marks 100000 65536)\b\b\b\b\n"
expect_flash flash 1048576 0x40000:img/a 0x40000+100000:ff:31072

# mtdram refuses MEMUNLOCK (EOPNOTSUPP): not a failure.
bcase unlock-unsupported
g "$std_parts"
g 'run $C unlock linux'
want status '0\n'
want stdout ''
want stderr 'Unlocking linux ...\n'

# Only /dev/mtd/N: the first path tried.
bcase dir-node-only
g "$std_parts"' && dir_nodes && rm /dev/mtd2'
g 'run $C write img/a linux && dump $C flash mtd0'
want status '0\n'
want stdout ''
want stderr "Unlocking linux ...\nWriting from img/a to linux ...  [ ]$(marks 100000 65536)\b\b\b\b\n"
expect_flash flash 1048576 0x40000:img/a 0x40000+100000:ff:31072

bcase no-node
g "$std_parts"' && rm /dev/mtd2'
g 'run $C write img/a linux && dump $C flash mtd0'
want status '1\n'
want stdout ''
want stderr 'Could not open mtd device: linux\nCan'"'"'t open device for writing!\n'
expect_flash flash 1048576

# Without /proc/mtd a name is a path: "mtd2" is none, /dev/mtd2 is one.
bcase no-proc-name
g "$std_parts"
g 'NOPROC=1 run $C erase mtd2'
want status '1\n'
want stdout ''
want stderr 'Unlocking mtd2 ...\nCould not open mtd device: mtd2\n'

bcase no-proc-path
g "$std_parts"
g 'NOPROC=1 run $C erase /dev/mtd2 && dump $C flash mtd0'
want status '0\n'
want stdout 'Erase char is 255\n'
want stderr 'Unlocking /dev/mtd2 ...\nErasing /dev/mtd2 ...\n'
expect_flash flash 1048576 0x40000:ff:524288

bcase regular-file
g 'flash_off && cp img/v /tmp/plain'
g 'run $C erase /tmp/plain'
want status '1\n'
want stdout ''
want stderr 'Unlocking /tmp/plain ...\nCould not get MTD device info from /tmp/plain\n'

bcase dev-null
g 'run $C write img/v /dev/null'
want status '1\n'
want stdout ''
want stderr 'Could not get MTD device info from /dev/null\nCan'"'"'t open device for writing!\n'

# NAND, 512-byte pages: whole pages are written ... nandsim exposes only
# its partitions (parts=, in blocks) and mtdpart adds none to those.
nand_parts='use_nandsim parts=8,16 && fill mtd1 img/fill1m'
bcase nand-pages
g "$nand_parts"
g 'run $C write img/pages mtd1 && dump $C flash mtd1'
want status '0\n'
want stdout ''
want stderr "Unlocking mtd1 ...\nWriting from img/pages to mtd1 ...  [ ]$(marks 2560 16384)\b\b\b\b\n"
expect_flash flash 262144 0:img/pages 2560:ff:13824

# ... and a short last page is refused (EINVAL) after its block was erased.
bcase nand-short-page
g "$nand_parts"
g 'run $C write img/odd mtd1 && dump $C flash mtd1'
want status '1\n'
want stdout ''
want stderr 'Unlocking mtd1 ...\nWriting from img/odd to mtd1 ...  [ ]\b\b\b[e]\b\b\b[w]Error writing image.\n'
expect_flash flash 262144 0:ff:16384

# A block marked bad refuses MEMERASE; the blocks before it are erased.
bcase nand-bad-block
g 'use_nandsim badblocks=2 parts=8 && fill mtd0 img/fill1m'
g 'run $C erase mtd0 && dump $C flash mtd0'
want status '1\n'
want stdout 'Erase char is 255\n'
want stderr 'Unlocking mtd0 ...\nErasing mtd0 ...\nFailed to erase block on mtd0 at 0x8000\n'
expect_flash flash 131072 0:ff:32768

# block2mtd over /dev/vda: the write lands in the host's disk file.
disk b2m 1048576
bcase block2mtd-write
g 'use_block2mtd /dev/vda flash && part flash linux 0x40000 0x80000'
g 'run $C write img/a linux'
want status '0\n'
want stdout ''
want stderr "Unlocking linux ...\nWriting from img/a to linux ...  [ ]$(marks 100000 65536)\b\b\b\b\n"
host_copy disk b2m
expect_flash disk 1048576 0x40000:img/a 0x40000+100000:ff:31072
