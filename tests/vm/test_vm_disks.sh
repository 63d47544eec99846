#!/usr/bin/env bash
# Disks on a real kernel (a Linux guest; tests/vm/vm_lib.sh): an IDE disk
# with a partition table, a USB stick and a floppy, as the drivers show them.
# `vask --list` names the floppy and the stick as removable ahead of the IDE
# disk; --disk on the IDE disk, its kernel partition node /dev/sda5 and the
# window /dev/sda:5 back up the same bytes; a rescue of a partition whose
# reads fail at chosen sectors (blkdebug: EIO from the disk itself, through
# the kernel's direct reads) loses exactly those sectors, as GNU ddrescue
# does on the same disk; and a copy with compare whose read-back meets such
# a sector, through io_uring and through the threads, reports it. Judged on
# the host afterwards with cmp, mtools, fsck.fat and ddrescuelog.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/vm_lib.sh"
e2e_setup "$@"
vm_setup
for tool in sfdisk ddrescue ddrescuelog; do
    command -v "$tool" >/dev/null || fail "the tool $tool is missing (install fdisk, gddrescue)"
done

# The IDE disk: a primary FAT16 partition to rescue, and two logical ones of
# one layout inside an extended partition (5 to back up, 6 to copy onto).
make_disk ide.img 64 '2048 32768 6
34816 96256 5
36864 32768 6
71680 32768 6
FORMAT 1 16 RESCUE
FORMAT 5 16 LOGICAL5
FORMAT 6 16 LOGICAL6'
fill_volume "$(part_of ide.img 1)" 20
fill_volume "$(part_of ide.img 5)" 10
make_disk stick.img 32 '2048 63488 6
FORMAT 1 16 STICK'
fill_volume "$(part_of stick.img 1)" 5
make_volume floppy.img floppy1440 -n FLOPPY
fill_volume floppy.img

# partition_volume DISK N FILE: partition N of DISK as a volume file.
partition_volume() {
    dd if="$1" of="$3" bs=512 skip="$(part_start "$1" "$2")" count="$(part_size "$1" "$2")" status=none
}
partition_volume ide.img 1 rescue.vol
partition_volume ide.img 5 logical5.vol
partition_volume ide.img 6 logical6.vol

# The unreadable sectors: in partition 1 a sector of the first FAT copy, one
# of a directory and one of a file (numbers within the partition), and in
# partition 6 a data sector inside what the copy writes.
read_layout rescue.vol
old_cluster=$(mshowfat -i rescue.vol ::/DOCS/OLD </dev/null | sed -nE 's/.*<([0-9]+).*/\1/p')
rescue_bad=$(printf '%s\n' $((RESERVED + 1)) $(((old_cluster - 2) * SECTORS_PER_CLUSTER + FIRST_DATA)) \
    $(($(file_first_sector rescue.vol ::/DOCS/DATA.DAT) + 10)) | sort -n)
rescue_sectors=$((LAST_CLUSTER_END + 1))
read_layout logical6.vol
copy_bad=$((FIRST_DATA + 40))
p1=$(part_start ide.img 1)
p6=$(part_start ide.img 6)
bad_on_disk=()
for s in $rescue_bad; do bad_on_disk+=($((p1 + s))); done
bad_on_disk+=($((p6 + copy_bad)))
cp ide.img ide.before

vm_new disks
vm_floppy 0 "$WORK/floppy.img"
vm_ide "$WORK/ide.img" "${bad_on_disk[@]}"
vm_usb "$WORK/stick.img"
vm_guest <<'EOF'
cd "$VASK_SHARE" || exit 1
# Before anything opens the floppy: its size in sysfs is 0 until then.
case_start list
vask_run /dev/null --list
case_start disk5
vask_run /dev/null --disk /dev/sda --drive I=. /i- D: 'I:\DISK5.IMG'
case_start node5
vask_run /dev/null --drive D=/dev/sda5 /i- D: 'C:\NODE5.IMG'
case_start window5
vask_run /dev/null --drive D=/dev/sda:5 /i- D: 'C:\WINDOW5.IMG'
case_start stick
vask_run /dev/null --drive U=/dev/sdb1 /i- U: 'C:\STICK.IMG'
case_start rescue
vask_run /dev/null --drive D=/dev/sda1 --rescue rescue.map /f- /i- D: 'C:\RESCUE.IMG'
case_start ddrescue
ddrescue -q -d -b512 /dev/sda1 ddrescue.img ddrescue.map >ddrescue.out 2>&1
echo $? >ddrescue.rc
case_start copy_ring
vask_answer y --disk /dev/sda --drive I=. --copy-compare /i- D: E:
case_start copy_threads
VASK_IO_URING=off vask_answer y --disk /dev/sda --drive I=. --copy-compare /i- D: E:
EOF
vm_run
share=$VM_SHARE

case_result() {
    cp "$share/$1.out" "$WORK/out"
    cp "$share/$1.err" "$WORK/err"
    RC=$(cat "$share/$1.rc")
}

# expect_same_image WHAT A B: two backups of one volume hold the same bytes
# but for the trailer's time of creation (its bytes 20 to 23).
expect_same_image() {
    local what=$1 a=$2 b=$3 created
    created=$(($(stat -c %s "$a") - 512 + 20))
    [[ $(stat -c %s "$a") == "$(stat -c %s "$b")" ]] && cmp -s -n "$created" "$a" "$b" &&
        cmp -s -i $((created + 4)) "$a" "$b" || fail "$what: $b differs from $a: $(cmp "$a" "$b")"
}

# expect_image_of WHAT IMAGE VOLUME: IMAGE is a fast backup of VOLUME.
expect_image_of() {
    local what=$1 image=$2 volume=$3 last
    last=$(active_end "$volume")
    (($(stat -c %s "$image") == (last + 1) * 512 + 512)) ||
        fail "$what: the image has $(stat -c %s "$image") bytes, expected $(((last + 1) * 512 + 512))"
    cmp -s -n $(((last + 1) * 512)) "$image" "$volume" || fail "$what: the image's sectors differ from the volume's"
    [[ $(tree_checksums "$image") == "$(tree_checksums "$volume")" ]] || fail "$what: the image's files differ"
}

check "vask --list: the floppy and the USB stick, removable, ahead of the IDE disk and its partitions"
case_result list
expect_status 0 "--list"
# The size is two words ("32.0 MB"), as is a table's label ("FAT 1,5,6").
rows=$(awk '$1 ~ /^\/dev\// { print $1, $4, $5, $6 }' "$WORK/out")
want='/dev/fd0 removable FAT12 FLOPPY
/dev/sdb removable MBR FAT
/dev/sdb1 removable FAT16 STICK
/dev/sda fixed MBR FAT
/dev/sda1 fixed FAT16 RESCUE
/dev/sda5 fixed FAT16 LOGICAL5
/dev/sda6 fixed FAT16 LOGICAL6'
[[ $rows == "$want" ]] || fail "--list shows (device, media, volume, label):
$rows
expected:
$want
the listing:
$(cat "$WORK/out")"

check "--disk /dev/sda's D:, the node /dev/sda5 and the window /dev/sda:5 back up the same bytes: partition 5's"
for run in disk5 node5 window5; do
    case_result "$run"
    expect_success "$run"
done
expect_image_of "--disk's D:" "$share/disk5.img" logical5.vol
expect_same_image "/dev/sda5" "$share/disk5.img" "$share/node5.img"
expect_same_image "/dev/sda:5" "$share/disk5.img" "$share/window5.img"

check "the USB stick's partition /dev/sdb1 backs up its own bytes"
case_result stick
expect_success "stick"
partition_volume stick.img 1 stick1.vol
expect_image_of "/dev/sdb1" "$share/stick.img" stick1.vol

check "a rescue of /dev/sda1 loses exactly the unreadable sectors: status 241, as ddrescue -d finds them"
case_result rescue
expect_status 241 "rescue"
expect_output_has "Error code : 1009" "rescue"
[[ $(ddrescuelog -b512 -l- "$share/rescue.map") == "$rescue_bad" ]] ||
    fail "the rescue's map lists the bad sectors $(ddrescuelog -b512 -l- "$share/rescue.map" | tr '\n' ' ')for $(tr '\n' ' ' <<<"$rescue_bad")"
[[ -z $(ddrescuelog -b512 -l'?*/' "$share/rescue.map") ]] || fail "the rescue's map has sectors not tried"
[[ $(cat "$share/ddrescue.rc") == 0 ]] || fail "ddrescue failed: $(cat "$share/ddrescue.out")"
[[ $(ddrescuelog -b512 -l- "$share/ddrescue.map") == "$rescue_bad" ]] ||
    fail "ddrescue -d lists other bad sectors: $(ddrescuelog -b512 -l- "$share/ddrescue.map" | tr '\n' ' ')"
cmp -s -n $((rescue_sectors * 512)) "$share/rescue.img" "$share/ddrescue.img" ||
    fail "the rescue's image differs from ddrescue's: $(cmp -n $((rescue_sectors * 512)) "$share/rescue.img" "$share/ddrescue.img")"
cmp -s -n $((rescue_sectors * 512)) "$share/ddrescue.img" rescue.vol &&
    fail "ddrescue's image is the whole partition: no read failed"
cp rescue.vol rescue.lost
for s in $rescue_bad; do dd if=/dev/zero of=rescue.lost bs=512 seek="$s" count=1 conv=notrunc status=none; done
cmp -s -n $((rescue_sectors * 512)) "$share/rescue.img" rescue.lost ||
    fail "the rescue's image is not the partition with the bad sectors zeroed: $(cmp -n $((rescue_sectors * 512)) "$share/rescue.img" rescue.lost)"

check "a copy with compare whose read-back meets an unreadable sector: 1005, through io_uring and through threads"
for run in copy_ring copy_threads; do
    case_result "$run"
    expect_status $((1005 & 255)) "$run"
    expect_output_has "Target disk read error" "$run"
done
cmp -s "$share/copy_ring.out" "$share/copy_threads.out" || fail "io_uring and the threads tell the failure differently:
$(diff "$share/copy_ring.out" "$share/copy_threads.out")"
grep -q '^Sector [0-9]' "$WORK/out" || fail "the read-back's failure names no sector reached: $(cat "$WORK/out")"

check "partitions 1 and 5 and everything outside partition 6 were not written"
expect_outside_unchanged ide.img 6 ide.before "the runs in the guest"

pass
