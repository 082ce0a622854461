# The machine's cache, shared by every clone: downloads, unpacked packages
# and everything built from source, each entry keyed by what went into it.
# Clear it with: rm -rf "${FLX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/flx}"
# Usage: source tests/lib/cache.sh
flx_cache=${FLX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/flx}

# locked FILE COMMAND...: COMMAND (a shell function too) under an exclusive
# lock of FILE, so two runs never make one thing at once; its status.
locked() {
    local lock=$1 fd rc
    shift
    mkdir -p "${lock%/*}"
    exec {fd}>>"$lock"
    flock "$fd"
    "$@"
    rc=$?
    exec {fd}>&-
    return $rc
}

# cache_locked NAME COMMAND...: COMMAND under the cache's lock NAME, one
# per entry (never held twice by one process: flock would wait for itself).
cache_locked() {
    local name=$1
    shift
    locked "$flx_cache/locks/$name.lock" "$@"
}
