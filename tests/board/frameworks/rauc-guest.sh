# shellcheck shell=dash
# RAUC in the guest (/board/framework.sh), after the flash is staged: the
# system bus and RAUC's service, as a board's init starts them, on a
# system.conf whose slots are the board's partitions.
#   fw_up [cut]   system.conf, dbus-daemon --system, rauc service; with
#                 cut, "@@GO" on the console as RAUC starts the install
#                 hook (a power cut is aimed at flx's run)
#   fw_install B  rauc install B: its status; the service's log in
#                 /tmp/fw.log

# /etc/rauc/system.conf: a slot of class LABEL (type nor: RAUC's own
# writer, unless the bundle's image names the install hook) for each
# partition of /proc/mtd, by its /dev/mtdN; booted from RAM, with no
# boot loader to ask.
fw_conf() {
    mkdir -p /etc/rauc
    {
        printf '[system]\ncompatible=flx-board\nbootloader=noop\nstatusfile=/tmp/rauc.status\n\n'
        printf '[keyring]\npath=/board/payload/cert.pem\n'
        sed -n 's/^mtd\([0-9]*\): [0-9a-f]* [0-9a-f]* "\(.*\)"$/\1 \2/p' /proc/mtd |
            while read -r n label; do
                printf '\n[slot.%s.0]\ndevice=/dev/mtd%s\ntype=nor\n' "$label" "$n"
            done
    } >/etc/rauc/system.conf
}

fw_watch() {
    local line
    while IFS= read -r line; do
        printf '%s\n' "$line"
        case $line in *"Running slot hook 'slot-install'"*) echo @@GO >/dev/console ;; esac
    done
}

fw_up() {
    fw_conf
    # Debian's system.conf runs the bus as messagebus.
    printf 'root:x:0:0:root:/root:/bin/sh\nmessagebus:x:100:101::/nonexistent:/bin/false\n' >/etc/passwd
    printf 'root:x:0:\nmessagebus:x:101:\n' >/etc/group
    # GLib's system bus is /var/run/dbus/system_bus_socket, dbus's /run/dbus.
    mkdir -p /run/dbus /run/rauc /var
    ln -sf /run /var/run
    dbus-daemon --system || board_error "dbus-daemon --system" || return 1
    # Booted from RAM: every slot is another than the booted one.
    if [ "${1:-}" = cut ]; then
        rauc --mount=/run/rauc --override-boot-slot=_external_ service 2>&1 | fw_watch >/tmp/fw.log &
    else
        rauc --mount=/run/rauc --override-boot-slot=_external_ service >/tmp/fw.log 2>&1 &
    fi
    local i=0
    until rauc status >/dev/null 2>&1; do
        [ $i -lt 100 ] || board_error "rauc service: not on the bus" || return 1
        sleep 0.1
        i=$((i + 1))
    done
}

fw_install() { rauc install "$1"; }
