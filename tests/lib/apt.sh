# The one place the project calls apt-get: installs the Debian packages that
# are missing and nothing else (a host package is never upgraded or
# removed), downloads .deb files and source packages. Everything downloaded
# stays in the machine's cache (tests/lib/cache.sh), so another run or
# another clone downloads nothing again.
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

apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

apt_update() {
    [ -n "$apt_updated" ] && return 0
    echo "apt-get update" >&2
    apt_get update -qq >&2 && apt_updated=1
}

need_packages() { cache_locked apt apt_need "$@"; }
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
            apt_update || return
        }
    done
    echo "apt-get install ${missing[*]}" >&2
    # Never an upgrade or a removal of what the host has: apt's plan first.
    local plan changes
    plan=$(apt_get -s install --no-install-recommends "${missing[@]}" 2>&1) ||
        { apt_update && plan=$(apt_get -s install --no-install-recommends "${missing[@]}" 2>&1); } ||
        { echo "$plan" | tail -20 >&2; return 1; }
    changes=$(sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\].*/\1 (\2 installed)/p; s/^Remv \([^ ]*\).*/\1 (a removal)/p' <<<"$plan")
    if [ -n "$changes" ]; then
        echo "apt-get install ${missing[*]} would change host packages:" $changes >&2
        return 1
    fi
    local log
    log=$(mktemp)
    apt_install "${missing[@]}" >"$log" 2>&1 || { tail -20 "$log" >&2; rm -f "$log"; return 1; }
    rm -f "$log"
}

# apt_install ARG...: apt-get install, the .deb files kept in the cache.
apt_install() {
    mkdir -p "$apt_archives/partial"
    apt_get -o Dir::Cache::Archives="$apt_archives" install -y -q --no-install-recommends "$@" >/dev/null
}

# apt_download PKG DIR: PKG's .deb into DIR (the lists updated once when
# they don't know it).
apt_download() {
    local pkg=$1 dir=$2
    mkdir -p "$dir"
    (cd "$dir" && apt_get download -qq -o APT::Sandbox::User=root "$pkg" >&2) ||
        { apt_update && (cd "$dir" && apt_get download -qq -o APT::Sandbox::User=root "$pkg" >&2); }
}

# apt_depends PKG: what apt-cache says PKG depends on (the lists updated
# once when they don't know it).
apt_depends() {
    local out
    out=$(apt-cache depends "$1" 2>/dev/null) || { apt_update && out=$(apt-cache depends "$1"); } || return
    echo "$out"
}

# The cache's own apt state for source packages: a deb-src line for each
# archive the host's apt uses, its lists and its downloads under
# FLX_CACHE/apt-src, so the host's apt is left as it is.
apt_src_state=$flx_cache/apt-src
apt_src_ready=
apt_src() {
    local a=$apt_src_state
    apt-get -o Dir::State="$a/state" -o Dir::Cache="$a/cache" \
        -o Dir::Etc::SourceList="$a/sources.list" -o Dir::Etc::SourceParts="$a/sources.list.d" \
        -o APT::Sandbox::User=root -o Debug::NoLocking=1 "$@"
}
# apt_src_setup: that state's lists, fetched once and again when the host's
# sources change.
apt_src_setup() {
    [ -n "$apt_src_ready" ] && return 0
    cache_locked apt-src apt_src_lists && apt_src_ready=1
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
        apt_src update -qq >&2 || return
        touch "$a/state/.updated"
    fi
    rm -f "$a/sources.list.new" "$a/sources.list.d/host.sources.new"
}
