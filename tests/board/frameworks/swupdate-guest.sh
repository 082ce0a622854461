# shellcheck shell=dash
# SWUpdate in the guest (/board/framework.sh), after the flash is staged:
# what a board carries for it, and local installs without a daemon.
#   fw_up         /etc/hwrevision, the project's handler on Lua's path
#   fw_install F  swupdate -i F: its status; its log in /tmp/fw.log

fw_up() {
    # The board and revision that sw-description's hardware-compatibility
    # names (the host's fw_update).
    mkdir -p /etc && echo "flx-board 1.0" >/etc/hwrevision || board_error "no /etc/hwrevision" || return 1
    # The handler where the package installs it, and on Lua's path as
    # README puts it there.
    mkdir -p /usr/share/flx/swupdate /usr/local/share/lua/5.3 &&
        cp /board/payload/flx_handler.lua /board/payload/swupdate_handlers.lua /usr/share/flx/swupdate/ &&
        ln -s /usr/share/flx/swupdate/flx_handler.lua /usr/share/flx/swupdate/swupdate_handlers.lua \
            /usr/local/share/lua/5.3/ || board_error "the handler not on Lua's path" || return 1
    : >/tmp/fw.log
}

fw_install() { swupdate -v -k /board/payload/cert.pem -i "$1" >>/tmp/fw.log 2>&1; }
