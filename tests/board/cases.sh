# The rig's own cases, run by run-cases in the boot that runs the case
# table: what the table can't stage (NAND, block2mtd) or has no case for
# yet. Each case stages real devices in the guest (g lines, run in order),
# runs flx once and names the bytes it must leave: stdout, stderr, status
# and flash dumps. The flash of a case starts as the fill pattern (a
# repeated 1 KiB block) wherever it stages one, so a stray write or erase
# shows.

img fill1m
base_fill 1048576 >"$payload/img/fill1m"
img a 100000 1          # not a whole number of chunks or blocks
img pages 2560 4        # five NAND pages
img odd 1000 5          # under one NAND page
img slow 65536 6        # 128 NAND pages: seconds at 20 ms a page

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

# A hang-up in the middle of a slow write (nandsim takes 20 ms a page, so
# this one takes seconds) is ignored: the whole image is written. The same
# with SIGTERM stops the write: the signal does arrive mid-write.
nand_slow='use_nandsim parts=8,16 do_delays=1 programm_delay=20000'
bcase nand-hangup
g "$nand_slow"
g 'run_signalled HUP 1 $C write img/slow mtd1 && dump $C flash mtd1'
want signal 'sent\n'
want status '0\n'
want stdout ''
want stderr "Unlocking mtd1 ...\nWriting from img/slow to mtd1 ...  [ ]$(marks 65536 16384)\b\b\b\b\n"
expect_flash flash 262144 0:img/slow 65536:ff:196608

bcase nand-terminate
g "$nand_slow"
g 'run_signalled TERM 1 $C write img/slow mtd1'
want signal 'sent\n'
want status '143\n'

# A block marked bad refuses MEMERASE; the blocks before it are erased.
bcase nand-bad-block
g 'use_nandsim badblocks=2 parts=8 && fill mtd0 img/fill1m'
g 'run $C erase mtd0 && dump $C flash mtd0'
want status '1\n'
want stdout 'Erase char is 255\n'
want stderr 'Unlocking mtd0 ...\nErasing mtd0 ...\nFailed to erase block on mtd0 at 0x8000\n'
expect_flash flash 131072 0:ff:32768

# A reboot the kernel refuses (flx without CAP_SYS_BOOT, as for a user or
# in a container): the erase is done, then the refusal, status 1.
bcase reboot-refused
g 'use_mtdram 128 64 && fill mtd0 img/fill1m'
g 'peer $C /bin/noboot /bin/flx -r erase mtd0 && dump $C flash mtd0'
want status '1\n'
want stdout 'Erase char is 255\n'
want stderr 'Unlocking mtd0 ...\nErasing mtd0 ...\nreboot: Operation not permitted\n'
expect_flash flash 131072 0:ff:131072

# A name that is a whole label is that partition, though an earlier line
# holds it inside a longer label: kernel, not kernel_backup.
bcase lookup-whole-label
g 'use_mtdram 256 64 && part mtd0 kernel_backup 0 0x20000 && part mtd0 kernel 0x20000 0x20000 &&
  fill mtd1 img/fill1m && fill mtd2 img/fill1m'
g 'run $C erase kernel && dump $C kernel_backup mtd1 && dump $C kernel mtd2'
want status '0\n'
want stdout 'Erase char is 255\n'
want stderr 'Unlocking kernel ...\nErasing kernel ...\n'
expect_flash kernel_backup 131072
expect_flash kernel 131072 0:ff:131072

disk b2m 1048576
bcase block2mtd-write
g 'use_block2mtd /dev/vda flash && part flash linux 0x40000 0x80000'
g 'run $C write img/a linux'
want status '0\n'
want stdout ''
want stderr "Unlocking linux ...\nWriting from img/a to linux ...  [ ]$(marks 100000 65536)\b\b\b\b\n"
host_copy disk b2m
expect_flash disk 1048576 0x40000:img/a 0x40000+100000:ff:31072
