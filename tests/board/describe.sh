# The board descriptions: tests/board/boards/NAME, one per board, read
# here into board_* variables. A description is "field: value" lines
# (blank lines and "#" lines don't count):
#   like           another board whose fields this one starts from
#   arch           Debian architecture of the kernel, the guest's tools and flx
#   packages       host packages the board needs beyond the rig's own
#   flx            the static flx: TOOLCHAIN LIBC; TOOLCHAIN "host" is the
#                  host's g++ with FLX_STATIC, else a file under toolchains/;
#                  LIBC decides getopt's wording (FLX_EXPECT_LIBC)
#   qemu           binary, machine and its arguments (memory, serials,
#                  "-dtb NAME" from the kernel package); the rig adds the
#                  kernel, initrd, disks and flash
#   kernel         Debian kernel flavour (linux-image-FLAVOUR), or one the
#                  rig builds (from-source.sh): source=linux-source-X
#                  config=TARGET (kbuild's all*config: allnoconfig)
#                  fragment=FILE (under tests/board/: its KCONFIG_ALLCONFIG)
#                  arch=KERNEL_ARCH cross=PREFIX [image=FILE]
#   command line   the kernel command line's console and extras (the rig
#                  adds "loglevel=1 panic=-1 quiet")
#   disks          how the rig's disks (block2mtd, the upgrade's stdout and
#                  stderr) reach the guest: virtio (/dev/vda, /dev/vdb, ...);
#                  flash LABEL SIZE: 4 MiB partitions, one per disk, that
#                  mtdpart makes on the master LABEL of a second chip (qemu's
#                  -drive if=mtd,index=1, a file of SIZE bytes), erased at
#                  power-on, so output only; none: no disks
#   modules        loaded by /init in this order (built-in ones are skipped)
#   flash          how the flash reaches qemu: sim (none: mtdram, nandsim
#                  and block2mtd in the guest), pflash [UNIT] (-drive
#                  if=pflash[,unit=UNIT], a file of the chip's size), mtd
#                  (-drive if=mtd,index=0)
#   flash modules  the flash driver's modules in load order; NAME.c under
#                  tests/board/modules/ is built against the kernel's
#                  headers. With flash sim the cases load them, each with
#                  its parameters; on a chip /init loads all but the
#                  profile's table= module, which each case loads with its
#                  partition table
#   profile        how board_plan stages the case table (plan.cpp):
#                  mtdram, or the chip's chip= size= erasesize= and either
#                  table=MODULE [reserved=OFFSET+SIZE:LABEL,...] (the module
#                  takes the partition table) or master=LABEL (mtdpart makes
#                  the partitions on the chip's master LABEL, alone as mtd0)
#   from source    (may be left out) guest tools and libraries the rig
#                  builds from Debian's source packages instead of taking
#                  Debian's packages for the architecture: busybox,
#                  mtd-utils (the tools the guest uses, static), musl (the
#                  one flx links against)
#   source modules (may be left out) flash modules the kernel package lacks,
#                  built from Debian's kernel source against its headers
#                  (from-source.sh): source=linux-source-X folders=DIR,...
#                  fragment=FILE (under tests/board/: the options that
#                  the folders' Makefiles and sources look at)
#                  modules=NAME,...
#   device tree    (may be left out) qemu NODE OFFSET+SIZE: the machine's
#                  own device tree (qemu's dumpdtb), the flash node of
#                  compatible NODE given the one range and the upgrade
#                  layout as its fixed partitions (build.sh)
#   cases          the rig's own cases for this board (tests/board/)
#   upgrade        the firmware upgrade's flash: LAYOUT ERASE TARGET, run as
#                  "flx -v -e ERASE -r write linux.trx TARGET"; LAYOUT router
#                  is the rig's 4 MiB router flash (board_layout_router),
#                  which the rig stages; dt=LABEL@OFFSET+SIZE[:ro],... the
#                  partitions the board's device tree gives the chip at
#                  boot; none: no upgrade boot

board_fields='arch packages flx qemu kernel command_line disks modules flash flash_modules profile cases upgrade'
board_optional_fields='from_source source_modules device_tree'

# A router's 4 MiB flash, the upgrade's layout "router": LABEL OFFSET SIZE
# ro|rw per line. Block 0 lies in u-boot, which no case writes or reads
# back on the board (qemu's malta puts its boot loader stub there, in the
# guest's view only).
board_layout_router='u-boot 0x0 0x40000 ro
u-boot-env 0x40000 0x10000 rw
linux 0x50000 0x1a0000 rw
rootfs 0x1f0000 0x180000 rw
rootfs_data 0x370000 0x80000 rw
art 0x3f0000 0x10000 ro'

# board_read NAME [SEEN]: the description's fields (after those of the
# board it is like) as field_* variables.
board_read() {
    local file=$board_dir/boards/$1 line key value
    [ -f "$file" ] || board_die "no board \"$1\" in tests/board/boards/ (FLX_BOARD)"
    case " ${2:-} " in *" $1 "*) board_die "board $1: its \"like\" comes back to it" ;; esac
    while IFS= read -r line; do
        case $line in '' | '#'*) continue ;; esac
        key=${line%%:*} value=${line#*:}
        [ "$key" != "$line" ] || board_die "board $1: no \"field:\" in \"$line\""
        key=${key// /_}
        read -r value <<<"$value"  # without the blanks around it
        case " like $board_fields $board_optional_fields " in
        *" $key "*) ;;
        *) board_die "board $1: no field \"${key//_/ }\"" ;;
        esac
        [ "$key" = like ] && { board_read "$value" "${2:-} $1"; continue; }
        printf -v "field_$key" '%s' "$value"
    done <"$file"
}

# board_profile_key KEY: the value of KEY=... in the board's flash profile.
board_profile_key() { printf '%s\n' $board_profile | sed -n "s/^$1=//p"; }

# board_select NAME: the description's fields as board_* variables.
board_select() {
    local f
    for f in $board_fields $board_optional_fields; do unset "field_$f"; done
    board_read "$1"
    for f in $board_fields; do
        eval "[ -n \"\${field_$f+set}\" ]" || board_die "board $1: no field \"${f//_/ }\""
    done
    board_name=$1 board_arch=$field_arch board_packages=$field_packages
    read -r board_toolchain board_libc <<<"$field_flx"
    read -r -a board_qemu <<<"$field_qemu"
    board_flavour=$field_kernel board_append=$field_command_line
    read -r board_disks board_disk_master board_disk_chip <<<"$field_disks"
    board_boot_modules=$field_modules
    read -r board_flash board_flash_unit <<<"$field_flash"
    board_flash_modules=$field_flash_modules board_profile=$field_profile
    board_cases=$board_dir/$field_cases board_from_source=${field_from_source:-}
    board_source_modules=${field_source_modules:-} board_device_tree=${field_device_tree:-}
    # The module that takes the chip's partition table, loaded per case, or
    # the chip's master that mtdpart makes them on.
    board_table_module=$(board_profile_key table)
    board_master=$(board_profile_key master)
    board_flash_size=$(board_profile_key size)
    board_flash_erasesize=$(board_profile_key erasesize)
    read -r board_upgrade_layout board_upgrade_erase board_upgrade_target <<<"$field_upgrade"
    case $board_upgrade_layout in
    router) board_layout=$board_layout_router board_layout_size=4194304 ;;
    dt=*) board_layout=$(tr ',' '\n' <<<"${board_upgrade_layout#dt=}" |
                         sed -n 's/^\([^@]*\)@\([^+]*\)+\([^:]*\)$/\1 \2 \3 rw/p
                                 s/^\([^@]*\)@\([^+]*\)+\([^:]*\):ro$/\1 \2 \3 ro/p')
          board_layout_size=$((board_flash_size)) ;;
    none) board_layout='' board_layout_size=0 ;;
    *) board_die "board $1: no upgrade layout \"$board_upgrade_layout\"" ;;
    esac
    board_cache=${FLX_BOARD_CACHE:-$flx_cache/board-$board_arch}
    board_build=${FLX_BOARD_BUILD:-$board_root/build-board/$board_arch}
    export FLX_EXPECT_LIBC=$board_libc
}
