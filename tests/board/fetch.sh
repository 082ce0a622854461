# The board rig's fetching: the host's packages (apt-get install), Debian's
# packages for the board's architecture (.deb files downloaded and unpacked
# in the board's cache) and the Debian kernel a description names.

board_apt_updated=
board_apt_update() {
    [ -n "$board_apt_updated" ] && return
    board_say "apt-get update"
    apt-get -o DPkg::Lock::Timeout=600 update -qq >&2 || board_die "apt-get update failed"
    board_apt_updated=1
}

# Installs the packages (the rig's and the description's) that are missing; a
# PACKAGE:ARCH adds ARCH to dpkg first.
board_need() {
    local want=(cpio xz-utils gzip coreutils perl-base cmake g++ make dpkg-dev binutils
                linux-libc-dev libgtest-dev $board_packages)
    local missing=() p a
    for p in "${want[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    for p in "${missing[@]}"; do
        a=${p#*:}
        [ "$a" = "$p" ] && continue
        dpkg --print-foreign-architectures | grep -qx "$a" || {
            board_say "dpkg --add-architecture $a"
            dpkg --add-architecture "$a"
            board_apt_updated=
        }
    done
    if [ ${#missing[@]} -gt 0 ]; then
        board_apt_update
        board_say "apt-get install ${missing[*]}"
        local log
        log=$(mktemp)
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
            --no-install-recommends "${missing[@]}" >"$log" 2>&1 ||
            { tail -20 "$log" >&2; board_die "apt-get install failed"; }
        rm -f "$log"
    fi
    # The GNU triplet names the cross tools and the multiarch folders.
    board_triplet=$(dpkg-architecture -a "$board_arch" -q DEB_HOST_MULTIARCH 2>/dev/null) ||
        board_die "dpkg-architecture knows no $board_arch"
}

# board_deb PACKAGE[:ARCH][=VERSION]: the package's .deb in the cache,
# downloaded when missing; prints its path.
board_deb() {
    local pkg=${1%%[:=]*} version= deb
    case $1 in *=*) version=${1#*=} ;; esac
    deb=$(ls "$board_cache/${pkg}_${version//:/%3a}"*.deb 2>/dev/null | head -1)
    if [ -z "$deb" ]; then
        mkdir -p "$board_cache"
        board_say "apt-get download $1"
        (cd "$board_cache" && apt-get download -o APT::Sandbox::User=root "$1" >&2) ||
            { board_apt_update
              (cd "$board_cache" && apt-get download -o APT::Sandbox::User=root "$1" >&2); } ||
            board_die "apt-get download $1 failed"
        deb=$(ls "$board_cache/${pkg}_${version//:/%3a}"*.deb | head -1)
    fi
    echo "$deb"
}

# board_unpack PACKAGE[:ARCH][=VERSION]: the package unpacked in the cache;
# prints the tree.
board_unpack() {
    local tree=$board_cache/${1%%[:=]*}
    if [ ! -e "$tree/.done" ]; then
        local deb
        deb=$(board_deb "$1") || exit 2
        rm -rf "$tree"
        dpkg-deb -x "$deb" "$tree" || board_die "dpkg-deb -x $deb failed"
        touch "$tree/.done"
    fi
    echo "$tree"
}

# board_in_tree TREE PATH: PATH inside the unpacked TREE, its symlinks
# followed inside the tree.
board_in_tree() {
    local tree=$1 path=$2 link n=0
    while [ -L "$tree$path" ] && [ $n -lt 8 ]; do
        link=$(readlink "$tree$path")
        case $link in
        /*) path=$link ;;
        *) path=$(dirname "$path")/$link ;;
        esac
        n=$((n + 1))
    done
    echo "$tree$path"
}

# Sets board_kver, board_modules (the .ko folder), board_kernel (what qemu
# boots) and board_dtbs (the package's device trees). An x86 bzImage is
# unpacked to its vmlinux, which qemu boots through its PVH note twice as
# fast (the bzImage has to unpack itself under TCG); others boot as they are.
board_kernel() {
    local meta=linux-image-$board_flavour:$board_arch pkg
    local pick="s/^ *Depends: \(linux-image-[0-9].*-$board_flavour\)\(:$board_arch\)\{0,1\}\$/\1/p"
    pkg=$(apt-cache depends "$meta" 2>/dev/null | sed -n "$pick" | head -1)
    if [ -z "$pkg" ]; then
        board_apt_update
        pkg=$(apt-cache depends "$meta" | sed -n "$pick" | head -1)
    fi
    [ -n "$pkg" ] || board_die "no linux-image-*-$board_flavour behind $meta"
    board_kver=${pkg#linux-image-}
    local tree
    tree=$(board_unpack "$pkg:$board_arch") || exit 2
    board_modules=$tree/lib/modules/$board_kver
    board_dtbs=$tree/usr/lib/linux-image-$board_kver
    board_kernel=$tree/vmlinux
    [ -e "$board_kernel" ] && return
    local image=$tree/boot/vmlinuz-$board_kver off
    if [ "$(dd if="$image" bs=1 skip=514 count=4 2>/dev/null)" = HdrS ]; then
        off=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$image" | head -1 | cut -d: -f1)
        if [ -n "$off" ] &&
           tail -c +$((off + 1)) "$image" | xz -dc --single-stream >"$board_kernel.new" 2>/dev/null; then
            mv "$board_kernel.new" "$board_kernel"
            return
        fi
        board_say "no XZ payload in $image: booting the bzImage"
    fi
    cp "$image" "$board_kernel"
}

# The rig's own apt state for source packages: a deb-src line for each
# archive the host's apt uses, its lists and its cache under .cache/apt-src,
# so the host's apt is left as it is.
board_src_apt=$board_root/.cache/apt-src
board_src_apt_ready=
board_src_apt_get() {
    local a=$board_src_apt
    apt-get -o Dir::State="$a/state" -o Dir::Cache="$a/cache" \
        -o Dir::Etc::SourceList="$a/sources.list" -o Dir::Etc::SourceParts="$a/sources.list.d" \
        -o APT::Sandbox::User=root -o Debug::NoLocking=1 "$@"
}
board_src_apt_setup() {
    [ -n "$board_src_apt_ready" ] && return
    local a=$board_src_apt
    mkdir -p "$a/state/lists/partial" "$a/cache/archives/partial" "$a/sources.list.d"
    # The host's one-line and deb822 entries, as deb-src.
    {
        sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list 2>/dev/null
        cat /etc/apt/sources.list.d/*.list 2>/dev/null | sed -n 's/^deb \(.*\)/deb-src \1/p'
    } >"$a/sources.list.new"
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f"
    done >"$a/sources.list.d/host.sources.new"
    # Lists fetched once, again when the host's sources change.
    if ! cmp -s "$a/sources.list.new" "$a/sources.list" ||
       ! cmp -s "$a/sources.list.d/host.sources.new" "$a/sources.list.d/host.sources" ||
       [ ! -e "$a/state/.updated" ]; then
        mv "$a/sources.list.new" "$a/sources.list"
        mv "$a/sources.list.d/host.sources.new" "$a/sources.list.d/host.sources"
        board_say "apt-get update (the rig's deb-src lists)"
        board_src_apt_get update -qq >&2 || board_die "apt-get update (deb-src) failed"
        touch "$a/state/.updated"
    fi
    rm -f "$a/sources.list.new" "$a/sources.list.d/host.sources.new"
    board_src_apt_ready=1
}

# board_source PACKAGE: Debian's source package, downloaded once and
# unpacked under .cache/src/PACKAGE-VERSION; prints the tree. The version
# is the one the rig's lists have now.
board_source() {
    board_src_apt_setup
    local pkg=$1 version tree
    version=$(board_src_apt_get source --print-uris -qq "$pkg" 2>/dev/null |
              sed -n "s/^'[^']*' ${pkg}_\(.*\)\.dsc .*/\1/p" | head -1)
    [ -n "$version" ] || board_die "no source package $pkg"
    tree=$board_root/.cache/src/$pkg-${version//:/%3a}
    if [ ! -e "$tree/.done" ]; then
        local dl=$board_root/.cache/src/download
        mkdir -p "$dl"
        board_say "apt-get source $pkg ($version)"
        (cd "$dl" && board_src_apt_get source --download-only -qq "$pkg" >&2) ||
            board_die "apt-get source $pkg failed"
        rm -rf "$tree"
        dpkg-source --no-check -x "$dl/${pkg}_${version#*:}.dsc" "$tree" >/dev/null ||
            board_die "dpkg-source -x $pkg failed"
        echo "$version" >"$tree/.done"
    fi
    echo "$tree"
}
