# RAUC's host side (framework.sh): the signing key and certificate, the
# bundles, and where the guest's RAUC puts what they hold.

# What the tables call RAUC's own writer: a slot of type nor.
fw_own_writer="RAUC's nor (flash_erase)"
# How flx comes to write a slot.
fw_glue="through RAUC's install hook, integrations/rauc/hook.sh"
fw_update_suffix=raucb

# fw_host_setup WORK PAYLOAD: the test key, its certificate the guest's
# keyring (board_framework_key).
fw_host_setup() { board_framework_key "$1" "$2"; }

# fw_update DIR OUT CLASS IMAGE WRITER: OUT.raucb, a bundle signed with
# the test key holding DIR/IMAGE for the slot class CLASS; WRITER flx:
# written by the project's install hook (integrations/rauc/hook.sh), own:
# by RAUC's writer of the slot's type.
fw_update() {
    local dir=$1 out=$2 class=$3 image=$4 writer=$5
    {
        printf '[update]\ncompatible=flx-board\nversion=1\n'
        [ "$writer" = flx ] && printf '\n[hooks]\nfilename=hook.sh\n'
        printf '\n[image.%s]\nfilename=%s\n' "$class" "$image"
        [ "$writer" = flx ] && printf 'hooks=install\n'
    } >"$dir/manifest.raucm"
    [ "$writer" = flx ] && cp "$board_root/integrations/rauc/hook.sh" "$dir/hook.sh"
    rm -f "$out.raucb"
    PATH=$board_fw_host/bin:$PATH "$board_fw_host/bin/rauc" bundle --cert "$fw_cert" --key "$fw_key" \
        "$dir" "$out.raucb" >"$out.log" 2>&1 ||
        { cat "$out.log" >&2; board_die "rauc bundle $out.raucb failed"; }
}

# fw_image_path IMAGE: where the hook finds it (RAUC_IMAGE_NAME): in the
# bundle, mounted under the service's --mount (the guest's fw_up).
fw_image_path() { echo "/run/rauc/bundle/$1"; }

# fw_install_command FILE: the guest's command that installs FILE.
fw_install_command() { echo "rauc install $1"; }
