# The dry run proven against the board's kernel. run-cases adds the rows to
# the cases boot, after the board's own cases (proof_plan), and checks them
# once the boot is over (proof_check). A row is one flx command line, run
# on the board on the layout staged here, and then on this machine through
# tools/dry-run --sysfs with the /proc/mtd and the snapshot the board saved
# for it, each partition filled as the board's was before the run. For
# each partition the dry run's contents afterwards (--flash-out) must be
# the board's, byte for byte, and its report must say that the partition
# changed exactly where the board's bytes changed; flx's status, stdout and
# stderr must be the same on both, but for a stream's, whose pieces follow
# its writer's timing: there the report must say so. The rows run in order
# on one flash: each starts from what the one before left.
#
# The layout: a router's partitions on the board's flash, in its erase
# blocks (64 KiB on block2mtd), "firmware" holding linux and rootfs, and a
# device of the whole chip:
# - pc, malta, malta-be: block2mtd's "flash" over a disk of the rig's (its
#   bytes in that file, which the host copies before and after each run),
#   the partitions made on it with mtdpart, and nandsim beside it (8 MiB,
#   512-byte pages, a bad block past what the rows write; its bytes read
#   through its node in the guest), then "odd", half a page into a page of
#   block2mtd's, and mtdblock. Their partitions can't be read-only: mtdpart
#   makes writable ones, and on a device that needs no erase (block2mtd,
#   mtdram) the kernel keeps an unaligned partition writable too.
# - malta-cfi, malta-cfi-be: the partitions are the table module's, u-boot
#   and art read-only, and "flash" covers the whole chip (the chip itself
#   is not listed once it has partitions).
# - ast2600, sabrelite, arm64-virt: the chip's master (mtd0) and mtdpart's
#   partitions on it; art starts half a block into its block, so the
#   kernel makes it read-only.
# On a chip the bytes are the flash file's, which the host copies before
# and after each run.

proof_rows=() proof_cmds=() proof_skips=() proof_guest=() proof_feeds=() proof_says=() proof_options=()

# proof_row NAME [--feed IMAGE] [--ask-unlock LABEL] [--says TEXT] [--dry
# OPTION] ... ARG ...: a row, flx's arguments plain words. --feed gives flx
# IMAGE on its standard input as a stream whose writer pauses (700 bytes, a
# second, the rest in pieces of 700); --ask-unlock has the guest ask the
# chip's MEMUNLOCK of LABEL first (flash_unlock), to show its answer, which
# sysfs doesn't; --says: the dry run's report must hold TEXT; --dry OPTION:
# the dry run's option (plain words), for what sysfs doesn't show.
proof_row() {
    local name=$1 a feed='' guest='' says='' options=''
    shift
    while :; do
        case $1 in
        --feed) feed=$2 guest+=" $1 $2" ;;
        --ask-unlock) guest+=" $1 $2" ;;
        --says) says+=$2$'\n' ;;
        --dry) options+=" $2" ;;
        *) break ;;
        esac
        shift 2
    done
    for a in "$@" $guest $options; do
        case $a in *[!A-Za-z0-9_./=-]* | '') board_die "proof row $name: \"$a\" is no plain word" ;; esac
    done
    proof_rows+=("$name")
    proof_cmds+=("$*")
    proof_guest+=("$guest")
    proof_feeds+=("$feed")
    proof_says+=("$says")
    proof_options+=("$options")
}

# proof_plan: the layout, the images and the rows; the guest's lines go
# into the cases payload's main.sh (g), after the board's own cases.
proof_plan() {
    local es ro=ro art whole l o s m parts='' stage
    if [ "$board_flash" = sim ]; then
        es=65536
    else
        es=$((board_flash_erasesize))
    fi
    # On the chip's master the read-only art is the kernel's doing.
    art=$((13 * es))
    [ -n "$board_master" ] && art=$((art + es / 2))
    [ "$board_flash" = sim ] && ro=rw
    # LABEL OFFSET SIZE ro|rw
    proof_layout="u-boot 0 $((2 * es)) $ro
u-boot-env $((2 * es)) $es rw
linux $((3 * es)) $((4 * es)) rw
rootfs $((7 * es)) $((4 * es)) rw
rootfs_data $((11 * es)) $((2 * es)) rw
art $art $es $ro
firmware $((3 * es)) $((8 * es)) rw"
    # Where each device's bytes are: SOURCE OFFSET LABEL per line, SOURCE
    # the file the host copies (flash, proof-disk) or a chip dumped in the
    # guest (nand).
    proof_sources=
    proof_ram='' proof_disk=
    if [ "$board_flash" = sim ]; then
        whole=flash
        disk proof-disk $((16 * es))
        proof_disk=$work/disks/proof-disk
        stage="use_block2mtd $(board_disk $((${#disks[@]} - 1))) flash"
        proof_sources="proof-disk 0 flash"$'\n'
        while read -r l o s m; do
            stage+=" && part flash $l $o $s"
            proof_sources+="proof-disk $o $l"$'\n'
        done <<<"$proof_layout"
        # nandsim after the 8 devices above: 8 MiB, 8 KiB blocks of
        # 512-byte pages, its first 2 MiB filled, block 300 bad (sysfs's
        # bad_blocks 1; past what proof-nand writes). Then odd, 0x800 into
        # block2mtd's page at 0x8000 (over u-boot), and mtdblock's nodes.
        stage+=" && add_nandsim second_id_byte=0xe6 badblocks=300 && fill mtd8 img/proof-nand-fill"
        stage+=" && part flash odd $((es / 2 + 2048)) $es && mod mtd_blkdevs mtdblock"
        base_fill 2097152 >"$payload/img/proof-nand-fill"
        proof_sources+="nand 0 NAND simulator partition 0"$'\n'"proof-disk $((es / 2 + 2048)) odd"
        proof_ram=nand=mtd8
    else
        while read -r l o s m; do
            parts+=",$s@$o($l)"
            [ -n "$board_table_module" ] && [ "$m" = ro ] && parts+=ro
            proof_sources+="flash $o $l"$'\n'
        done <<<"$proof_layout"
        if [ -n "$board_table_module" ]; then
            whole=flash
            parts+=",$board_flash_size@0(flash)"
            proof_sources+="flash 0 flash"
            stage="chip_table $board_table_module '${parts#,}'"
        else
            whole=$board_master
            proof_sources="flash 0 $board_master"$'\n'$proof_sources
            stage="chip_parts '${parts#,}'"
        fi
    fi
    proof_sources=${proof_sources%$'\n'}

    img proof-fw $((4 * es + es / 2 + 77)) 41  # linux and part of rootfs
    img proof-a 1000 42
    proof_row proof-firmware -e rootfs_data write img/proof-fw firmware
    if [ "$board_flash" = sim ]; then
        proof_skips+=("proof-read-only: no read-only partition on $board_name (mtdpart's partitions of block2mtd stay writable)")
        img proof-nand 1000001 43
        proof_row proof-nand write img/proof-nand mtd8
        proof_row proof-bad-block --dry "--bad-block mtd8=$((300 * 8192))" erase mtd8
        proof_row proof-odd erase odd
    else
        proof_row proof-read-only -e rootfs_data -e art write img/proof-a linux
        proof_skips+=("proof-nand, proof-bad-block, proof-odd: no nandsim and block2mtd on $board_name")
    fi
    # The nodes: devtmpfs makes no /dev/mtd/N, and /dev/mtdblockN where
    # mtdblock is loaded (a block device: no MTD ioctls).
    proof_row proof-dir-node write img/proof-a /dev/mtd/3
    proof_row proof-mtdblock write img/proof-a /dev/mtdblock3
    # What sysfs can't show, said: a NOR chip's lock bits (RAM has none),
    # a stream's pieces.
    local lock=(--says "unlock asked: ")
    [ "$board_flash" = sim ] || lock+=(--says "== sysfs doesn't show whether a chip has lock bits")
    proof_row proof-unlock --ask-unlock linux "${lock[@]}" unlock linux
    img proof-stream $((es + es / 2 + 77)) 44
    proof_row proof-stream --feed img/proof-stream --says "== the image is a stream" -v write - rootfs
    proof_row proof-chip erase "$whole"
    # The fleet's row (proof_fleet): on the flash proof-chip erased,
    # rootfs_data filled with 0x5a, as the fleet's options give it.
    head -c $((2 * es)) /dev/zero | tr '\0' '\132' >"$payload/img/fleet-data"
    proof_row proof-fleet-data write img/fleet-data rootfs_data
    proof_fleet_row
    img fleet.bin "$proof_fleet_size" 44
    # shellcheck disable=SC2086 # plain words (the rows' run line)
    proof_row proof-fleet $proof_fleet_args

    [ -x "$board_root/build/test/flx-sim" ] ||
        board_die "no build/test/flx-sim for the dry run (the host build: bash tests/run host-build)"
    mkdir -p "$payload/proof"
    proof_snapshot_line >"$payload/proof/snapshot"
    python3 "$board_root/tools/dry-run" --board-line "$board_name" >"$payload/proof/board" ||
        board_die "tools/dry-run --board-line failed"
    g ''
    g '# The proof against the dry run (tests/board/proof.sh).'
    g "C=proof PROOF_RAM=$proof_ram"
    local i line="$stage"
    for i in "${!proof_rows[@]}"; do
        # The board file, the fleet's, just before the fleet's row.
        [ "${proof_rows[$i]}" = proof-fleet ] && line+=" &&"$'\n'"  sh proof/board | section proof-fleet board"
        line+=" &&"$'\n'"  proof_row ${proof_rows[$i]}${proof_guest[$i]} ${proof_cmds[$i]}"
    done
    g "$line"
}

# proof_fleet_row: the fleet's command line and image size, from the row
# fleet of tests/dry-run/rows (the table over tests/dry-run/fleet), so the
# board runs what the row runs: proof_fleet_args, proof_fleet_size.
proof_fleet_row() {
    local rows=$board_root/tests/dry-run/rows
    proof_fleet_args=$(sed -n '/^row fleet$/,/^status /s/^run --boards fleet.* flx //p' "$rows")
    proof_fleet_size=$(sed -n '/^row fleet$/,/^status /s/^file img\/fleet.bin size=//p' "$rows")
    if [ -z "$proof_fleet_args" ] || [ -z "$proof_fleet_size" ]; then
        board_die "no row fleet (run --boards fleet ... flx ARGS, file img/fleet.bin size=N) in $rows"
    fi
}

# The line that takes the snapshot on a board, as tools/dry-run gives it.
proof_snapshot_line() {
    python3 "$board_root/tools/dry-run" --snapshot-line ||
        board_die "tools/dry-run --snapshot-line failed"
}

# proof_extent FILE1 FILE2: "START..END" (hex, END past the last byte) of
# the bytes that differ, "" when none does.
proof_extent() {
    perl -e 'local $/; open my $a, "<", $ARGV[0] or die; open my $b, "<", $ARGV[1] or die;
             my $x = <$a> ^ <$b>;
             exit unless $x =~ /[^\0]/g;
             my $s = pos($x) - 1; $x =~ s/\0+\z//;
             printf "0x%x..0x%x\n", $s, length $x' "$1" "$2"
}

# proof_slice FILE OFFSET SIZE OUT
proof_slice() {
    dd if="$1" of="$4" bs=65536 skip="$2" count="$3" iflag=skip_bytes,count_bytes status=none
}

# proof_terminal FILE: the bytes as a terminal shows them (a backspace
# steps back over the last mark), each line indented; of many lines (-v's
# counts) the first 12 and how many there are.
proof_terminal() {
    perl -ne 'my ($c, @l) = 0;
              for (split //) { if ($_ eq "\b") { $c-- if $c } elsif ($_ eq "\n") { print "    ", @l, "\n"; ($c, @l) = 0 }
                               else { $l[$c++] = $_ } }
              print "    ", @l, " (no newline at its end)\n" if @l' "$1" |
        awk 'NR <= 12 { print } END { if (NR > 12) printf "    ... (%d lines in all)\n", NR }'
    [ -s "$1" ] || echo "    (nothing)"
}

# proof_verdict REPORT N: what the dry run's report says of mtdN's flash:
# "changed START..END" (its "differs from before" span) or "unchanged".
proof_verdict() {
    local line
    line=$(grep "^mtd$2 \"" "$1")
    case $line in
    *'; its flash differs from before in '*) echo "changed ${line##*; its flash differs from before in }" ;;
    '') echo "not reported" ;;
    *) echo unchanged ;;
    esac
}

# proof_board ROW: each device's flash before and after ROW as the board
# saved it, in $proof_dir/ROW/before/mtdN.bin and board/mtdN.bin; sets
# proof_numbers (the devices, in the layout's order), proof_fills (the
# dry run's fills) and proof_parents (the parents sysfs doesn't show);
# what is missing goes into proof_why.
proof_board() {
    local dir=$res/$1 pw=$proof_dir/$1 src off label n size f from chip=
    proof_numbers=() proof_fills=() proof_parents=()
    mkdir -p "$pw/before" "$pw/board"
    for f in proc snapshot status stdout stderr; do
        [ -e "$dir/$f" ] || proof_why+=" no $f from the board;"
    done
    [ -z "$proof_why" ] || return 1
    while read -r src off label; do
        read -r n size <<<"$(sed -n "s/^mtd\([0-9]*\): \([0-9a-f]*\) [0-9a-f]* \"$label\"\$/\1 \2/p" "$dir/proc")"
        [ -n "$n" ] || { proof_why+=" no \"$label\" in the board's /proc/mtd;"; continue; }
        proof_numbers+=("$n")
        for f in before after; do
            from=$dir/$f/$src
            [ "$src" = flash ] || [ "$src" = proof-disk ] || from=$dir/$f-$src
            [ -e "$from" ] || { proof_why+=" no flash $f the run ($src) from the board;"; continue 2; }
            proof_slice "$from" "$off" $((0x$size)) "$pw/${f/after/board}/mtd$n.bin"
        done
        proof_fills+=(--fill-file "mtd$n=$pw/before/mtd$n.bin")
        # block2mtd's partitions: sysfs doesn't show their parent, mtdpart's
        # staging does.
        if [ "$src" = proof-disk ]; then
            if [ "$label" = flash ]; then chip=$n; else proof_parents+=(--parent "mtd$n=mtd$chip"); fi
        fi
    done <<<"$proof_sources"
    [ "$(grep -c '^mtd[0-9]*: ' "$dir/proc")" -eq ${#proof_numbers[@]} ] ||
        proof_why+=" the board's /proc/mtd lists devices the layout doesn't;"
    [ -z "$proof_why" ]
}

# proof_dry ROW ARGS FEED OUT OPTION ...: ROW's command line through the dry
# run on the board's /proc/mtd with OPTIONs and proof_fills, into OUT
# (report, report.err, mtdN.bin, stdout, stderr), its standard input FEED's
# stream as the guest gave it (none: /dev/null); sets proof_status.
proof_dry() {
    local row=$1 args=$2 feed=$3 out=$4
    shift 4
    mkdir -p "$out"
    # shellcheck disable=SC2086 # ARGS are plain words (proof_row)
    (cd "$payload" && if [ -n "$feed" ]; then
        { dd if="$feed" bs=700 count=1; sleep 1; dd if="$feed" bs=700 skip=1; } 2>/dev/null
    fi | python3 "$board_root/tools/dry-run" --flx-sim "$proof_flx_sim" "$@" "${proof_fills[@]}" \
        --flash-out "$out" --save-output "$out" "$res/$row/proc" flx $args) >"$out/report" 2>"$out/report.err"
    proof_status=$?
}

# proof_partitions ROW OUT: each device's verdict on the board and in the
# dry run's report in OUT, one line each; sets proof_board_of[N] and
# proof_dry_of[N].
proof_partitions() {
    local pw=$proof_dir/$1 n label board
    for n in "${proof_numbers[@]}"; do
        label=$(sed -n "s/^mtd$n: [0-9a-f]* [0-9a-f]* \(\".*\"\)\$/\1/p" "$res/$1/proc")
        board=$(proof_extent "$pw/before/mtd$n.bin" "$pw/board/mtd$n.bin")
        proof_label_of[n]=$label
        proof_board_of[n]=${board:+changed $board}
        proof_board_of[n]=${proof_board_of[n]:-unchanged}
        proof_dry_of[n]=$(proof_verdict "$2/report" "$n")
        printf '  mtd%-2s %-28s board: %-26s dry run: %s\n' "$n" "$label" "${proof_board_of[n]}" "${proof_dry_of[n]}"
    done
}

# proof_check_row ROW ARGS FEED SAYS OPTIONS: the row through the dry run
# with the board's snapshot, checked against the board; what differs goes
# into proof_why, the row's lines of the table into $proof_dir/ROW/table.
proof_check_row() {
    local row=$1 args=$2 feed=$3 says=$4 options=$5 dir=$res/$1 pw=$proof_dir/$1 f n text stream=
    proof_board "$row" || return
    # shellcheck disable=SC2086 # OPTIONS are plain words (proof_row)
    proof_dry "$row" "$args" "$feed" "$pw/dry" --sysfs "$dir/snapshot" "${proof_parents[@]}" $options
    local board_status
    board_status=$(cat "$dir/status")
    {
        echo "$row: flx $args"
        echo "  status: board $board_status, dry run $proof_status$([ -s "$pw/dry/report.err" ] && echo " ($(cat "$pw/dry/report.err"))")"
    } >"$pw/table"
    [ "$proof_status" = "$board_status" ] || proof_why+=" status: board $board_status, dry run $proof_status;"
    [ -e "$dir/unlock" ] && echo "  the board's chip, asked MEMUNLOCK by flash_unlock: $(tr -s ' \n' '  ' <"$dir/unlock")" >>"$pw/table"
    while IFS= read -r text; do
        [ -n "$text" ] || continue
        if grep -qF -- "$text" "$pw/dry/report"; then
            echo "  the dry run's report says: $(grep -F -- "$text" "$pw/dry/report" | head -1)"
        else
            echo "  the dry run's report lacks: $text"
            proof_why+=" the report lacks \"$text\";"
        fi >>"$pw/table"
    done <<<"$says"
    # A stream's pieces follow its writer's timing: its output may differ,
    # so long as the report says so.
    grep -q '^== the image is a stream' "$pw/dry/report" && stream=1
    for f in stdout stderr; do
        {
            echo "  flx's $f on the board, as a terminal shows it:"
            proof_terminal "$dir/$f"
            echo "  ... and in the dry run:"
            proof_terminal "$pw/dry/$f"
        } >>"$pw/table"
        if ! cmp -s "$dir/$f" "$pw/dry/$f" && [ -n "$stream" ]; then
            echo "  ($f differs: the image is a stream, as the report says)" >>"$pw/table"
        elif ! cmp -s "$dir/$f" "$pw/dry/$f"; then
            local at from
            at=$(first_diff "$dir/$f" "$pw/dry/$f")
            from=$((at > 20 ? at - 20 : 0))
            proof_why+=" $f differs at byte $at: from $from board \"$(show "$dir/$f" $from)\", dry run \"$(show "$pw/dry/$f" $from)\";"
        fi
    done
    proof_partitions "$row" "$pw/dry" >>"$pw/table"
    for n in "${proof_numbers[@]}"; do
        [ "${proof_board_of[n]}" = "${proof_dry_of[n]}" ] ||
            proof_why+=" mtd$n ${proof_label_of[n]}: board ${proof_board_of[n]}, dry run ${proof_dry_of[n]};"
        cmp -s "$pw/board/mtd$n.bin" "$pw/dry/mtd$n.bin" ||
            proof_why+=" mtd$n ${proof_label_of[n]}: its flash after the run differs at byte $(first_diff "$pw/board/mtd$n.bin" "$pw/dry/mtd$n.bin");"
    done
}

# proof_contrast ROW ARGS: the contrast that shows the check can fail: the
# same row (proof-firmware) through the dry run without the snapshot,
# where each line of the table is flash of its own, so linux and rootfs,
# which the board's write through firmware changed, must be reported
# unchanged.
proof_contrast() {
    local row=$1 args=$2 pw=$proof_dir/$1 n
    proof_board "$row" || return
    proof_dry "$row" "$args" "" "$pw/plain"
    {
        echo "$row again, without the snapshot (the contrast): flx $args"
        proof_partitions "$row" "$pw/plain"
    } >"$pw/contrast"
    for n in "${proof_numbers[@]}"; do
        case ${proof_label_of[n]} in
        '"linux"' | '"rootfs"')
            [ "${proof_board_of[n]%% *}" = changed ] && [ "${proof_dry_of[n]}" = unchanged ] ||
                proof_why+=" mtd$n ${proof_label_of[n]}: board ${proof_board_of[n]}, dry run without the snapshot ${proof_dry_of[n]};" ;;
        esac
    done
}

# proof_fleet_options: the options file of the board's fleet entry, as
# the proof gives its layout: rootfs_data's fill (proof-fleet-data) and
# the parents sysfs doesn't show.
proof_fleet_options() {
    local i
    echo "# The layout of tests/board/proof.sh: rootfs_data holds data."
    echo "--fill rootfs_data=0x5a"
    [ ${#proof_parents[@]} -eq 0 ] && return
    echo "# block2mtd's partitions: sysfs doesn't show their parent, mtdpart's staging does."
    for ((i = 0; i < ${#proof_parents[@]}; i += 2)); do echo "${proof_parents[i]} ${proof_parents[i + 1]}"; done
}

# proof_fleet: the board file the board printed for the row proof-fleet
# and the options its proof gives against the fleet's entry for the board
# (tests/dry-run/fleet/NAME.board and NAME.options, which the rows run;
# both also saved to build/fleet/), then the fleet's row of the board
# (tools/dry-run --boards over those two files, --json) against what the
# board did in proof-fleet: flx's status, the partitions whose flash
# changed and, where flx wrote, each picked device among them; and its
# report, byte for byte, that of the row's own dry run (proof_check_row,
# held to the board).
proof_fleet() {
    local row=proof-fleet fleet=$board_root/tests/dry-run/fleet saved=$board_root/build/fleet
    local pw=$proof_dir/proof-fleet f n changed='' status got
    mkdir -p "$saved" "$pw/fleet/in"
    [ -e "$res/$row/board" ] || { proof_why+=" no board file from the board;"; return; }
    cp "$res/$row/board" "$saved/$board_name.board"
    proof_fleet_options >"$saved/$board_name.options"
    for f in board options; do
        cmp -s "$saved/$board_name.$f" "$fleet/$board_name.$f" ||
            proof_why+=" build/fleet/$board_name.$f (the board's today) is not tests/dry-run/fleet/$board_name.$f;"
    done
    [ -z "$proof_why" ] || return
    cp "$fleet/$board_name.board" "$fleet/$board_name.options" "$pw/fleet/in/"
    # shellcheck disable=SC2086 # plain words (the rows' run line)
    (cd "$payload" && python3 "$board_root/tools/dry-run" --flx-sim "$proof_flx_sim" --boards "$pw/fleet/in" \
        --json --report "$pw/fleet" flx $proof_fleet_args) >"$pw/fleet/json" 2>"$pw/fleet/err"
    # "STATUS DEVICE...,NAME=DEVICE ...": its status, the devices whose
    # flash changed, each name's pick.
    got=$(python3 -c 'import json, sys
b = json.loads(open(sys.argv[1]).readline())
print(b["status"], " ".join(c["device"] for c in b["changed"]) + ",",
      " ".join(p["name"] + "=" + str(p["device"]) for p in b["picks"]))' "$pw/fleet/json" 2>>"$pw/fleet/err") ||
        { proof_why+=" the fleet's row: $(head -c 300 "$pw/fleet/err");"; return; }
    for n in "${proof_numbers[@]}"; do
        [ "${proof_board_of[n]%% *}" = changed ] && changed+="${changed:+ }mtd$n"
    done
    status=$(cat "$res/$row/status")
    {
        echo "$row, the fleet's row of $board_name (tests/dry-run/fleet): flx $proof_fleet_args"
        echo "  status: board $status, fleet ${got%% *}"
        echo "  changed: board ${changed:-none}; fleet $(f=${got#* }; f=${f%%,*}; echo "${f:-none}")"
        echo "  picks: ${got#*, }"
    } | tee "$pw/fleet/table"
    [ "${got%% *}" = "$status" ] || proof_why+=" status: board $status, fleet ${got%% *};"
    f=${got#* }
    [ "${f%%,*}" = "$changed" ] || proof_why+=" changed: board ${changed:-none}, fleet ${f%%,*};"
    if [ "$status" = 0 ]; then
        for f in ${got#*, }; do
            case " $changed " in *" ${f#*=} "*) ;; *) proof_why+=" ${f%%=*} picked ${f#*=}, which the board's run left as it was;" ;; esac
        done
    fi
    head -n -2 "$pw/dry/report" | cmp -s - "$pw/fleet/$board_name.txt" ||
        proof_why+=" the fleet's report of $board_name is not the row's dry run's ($pw/fleet/$board_name.txt);"
}

# proof_check: every row checked (report, from run-cases), each after its
# lines of the table; the fleet's row of the board; then the contrast.
proof_check() {
    local i
    proof_dir=$work/proof proof_flx_sim=$board_root/build/test/flx-sim
    proof_label_of=() proof_board_of=() proof_dry_of=()
    for i in "${proof_skips[@]}"; do echo "skip $i"; done
    for i in "${!proof_rows[@]}"; do
        proof_why=
        proof_check_row "${proof_rows[$i]}" "${proof_cmds[$i]}" "${proof_feeds[$i]}" "${proof_says[$i]}" \
            "${proof_options[$i]}"
        [ -e "$proof_dir/${proof_rows[$i]}/table" ] && cat "$proof_dir/${proof_rows[$i]}/table"
        report "${proof_rows[$i]}" "${proof_why:+ on $board_name, flx ${proof_cmds[$i]}:$proof_why}"
    done
    # The last row is proof-fleet: proof_board_of holds its verdicts.
    proof_why=
    proof_fleet
    report proof-fleet-table "${proof_why:+ on $board_name:$proof_why}"
    proof_why=
    proof_contrast "${proof_rows[0]}" "${proof_cmds[0]}"
    [ -e "$proof_dir/${proof_rows[0]}/contrast" ] && cat "$proof_dir/${proof_rows[0]}/contrast"
    report proof-contrast "${proof_why:+ on $board_name, flx ${proof_cmds[0]} without the snapshot:$proof_why}"
}
