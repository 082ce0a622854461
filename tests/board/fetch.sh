# The board rig's fetching, through tests/lib/apt.sh: the host's packages,
# Debian's packages for the board's architecture (.deb files downloaded and
# unpacked in the machine's cache, FLX_CACHE/board-ARCH), the Debian kernel
# a description names and source packages. Each cache entry is made under
# its own lock, into a new name renamed when whole.

# Installs the packages (the rig's and the description's) that are missing
# (tests/lib/apt.sh); a PACKAGE:ARCH adds ARCH to dpkg first.
board_need() {
    local own=(cpio xz-utils gzip coreutils perl-base cmake g++ make dpkg-dev binutils
               linux-libc-dev libgtest-dev) theirs
    read -r -a theirs <<<"$board_packages"
    need_packages "${own[@]}" "${theirs[@]}" || board_die "apt-get install failed"
    # The GNU triplet names the cross tools and the multiarch folders.
    board_triplet=$(dpkg-architecture -a "$board_arch" -q DEB_HOST_MULTIARCH 2>/dev/null) ||
        board_die "dpkg-architecture knows no $board_arch"
}

# board_deb PACKAGE[:ARCH][=VERSION]: the package's .deb in the cache,
# downloaded when missing; prints its path.
board_deb() { cache_locked "deb-${1//[:\/=]/_}" board_deb_get "$1"; }
board_deb_get() {
    local pkg=${1%%[:=]*} version='' deb
    case $1 in *=*) version=${1#*=} ;; esac
    deb=$(ls "$board_cache/${pkg}_${version//:/%3a}"*.deb 2>/dev/null | head -1)
    if [ -z "$deb" ]; then
        board_say "apt-get download $1"
        apt_download "$1" "$board_cache" || board_die "apt-get download $1 failed"
        deb=$(ls "$board_cache/${pkg}_${version//:/%3a}"*.deb | head -1)
    fi
    echo "$deb"
}

# board_unpack PACKAGE[:ARCH][=VERSION]: the package unpacked in the cache
# (into a new folder, renamed when whole); prints the tree.
board_unpack() {
    local tree=$board_cache/${1%%[:=]*}
    [ -e "$tree/.done" ] || cache_locked "tree-${tree//\//_}" board_unpack_into "$1" "$tree"
    echo "$tree"
}
board_unpack_into() {
    local tree=$2 deb
    [ -e "$tree/.done" ] && return
    deb=$(board_deb "$1")
    rm -rf "$tree" "$tree.new"
    dpkg-deb -x "$deb" "$tree.new" || board_die "dpkg-deb -x $deb failed"
    touch "$tree.new/.done"
    mv "$tree.new" "$tree"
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
    pkg=$(apt_depends "$meta" | sed -n "$pick" | head -1)
    [ -n "$pkg" ] || board_die "no linux-image-*-$board_flavour behind $meta"
    board_kver=${pkg#linux-image-}
    local tree
    tree=$(board_unpack "$pkg:$board_arch")
    board_modules=$tree/lib/modules/$board_kver
    board_dtbs=$tree/usr/lib/linux-image-$board_kver
    board_kernel=$tree/vmlinux
    [ -e "$board_kernel" ] || cache_locked "vmlinux-$board_kver-$board_arch" board_vmlinux "$tree"
}
board_vmlinux() {
    local image=$1/boot/vmlinuz-$board_kver off
    [ -e "$board_kernel" ] && return
    if [ "$(dd if="$image" bs=1 skip=514 count=4 2>/dev/null | tr -d '\0')" = HdrS ]; then
        off=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$image" | head -1 | cut -d: -f1)
        if [ -n "$off" ] &&
           tail -c +$((off + 1)) "$image" | xz -dc --single-stream >"$board_kernel.new" 2>/dev/null; then
            mv "$board_kernel.new" "$board_kernel"
            return
        fi
        board_say "no XZ payload in $image: booting the bzImage"
    fi
    cp "$image" "$board_kernel.new" && mv "$board_kernel.new" "$board_kernel"
}

# board_source PACKAGE: Debian's source package, downloaded once and
# unpacked under FLX_CACHE/src/PACKAGE-VERSION; prints the tree. The
# version is the one the cache's deb-src lists have now.
board_source() {
    apt_src_setup || board_die "apt-get update (deb-src) failed"
    local pkg=$1 version tree
    version=$(apt_src source --print-uris -qq "$pkg" 2>/dev/null |
              sed -n "s/^'[^']*' ${pkg}_\(.*\)\.dsc .*/\1/p" | head -1)
    [ -n "$version" ] || board_die "no source package $pkg"
    tree=$flx_cache/src/$pkg-${version//:/%3a}
    [ -e "$tree/.done" ] || cache_locked "src-$pkg" board_source_unpack "$pkg" "$version" "$tree"
    echo "$tree"
}
board_source_unpack() {
    local pkg=$1 version=$2 tree=$3 dl=$flx_cache/src/download/$1
    [ -e "$tree/.done" ] && return
    mkdir -p "$dl"
    board_say "apt-get source $pkg ($version)"
    (cd "$dl" && apt_src source --download-only -qq "$pkg" >&2) || board_die "apt-get source $pkg failed"
    rm -rf "$tree" "$tree.new"
    dpkg-source --no-check -x "$dl/${pkg}_${version#*:}.dsc" "$tree.new" >/dev/null ||
        board_die "dpkg-source -x $pkg failed"
    echo "$version" >"$tree.new/.done"
    mv "$tree.new" "$tree"
}
