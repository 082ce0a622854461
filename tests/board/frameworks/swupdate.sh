# SWUpdate's host side (framework.sh): the signing key and certificate,
# the .swu files, and how the guest's SWUpdate passes things to flx.

# What the tables call SWUpdate's own writer: its flash handler, which
# erases the image's blocks alone, as flx does (run-framework's rounds
# check it as they check flx's installs).
fw_own_writer="SWUpdate's flash handler"
fw_own_check=installed
# How flx comes to write a partition.
fw_glue="through the project's handler, integrations/swupdate/flx_handler.lua"
fw_update_suffix=swu

# A case of its own: a device word that sh would run a command from
# unless the handler quotes it. flx must get it whole (a path that isn't
# there: the lines of a read-only slot), the flash untouched; unquoted, or
# quoted by halves, it erases rootfs_data.
fw_shell_word="linux'\$(flx erase rootfs_data)'"
fw_cases=("shell-word $board_upgrade_target 4096 flx failed untouched read-only")

# fw_host_setup WORK PAYLOAD: the test key and certificate
# (board_framework_key), and the project's handler for the guest.
fw_host_setup() {
    board_framework_key "$1" "$2"
    cp "$board_root/integrations/swupdate/flx_handler.lua" \
       "$board_root/integrations/swupdate/swupdate_handlers.lua" "$2/"
}

# fw_update DIR OUT LABEL IMAGE WRITER [CASE]: OUT.swu, DIR/IMAGE for the
# partition LABEL: a cpio (newc with crc) of sw-description, its CMS
# signature with the test key, and the image. WRITER flx: the project's
# handler (type flx, device = fw_flx_device's word); own: SWUpdate's flash
# handler, which looks up the label as mtdname.
fw_update() {
    local dir=$1 out=$2 label=$3 image=$4 writer=$5 how sha
    how="type = \"flx\"; device = \"$(fw_flx_device "${6:-}" "$label")\""
    [ "$writer" = own ] && how="type = \"flash\"; mtdname = \"$label\""
    sha=$(sha256sum "$dir/$image") || board_die "sha256sum $dir/$image failed"
    cat >"$dir/sw-description" <<DESC
software =
{
	version = "1.0";
	hardware-compatibility = [ "1.0" ];
	images: (
		{
			filename = "$image";
			$how;
			sha256 = "${sha%% *}";
		}
	);
}
DESC
    "$board_fw_host/bin/openssl" cms -sign -in "$dir/sw-description" -out "$dir/sw-description.sig" \
        -signer "$fw_cert" -inkey "$fw_key" -outform DER -nosmimecap -binary 2>"$out.log" ||
        { cat "$out.log" >&2; board_die "openssl cms could not sign $dir/sw-description"; }
    (cd "$dir" && printf '%s\n' sw-description sw-description.sig "$image" |
        "$board_fw_host/bin/cpio" -o -H crc --quiet) >"$out.swu" 2>"$out.log" ||
        { cat "$out.log" >&2; board_die "cpio could not make $out.swu"; }
}

# fw_image_path IMAGE: where flx reads it: the handler's copy in
# SWUpdate's temporary folder (TMPDIR, else /tmp).
fw_image_path() { echo /tmp/flx-image; }

# fw_flx_device CASE LABEL [DEV]: the device word flx gets:
# sw-description's, the label (the shell-word case's own word).
fw_flx_device() {
    if [ "$1" = shell-word ]; then echo "$fw_shell_word"; else echo "$2"; fi
}

# fw_log_form: flx's lines (stdin) as SWUpdate's log holds them: each
# through swupdate.info.
fw_log_form() { sed 's/^/[INFO ] : SWUPDATE running :  [notify_helper] : /'; }

# fw_install_command FILE: the guest's command that installs FILE (after
# /board/framework.sh): swupdate -i, its log in /tmp/fw.log.
fw_install_command() { echo "fw_install $1"; }
