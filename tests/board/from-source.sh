# The board rig's builder: kernels and guest tools from Debian's source
# packages, for an architecture Debian has no kernel, C library or busybox
# for (big-endian MIPS). Entry point: board_from_source, run by
# board_prepare for a description whose kernel is "source=..." or whose
# "from source" names tools.
#
# Every build lands in the machine's cache, FLX_CACHE/built/NAME-KEY, KEY a
# hash of what went in (the source's version, the configuration, the
# compiler's version), and is done once, under the entry's lock: a second
# run or clone with the same inputs builds nothing. A finished build holds
# .done.
#
# The kernel steps are separate so other builds can use them (modules of
# a kernel source against another kernel's configuration):
#   linux_tree PACKAGE                 linux-source-X unpacked; prints the tree
#   linux_configure TREE OUT ARCH CROSS CONFIG [FRAGMENT ...]
#   linux_make TREE OUT ARCH CROSS TARGET ...

# make's jobs: FLX_BOARD_JOBS, else the part's (FLX_JOBS, tests/run), else
# the cores.
board_src_jobs=${FLX_BOARD_JOBS:-${FLX_JOBS:-$(nproc)}}
# Where the builds land; bench/from-source points it at an empty folder.
board_src_built=${FLX_BOARD_BUILT:-$flx_cache/built}

# src_key WORD ...: a short hash of the words (files by their contents).
src_key() {
    local w
    for w; do
        if [ -f "$w" ]; then sha256sum <"$w"; else echo "$w"; fi
    done | sha256sum | cut -c1-16
}

# src_cc_version CROSS: the compiler's own version line, part of every key.
src_cc_version() { "${1}gcc" --version | head -1; }

# src_log OUT NAME COMMAND ...: runs the command with its output in
# OUT/NAME.log; on failure shows the log's end and stops the rig.
src_log() {
    local out=$1 name=$2
    shift 2
    "$@" >"$out/$name.log" 2>&1 ||
        { tail -30 "$out/$name.log" >&2; board_die "$name failed (log: $out/$name.log)"; }
}

# linux_tree PACKAGE[=VERSION] [FOLDER ...]: Debian's linux-source-X (a
# tarball in a binary package) unpacked under FLX_CACHE/src, whole or only
# the FOLDERs; prints the tree.
linux_tree() {
    local pkg=$1 deb version tree
    shift
    deb=$(board_cache=$flx_cache/debs board_deb "$pkg")
    version=$(dpkg-deb -f "$deb" Version)
    tree=$flx_cache/src/${pkg%%=*}-$version
    [ $# -eq 0 ] || tree+=-$(src_key "$@")
    [ -e "$tree/.done" ] || cache_locked "src-${tree##*/}" linux_unpack "$deb" "$tree" "$@"
    echo "$tree"
}
linux_unpack() {
    local deb=$1 tree=$2 pkg version
    shift 2
    pkg=$(dpkg-deb -f "$deb" Package) version=$(dpkg-deb -f "$deb" Version)
    if [ ! -e "$tree/.done" ]; then
        board_say "unpacking $pkg $version${*:+ (only $*)}"
        rm -rf "$tree" "$tree.new"
        mkdir -p "$tree.new"
        local f only=()
        for f; do only+=("*/$f"); done
        dpkg-deb --fsys-tarfile "$deb" | tar -x -O --wildcards './usr/src/linux-source-*.tar.xz' |
            tar -xJ -C "$tree.new" --strip-components=1 --wildcards "${only[@]}" ||
            board_die "unpacking $deb failed"
        echo "$version" >"$tree.new/.done"
        mv "$tree.new" "$tree"
    fi
}

# linux_configure TREE OUT ARCH CROSS CONFIG [FRAGMENT ...]: OUT/.config
# from kbuild's target CONFIG, one of its all*config (allnoconfig: every
# option off), with the fragments as its KCONFIG_ALLCONFIG: what they set
# wins, the target decides the rest. Stops when the result lacks an
# option a fragment sets, or has one it leaves unset.
linux_configure() {
    local tree=$1 out=$2 arch=$3 cross=$4 config=$5
    shift 5
    mkdir -p "$out"
    cat /dev/null "$@" >"$out/fragments.config"
    src_log "$out" config make -C "$tree" O="$out" ARCH="$arch" CROSS_COMPILE="$cross" \
        KCONFIG_ALLCONFIG="$out/fragments.config" "$config"
    src_config_check "$out/.config" "$@"
}

# src_config_check CONFIG FRAGMENT ...: stops when the kconfig file CONFIG
# lacks an option a fragment sets, or has one a fragment leaves unset (a
# missing dependency, or a select that overrides it), and says which.
src_config_check() {
    local config=$1 f line opt missed=
    shift
    for f; do
        while IFS= read -r line; do
            case $line in
            CONFIG_*=*) grep -qxF "$line" "$config" ;;
            '# CONFIG_'*' is not set') opt=${line#\# } && ! grep -q "^${opt%% *}=" "$config" ;;
            *) continue ;;
            esac || { board_say "config: \"$line\" not taken (from ${f##*/})"; missed=1; }
        done <"$f"
    done
    [ -z "$missed" ] || board_die "$config is not what its fragments ask for"
}

# linux_make TREE OUT ARCH CROSS TARGET ...: kbuild in OUT.
linux_make() {
    local tree=$1 out=$2 arch=$3 cross=$4
    shift 4
    local name="make $*"
    src_log "$out" "${name//[ \/=]/_}" \
        make -C "$tree" O="$out" ARCH="$arch" CROSS_COMPILE="$cross" -j"$board_src_jobs" "$@"
}

# src_once NAME KEY STEP [ARG ...]: the build folder FLX_CACHE/built/NAME-KEY,
# made (empty at first) by "STEP ARG ... FOLDER" unless it is there
# already, under the entry's lock (built in place: a kernel's build folder
# keeps its own path, which the modules built against it use); prints the
# folder.
src_once() {
    local out=$board_src_built/$1-$2
    [ -e "$out/.done" ] || cache_locked "built-$1-$2" src_build "$out" "${@:3}"
    echo "$out"
}
src_build() {
    local out=$1 name=${1##*/} start
    shift
    if [ ! -e "$out/.done" ]; then
        rm -rf "$out"
        mkdir -p "$out"
        board_say "building ${name%-*} (-j$board_src_jobs): $out"
        start=$SECONDS
        ("$@" "$out") || board_die "building ${name%-*} failed"
        board_say "${name%-*} built in $((SECONDS - start)) s"
        touch "$out/.done"
    fi
}

# The description's kernel, KEY=VALUE words: source= (linux-source-X),
# config= (kbuild's all*config target: allnoconfig), fragment= (under
# tests/board/: its KCONFIG_ALLCONFIG), arch= (the kernel's),
# cross= (the compiler's prefix), image= (what qemu boots, default
# vmlinux). Built as the image and its modules; sets board_kver,
# board_kernel, board_modules (the installed modules' folder, with
# modules.builtin), and for out-of-tree modules board_kernel_build (the
# build folder), board_kernel_arch and board_kernel_cross.
src_kernel() {
    local w source='' config='' fragment='' arch='' cross='' image=vmlinux
    for w in $board_flavour; do
        case $w in
        source=* | config=* | fragment=* | arch=* | cross=* | image=*) printf -v "${w%%=*}" %s "${w#*=}" ;;
        *) board_die "board $board_name: kernel: no setting \"$w\"" ;;
        esac
    done
    [ -n "$source" ] && [ -n "$config" ] && [ -n "$arch" ] && [ -n "$cross" ] ||
        board_die "board $board_name: kernel needs source=, config=, arch= and cross="
    case $config in all*config) ;; *) board_die "board $board_name: kernel: config=$config is none of kbuild's all*config" ;; esac
    local frag=${fragment:+$board_dir/$fragment} tree key out
    [ -z "$frag" ] || [ -f "$frag" ] || board_die "board $board_name: no fragment $fragment"
    tree=$(linux_tree "$source") || exit 2
    key=$(src_key "$(cat "$tree/.done")" "$config" ${frag:+"$frag"} "$arch" "$(src_cc_version "$cross")" "$image")
    out=$(src_once "kernel-$source-$arch" "$key" src_kernel_step "$tree" "$arch" "$cross" "$config" \
          "$image" ${frag:+"$frag"}) || exit 2
    board_kernel_build=$out board_kernel_arch=$arch board_kernel_cross=$cross
    board_kver=$(cat "$out/include/config/kernel.release")
    board_kernel=$out/$image
    board_modules=$out/install/lib/modules/$board_kver
    board_dtbs=$out/arch/$arch/boot/dts
}
src_kernel_step() {
    local tree=$1 arch=$2 cross=$3 config=$4 image=$5 frags=("${@:6:$#-6}") out=${!#}
    linux_configure "$tree" "$out" "$arch" "$cross" "$config" "${frags[@]}"
    linux_make "$tree" "$out" "$arch" "$cross" "$image" modules
    linux_make "$tree" "$out" "$arch" "$cross" INSTALL_MOD_PATH="$out/install" modules_install
}

# The description's source modules, KEY=VALUE words: source=
# (linux-source-X), folders= (DIR,...), fragment= (under tests/board/),
# modules= (NAME,...). Out-of-tree modules of the kernel's source, of the
# version of the board's Debian kernel, with only the folders unpacked,
# built with kbuild against that kernel's headers (board_kmake). Each
# folder gets a Kbuild that sets the fragment's options, includes the
# kernel's own Makefile of the folder and keeps the modules named; the
# sources see the options as autoconf.h would give them. Sets
# board_source_built, the folder of the .ko files.
src_modules() {
    local w source='' folders='' fragment='' modules=''
    for w in $board_source_modules; do
        case $w in
        source=* | folders=* | fragment=* | modules=*) printf -v "${w%%=*}" %s "${w#*=}" ;;
        *) board_die "board $board_name: source modules: no setting \"$w\"" ;;
        esac
    done
    [ -n "$source" ] && [ -n "$folders" ] && [ -n "$fragment" ] && [ -n "$modules" ] ||
        board_die "board $board_name: source modules need source=, folders=, fragment= and modules="
    local frag=$board_dir/$fragment version tree key kmake
    [ -f "$frag" ] || board_die "board $board_name: no fragment $fragment"
    version=$(dpkg-deb -f "$(board_deb "linux-image-$board_kver:$board_arch")" Version) || exit 2
    tree=$(linux_tree "$source=$version" ${folders//,/ }) || exit 2
    board_kmake
    key=$(src_key "$(cat "$tree/.done")" "$folders" "$modules" "$frag" "$(src_cc_version "$board_triplet-")")
    board_source_built=$(src_once "modules-$board_kver" "$key" src_modules_step "$tree" "$folders" \
                         "$modules" "$frag") || exit 2
}
src_modules_step() {
    local tree=$1 folders=${2//,/ } modules=${3//,/ } frag=$4 out=$5 d m opt value flags=
    while IFS='=' read -r opt value; do
        case $opt in CONFIG_*) ;; *) continue ;; esac
        [ "$value" = y ] && flags+=" -D$opt=1" || flags+=" -D${opt}_MODULE=1"
    done <"$frag"
    for d in $folders; do
        mkdir -p "$out/src/$d"
        cp -r "$tree/$d/." "$out/src/$d/"
        {   grep '^CONFIG_' "$frag" | sed 's/=/ := /'
            echo 'include $(src)/Makefile'
            echo "obj-m := \$(filter ${modules// /.o }.o,\$(obj-m))"
            echo 'obj-y :='
            echo "ccflags-y +=$flags"; } >"$out/src/$d/Kbuild"
        echo "obj-m += $d/" >>"$out/src/Kbuild"
    done
    src_log "$out" modules "${kmake[@]}" M="$out/src" -j"$board_src_jobs" modules
    for m in $modules; do
        find "$out/src" -name "$m.ko" -exec cp {} "$out/" \;
        [ -e "$out/$m.ko" ] || board_die "$m.ko was not built (log: $out/modules.log)"
    done
    rm -rf "$out/src"
}

# src_musl TRIPLE: musl from Debian's source package, built for TRIPLE with
# TRIPLE-gcc; prints its prefix (lib/ and include/ as musl-dev lays them out
# under /usr/lib/MUSL_TRIPLE and /usr/include/MUSL_TRIPLE).
src_musl() {
    local src key
    src=$(board_source musl) || exit 2
    key=$(src_key "$(cat "$src/.done")" "$(src_cc_version "$1-")")
    src_once "musl-$1" "$key" src_musl_step "$src" "$1"
}
src_musl_step() {
    local src=$1 triple=$2 out=$3
    mkdir -p "$out/build"
    cd "$out/build" || exit 2
    src_log "$out" configure "$src/configure" --target="$triple" CROSS_COMPILE="$triple-" \
        --prefix="$out" --disable-shared
    src_log "$out" make make -j"$board_src_jobs"
    src_log "$out" install make install
    cd / && rm -rf "$out/build"
}

# src_busybox TRIPLE: a static busybox of the applets the guest runs
# (guest/busybox.config) from Debian's busybox source and its config of
# busybox-static, every other applet turned off, built for TRIPLE against
# the cross glibc; prints the binary.
src_busybox() {
    local src key out keep=$board_dir/guest/busybox.config
    src=$(board_source busybox) || exit 2
    key=$(src_key "$(cat "$src/.done")" "$src/debian/config/pkg/static" "$keep" "$(src_cc_version "$1-")")
    out=$(src_once "busybox-$1" "$key" src_busybox_step "$src" "$1" "$keep") || exit 2
    echo "$out/busybox"
}
src_busybox_step() {
    local src=$1 triple=$2 keep=$3 out=$4 cfg=$4/build/.config
    mkdir -p "$out/build"
    # An applet's option is the NAME of its source's //applet:IF_NAME(...).
    grep -rhoE '^//applet:IF_[A-Z0-9_]+' --include='*.c' "$src" | sed 's|^//applet:IF_||' |
        sort -u >"$out/applets"
    awk 'FILENAME == ARGV[1] { applet[$0] = 1; next }
         FILENAME == ARGV[2] { if (match($0, /^CONFIG_[A-Z0-9_]+=/)) keep[substr($0, 8, RLENGTH - 8)] = 1; next }
         match($0, /^CONFIG_[A-Z0-9_]+=y$/) { o = substr($0, 8, RLENGTH - 9)
             if ((o in applet) && !(o in keep)) { print "# CONFIG_" o " is not set"; next } }
         { print }' "$out/applets" "$keep" "$src/debian/config/pkg/static" >"$cfg"
    local make=(make -C "$src" O="$out/build" CROSS_COMPILE="$triple-")
    # busybox's kconfig has no olddefconfig: the defaults for anything new.
    yes '' | src_log "$out" oldconfig "${make[@]}" oldconfig
    src_config_check "$cfg" "$keep"
    src_log "$out" make "${make[@]}" -j"$board_src_jobs" busybox
    cp "$out/build/busybox" "$out/busybox"
    cp "$cfg" "$out/busybox.config"
    rm -rf "$out/build"
}

# The mtd-utils tools the guest uses.
board_mtd_tool_names='mtdpart flash_erase flash_lock flash_unlock flashcp'

# src_mtd_utils TRIPLE: those tools from Debian's mtd-utils source, static
# against the cross glibc; prints their folder. Five small programs: the
# compiler alone, without the package's autotools.
src_mtd_utils() {
    local src key out
    src=$(board_source mtd-utils) || exit 2
    key=$(src_key "$(cat "$src/.done")" "$board_mtd_tool_names" "$(src_cc_version "$1-")")
    out=$(src_once "mtd-utils-$1" "$key" src_mtd_utils_step "$src" "$1") || exit 2
    echo "$out/sbin"
}
src_mtd_utils_step() {
    local src=$1 triple=$2 out=$3 version t libs
    version=$(cat "$src/.done")
    mkdir -p "$out/sbin"
    for t in $board_mtd_tool_names; do
        libs=
        [ $t = flash_erase ] && libs="$src/lib/libmtd.c $src/lib/libmtd_legacy.c $src/lib/libcrc32.c"
        src_log "$out" "$t" "$triple-gcc" -static -O2 -D_GNU_SOURCE -DVERSION="\"${version%-*}\"" \
            -I"$src/include" -o "$out/sbin/$t" "$src/misc-utils/$t.c" $libs "$src/lib/common.c"
    done
}

# board_from_source: what the description builds from source. The kernel
# (kernel: source=...); the flash modules its kernel package lacks (source
# modules: ...); busybox and mtd-utils' tools, static, and musl for
# flx (from source: busybox mtd-utils musl), with the kernel's cross prefix
# or the architecture's GNU triplet.
board_from_source() {
    case $board_flavour in *source=*) src_kernel ;; esac
    board_source_built=
    [ -z "$board_source_modules" ] || src_modules
    local w t bin
    for w in $board_from_source; do
        case $w in
        busybox) board_busybox=$(src_busybox "$board_triplet") || exit 2 ;;
        mtd-utils)
            bin=$(src_mtd_utils "$board_triplet") || exit 2
            board_mtd_tools=
            for t in $board_mtd_tool_names; do board_mtd_tools+=" $bin/$t"; done
            board_libs= ;;  # static: no loader, no libc
        musl) board_musl=$(src_musl "$board_triplet") || exit 2 ;;
        *) board_die "board $board_name: from source: nothing builds \"$w\"" ;;
        esac
    done
}

# src_gtest TOOLCHAIN: GoogleTest built with a cross toolchain file (under
# toolchains/) from the sources libgtest-dev ships (/usr/src/googletest),
# for an architecture without libgtest-dev of its own; prints the folder
# of its CMake package (GTest_DIR).
src_gtest() {
    local toolchain=$1 version key out cc
    version=$(dpkg-query -W -f='${Version}' "libgtest-dev:$(dpkg --print-architecture)") ||
        board_die "libgtest-dev is not installed"
    cc=$(sed -n 's/^set(FLX_TRIPLE \(.*\))$/\1/p' "$board_root/toolchains/$toolchain")
    key=$(src_key "$version" "$board_root/toolchains/$toolchain" "$board_root/toolchains/linux-gnu-cross.cmake" \
          "$(src_cc_version "$cc-")")
    out=$(src_once "gtest-${toolchain%.cmake}" "$key" src_gtest_step "$toolchain") || exit 2
    echo "$out/lib/cmake/GTest"
}
src_gtest_step() {
    local toolchain=$1 out=$2
    src_log "$out" configure cmake -S /usr/src/googletest -B "$out/build" -DBUILD_GMOCK=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$board_root/toolchains/$toolchain" -DCMAKE_INSTALL_PREFIX="$out"
    src_log "$out" make cmake --build "$out/build" -j"$board_src_jobs"
    src_log "$out" install cmake --install "$out/build"
    rm -rf "$out/build"
}

# As a command, for builds outside the board rig (tests/cross, bench):
#   from-source.sh musl TRIPLE        prints the musl prefix
#   from-source.sh gtest TOOLCHAIN    prints GTest_DIR
if [ "${BASH_SOURCE[0]}" = "$0" ] && [ -z "${board_dir:-}" ]; then
    set -u
    # shellcheck source=tests/board/lib.sh
    . "$(dirname "$0")/lib.sh"
    case ${1:-}:${2:-} in
    musl:?*) src_musl "$2" ;;
    gtest:?*) src_gtest "$2" ;;
    *) board_die "usage: from-source.sh musl TRIPLE | gtest TOOLCHAIN" ;;
    esac
fi
