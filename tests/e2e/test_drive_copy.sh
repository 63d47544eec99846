# Drive-to-drive copy onto a volume of the same layout but another serial
# number, label, hidden-sector count and media byte: the target keeps its own
# boot-sector parameter block (bytes 11-38), the first bytes of each FAT copy
# and the block inside the first sector of BOOTSECT.DOS; every other byte of
# the copied range is the source's, and nothing behind it is touched.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

# kind | mkfs.fat options | source's own | target's own | program options | letters
# Where the boot sector is left out (/b-, 4 reserved sectors) the target keeps
# its boot-sector label, so it gets the source's label there: fsck.fat would
# rightly flag a boot-sector label that differs from the root directory's.
cases=$(cat <<'EOF'
floppy1440|-R 1|-i 11110000 -n SOURCE -M 0xF0|-i 22220000 -n TARGET -h 63 -M 0xF9|      |A B
floppy1440|-R 1|-i 11110000 -n SOURCE -M 0xF0|-i 22220000 -n TARGET -h 18 -M 0xF9|/f-   |B A
fat16:32  |-R 1|-i 33330000 -n SOURCE -M 0xF8|-i 44440000 -n OTHER -h 2048 -M 0xFA|     |D E
fat16:32  |-R 1|-i 33330000 -n SOURCE -M 0xF8|-i 44440000 -n SOURCE -h 63 -M 0xFA|/b-   |D E
fat16:32  |-R 4|-i 33330000 -n SOURCE -M 0xF8|-i 44440000 -n SOURCE -h 63 -M 0xFA|/f-   |E D
EOF
)

while IFS='|' read -r kind layout source_own target_own options letters; do
    kind=${kind// /}
    read -r options <<<"$options" || true
    read -r src tgt <<<"$letters"
    name="$kind $layout ${options:-(defaults)} $src: to $tgt:"
    # shellcheck disable=SC2086
    make_volume source.vol "$kind" $layout $source_own
    fill_volume source.vol 4
    add_boot_file source.vol
    # shellcheck disable=SC2086
    make_volume target.vol "$kind" $layout $target_own
    cp target.vol target.before
    source_md5=$(file_md5 source.vol)

    read_layout source.vol
    if [[ $(fsck.fat -n -v source.vol 2>&1) == *"12 bit entries"* ]]; then head_bytes=3; else head_bytes=4; fi
    first=0
    [[ $options == *b-* || $RESERVED -ne 1 ]] && first=$RESERVED
    if [[ $options == *f-* ]]; then last=$LAST_CLUSTER_END; else last=$(active_end source.vol); fi
    boot_file_sector=$(file_first_sector source.vol ::/BOOTSECT.DOS)

    # The fixture must make the kept bytes differ, or the test shows nothing.
    [[ $(bytes_at source.vol 11 28) != $(bytes_at target.vol 11 28) ]] || fail "$name: fixture: boot blocks are equal"
    [[ $(bytes_at source.vol $((RESERVED * 512)) $head_bytes) != $(bytes_at target.vol $((RESERVED * 512)) $head_bytes) ]] ||
        fail "$name: fixture: FAT heads are equal"

    check "$name: copy (answer y), sectors $first to $last"
    # shellcheck disable=SC2086
    vask_answer y --drive "$src=source.vol" --drive "$tgt=target.vol" $options /i- "$src:" "$tgt:"
    expect_success "$name"
    expect_copy_transcript "$name" "drive $src: to drive $tgt:" "ALL DATA ON DRIVE $tgt: WILL BE LOST!" "$first" "$last"

    check "$name: the target keeps bytes 11-38, $head_bytes FAT head bytes per copy and the BOOTSECT.DOS block (sector $boot_file_sector); the rest is the source's"
    cp target.before expected.vol
    dd if=source.vol of=expected.vol bs=512 skip="$first" seek="$first" count=$((last + 1 - first)) conv=notrunc status=none
    ((first == 0)) && copy_bytes target.before expected.vol 11 28
    for ((i = 0; i < FAT_COUNT; i++)); do
        copy_bytes target.before expected.vol $(((RESERVED + i * SECTORS_PER_FAT) * 512)) "$head_bytes"
    done
    copy_bytes target.before expected.vol 11 28 $((boot_file_sector * 512 + 11))
    cmp expected.vol target.vol >cmp.out 2>&1 || fail "$name: the target is not the source with the target's identity:
$(cmp -l expected.vol target.vol | head -10)
(cmp -l: offset, expected, got; the boot block is at 12-39, FATs at sector $RESERVED + i x $SECTORS_PER_FAT, BOOTSECT.DOS at sector $boot_file_sector)"

    check "$name: the copied volume passes fsck.fat -n and holds the source's files"
    fsck_clean target.vol
    diff <(tree_checksums source.vol | grep -v BOOTSECT.DOS) <(tree_checksums target.vol | grep -v BOOTSECT.DOS) >/dev/null ||
        fail "$name: the files on the target differ from the source's"
    [[ $(file_md5 source.vol) == "$source_md5" ]] || fail "$name: the source volume was written"
done <<<"$cases"

pass
