# The rig's own cases on the sabrelite board's SPI NOR: an sst25vf016b
# (2 MiB, 4 KiB erase blocks) behind the i.MX SPI controller (spi-imx,
# spi-nor), whose lock bits act. Run by run-cases after the case table, in
# the same boot.
#
# The kernel locks the chip from its top down, in power-of-two ranges of
# 64 KiB and more (a lock of the bottom, of a middle range or of the top
# 4 KiB is EINVAL; an unlock that would leave a locked range below an
# unlocked one is EINVAL too). A write into a locked block is dropped while
# write() reports success; an erase still goes through (qemu's model of
# the chip; a real one refuses it too). Programming is slow under qemu, so
# the images are a few KiB and the cases run in order on one flash: each
# starts where the one before left the chip, and names the whole flash
# file it must leave (the host copies it when the case ends).
#
# Partitions (mtdpart on the chip's master "spi0.0", mtd0): mtd1 "u-boot",
# mtd2 "firmware", mtd3 "nvram", the top 64 KiB, which the chip can lock
# alone. Before and after each run flash_unlock -i tells the lock status.

size=$((board_flash_size))
parts="chip_parts '0x40000@0x0(u-boot),0x1b0000@0x40000(firmware),0x10000@0x1f0000(nvram)'"
nvram=0x1f0000 firmware=0x40000
img lock 3000 21
img lock2 2000 22
locked='Lock status: locked\n' unlocked='Lock status: unlocked\n'

# The lock in effect, and the contrast that shows a lock case can fail: a
# plain write into the locked, erased block (cat, no unlock) exits 0 and
# leaves the block erased.
bcase lock-drops-a-plain-write
g "$parts"
g 'flash_erase -q /dev/mtd3 0 1 && flash_lock /dev/mtd3 0 16 && lock_state $C before mtd3 &&
  peer $C sh -c "cat img/lock >/dev/mtd3" && lock_state $C after mtd3'
want before "$locked"
want after "$locked"
want status '0\n'
want stdout ''
want stderr ''
expect_flash flash $size $nvram:ff:4096

# The same write with flashcp (no unlock either; the lock is the one above,
# locked again): its erase goes through, the data doesn't, and its own
# check says so.
bcase lock-defeats-flashcp
g "$parts"
g 'flash_lock /dev/mtd3 0 16 && lock_state $C before mtd3 &&
  peer $C flashcp img/lock /dev/mtd3 && lock_state $C after mtd3'
want before "$locked"
want after "$locked"
want status '1\n'
want stdout ''
want stderr 'File does not seem to match flash data. First mismatch at 0x00000000-0x00000bb8\n'
expect_flash flash $size $nvram:ff:4096

# flx unlocks the whole target first: on the same locked partition the
# write lands, every chunk reads back right, and the lock is gone.
bcase lock-lifted-by-write
g "$parts"
g 'flash_lock /dev/mtd3 0 16 && lock_state $C before mtd3 &&
  run $C write img/lock nvram && lock_state $C after mtd3'
want before "$locked"
want after "$unlocked"
want status '0\n'
want stdout ''
want stderr "Unlocking nvram ...\nWriting from img/lock to nvram ...  [ ]$(marks 3000 4096)\b\b\b\b\n"
expect_flash flash $size $nvram:img/lock $nvram+3000:ff:1096

# The erase command on a locked partition (unlocked whole, then block by
# block before each erase): every block erased, the lock gone, so a plain
# write afterwards lands on erased flash.
bcase lock-lifted-by-erase
g "$parts"
g 'flash_lock /dev/mtd3 0 16 && lock_state $C before mtd3 &&
  run $C erase nvram && lock_state $C after mtd3 && cat img/lock2 >/dev/mtd3'
want before "$locked"
want after "$unlocked"
want status '0\n'
want stdout 'Erase char is 255\n'
want stderr 'Unlocking nvram ...\nErasing nvram ...\n'
expect_flash flash $size $nvram:img/lock2 $nvram+2000:ff:63536

# A locked partition given with -e, then the write onto another one.
bcase lock-lifted-by-e
g "$parts"
g 'flash_lock /dev/mtd3 0 16 && lock_state $C before mtd3 &&
  run $C -e nvram write img/lock firmware && lock_state $C after mtd3'
want before "$locked"
want after "$unlocked"
want status '0\n'
want stdout 'Erase char is 255\n'
want stderr "Unlocking nvram ...\nErasing nvram ...\nUnlocking firmware ...\nWriting from img/lock to firmware ...  [ ]$(marks 3000 4096)\b\b\b\b\n"
expect_flash flash $size $firmware:img/lock $firmware+3000:ff:1096 $nvram:ff:65536

# A lock the unlock can't lift: the top 128 KiB locked (firmware's last
# 64 KiB and nvram), the target nvram alone. Unlocking it would leave a
# locked range below an unlocked one, which the chip's protection bits
# can't express (EINVAL, not looked at); the erase goes through, the write
# is dropped, and the read-back catches it.
bcase lock-beyond-the-partition
g "$parts"
g 'cat img/lock2 >/dev/mtd3 && flash_lock /dev/mtd0 0x1e0000 32 && lock_state $C before mtd3 &&
  run $C write img/lock nvram && lock_state $C after mtd3 && flash_unlock /dev/mtd0'
want before "$locked"
want after "$locked"
want status '1\n'
want stdout ''
want stderr 'Unlocking nvram ...\nWriting from img/lock to nvram ...  [ ]\b\b\b[e]\b\b\b[w]Post-Write check failed.\n'
expect_flash flash $size $firmware:img/lock $firmware+3000:ff:1096 $nvram:ff:65536
