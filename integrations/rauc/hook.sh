#!/bin/sh
# RAUC's install hook for a slot on raw flash (an MTD partition): flx
# writes the slot's image, erasing only the blocks the image needs and
# reading every chunk back, and refuses an image that doesn't fit before
# anything is erased. In the bundle's manifest:
#   [hooks]
#   filename=hook.sh
#   [image.CLASS]
#   filename=IMAGE
#   hooks=install
# RAUC runs "hook.sh slot-install" with RAUC_IMAGE_NAME (the image in the
# mounted bundle) and RAUC_SLOT_DEVICE (the slot's device= in
# system.conf); the hook's output goes to RAUC's log and its status is
# the slot's result.

case $1 in
slot-install) ;;
install-check | slot-pre-install | slot-post-install)
    # Nothing to do here; a manifest that names them gets a yes.
    exit 0 ;;
*)
    echo "flx hook: unknown hook \"$1\"" >&2
    exit 1 ;;
esac

# flx takes its words as they come: one that starts with "-" would be read
# as an option (and the image "-" is standard input), an empty one names
# nothing. Only a regular file gets flx's size check before the erase.
for word in "$RAUC_IMAGE_NAME" "$RAUC_SLOT_DEVICE"; do
    case $word in
    '' | -*)
        echo "flx hook: refusing \"$word\": flx would not read it as a file or device name" >&2
        exit 1 ;;
    esac
done
if [ ! -f "$RAUC_IMAGE_NAME" ]; then
    echo "flx hook: $RAUC_IMAGE_NAME is no regular file" >&2
    exit 1
fi

# -q: flx's status lines without the progress marks, which are for a
# terminal. Its stdout and stderr are the hook's, and its status the
# slot's.
exec flx -q write "$RAUC_IMAGE_NAME" "$RAUC_SLOT_DEVICE"
