# shellcheck shell=dash
# SWUpdate in the guest (/board/framework.sh), after the flash is staged:
# what a board carries for it, and local installs without a daemon.
#   fw_up         /etc/hwrevision, the project's handler on Lua's path
#   fw_install F  swupdate -i F: its status; its log in /tmp/fw.log, and
#                 after it the install's time ("swupdate -i: S s")

fw_up() {
    # The board and revision that sw-description's hardware-compatibility
    # names (the host's fw_update).
    mkdir -p /etc && echo "flx-board 1.0" >/etc/hwrevision || board_error "no /etc/hwrevision" || return 1
    # The handler where the package installs it, and on Lua's path as
    # README puts it there.
    mkdir -p /usr/share/flx/swupdate /usr/local/share/lua/5.3 &&
        cp /board/payload/flx_handler.lua /board/payload/swupdate_handlers.lua /usr/share/flx/swupdate/ &&
        ln -sf /usr/share/flx/swupdate/flx_handler.lua /usr/share/flx/swupdate/swupdate_handlers.lua \
            /usr/local/share/lua/5.3/ || board_error "the handler not on Lua's path" || return 1
    : >/tmp/fw.log
}

# SWUpdate's log has no timestamps: the whole install's time is taken
# here, from the uptime clock (1/100 s). With strace in the guest
# (bench/frameworks: FLX_FW_TRACE) the install runs under it, and what it
# did to the MTD devices follows the time ("mtd: ...").
fw_install() {
    local t0 t1 st
    read -r t0 _ </proc/uptime
    if [ -x /usr/bin/strace ]; then
        strace -ff -qq -y -s 0 -e trace=read,write,pread64,pwrite64,ioctl -o /tmp/trace \
            swupdate -v -k /board/payload/cert.pem -i "$1" >>/tmp/fw.log 2>&1
    else
        swupdate -v -k /board/payload/cert.pem -i "$1" >>/tmp/fw.log 2>&1
    fi
    st=$?
    read -r t1 _ </proc/uptime
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "swupdate -i: %.2f s\n", b - a }' >>/tmp/fw.log
    # One file per process and thread (-ff): no call split in two.
    if [ -x /usr/bin/strace ]; then
        cat /tmp/trace.* | fw_mtd_calls >>/tmp/fw.log
        rm -f /tmp/trace.*
    fi
    return $st
}

# fw_mtd_calls: strace's lines (stdin) summed per MTD device: the bytes
# read and written, the erase calls (the first and the last), and the
# order of its first reads (r N), writes (w N) and erases (e N), N bytes.
fw_mtd_calls() {
    awk '
        match($0, /<\/dev\/mtd[0-9]+>/) {
            dev = substr($0, RSTART + 1, RLENGTH - 2); devs[dev] = 1; k = ""
            if ($0 ~ /^p?read/ && $NF ~ /^[0-9]+$/) { rd[dev] += $NF; k = "r " $NF }
            if ($0 ~ /^p?write/ && $NF ~ /^[0-9]+$/) { wr[dev] += $NF; k = "w " $NF }
            if ($0 ~ /MEMERASE/ && match($0, /\{start=[^}]*\}/)) {
                if (!er[dev]++) first[dev] = substr($0, RSTART, RLENGTH)
                last[dev] = substr($0, RSTART, RLENGTH)
                k = "e " substr($0, RSTART, RLENGTH)
                sub(/.*length=/, "", k); sub(/}/, "", k); k = "e " k
            }
            if (k != "" && n[dev]++ < 6) order[dev] = order[dev] (order[dev] == "" ? "" : ", ") k
        }
        END {
            for (d in devs)
                printf "mtd: %s read %d written %d erases %d first %s last %s; starts %s\n", d, rd[d], wr[d], er[d], first[d], last[d], order[d]
        }'
}
