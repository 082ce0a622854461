# The board rig's update frameworks (RAUC, ...): a framework's programs
# and files from Debian's packages of the board's architecture, with the
# libraries they need, put into the guest beside the board's own tools;
# and its host tools (a bundle's maker) from the host architecture's
# packages, unpacked in the same cache and run through their own loader,
# so the host's packages stay as they are.
#
# Each framework is a description, tests/board/frameworks/NAME, of
# "field: value" lines:
#   guest packages  Debian packages whose files the guest gets (with the
#                   lib* packages their Depends name, transitively)
#   guest files     the files taken from them (a program brings the
#                   libraries it needs and their loader)
#   modules         kernel modules /init loads at boot (built-in: none)
#   host packages   the same for the host's tools
#   host files      the programs run on the host (board_framework_host)
# and two scripts beside it: NAME.sh, the host's side (sourced here), and
# NAME-guest.sh, the guest's (in the initramfs as /board/framework.sh).
# What run-framework, upgrade.sh and the power cuts ask of them:
#   NAME.sh        fw_own_writer, fw_glue (words for the tables), and
#                  fw_update_suffix (the update file's); fw_host_setup
#                  WORK PAYLOAD (keys: signing on the host, trust in the
#                  guest); fw_update DIR OUT SLOT IMAGE flx|own CASE
#                  (OUT.SUFFIX holding DIR/IMAGE for the slot SLOT, written
#                  by flx or the framework's own writer, for run-framework's
#                  case CASE); fw_image_path IMAGE (the path flx is given);
#                  fw_install_command FILE; and where the framework is
#                  not as the defaults: fw_cases (run-framework's cases of
#                  its own; none), fw_own_check (how its own writer leaves
#                  the slot; written), fw_flx_device CASE SLOT DEV (the
#                  device word flx gets; DEV) and fw_log_form (flx's lines
#                  on stdin as the framework's log holds them; as they are)
#   NAME-guest.sh  fw_up [cut] (the framework started on the staged flash,
#                  its log in /tmp/fw.log; with cut, "@@GO" on the console
#                  as flx starts); fw_install FILE (its status)

board_framework_fields='guest_packages guest_files modules host_packages host_files'

# board_framework_select NAME: the description's fields as fw_* variables,
# and its host side. FLX_BOARD_FRAMEWORK names one for the boards' upgrade
# (upgrade.sh); none by default.
board_framework=
board_framework_select() {
    local file=$board_dir/frameworks/$1 line key value f
    [ -f "$file" ] || board_die "no framework \"$1\" in tests/board/frameworks/"
    for f in $board_framework_fields; do unset "fw_$f"; done
    while IFS= read -r line; do
        case $line in '' | '#'*) continue ;; esac
        key=${line%%:*} value=${line#*:}
        key=${key// /_}
        read -r value <<<"$value"
        case " $board_framework_fields " in
        *" $key "*) printf -v "fw_$key" '%s' "$value" ;;
        *) board_die "framework $1: no field \"${key//_/ }\"" ;;
        esac
    done <"$file"
    for f in $board_framework_fields; do
        eval "[ -n \"\${fw_$f+set}\" ]" || board_die "framework $1: no field \"${f//_/ }\""
    done
    board_framework=$1
    # shellcheck disable=SC1090  # the framework's own
    . "$board_dir/frameworks/$1.sh"
}

# board_closure ARCH PACKAGE...: each package of ARCH unpacked in the
# cache, and the library packages (Section libs) their Depends and
# Pre-Depends name (the first of alternatives), transitively; prints the
# trees.
board_closure() {
    local arch=$1 todo seen=' ' asked p deb f name
    shift
    todo=("$@") asked=" $* "
    while [ ${#todo[@]} -gt 0 ]; do
        p=${todo[0]}
        todo=("${todo[@]:1}")
        case $seen in *" $p "*) continue ;; esac
        seen+="$p "
        p=$(board_deb_arch "$p" "$arch")
        deb=$(board_deb "$p") || exit 2
        # The packages asked for, and the libraries of what they depend on.
        case $asked in *" ${p%:*} "*) ;; *) [ "$(dpkg-deb -f "$deb" Section)" = libs ] || continue ;; esac
        board_unpack "$p" || exit 2
        for f in Pre-Depends Depends; do
            for name in $(dpkg-deb -f "$deb" "$f" | tr ',' '\n' | sed -n 's/^ *\([^ (|:]*\).*/\1/p'); do
                todo+=("$name")
            done
        done
    done
}

# board_deb_arch PACKAGE ARCH: PACKAGE:ARCH, or PACKAGE:all for one of no
# architecture (apt lists those under the host's alone).
board_deb_arch() {
    if ls "$board_cache/${1}_"*"_$2.deb" >/dev/null 2>&1; then
        echo "$1:$2"
    elif ls "$board_cache/${1}_"*_all.deb >/dev/null 2>&1 ||
         [ "$(apt_locked apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Architecture: //p' | head -1)" = all ]; then
        echo "$1:all"
    else
        echo "$1:$2"
    fi
}

# board_add_libs FILE TREE...: adds to board_libs ("PATH FILE" pairs: where
# the guest has it, where it is on the host) every library FILE needs and
# its loader, found in the trees, and what those need in turn.
board_add_libs() {
    local file=$1 need pat path t found
    shift
    for need in $(readelf -d "$file" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p') \
                $(readelf -l "$file" 2>/dev/null | sed -n 's/.*interpreter: \(.*\)]$/\1/p'); do
        case $need in /*) pat=" $need " ;; *) pat="/$need " ;; esac
        case " ${board_libs:-} " in *"$pat"*) continue ;; esac
        found=
        for t; do
            for path in "$need" "/lib/$board_triplet/$need" "/usr/lib/$board_triplet/$need" \
                        "/lib/$need" "/usr/lib/$need"; do
                [ "${path#/}" != "$path" ] && [ -e "$t$path" ] || continue
                found=$(board_in_tree "$t" "$path")
                board_libs+=" $path $found"
                board_add_libs "$found" "$@"
                break 2
            done
        done
        [ -n "$found" ] || board_die "$file: $need is in none of the packages its Depends name"
    done
}

# board_framework_files ARCH PACKAGES FILES: fw_pairs, "PATH FILE" pairs
# for each of FILES from the closure of PACKAGES; the libraries they need
# added to board_libs.
board_framework_files() {
    local arch=$1 trees t f found
    fw_pairs=
    mapfile -t trees < <(board_closure "$arch" $2)
    for f in $3; do
        found=
        for t in "${trees[@]}"; do
            [ -e "$t$f" ] || continue
            found=$(board_in_tree "$t" "$f")
            break
        done
        [ -n "$found" ] || board_die "framework $board_framework: no $f in $2"
        fw_pairs+=" $f $found"
        board_add_libs "$found" "${trees[@]}"
    done
}

# board_framework_guest: the framework's guest files (board_fw_files) and
# their libraries (board_libs), after board_guest_tools.
board_framework_guest() {
    board_fw_files=
    [ -n "$board_framework" ] || return 0
    # FLX_FW_TRACE=1 (bench/frameworks): strace too, which the guest's
    # fw_install then runs the install under.
    local packages=$fw_guest_packages files=$fw_guest_files
    [ -z "${FLX_FW_TRACE:-}" ] || packages+=" strace" files+=" /usr/bin/strace"
    board_framework_files "$board_arch" "$packages" "$files"
    board_fw_files=$fw_pairs
}

# board_framework_host: the framework's host programs, each a wrapper in
# board_fw_host/bin that runs it through the loader of the host
# architecture's packages with their libraries alone (made under the
# folder's lock: the parts of one machine share it).
board_framework_host() {
    local dir=$board_root/build-board/host/fw-$board_framework
    board_fw_host=$dir
    locked "$dir.lock" board_framework_host_unlocked "$dir"
}
board_framework_host_unlocked() {
    local dir=$1 arch board_cache board_triplet board_libs=''
    arch=$(dpkg --print-architecture)
    board_cache=$flx_cache/board-$arch
    board_triplet=$(dpkg-architecture -a "$arch" -q DEB_HOST_MULTIARCH)
    board_framework_files "$arch" "$fw_host_packages" "$fw_host_files"
    # Made once for these files: another part may be running them.
    [ "$(cat "$dir/.files" 2>/dev/null)" = "$fw_pairs $board_libs" ] && return
    rm -rf "$dir"
    mkdir -p "$dir/bin"
    local loader f
    # shellcheck disable=SC2086  # pairs
    board_copy_pairs "$dir/root" $fw_pairs $board_libs
    loader=$(find "$dir/root" -name 'ld-linux*' -type f | head -n 1)
    [ -n "$loader" ] || board_die "framework $board_framework: no loader for the host's tools"
    for f in $fw_host_files; do
        printf '#!/bin/sh\nexec %s --library-path %s %s "$@"\n' "$loader" \
            "$dir/root/lib/$board_triplet:$dir/root/usr/lib/$board_triplet" "$dir/root$f" >"$dir/bin/${f##*/}"
        chmod +x "$dir/bin/${f##*/}"
    done
    echo "$fw_pairs $board_libs" >"$dir/.files"
}

# board_framework_key WORK PAYLOAD: a test key (WORK/key.pem) and its
# self-signed certificate (PAYLOAD/cert.pem, what the guest trusts), made
# with the framework's host openssl (after board_framework_host); sets
# fw_key and fw_cert.
board_framework_key() {
    "$board_fw_host/bin/openssl" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1/key.pem" -out "$2/cert.pem" -days 36500 \
        -subj "/O=flx board rig/CN=flx test bundle signer" 2>"$1/openssl.log" ||
        { cat "$1/openssl.log" >&2; board_die "openssl could not make the test key"; }
    fw_key=$1/key.pem fw_cert=$2/cert.pem
}

# board_fw_holds LOG LINES: LOG holds the bytes of the file LINES in one
# piece (flx's lines in a framework's log).
board_fw_holds() {
    perl -0777 -e 'open my $l, "<", $ARGV[0] or exit 1; open my $w, "<", $ARGV[1] or exit 1;
                   my ($log, $want) = (scalar <$l>, scalar <$w>); exit(index($log, $want) < 0)' "$1" "$2"
}
