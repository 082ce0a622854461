# The board rig's expected bytes: the fill pattern, images, a flash laid
# out from segments, and the progress marks of a write.

# Bytes for expectations and images.
board_ff() { head -c "$1" /dev/zero | tr '\0' '\377'; }
# Deterministic, not erased-looking data: SEED SIZE.
board_pattern() {
    perl -e 'my ($s, $n) = @ARGV; my $x = $s * 2654435761 % 4294967296 || 1; my $o = "";
             while (length($o) < $n) { $x ^= ($x << 13) & 0xffffffff; $x ^= $x >> 17;
             $x ^= ($x << 5) & 0xffffffff; $o .= chr($x & 0xff); }
             print substr($o, 0, $n);' "$1" "$2"
}
# The file without its trailing NULs or 0xff bytes (an output captured on a
# zeroed disk or on erased flash).
board_unpad() { perl -0777 -pe 's/[\0\xff]+\z//' "$1"; }

# The fill pattern: one 1 KiB block, repeated to SIZE bytes.
base_fill() {
    board_pattern 7 1024 | SIZE=$1 perl -0777 -ne 'print substr($_ x ($ENV{SIZE} / 1024 + 1), 0, $ENV{SIZE})'
}

# board_expect OUT SIZE DIR SEGMENT ...: the fill pattern of SIZE bytes
# with each segment laid over it: OFFSET:FILE[:LENGTH] (FILE under DIR) or
# OFFSET:ff:LENGTH. Offsets are shell arithmetic (0x40000+100000).
board_expect() {
    local out=$1 size=$2 dir=$3 seg off what len
    shift 3
    base_fill "$size" >"$out"
    for seg; do
        IFS=: read -r off what len <<<"$seg"
        off=$((off))
        if [ "$what" = ff ]; then
            board_ff $((len))
        elif [ -n "$len" ]; then
            head -c $((len)) "$dir/$what"
        else
            cat "$dir/$what"
        fi | dd of="$out" bs=65536 seek="$off" oflag=seek_bytes conv=notrunc status=none
    done
}

# The progress marks of writing LENGTH bytes with ERASESIZE blocks, as
# printf %b text, from the first "[e]" to the last "[w]".
board_marks() {
    local len=$1 es=$2 r=0 e=0 n s=
    while [ $r -lt "$len" ]; do
        n=$((len - r))
        [ $n -gt 1024 ] && n=1024
        r=$((r + n))
        while [ $e -lt $r ]; do
            s+='\b\b\b[e]'
            e=$((e + es))
        done
        s+='\b\b\b[w]'
    done
    printf '%s' "$s"
}
