# Installs Debian packages that are missing, keeping the downloaded .deb
# files under .cache/apt so a repeat run needs no network.
# Usage: source tests/lib/apt.sh; need_packages pkg...
need_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    apt_install "${missing[@]}" || { apt-get update >/dev/null && apt_install "${missing[@]}"; }
}

# apt_install ARG...: apt-get install, the .deb files kept under .cache/apt.
apt_install() {
    local archives
    archives="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/.cache/apt/archives"
    mkdir -p "$archives/partial"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
        -o Dir::Cache::Archives="$archives" install -y -q --no-install-recommends "$@" >/dev/null
}
