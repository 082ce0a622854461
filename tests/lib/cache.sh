# The machine's cache, shared by every clone: downloads, unpacked packages
# and everything built from source, each entry keyed by what went into it.
# Clear it with: rm -rf "${FLX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/flx}"
# Usage: source tests/lib/cache.sh
flx_cache=${FLX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/flx}

# cache_locked NAME COMMAND...: COMMAND under an exclusive lock of its own
# name, so two runs on one machine never build or fetch one entry together.
cache_locked() {
    local lock=$flx_cache/locks/$1.lock
    shift
    mkdir -p "${lock%/*}"
    flock "$lock" "$@"
}
