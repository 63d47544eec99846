# Partitions of disk images as drives, on disks made with sfdisk and
# mkfs.fat --offset: the letters --disk gives and the listing, checked
# against each disk's table; backup, restore, copy, compare and copy with
# compare through partition windows, judged by mtools on the partition
# (mdir -i disk.img@@offset), fsck.fat and cmp of every byte outside the
# window; tables that loop or overlap refused naming the disk; a whole-disk
# loop device held by another program refused with 322.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"
command -v sfdisk >/dev/null || { skip "sfdisk is not installed (fdisk)"; pass; exit 0; }

MIXED='2048 32768 6
34816 40960 5
75776 73728 c
149504 4096 83
36864 16384 1
55296 18432 e
FORMAT 1 16 PRIMARY
FORMAT 5 12 LOGICAL5
FORMAT 6 16 LOGICAL6
FORMAT 3 32 BIGFAT32'
make_disk mixed.img 80 "$MIXED"
make_disk other.img 80 "$MIXED"
make_disk primary.img 20 '2048 36864 6
FORMAT 1 16 ONLYONE'
make_disk twin.img 40 '2048 71680 5
4096 32768 6
38912 32768 6
FORMAT 5 16 TWIN
FORMAT 6 16 TWIN'
fill_volume "$(part_of mixed.img 1)" 20
fill_volume "$(part_of mixed.img 5)" 2
fill_volume "$(part_of mixed.img 6)" 10
fill_volume "$(part_of twin.img 5)" 10

check "the letters of --disk follow DOS's order over two disks, in --help's drive map"
vask_run /dev/null --disk mixed.img --disk primary.img --drive I=. --help
expect_status 0 "--help with --disk"
W=$WORK
while IFS='|' read -r letter disk number start sectors type; do
    expect_output_has "  $letter: $W/$disk (volume file) partition $number: start $start, $sectors sectors" \
        "$letter: is partition $number of $disk"
    expect_output_has "type $type" "$letter: is of type $type"
done <<'EOF'
C|mixed.img|1|2048|32768|06 FAT16
D|primary.img|1|2048|36864|06 FAT16
E|mixed.img|5|36864|16384|01 FAT12
F|mixed.img|6|55296|18432|0E FAT16 LBA
G|mixed.img|3|75776|73728|0C FAT32 LBA
EOF
grep -q '^  H:' "$WORK/out" && fail "a letter beyond the FAT partitions: $(grep '^  H:' "$WORK/out")"
grep -q "partition 4:" "$WORK/out" && fail "the Linux partition got a letter"

# letters_of DISK: the letters --disk gives DISK's partitions, as "C2 D5".
letters_of() {
    vask_run /dev/null --disk "$1" --help
    expect_status 0 "--help with --disk $1"
    sed -nE "s|^  ([C-Z]): .*/$1 \(volume file\) partition ([0-9]+):.*|\1\2|p" "$WORK/out" | paste -sd ' '
}

check "the letters of --disk are DOS 7.1's: none for hidden types and type 85 chains, FAT32 its own"
while IFS='|' read -r table letters; do
    make_disk hand.img 40 "$(tr ';' '\n' <<<"$table")"
    got=$(letters_of hand.img)
    [[ $got == "$letters" ]] || fail "the table '$table' gets the letters '$got', DOS 7.1 gives '$letters'"
done <<'EOF'
2048 8192 16;10240 8192 6;18432 8192 1e;26624 8192 4|C2 D4
2048 8192 11;10240 8192 14;18432 8192 1|C3
2048 8192 b;10240 8192 c;18432 8192 1b;26624 8192 1c|C1 D2
2048 8192 6;10240 40960 85;12288 8192 6;22528 8192 1|C1
2048 8192 1c;10240 40960 5;12288 8192 16;22528 8192 b;32768 8192 e|C6 D7
2048 8192 e;10240 40960 f;12288 8192 c;22528 8192 1e;32768 8192 4;51200 8192 6|C1 D5 E7 F3
EOF

check "the listing shows the entries DOS gives no letter, and FAT32's letter, saying why"
make_disk hand.img 40 '2048 8192 16
10240 40960 85
12288 8192 6
22528 8192 b
51200 8192 c'
vask_run /dev/null --list hand.img
expect_status 0 "--list hand.img"
while IFS= read -r row; do
    expect_output_has "$row" "the listing's row '$row'"
done <<'EOF'
    1       2048       8192    4096 KB        16 hidden FAT16       -       -            -
    3      51200       8192    4096 KB        0C FAT32 LBA          -       -            C:
    5      12288       8192    4096 KB        06 FAT16              -       -            -
    6      22528       8192    4096 KB        0B FAT32              -       -            -
  No letter for 1: a hidden type, which DOS gives none
  No letter for 5 and 6: in extended partition 2 of type 85, whose chain DOS does not follow
  FAT32: 3 takes its DOS 7.1 letter, but VASK copies FAT12 and FAT16 only
EOF

check "the listing shows every entry of the table, with the letters --disk gives"
vask_run /dev/null --drive D=. --list mixed.img
expect_status 0 "--list mixed.img"
while IFS= read -r row; do
    expect_output_has "$row" "the listing's row '$row'"
done <<'EOF'
Disk mixed.img: 163840 sectors (80.0 MB), partition table (MBR)
    1       2048      32768    16.0 MB        06 FAT16              FAT16   PRIMARY      C:
    2      34816      40960    20.0 MB        05 extended           -       -            -
    3      75776      73728    36.0 MB        0C FAT32 LBA          FAT32   BIGFAT32     G:
    4     149504       4096    2048 KB        83 Linux              -       -            -
    5      36864      16384    8192 KB        01 FAT12              FAT12   LOGICAL5     E:
    6      55296      18432    9216 KB        0E FAT16 LBA          FAT16   LOGICAL6     F:
EOF
[[ -s $WORK/err ]] && fail "--list wrote to stderr: $(cat "$WORK/err")"

check "the listing tells a VASK image by its trailer, and a volume file cut short, from a volume to map"
make_volume fl.vol floppy1440 -n FLOPPY
fill_volume fl.vol 2
vask_run /dev/null --drive A=fl.vol /i- A: 'C:\FL.IMG'
expect_success "a backup of fl.vol"
cp fl.img "fl backup.img"
cp fl.img wrong.img
# The trailer's last stored sector, one more than the file holds.
size=$(stat -c %s wrong.img)
last=$(od -An -tu4 -j $((size - 512 + 34)) -N 4 wrong.img)
printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(((last + 1) & 255)) $(((last + 1) >> 8 & 255)) 0 0)" |
    dd of=wrong.img bs=1 seek=$((size - 512 + 34)) conv=notrunc status=none
head -c 100000 fl.vol >cut.vol
vask_run /dev/null --list fl.img "fl backup.img" wrong.img cut.vol fl.vol
expect_status 0 "--list of images and volume files"
while IFS= read -r row; do
    expect_output_has "$row" "the listing's row '$row'"
done <<EOF
Disk fl.img: $(($(stat -c %s fl.img) / 512)) sectors ($(($(stat -c %s fl.img) / 1024)) KB): a VASK image of a FAT12 volume: use it as C:\FL.IMG with --drive C=$WORK
Disk fl backup.img: $(($(stat -c %s fl.img) / 512)) sectors ($(($(stat -c %s fl.img) / 1024)) KB): a VASK image of a FAT12 volume: use it as C:\FLBACK~1.IMG with --drive C=$WORK
a VASK image of a FAT12 volume, but not as long as its trailer says (cut short or grown): vask --verify wrong.img tells more
Disk cut.vol: 195 sectors (97 KB), no partition table: a FAT12 volume, label FLOPPY, letter C: with --disk, cut short: its boot sector says 1440 KB (2880 sectors), the file holds 195
Disk fl.vol: 2880 sectors (1440 KB), no partition table: a FAT12 volume, label FLOPPY, letter D: with --disk
  Map it with --drive X=fl.vol
EOF
grep -q "Map it with --drive X=fl.img\|Map it with --drive X=cut.vol" "$WORK/out" && fail "an image or a cut volume is offered to be mapped: $(cat "$WORK/out")"

# The runs through windows: backup, restore into another disk's partition,
# copy, compare and copy with compare, each judged on the partition by mtools
# and on the disk by cmp outside the window.
check "a backup of a logical drive into an image file"
vask_run /dev/null --drive D=mixed.img:5 --drive I=. /i- D: 'I:\L5.IMG'
expect_success "backup of mixed.img:5"
dd if=mixed.img of=p5.vol bs=512 skip="$(part_start mixed.img 5)" count="$(part_size mixed.img 5)" status=none
last=$(active_end p5.vol)
size=$(stat -c %s l5.img)
((size == (last + 1) * 512 + 512)) || fail "the image of partition 5 has $size bytes, expected $(((last + 1) * 512 + 512))"
cmp -s -n $(((last + 1) * 512)) p5.vol l5.img || fail "the image's sectors differ from the partition's"

check "a restore of it into the same partition of another disk image: nothing outside the window changes"
cp other.img other.saved
vask_answer y --drive E=other.img:5 --drive I=. /i- 'I:\L5.IMG' E:
expect_success "restore into other.img:5"
expect_outside_unchanged other.img 5 other.saved "restore into other.img:5"
[[ $(tree_checksums "$(part_of other.img 5)") == "$(tree_checksums "$(part_of mixed.img 5)")" ]] ||
    fail "mtools reads other files on other.img:5 than on mixed.img:5"
fsck_partition other.img 5
[[ $(mlabel -s -i "$(part_of other.img 5)" ::) == *LOGICAL5* ]] || fail "the restored partition lost its label"

check "copy, compare and copy with compare, partition to partition of two disks"
while IFS='|' read -r number options; do
    cp other.img other.saved
    # shellcheck disable=SC2086
    vask_answer y --drive D=mixed.img:$number --drive E=other.img:$number $options /i- D: E:
    expect_success "$options mixed.img:$number to other.img:$number"
    expect_outside_unchanged other.img "$number" other.saved "$options onto other.img:$number"
    [[ $(tree_checksums "$(part_of other.img "$number")") == "$(tree_checksums "$(part_of mixed.img "$number")")" ]] ||
        fail "$options: mtools reads other files on other.img:$number"
    fsck_partition other.img "$number"
    vask_run /dev/null --drive D=mixed.img:$number --drive E=other.img:$number --compare /i- D: E:
    expect_status 0 "compare of mixed.img:$number with other.img:$number after $options"
done <<'EOF'
6|
1|--copy-compare
1|/f-
EOF

check "two partitions of one image at once: logical 5 onto logical 6 of twin.img"
cp twin.img twin.saved
vask_answer y --drive D=twin.img:5 --drive E=twin.img:6 /i- D: E:
expect_success "twin.img:5 onto twin.img:6"
expect_outside_unchanged twin.img 6 twin.saved "twin.img:5 onto twin.img:6"
[[ $(tree_checksums "$(part_of twin.img 6)") == "$(tree_checksums "$(part_of twin.img 5)")" ]] ||
    fail "twin.img:6 does not hold the files of twin.img:5"
fsck_partition twin.img 6

check "a FAT32 partition may be named, and is not recognized, as DOS would not"
vask_run /dev/null --drive D=mixed.img:3 --drive I=. /i- D: 'I:\X.IMG'
expect_status 101 "a backup of the FAT32 partition"
expect_output_has "Source drive not recognized." "the FAT32 partition"
[[ -e x.img ]] && fail "an image was written of the FAT32 partition"
cp mixed.img mixed.saved
vask_answer y --disk mixed.img --drive I=. /i- 'I:\L5.IMG' F:
expect_status 1 "a restore onto FAT32's letter from --disk"
expect_output_has "Target drive not recognized." "FAT32's letter as a target"
cmp -s mixed.img mixed.saved || fail "a restore onto FAT32's letter wrote the disk"

check "tables that loop or overlap are refused naming the disk, and nothing runs"
cp mixed.img loop.img
# Logical 6's record links back to the first record of the chain.
ebr6=$((34816 + $(od -An -tu4 -j $((34816 * 512 + 446 + 16 + 8)) -N 4 mixed.img)))
printf '\x00\x00\x00\x00' | dd of=loop.img bs=1 seek=$((ebr6 * 512 + 446 + 16 + 8)) conv=notrunc status=none
printf '\x05' | dd of=loop.img bs=1 seek=$((ebr6 * 512 + 446 + 16 + 4)) conv=notrunc status=none
printf '\x00\x08\x00\x00' | dd of=loop.img bs=1 seek=$((ebr6 * 512 + 446 + 16 + 12)) conv=notrunc status=none
cp primary.img overlap.img
# A second primary over the first one's end.
printf '\x00\x00\x00\x00\x06\x00\x00\x00\x00\x40\x00\x00\x00\x10\x00\x00' |
    dd of=overlap.img bs=1 seek=$((446 + 16)) conv=notrunc status=none
while IFS='|' read -r args said; do
    cp loop.img loop.saved
    cp overlap.img overlap.saved
    # shellcheck disable=SC2086
    vask_run /dev/null $args /i- D: 'C:\X.IMG'
    expect_status 2 "$args"
    grep -qF "$said" "$WORK/err" || fail "$args: the refusal does not say '$said': $(cat "$WORK/err")"
    grep -qF "$WORK/" "$WORK/err" || fail "$args: the refusal does not name the disk: $(cat "$WORK/err")"
    [[ -s $WORK/out ]] && fail "$args: something ran: $(cat "$WORK/out")"
    cmp -s loop.img loop.saved && cmp -s overlap.img overlap.saved || fail "$args: a disk was written"
done <<EOF
--drive D=loop.img:5|the chain of partition 2 loops back to its record at sector 34816
--disk loop.img|loops back
--drive D=overlap.img:1|partition 1 (sectors 2048-38911) and partition 2 (sectors 16384-20479) overlap
--disk overlap.img|overlap
EOF
vask_run /dev/null --list loop.img
expect_status 0 "--list of the looping table"
expect_output_has "  Refused: the chain of partition 2 loops back to its record at sector 34816; no partition of this disk is mapped." \
    "the listing of the looping table"

check "vask --list without a disk never fails, whatever this machine's devices are"
vask_run /dev/null --list
expect_status 0 "vask --list"
expect_output_has "Block devices with FAT12/FAT16 volumes, and empty removable drives, removable first:" "vask --list"

check "the whole-disk loop device: a partition window on it; refused with 322 while another program holds the disk"
if loop=$(losetup -f --show other.img 2>/dev/null); then
    # Detached once: a second detach at the end could free a loop device another
    # test has attached since under the same number.
    on_cleanup '[[ -n ${loop:-} ]] && losetup -d "$loop"'
    cp other.img other.saved
    vask_answer y --drive D=mixed.img:6 --drive E="$loop:6" /i- D: E:
    expect_success "a copy onto partition 6 of $loop"
    expect_outside_unchanged other.img 6 other.saved "a copy onto $loop:6"
    mkfifo holder.fifo
    python3 -c 'import os, sys, time; os.open(sys.argv[1], os.O_RDONLY | os.O_EXCL); print("held", flush=True); time.sleep(60)' "$loop" >holder.fifo &
    holder=$!
    on_cleanup kill "$holder"
    read -r said <holder.fifo || said=
    [[ $said == held ]] || fail "the holder could not open $loop exclusively"
    vask_answer y --drive D=mixed.img:6 --drive E="$loop:6" /i- D: E:
    expect_status 66 "a copy onto $loop:6 while the disk is held"
    expect_output_has "Can't lock drive E:." "the held disk"
    kill "$holder"
    wait "$holder" 2>/dev/null
    check "vask --list without a disk lists the loop device's FAT partitions, read only"
    before=$(md5sum <other.img)
    vask_run /dev/null --list
    expect_status 0 "vask --list"
    expect_output_has "Block devices with FAT12/FAT16 volumes, and empty removable drives, removable first:" "vask --list"
    grep -E "^  $loop +[0-9.]+ MB +fixed +MBR +FAT 1,5,6 +loop of $WORK/other.img" "$WORK/out" >/dev/null ||
        fail "vask --list does not show $loop with its FAT partitions:
$(cat "$WORK/out")"
    [[ $(md5sum <other.img) == "$before" ]] || fail "vask --list wrote the disk"
    losetup -d "$loop"
    loop=
else
    skip "losetup cannot attach a loop device here: the whole-disk device case is not run"
fi

pass
