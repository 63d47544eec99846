#!/usr/bin/env bash
# Every DOS floppy format a drive takes, on a real floppy controller and the
# Linux floppy driver (a Linux guest; tests/vm/vm_lib.sh): for each, a full
# and a fast backup of A:, a compare of A: with the image, a restore of the
# full image onto the floppy in B: and a copy with compare from A: onto
# another floppy in B:. One guest per drive type; the disks are changed
# through QEMU's monitor. Judged on the host afterwards: the images and the
# floppies byte by byte against the source disk (cmp), the floppies written
# by fsck.fat and mtools.
#
# bash test_vm_floppy.sh path/to/vask [DRIVE_TYPE...]: only the drives of
# the types given (144, 288, 120), each type a guest of its own; all three
# without.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/vm_lib.sh"
e2e_setup "$@"
shift
drive_types=${*:-144 288 120}
vm_setup

# name | KB | drive type | mkfs.fat options (the geometry in the boot sector) | fill scale
formats=$(cat <<'EOF'
720k  | 720  | 144 | -g 2/9                      | 2
1440k | 1440 | 144 | -g 2/18                     | 3
dmf   | 1680 | 144 | -g 2/21 -s 4 -r 16 -M 0xF0  | 3
1720k | 1722 | 144 | -g 2/21 -s 1 -r 224 -M 0xF0 | 3
2880k | 2880 | 288 | -g 2/36                     | 4
1200k | 1200 | 120 | -g 2/15                     | 3
EOF
)

# The guest's half of a format's cases: the disks in, then the five runs,
# each with its output and status in the share (FORMAT.full.out, .rc ...),
# the images in the share's directory FORMAT.
vm_floppy_cases() {
    vm_guest <<'EOF'
floppy_format() {
    local name=$1 source=$2 restored=$3 copied=$4
    mkdir -p "$VASK_SHARE/$name"
    cd "$VASK_SHARE/$name" || return 1
    monitor "change floppy0 $source raw" "change floppy1 $restored raw"
    case_start "$name.full"
    vask_run /dev/null /i- /f- A: 'C:\FULL.IMG'
    case_start "$name.fast"
    vask_run /dev/null /i- A: 'C:\FAST.IMG'
    case_start "$name.compare"
    vask_run /dev/null --compare /i- A: 'C:\FAST.IMG'
    case_start "$name.restore"
    vask_answer y /i- /f- 'C:\FULL.IMG' B:
    monitor "change floppy1 $copied raw"
    case_start "$name.copy"
    vask_answer y --copy-compare /i- /f- A: B:
    monitor "eject -f floppy0" "eject -f floppy1"
}
EOF
}

# The disks of each format: the source (filled), and two blank floppies of
# the same layout for the restore and the copy.
while IFS='|' read -r name kb type options scale; do
    read -r name kb type scale <<<"$name $kb $type $scale"
    # shellcheck disable=SC2086
    mkfs.fat -C $options -n SOURCE -i 1234abcd "$name.source" "$kb" >/dev/null || fail "$name: mkfs.fat failed"
    # shellcheck disable=SC2086
    mkfs.fat -C $options -n TARGET -i 5678ef01 "$name.restored" "$kb" >/dev/null || fail "$name: mkfs.fat failed"
    cp "$name.restored" "$name.copied"
    cp "$name.restored" "$name.blank"
    fill_volume "$name.source" "$scale"
    cp "$name.source" "$name.original"
done <<<"$formats"

# One guest per drive type, each format of that type in turn.
for type in $drive_types; do
    vm_new "drive$type"
    vm_floppy 0 "" "type=$type"
    vm_floppy 1 "" "type=$type"
    vm_floppy_cases
    while IFS='|' read -r name kb drive_type options scale; do
        read -r name drive_type <<<"$name $drive_type"
        [[ $drive_type == "$type" ]] || continue
        printf 'floppy_format %q %q %q %q\n' "$name" "$WORK/$name.source" "$WORK/$name.restored" "$WORK/$name.copied" | vm_guest
    done <<<"$formats"
    vm_run
done

# case_result SHARE CASE: the run's output and status as lib.sh's checks
# read them ($WORK/out, $WORK/err, RC).
case_result() {
    cp "$1/$2.out" "$WORK/out"
    cp "$1/$2.err" "$WORK/err"
    RC=$(cat "$1/$2.rc")
}

# expect_sectors_equal WHAT FILE DISK SECTORS: the first SECTORS sectors of
# FILE are DISK's.
expect_sectors_equal() {
    local what=$1 file=$2 disk=$3 sectors=$4
    cmp -s -n $((sectors * 512)) "$file" "$disk" ||
        fail "$what: sectors 0 to $((sectors - 1)) differ from the disk's: $(cmp -n $((sectors * 512)) "$file" "$disk")"
}

while IFS='|' read -r name kb type options scale; do
    read -r name kb type <<<"$name $kb $type"
    [[ " $drive_types " == *" $type "* ]] || continue
    share=$WORK/drive$type
    source=$name.original
    read_layout "$source"
    full=$((LAST_CLUSTER_END + 1))
    fast=$(($(active_end "$source") + 1))
    what="$name in a ${type:0:1}.${type:1} MB drive"

    check "$what: the full backup is the disk's $full sectors and a trailer"
    case_result "$share" "$name.full"
    expect_success "$what: full backup"
    image=$share/$name/full.img
    (($(stat -c %s "$image") == full * 512 + 512)) ||
        fail "$what: the full image has $(stat -c %s "$image") bytes, expected $((full * 512 + 512))"
    expect_sectors_equal "$what: full backup" "$image" "$source" "$full"

    check "$what: the fast backup is the disk's first $fast sectors and a trailer, its files mtools's"
    case_result "$share" "$name.fast"
    expect_success "$what: fast backup"
    image=$share/$name/fast.img
    (($(stat -c %s "$image") == fast * 512 + 512)) ||
        fail "$what: the fast image has $(stat -c %s "$image") bytes, expected $((fast * 512 + 512))"
    expect_sectors_equal "$what: fast backup" "$image" "$source" "$fast"
    [[ $(tree_checksums "$image") == "$(tree_checksums "$source")" ]] ||
        fail "$what: the files in the fast image differ from the disk's"

    check "$what: the compare of A: with the fast image finds them equal"
    case_result "$share" "$name.compare"
    expect_status 0 "$what: compare"
    expect_output_has "KB compared in" "$what: compare"

    check "$what: the restore leaves the floppy in B: the full image's sectors, clean for fsck.fat"
    case_result "$share" "$name.restore"
    expect_success "$what: restore"
    expect_output_has "ALL DATA ON DRIVE B: WILL BE LOST!" "$what: restore"
    cmp -s "$name.restored" "$source" || fail "$what: the restored floppy differs from the disk: $(cmp "$name.restored" "$source")"
    fsck_clean "$name.restored"

    check "$what: the copy with compare onto B: leaves the source's sectors there"
    case_result "$share" "$name.copy"
    expect_success "$what: copy with compare"
    cmp -s "$name.copied" "$source" || fail "$what: the copied floppy differs from the disk: $(cmp "$name.copied" "$source")"
    fsck_clean "$name.copied"
    [[ $(tree_checksums "$name.copied") == "$(tree_checksums "$source")" ]] ||
        fail "$what: the files on the copied floppy differ from the disk's"

    check "$what: the source disk was not written"
    cmp -s "$name.source" "$source" || fail "$what: the source disk changed"
done <<<"$formats"

pass
