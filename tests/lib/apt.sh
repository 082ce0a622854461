# The one place the project calls apt-get: installs the Debian packages that
# are missing and nothing else (a host package is never upgraded or
# removed), downloads .deb files and source packages. Everything downloaded
# stays in the machine's cache (tests/lib/cache.sh), so another run or
# another clone downloads nothing again.
# Every call of apt-get, apt-cache and dpkg's architecture list below runs
# under one lock of the machine, so parts side by side never see the lists
# half updated, an architecture added but not yet listed, or apt's own
# locks held by each other (apt fails on those at once); a wait for it is
# no failure. A failure says what apt said and, under tests/run, the part.
#   need_packages PKG[:ARCH]...     installs the missing ones (a foreign ARCH
#                                   is added to dpkg first)
#   apt_download PKG[:ARCH][=VER] DIR  the package's .deb into DIR
#   apt_depends PKG                 apt-cache depends
#   apt_src ARG...                  apt-get with the cache's own deb-src state
#   apt_install ARG...              apt-get install as it is (no checks)
#   apt_update, apt_get ARG...      apt-get update once; apt-get itself
# Each returns non-zero on failure, with apt's words on stderr.
# shellcheck source=tests/lib/cache.sh
. "$(dirname "${BASH_SOURCE[0]}")/cache.sh"

apt_archives=$flx_cache/apt/archives
apt_updated=

# The machine's one apt lock: /run/lock is the machine's, whichever cache a
# run uses (the cache's own folder where it can't be written).
apt_lock=/run/lock/flx-apt.lock
[ -w "${apt_lock%/*}" ] || apt_lock=$flx_cache/locks/apt.lock
apt_lock_held=
# apt_locked COMMAND...: COMMAND under the apt lock, taken once however
# deep the calls nest (a subshell inherits the held lock with its flag).
apt_locked() {
    if [ -n "$apt_lock_held" ]; then
        "$@"
        return
    fi
    local rc
    apt_lock_held=1
    locked "$apt_lock" "$@"
    rc=$?
    apt_lock_held=
    return $rc
}
# apt_failed WHAT: says which call failed, and in which part of tests/run.
apt_failed() {
    echo "apt: $1 failed${FLX_PART:+ (part $FLX_PART)}: apt's words above" >&2
    return 1
}

apt_get() { apt_locked apt_get_now "$@"; }
apt_get_now() {
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

apt_update() { apt_locked apt_update_now; }
apt_update_now() {
    [ -n "$apt_updated" ] && return 0
    echo "apt-get update" >&2
    apt_get_now update -qq >&2 && apt_updated=1
}

need_packages() { apt_locked apt_need "$@" || apt_failed "apt-get install $*"; }
apt_need() {
    local missing=() p a
    for p; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    for p in "${missing[@]}"; do
        a=${p#*:}
        [ "$a" = "$p" ] || dpkg --print-foreign-architectures | grep -qx "$a" || {
            echo "dpkg --add-architecture $a" >&2
            dpkg --add-architecture "$a" || return
            apt_updated=
            apt_update_now || return
        }
    done
    echo "apt-get install ${missing[*]}" >&2
    # Never an upgrade or a removal of what the host has: apt's plan first.
    local plan changes
    plan=$(apt_get_now -s install --no-install-recommends "${missing[@]}" 2>&1) ||
        { apt_update_now && plan=$(apt_get_now -s install --no-install-recommends "${missing[@]}" 2>&1); } ||
        { echo "$plan" | tail -20 >&2; return 1; }
    changes=$(sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\].*/\1 (\2 installed)/p; s/^Remv \([^ ]*\).*/\1 (a removal)/p' <<<"$plan")
    if [ -n "$changes" ]; then
        echo "apt-get install ${missing[*]} would change host packages:" $changes >&2
        return 1
    fi
    local log
    log=$(mktemp)
    apt_install_now "${missing[@]}" >"$log" 2>&1 || { tail -20 "$log" >&2; rm -f "$log"; return 1; }
    rm -f "$log"
}

# apt_install ARG...: apt-get install, the .deb files kept in the cache.
apt_install() { apt_locked apt_install_now "$@"; }
apt_install_now() {
    mkdir -p "$apt_archives/partial"
    apt_get_now -o Dir::Cache::Archives="$apt_archives" install -y -q --no-install-recommends "$@" >/dev/null
}

# apt_download PKG DIR: PKG's .deb into DIR (the lists updated once when
# they don't know it). Downloads wait for each other.
apt_download() { apt_locked apt_download_now "$@" || apt_failed "apt-get download $1"; }
apt_download_now() {
    local pkg=$1 dir=$2
    mkdir -p "$dir"
    (cd "$dir" && apt_get_now download -qq -o APT::Sandbox::User=root "$pkg" >&2) ||
        { apt_update_now && (cd "$dir" && apt_get_now download -qq -o APT::Sandbox::User=root "$pkg" >&2); }
}

# apt_depends PKG: what apt-cache says PKG depends on (the lists updated
# once when they don't know it).
apt_depends() { apt_locked apt_depends_now "$@" || apt_failed "apt-cache depends $1"; }
apt_depends_now() {
    local out
    out=$(apt-cache depends "$1" 2>/dev/null) || { apt_update_now && out=$(apt-cache depends "$1"); } || return
    echo "$out"
}

# The cache's own apt state for source packages: a deb-src line for each
# archive the host's apt uses, its lists and its downloads under
# FLX_CACHE/apt-src, so the host's apt is left as it is.
apt_src_state=$flx_cache/apt-src
apt_src_ready=
apt_src() { apt_locked apt_src_now "$@"; }
apt_src_now() {
    local a=$apt_src_state
    apt-get -o Dir::State="$a/state" -o Dir::Cache="$a/cache" \
        -o Dir::Etc::SourceList="$a/sources.list" -o Dir::Etc::SourceParts="$a/sources.list.d" \
        -o APT::Sandbox::User=root -o Debug::NoLocking=1 "$@"
}
# apt_src_setup: that state's lists, fetched once and again when the host's
# sources change.
apt_src_setup() {
    [ -n "$apt_src_ready" ] && return 0
    apt_locked apt_src_lists && apt_src_ready=1
}
apt_src_lists() {
    local a=$apt_src_state f
    mkdir -p "$a/state/lists/partial" "$a/cache/archives/partial" "$a/sources.list.d"
    # The host's one-line and deb822 entries, as deb-src.
    {
        sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list 2>/dev/null
        cat /etc/apt/sources.list.d/*.list 2>/dev/null | sed -n 's/^deb \(.*\)/deb-src \1/p'
    } >"$a/sources.list.new"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f"
    done >"$a/sources.list.d/host.sources.new"
    if ! cmp -s "$a/sources.list.new" "$a/sources.list" ||
       ! cmp -s "$a/sources.list.d/host.sources.new" "$a/sources.list.d/host.sources" ||
       [ ! -e "$a/state/.updated" ]; then
        mv "$a/sources.list.new" "$a/sources.list"
        mv "$a/sources.list.d/host.sources.new" "$a/sources.list.d/host.sources"
        echo "apt-get update (the cache's deb-src lists)" >&2
        apt_src_now update -qq >&2 || return
        touch "$a/state/.updated"
    fi
    rm -f "$a/sources.list.new" "$a/sources.list.d/host.sources.new"
}
