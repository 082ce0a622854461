# The emulated board, host side, sourced by run-cases, demo and power-cuts.
# FLX_BOARD names a description in tests/board/boards/ (default pc):
# everything that differs between boards comes from it. Downloads and
# unpacked packages stay in .cache/board-ARCH, so a repeat run only packs
# and boots.

board_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
board_root=$(cd "$board_dir/../.." && pwd)
# A boot's limit, for a guest that stalls: the sabrelite's cases boot takes
# some 70 s alone and twice that on a busy machine.
board_timeout=${FLX_BOARD_TIMEOUT:-300}

board_say() { echo "board: $*" >&2; }
board_die() { echo "board: $*" >&2; exit 2; }

for part in describe fetch build from-source pack boot expect upgrade; do
    . "$board_dir/$part.sh"
done
unset part
board_select "${FLX_BOARD:-pc}"

board_prepare() {
    board_need
    case $board_flavour in *=*) ;; *) board_kernel ;; esac
    board_from_source
    board_guest_tools
    board_build_flx
    board_build_modules
    board_device_tree
}
