# The emulated board, host side, sourced by run-cases, prepare, demo and
# power-cuts. FLX_BOARD names a description in tests/board/boards/ (default
# pc): everything that differs between boards comes from it. Downloads,
# unpacked packages and what is built from source stay in the machine's
# cache (tests/lib/cache.sh), the clone's builds in build-board/, so a
# repeat run only packs and boots.

board_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
board_root=$(cd "$board_dir/../.." && pwd)
# shellcheck source=tests/lib/apt.sh
. "$board_root/tests/lib/apt.sh"
# A boot's limit: qemu is killed once its console and its disks and flash
# have shown no progress for this long (a loaded machine makes a guest
# slower, not silent), or at once on a kernel panic.
board_stall=${FLX_BOARD_STALL:-120}

board_say() { echo "board: $*" >&2; }
# A failure stops the whole script, also from inside a $(...) or a
# background job, where an exit would end only that subshell.
board_top=$$
trap 'exit 2' TERM
board_die() {
    echo "board: $*" >&2
    [ "$BASHPID" = "$board_top" ] || kill -TERM "$board_top"
    exit 2
}

# shellcheck source=tests/board/describe.sh
. "$board_dir/describe.sh"
# shellcheck source=tests/board/fetch.sh
. "$board_dir/fetch.sh"
# shellcheck source=tests/board/build.sh
. "$board_dir/build.sh"
# shellcheck source=tests/board/from-source.sh
. "$board_dir/from-source.sh"
# shellcheck source=tests/board/pack.sh
. "$board_dir/pack.sh"
# shellcheck source=tests/board/boot.sh
. "$board_dir/boot.sh"
# shellcheck source=tests/board/expect.sh
. "$board_dir/expect.sh"
# shellcheck source=tests/board/upgrade.sh
. "$board_dir/upgrade.sh"
# shellcheck source=tests/board/proof.sh
. "$board_dir/proof.sh"
# shellcheck source=tests/board/framework.sh
. "$board_dir/framework.sh"
board_select "${FLX_BOARD:-pc}"
[ -z "${FLX_BOARD_FRAMEWORK:-}" ] || board_framework_select "$FLX_BOARD_FRAMEWORK"

board_prepare() {
    board_need
    case $board_flavour in *=*) ;; *) board_kernel ;; esac
    board_from_source
    board_guest_tools
    board_build_flx
    board_framework_guest
    board_build_modules
    board_device_tree
}
