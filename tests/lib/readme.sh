# Sourced by the runs that measure what a table of README.md states (the
# board builds' sizes: tests/cross/size; the packages' and the plain
# builds': tests/package/run). A table is found by its header line, and its
# rows (the lines after the header's |---| line) are compared or written;
# a row is named by its first cell.
#   readme_check FILE HEADER ROW...  status 1 unless the table's rows are
#                                    the ROWs, naming each row that differs
#   readme_write FILE HEADER ROW...  the ROWs in place of the table's rows
#   readme_bytes N                   N as the tables write it: 12,752 B

readme_bytes() { echo "$(sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta' <<<"$1") B"; }

# The table's rows, after its header and |---| line.
readme_rows() {
    awk -v h="$2" 'in_table == 2 { if (!/^\|/) exit; print }
                   in_table == 1 { in_table = 2 }
                   in_table == 0 && $0 == h { in_table = 1 }' "$1"
}

# A row's name: its first cell.
readme_row_name() { local n=${1#|}; n=${n%%|*}; n=${n# }; echo "${n% }"; }

readme_check() {
    local file=$1 header=$2 have row name found bad=0
    shift 2
    if ! grep -qxF -- "$header" "$file"; then
        echo "$file: no table headed: $header"
        return 1
    fi
    have=$(readme_rows "$file" "$header")
    for row; do
        name=$(readme_row_name "$row") found=
        while IFS= read -r line; do
            [ "$(readme_row_name "$line")" = "$name" ] && { found=$line; break; }
        done <<<"$have"
        if [ -z "$found" ]; then
            echo "$file: its table headed \"$header\" has no row \"$name\"; measured: $row"
            bad=1
        elif [ "$found" != "$row" ]; then
            echo "$file: row \"$name\" reads: $found"
            echo "$file: row \"$name\" measured: $row"
            bad=1
        fi
    done
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        name=$(readme_row_name "$line") found=
        for row; do
            [ "$(readme_row_name "$row")" = "$name" ] && found=1
        done
        [ -n "$found" ] || { echo "$file: row \"$name\" is not measured here: $line"; bad=1; }
    done <<<"$have"
    return $bad
}

readme_write() {
    local file=$1 header=$2 new
    shift 2
    grep -qxF -- "$header" "$file" || { echo "$file: no table headed: $header" >&2; return 1; }
    new=$(mktemp)
    # The rows reach awk through its environment: -v would read backslashes.
    readme_new_rows=$(printf '%s\n' "$@") awk -v h="$header" '
        in_table == 2 { if (/^\|/) next; in_table = 3 }
        { print }
        in_table == 1 { printf "%s\n", ENVIRON["readme_new_rows"]; in_table = 2 }
        in_table == 0 && $0 == h { in_table = 1 }' "$file" >"$new" &&
        cat "$new" >"$file"
    local status=$?
    rm -f "$new"
    return $status
}
