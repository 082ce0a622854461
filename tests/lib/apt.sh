# Installs Debian packages that are missing, keeping the downloaded .deb
# files under .cache/apt so a repeat run needs no network.
# Usage: source tests/lib/apt.sh; need_packages pkg...
need_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local top archives
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    archives="$top/.cache/apt/archives"
    mkdir -p "$archives/partial"
    echo "installing: ${missing[*]}"
    if ! apt-get -o Dir::Cache::Archives="$archives" install -y --no-install-recommends "${missing[@]}" >/dev/null; then
        apt-get update >/dev/null
        DEBIAN_FRONTEND=noninteractive apt-get -o Dir::Cache::Archives="$archives" \
            install -y --no-install-recommends "${missing[@]}" >/dev/null
    fi
}
