# Backup of a volume into an image file and restore of the image onto another
# volume, judged by mtools and fsck.fat: the image's size and bytes, every
# file read back from the image and from the restored volume, a clean file
# system, over floppies and FAT16, fast and boot on and off, 1 and 4
# reserved sectors.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

# kind | mkfs.fat options | program options | source letter | target letter | fill scale
cases=$(cat <<'EOF'
floppy1440|-R 1|         |A|B|1
floppy1440|-R 1|/f-      |A|B|1
floppy1440|-R 4|/b+      |A|B|1
floppy720 |-R 1|/b-      |A|B|1
floppy360 |-R 1|/f+/b-   |B|A|1
fat16:32  |-R 4|         |D|E|20
fat16:32  |-R 1|/f- /b-  |D|E|20
fat16:16  |-R 1|/f+ /b+  |E|D|10
EOF
)

while IFS='|' read -r kind mkfs_options options src_letter tgt_letter scale; do
    kind=${kind// /}
    read -r options <<<"$options" || true
    name="$kind $mkfs_options ${options:-(defaults)}"
    rm -f source.vol target.vol backup.img
    # shellcheck disable=SC2086
    make_volume source.vol "$kind" $mkfs_options -n SOURCE -i 1234abcd
    fill_volume source.vol "$scale"
    read_layout source.vol
    total=$((LAST_CLUSTER_END + 1))
    first=0
    [[ $options == *b-* || $RESERVED -ne 1 ]] && first=$RESERVED
    # A restore that leaves the boot sector out keeps the target's boot-sector
    # label beside the source's root-directory label, which fsck.fat rightly
    # flags; the target then gets the source's label from the start.
    target_label=TARGET
    ((first > 0)) && target_label=SOURCE
    # shellcheck disable=SC2086
    make_volume target.vol "$kind" $mkfs_options -n "$target_label" -i 5678ef01
    tree_checksums source.vol >source.sums
    [[ $(wc -l <source.sums) -ge 5 ]] || fail "$name: the source volume holds too few files"
    source_label=$(mlabel -s -i source.vol ::)
    source_md5=$(file_md5 source.vol)
    source_stamp=$(file_stamp source.vol)
    if [[ $options == *f-* ]]; then last=$((total - 1)); else last=$(active_end source.vol); fi

    check "$name: backup $src_letter: to a new image file"
    # shellcheck disable=SC2086
    vask_run /dev/null --drive "$src_letter=source.vol" $options /i- "$src_letter:" 'C:\BACKUP.IMG'
    expect_success "$name: backup"
    expect_copy_transcript "$name: backup" "drive $src_letter: to file C:\\BACKUP.IMG" "" 0 "$last"

    check "$name: the image is (last + 1) x 512 + 512 bytes with last = $last of $((total - 1))"
    size=$(stat -c %s backup.img)
    ((size == (last + 1) * 512 + 512)) ||
        fail "$name: the image has $size bytes, expected $(((last + 1) * 512 + 512)) (last sector $last)"
    cmp -s -n $(((last + 1) * 512)) source.vol backup.img ||
        fail "$name: the image's sectors 0 to $last differ from the source's: $(cmp -n $(((last + 1) * 512)) source.vol backup.img)"

    check "$name: mtools read every file from the image with the source's checksums"
    tree_checksums backup.img >image.sums
    diff source.sums image.sums >/dev/null || fail "$name: the files in the image differ from the source's:
$(diff source.sums image.sums)"

    check "$name: restore onto another volume of the same layout (answer y)"
    cp target.vol target.before
    # shellcheck disable=SC2086
    vask_answer y --drive "$tgt_letter=target.vol" $options /i- 'C:\BACKUP.IMG' "$tgt_letter:"
    expect_success "$name: restore"
    expect_copy_transcript "$name: restore" "file C:\\BACKUP.IMG to drive $tgt_letter:" \
        "ALL DATA ON DRIVE $tgt_letter: WILL BE LOST!" "$first" "$last"

    check "$name: the restored volume passes fsck.fat -n and holds the same files and label"
    fsck_clean target.vol
    tree_checksums target.vol >target.sums
    diff source.sums target.sums >/dev/null || fail "$name: the restored files differ from the source's:
$(diff source.sums target.sums)"
    [[ $(mlabel -s -i target.vol ::) == "$source_label" ]] ||
        fail "$name: restored label '$(mlabel -s -i target.vol ::)', expected '$source_label'"

    check "$name: the target's boot sector: its own block (bytes 11-38), the rest the source's unless left out"
    if ((first == 0)); then
        [[ $(bytes_at target.vol 0 11) == $(bytes_at source.vol 0 11) &&
           $(bytes_at target.vol 39 473) == $(bytes_at source.vol 39 473) ]] ||
            fail "$name: the restored boot sector outside bytes 11-38 is not the source's"
    else
        [[ $(bytes_at target.vol 0 $((first * 512))) == $(bytes_at target.before 0 $((first * 512))) ]] ||
            fail "$name: reserved sectors 0 to $((first - 1)) were written although they are left out"
    fi
    [[ $(bytes_at target.vol 11 28) == $(bytes_at target.before 11 28) ]] ||
        fail "$name: bytes 11-38 of the restored boot sector are not the target's own"

    check "$name: the source volume was not written"
    [[ $(file_md5 source.vol) == "$source_md5" && $(file_stamp source.vol) == "$source_stamp" ]] ||
        fail "$name: the source volume file changed"
done <<<"$cases"

# An existing image is written over in place, not emptied first: one larger
# than the new image is cut to its size, a smaller one grows to it, and
# either way the file holds exactly what a backup into a new file holds.
make_volume source.vol fat16:16 -n SOURCE -i 1234abcd
fill_volume source.vol 10
vask_run /dev/null --drive D=source.vol /i- D: 'C:\NEW.IMG'
expect_success "a backup into a new image"
new_size=$(stat -c %s new.img)
for old_size in $((new_size * 2 + 12345)) 3000; do
    check "a backup over an existing image of $old_size bytes leaves exactly the new image ($new_size bytes)"
    random_file old.img "$old_size"
    vask_answer y --drive D=source.vol /i- D: 'C:\OLD.IMG'
    expect_success "a backup over an image of $old_size bytes"
    expect_output_has 'File C:\OLD.IMG will be overwritten' "a backup over an image of $old_size bytes"
    [[ $(stat -c %s old.img) == "$new_size" ]] ||
        fail "the image written over has $(stat -c %s old.img) bytes, the new image $new_size"
    # The same bytes but for the trailer's time of creation (its bytes 20 to 23).
    created=$((new_size - 512 + 20))
    cmp -s -n "$created" new.img old.img && cmp -s -i $((created + 4)) new.img old.img ||
        fail "the image written over differs from a new one: $(cmp new.img old.img)"
done

check "a name longer than 8.3 is refused, never cut to another backup's name"
vask_run /dev/null --drive D=source.vol /i- D: 'C:\MYBACKUP.IMG'
expect_success "the first backup, MYBACKUP.IMG"
cp mybackup.img first.img
for name in 'C:\MYBACKUP2024.IMG' 'C:\MYBACKUP.IMAGE' 'C:\MY BACKUP.IMG' 'C:\BACKUPS2024\X.IMG'; do
    mkdir -p backups2024
    vask_answer y --drive D=source.vol /i- D: "$name"
    expect_status 94 "a backup into $name"
    refused=${name#C:\\}
    refused=${refused%%\\*}
    expect_output_has "Not a DOS 8.3 name (8 characters, '.', 3): $refused" "a backup into $name"
    expect_output_has "Error code : 350" "a backup into $name"
    [[ $(cat "$WORK/out") == *overwritten* ]] && fail "a backup into $name asked to overwrite"
    cmp -s mybackup.img first.img || fail "a backup into $name wrote over MYBACKUP.IMG"
    [[ $(find . -newer first.img -name '*.img' | wc -l) == 0 ]] || fail "a backup into $name made a file: $(find . -newer first.img -name '*.img')"
done
# A host name that is not 8.3 is reached by its alias, and a restore from it reads that file.
cp first.img mybackup2024.img
vask_run /dev/null --drive D=source.vol --compare /i- 'C:\MYBACK~1.IMG' D:
expect_status 0 "a compare of MYBACK~1.IMG, the alias of mybackup2024.img"
vask_run /dev/null --drive D=source.vol --compare /i- 'C:\MYBACKUP2024.IMG' D:
expect_status 94 "a compare of MYBACKUP2024.IMG typed whole"

pass
