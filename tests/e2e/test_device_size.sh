#!/usr/bin/env bash
# A volume whose boot sector counts more sectors than its device holds, on
# the real binary: refused when it is identified (code 332), as source and
# as target, on a volume file cut short, a partition smaller than the
# volume in it and a block device (a loop device of a file cut short), with
# nothing written; the same volumes whole are copied as ever.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

make_volume whole.vol floppy1440
fill_volume whole.vol
cp whole.vol cut.vol
truncate -s $((2000 * 512)) cut.vol

refused_line="Volume on drive A: is larger than its device: 2880 sectors, the device holds 2000"

check "a volume file cut short: refused as a source, no image made"
vask_run /dev/null --drive A=cut.vol /i- A: 'C:\CUT.IMG'
expect_status $((332 & 255)) "the backup of a volume file cut short"
expect_output_has "$refused_line"$'\nError code : 332' "the backup of a volume file cut short"
[[ ! -e cut.img ]] || fail "an image was made of the volume cut short"

check "a volume file cut short: refused as a restore target before the question, nothing written"
vask_run /dev/null --drive A=whole.vol /i- A: 'C:\WHOLE.IMG'
expect_success "the backup of the whole volume"
before=$(md5sum <cut.vol)
vask_answer y --drive A=cut.vol /i- 'C:\WHOLE.IMG' A:
expect_status $((332 & 255)) "the restore onto a volume file cut short"
expect_output_has "$refused_line" "the restore onto a volume file cut short"
grep -q "WILL BE LOST" "$WORK/out" && fail "the question was asked: $(cat "$WORK/out")"
[[ $(md5sum <cut.vol) == "$before" ]] || fail "the volume cut short was written"

check "a partition smaller than its volume: refused; the volume's own partition is taken"
if command -v sfdisk >/dev/null; then
    truncate -s 8M disk.img
    printf 'label: dos\n2048 2000 06\n' | sfdisk -q disk.img >/dev/null 2>&1 || fail "sfdisk could not write disk.img's table"
    mkfs.fat -F 12 --offset 2048 disk.img 1440 >/dev/null 2>&1 || fail "mkfs.fat on disk.img"
    vask_run /dev/null --drive A=disk.img:1 /i- A: 'C:\PART.IMG'
    expect_status $((332 & 255)) "the backup of a partition smaller than its volume"
    expect_output_has "$refused_line" "the backup of a partition smaller than its volume"
    printf 'label: dos\n2048 2880 06\n' | sfdisk -q disk.img >/dev/null 2>&1 || fail "sfdisk could not widen the partition"
    vask_run /dev/null --drive A=disk.img:1 /i- A: 'C:\PART.IMG'
    expect_success "the backup of the partition that holds its volume"
else
    skip "sfdisk is not installed (fdisk)"
fi

check "a block device cut short (a loop device of a volume file cut short): refused"
if loop=$(losetup -f --show cut.vol 2>/dev/null); then
    on_cleanup '[[ -n ${loop:-} ]] && losetup -d "$loop"'
    vask_run /dev/null --drive A="$loop" /i- A: 'C:\LOOP.IMG'
    expect_status $((332 & 255)) "the backup of $loop"
    expect_output_has "$refused_line" "the backup of $loop"
    losetup -d "$loop"
    loop=
else
    skip "no loop device can be attached here"
fi

pass
