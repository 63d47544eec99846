#!/usr/bin/env bash
# --rescue on the real binary, from a disk whose reads fail at chosen sectors
# (faulty_disk: a FUSE file of the tests' own). Judged by ddrescuelog (the
# map), mtools (the files the list does not name are the source's, byte for
# byte) and cmp (a rescue stopped by SIGTERM and resumed reaches the image an
# uninterrupted rescue makes).
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

for tool in ddrescuelog fusermount3; do
    command -v "$tool" >/dev/null || fail "the tool $tool is missing (install gddrescue, fuse3)"
done

# The sectors a map gives the status (ddrescuelog's list, one a line).
sectors_with() { ddrescuelog -b512 -l"$1" "$2"; }
first_cluster() { mshowfat -i "$1" "$2" </dev/null | sed -nE 's/.*<([0-9]+).*/\1/p'; }

# every_rescued_block_is_the_source's MAP IMAGE SOURCE: the bytes of each '+'
# block of the map are the source's at the same offset.
every_rescued_block_is_the_sources() {
    local map=$1 image=$2 source=$3 pos size status
    while read -r pos size status; do
        [[ $status == + ]] || continue
        cmp -s -i "$((pos)):$((pos))" -n "$((size))" "$image" "$source" ||
            fail "$map: the block at $pos ($size bytes) is marked rescued but the image does not hold it"
    done < <(grep -v '^#' "$map" | tail -n +2)
}

# ------------------------------------------------------------ a floppy
make_volume flop.vol floppy1440
fill_volume flop.vol
read_layout flop.vol
mount_faulty flop.vol flop

data_sector=$(($(file_first_sector flop.vol ::/DOCS/DATA.DAT) + 10))
old_cluster=$(first_cluster flop.vol ::/DOCS/OLD)
old_sector=$(((old_cluster - 2) * SECTORS_PER_CLUSTER + FIRST_DATA))
fat1_sector=$((RESERVED + 1))
# Two sectors never read; a data sector reads on its second try, which the
# sector-by-sector pass gives it.
bad=$(printf '%s\n' "$fat1_sector" "$old_sector" | sort -n)
printf '%s\n' $bad "$data_sector x1" >flop.faults

check "a rescue reads past the bad sectors: status 241, the map says which they are"
RC=0
"$VASK" --drive "A=$WORK/flop.mnt/disk" --rescue flop.map /f- /i- A: 'C:\FLOP.IMG' </dev/null >out 2>err || RC=$?
expect_status 241 "a rescue with unreadable sectors"
expect_output_has "Error code : 1009" "a rescue with unreadable sectors"
[[ $(sectors_with - flop.map) == "$bad" ]] ||
    fail "ddrescuelog lists the bad sectors $(sectors_with - flop.map | tr '\n' ' ') for $(tr '\n' ' ' <<<"$bad")"
[[ $(sectors_with + flop.map | wc -l) == $((TOTAL_SECTORS - 2)) ]] || fail "ddrescuelog counts $(sectors_with + flop.map | wc -l) rescued sectors"
[[ -z $(sectors_with '?*/' flop.map) ]] || fail "the finished map has sectors not tried"
ddrescuelog -t flop.map | grep -q 'current status: finished' || fail "ddrescuelog: $(ddrescuelog -t flop.map)"
grep -q '^write' flop.faults.log && fail "the source was written"
grep -q "^read $data_sector 1 ok" flop.faults.log || fail "the sector that failed once was not read again on its own"

check "the list names the file and the directory hit, and is printed"
for line in "  A:\\DOCS\\OLD\\ (directory: entries 0 to 15 unreadable, the files and directories listed there are lost)" "FAT copy 1: 1 sector unreadable ($fat1_sector)" \
    "Every FAT sector was read in at least one copy"; do
    grep -qxF "$line" flop.map.txt || fail "the list has no line '$line':
$(cat flop.map.txt)"
    grep -qxF "$line" out || fail "the printed list has no line '$line'"
done
grep -q 'DEEP' flop.map.txt && fail "the list walked the damaged directory"
grep -q 'DATA.DAT' flop.map.txt && fail "the list names a file whose sector was read on a retry"

check "the bad sectors are zeros in the image, and every file the list does not name is the source's (mtools)"
for s in $bad; do
    [[ $(bytes_at flop.img $((s * 512)) 512) =~ ^0+$ ]] || fail "sector $s is not zero-filled"
done
grep -v ' /DOCS/OLD/' <(tree_checksums flop.vol) >want
grep -v ' /DOCS/OLD/' <(tree_checksums flop.img) >got
cmp -s want got || fail "files differ:
$(diff want got)"
[[ -s want ]] || fail "no files were compared"

check "GNU ddrescue -r3 goes on with the map and the image; the same command then takes its map back"
# The directory's sector reads on its second try now: ddrescue's retries
# mend it, and leave the FAT sector bad and the image's trailer as it was.
printf '%s\n' "$fat1_sector" "$old_sector x1" >flop.faults
trailer_before=$(tail -c 512 flop.img | md5sum)
ddrescue -b512 -r3 "$WORK/flop.mnt/disk" flop.img flop.map >dd.out 2>&1 || fail "ddrescue: $(cat dd.out)"
grep -q '^# VASK' flop.map && fail "ddrescue kept VASK's lines (the test no longer shows what it should)"
[[ $(sectors_with - flop.map) == "$fat1_sector" ]] || fail "ddrescue left $(sectors_with - flop.map | tr '\n' ' ') bad"
[[ $(tail -c 512 flop.img | md5sum) == "$trailer_before" ]] || fail "ddrescue touched the trailer"
: >flop.faults.log
RC=0
"$VASK" --drive "A=$WORK/flop.mnt/disk" --rescue flop.map /f- /i- A: 'C:\FLOP.IMG' </dev/null >out 2>err || RC=$?
expect_status 241 "the same command after ddrescue"
grep -q 'overwritten' out && fail "it asked about the image"
grep -q '^# VASK layout: .* serial=0x' flop.map || fail "the map did not get VASK's lines back: $(head -8 flop.map)"
grep -q '^# VASK target: image made=' flop.map || fail "the map has no target line: $(head -8 flop.map)"
[[ $(sectors_with - flop.map) == "$fat1_sector" ]] || fail "bad now: $(sectors_with - flop.map | tr '\n' ' ')"
awk -v first="$FIRST_DATA" '$1 == "read" && $2 >= first' flop.faults.log >data_reads
[[ ! -s data_reads ]] || fail "it read in the data area what ddrescue had mended: $(cat data_reads)"
cmp -s -i $((old_sector * 512)):$((old_sector * 512)) -n 512 flop.img flop.vol || fail "the mended sector is not the source's"

check "the same command again goes on: it reads only the bad sectors, asks nothing, and mends what now reads"
: >flop.faults
: >flop.faults.log
before=$(stat -c %s flop.img)
RC=0
"$VASK" --drive "A=$WORK/flop.mnt/disk" --rescue flop.map /f- /i- A: 'C:\FLOP.IMG' </dev/null >out 2>err || RC=$?
expect_success "the resumed rescue"
grep -q 'overwritten' out && fail "the resume asked about the image"
# Identification reads the boot sector, the FAT and the root as ever; of the
# rest only the sector the map marks bad is read, alone, and once.
awk -v first="$FIRST_DATA" '$1 == "read" && $2 >= first' flop.faults.log >data_reads
[[ ! -s data_reads ]] || fail "the resume read in the data area: $(cat data_reads)"
[[ $(grep -c "^read $fat1_sector 1 ok" flop.faults.log) == 1 ]] || fail "the bad FAT sector was not read again once"
[[ $(stat -c %s flop.img) == "$before" ]] || fail "the image changed its size"
cmp -s -n $((TOTAL_SECTORS * 512)) flop.img flop.vol || fail "the mended image is not the volume"
[[ $(cat flop.map.txt) == "Unreadable sectors: 0 of $(thousands "$TOTAL_SECTORS")" ]] || fail "list: $(cat flop.map.txt)"

check "a map of another source is refused before anything is read or written"
make_volume other.vol fat16:16
fill_volume other.vol
cp flop.img flop.keep
RC=0
"$VASK" --drive "A=other.vol" --rescue flop.map /f- /i- A: 'C:\FLOP.IMG' </dev/null >out 2>err || RC=$?
expect_status 243 "a map of another source"
expect_output_has "Rescue map flop.map belongs to another source: its layout differs" "a map of another source"
cmp -s flop.img flop.keep || fail "the image was touched"

check "--rescue with --compare is refused"
RC=0
"$VASK" --drive "A=flop.vol" --rescue x.map --compare /i- A: 'C:\FLOP.IMG' </dev/null >out 2>err || RC=$?
expect_status 2 "--rescue --compare"
grep -q -- '--rescue and --compare exclude each other' err || fail "stderr: $(cat err)"
[[ -e x.map ]] && fail "a map was written"

# ------------------------------------------------------------ the loss report against a FAT walk
make_volume loss.vol fat16:16
fill_volume loss.vol 8
random_file "$WORK/small.bin" 700
for i in $(seq 10 29); do mcopy -i loss.vol "$WORK/small.bin" "::/R$i.BIN" </dev/null || fail "mcopy R$i.BIN"; done
read_layout loss.vol
mount_faulty loss.vol loss
first_root=$((RESERVED + FAT_COUNT * SECTORS_PER_FAT))
# The ground truth, from mtools on the undamaged source: each path, and the
# clusters of each, one a line.
mdir -/ -b -i loss.vol :: </dev/null | sed 's|^::||; s|/$||' >loss.paths
clusters_of() {
    mshowfat -i loss.vol "::$1" </dev/null | sed -nE 's/.*<(.*)>.*/\1/p' | tr ' ' '\n' |
        while IFS=- read -r a b; do [[ -n $a ]] && seq "$a" "${b:-$a}"; done
}
cluster_sector() { echo $((FIRST_DATA + ($1 - 2) * SECTORS_PER_CLUSTER)); }
# rescue_losing SECTORS...: a new rescue of the disk with those sectors bad.
rescue_losing() {
    printf '%s\n' "$@" >loss.faults
    rm -f loss.map loss.map.txt loss.img
    RC=0
    "$VASK" --drive "A=$WORK/loss.mnt/disk" --rescue loss.map /f- /i- A: 'C:\LOSS.IMG' </dev/null >out 2>err || RC=$?
    expect_status 241 "a rescue losing $*"
}
# The paths the list names (directories without their backslash), with the
# cluster a broken chain stops at when it says one.
named() { sed -nE '/^Files and directories hit:/,$ { s/^  A:(\\[^ ]*)(.*after cluster ([0-9]+))?.*/\1 \3/p }' loss.map.txt |
    sed -E 's/\\ / /; s/\\$//; s/ $//' | tr '\\' '/'; }
# Every file of the source that lies under none of the lost paths and that
# the list does not name holds its clusters in the image, byte for byte.
the_rest_is_the_sources() {
    local path lost c s
    while IFS= read -r path; do
        [[ -z $path ]] && continue
        for lost in "$@" $(named | cut -d' ' -f1); do [[ $path == "$lost" || $path == "$lost"/* ]] && continue 2; done
        for c in $(clusters_of "$path"); do
            s=$(cluster_sector "$c")
            cmp -s -i $((s * 512)):$((s * 512)) -n $((SECTORS_PER_CLUSTER * 512)) loss.img loss.vol ||
                fail "$path: cluster $c is not the source's, and the list does not say so: $(cat loss.map.txt)"
        done
    done <loss.paths
}

check "a lost root sector: the list names its entries' range, and walks every entry read (mtools' walk of the source)"
# The root entries of its first sector, by their 8.3 names in the raw bytes.
lost_roots=()
for ((i = 0; i < 16; i++)); do
    at=$((first_root * 512 + i * 32))
    read -r first attr < <(od -An -tu1 -j "$at" -N 12 loss.vol | awk '{ print $1, $12 }')
    ((first == 0 || first == 229 || attr == 15 || attr == 8)) && continue  # free, deleted, a long name, the label
    base=$(dd if=loss.vol bs=1 skip="$at" count=8 status=none | tr -d ' ')
    ext=$(dd if=loss.vol bs=1 skip=$((at + 8)) count=3 status=none | tr -d ' ')
    lost_roots+=("/$base${ext:+.$ext}")
done
grep -qxF /DOCS/DATA.DAT loss.paths && printf '%s\n' "${lost_roots[@]}" | grep -qxF /DOCS ||
    fail "the root's first sector holds ${lost_roots[*]}, paths: $(head -3 loss.paths)"
((${#lost_roots[@]} >= 10)) || fail "the first root sector holds only ${lost_roots[*]}"
r27=$(clusters_of /R27.BIN | head -1)
rescue_losing "$first_root" "$(cluster_sector "$r27")"
grep -qxF "Root entries 0 to 15 unreadable: the files and directories listed there are lost" loss.map.txt ||
    fail "the list has no range of root entries: $(cat loss.map.txt)"
[[ $(named) == "/R27.BIN" ]] || fail "named: $(named) (want /R27.BIN, behind the lost sector): $(cat loss.map.txt)"
the_rest_is_the_sources "${lost_roots[@]}"

check "a FAT sector lost in both copies: every chain that passes it is named, where it stops (mtools' chains)"
lost_fat=1  # the entries of clusters 256 to 511
want=$(while IFS= read -r path; do
    [[ -z $path ]] && continue
    mapfile -t chain < <(clusters_of "$path")
    ((${#chain[@]} == 0)) && continue
    needed=${#chain[@]}
    mdir -b -i loss.vol "::$path/" </dev/null >/dev/null 2>&1 || needed=$((needed - 1))  # a file needs all but its last
    for ((k = 0; k < needed; k++)); do
        if ((chain[k] * 2 / 512 == lost_fat)); then echo "$path ${chain[k]}"; break; fi
    done
done <loss.paths | sort)
[[ -n $want ]] || fail "no chain passes FAT sector $lost_fat: the test no longer shows it"
rescue_losing $((RESERVED + lost_fat)) $((RESERVED + SECTORS_PER_FAT + lost_fat))
[[ $(named | sort) == "$want" ]] || fail "named:
$(named | sort)
want (mtools):
$want"
the_rest_is_the_sources

check "a lost subdirectory cluster: the directory is named with the entries it held, and the rest is walked"
docs=$(clusters_of /DOCS | head -1)
s=$(cluster_sector "$docs")
rescue_losing $(seq "$s" $((s + SECTORS_PER_CLUSTER - 1)))
grep -qxF "  A:\\DOCS\\ (directory: entries 0 to $((SECTORS_PER_CLUSTER * 16 - 1)) unreadable, the files and directories listed there are lost)" loss.map.txt ||
    fail "the list: $(cat loss.map.txt)"
[[ $(named) == "/DOCS" ]] || fail "named: $(named)"
the_rest_is_the_sources /DOCS

# ------------------------------------------------------------ a run of 2,000 bad sectors
make_volume run.vol fat16:32
fill_volume run.vol 4
random_file "$WORK/big.bin" $((20 * 1024 * 1024))
mcopy -i run.vol "$WORK/big.bin" ::/BIG.BIN </dev/null || fail "mcopy BIG.BIN"
mount_faulty run.vol run
run_first=20000 run_last=21999
printf '%s\n' "$run_first-$run_last" "fail-delay 1" >run.faults

check "2,000 bad sectors: everything after them is in the image and the map before the first one is scraped"
"$VASK" --drive "A=$WORK/run.mnt/disk" --rescue run.map /f- /i- A: 'C:\RUN.IMG' </dev/null >out 2>err &
pid=$!
on_cleanup "kill -KILL $pid; wait $pid"
# Scraping: a read of one sector inside the run (trimming reads only its edges).
scraping() { awk -v a="$run_first" -v b="$run_last" '$1 == "read" && $3 == 1 && $2 > a + 1 && $2 < b - 1 { f = 1; exit } END { exit !f }' run.faults.log; }
for ((i = 0; i < 3000; i++)); do
    scraping && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
done
kill -STOP "$pid" 2>/dev/null || fail "the rescue ended before its scraping could be seen: $(cat out)"
scraping || fail "the rescue never scraped: $(tail -3 run.faults.log)"
[[ -z $(sectors_with '*' run.map) ]] || fail "the map still has chunks to trim while scraping"
ddrescuelog -b512 -l+ run.map >rescued_now
# The volume's sectors: its clusters end a few sectors before its file.
total=$((($(grep -v '^#' run.map | tail -1 | awk '{ print $1 "+" $2 }')) / 512))
after=$(awk -v b="$run_last" '$1 > b' rescued_now | wc -l)
((after == total - run_last - 1)) ||
    fail "the map holds $after of the $((total - run_last - 1)) sectors after the bad run: $(ddrescuelog -t run.map)"
every_rescued_block_is_the_sources run.map run.img run.vol
kill -CONT "$pid"
RC=0
wait "$pid" || RC=$?
expect_status 241 "the rescue of the bad run"

check "the finished map is GNU ddrescue -r2's, block for block"
# The volume ends a few sectors before its file: ddrescue's domain is the volume's.
ddrescue -b512 -r2 -s $((total * 512)) "$WORK/run.mnt/disk" dd.img dd.map >dd.out 2>&1 || fail "ddrescue: $(cat dd.out)"
blocks() {
    grep -v '^#' "$1" | tail -n +2 | while read -r pos size status; do
        ((pos < total * 512)) && echo "$((pos)) $((size)) $status"
    done
}
diff <(blocks run.map) <(blocks dd.map) >map.diff || fail "the maps differ: $(cat map.diff)"
[[ $(sectors_with - run.map | wc -l) == 2000 ]] || fail "$(sectors_with - run.map | wc -l) bad sectors"
cmp -s -n $((total * 512)) run.img dd.img || fail "the images differ"

# ------------------------------------------------------------ SIGTERM and resume
make_volume big.vol fat16:64
fill_volume big.vol 8
read_layout big.vol
mount_faulty big.vol big
big_data=$(($(file_first_sector big.vol ::/DOCS/DATA.DAT) + 3))
faults=$(printf '%s\n' "$big_data" "70000-70100" "100003" "delay 1")
printf '%s\n' "$faults" >big.faults

check "an uninterrupted rescue of a slow failing disk, for reference"
RC=0
"$VASK" --drive "A=$WORK/big.mnt/disk" --rescue ref.map /f- /i- A: 'C:\REF.IMG' </dev/null >out 2>err || RC=$?
expect_status 241 "the reference rescue"

check "SIGTERM in the middle: status 143, the image kept, the map true to it"
"$VASK" --drive "A=$WORK/big.mnt/disk" --rescue part.map /f- /i- A: 'C:\PART.IMG' </dev/null >out 2>err &
pid=$!
on_cleanup kill -CONT "$pid"
read_bytes=0
while [[ -r /proc/$pid/io ]] && ((read_bytes < 24 * 1024 * 1024)); do
    read_bytes=$(sed -n 's/^rchar: //p' "/proc/$pid/io" 2>/dev/null || echo 0)
    sleep 0.01
done
kill -STOP "$pid" 2>/dev/null || fail "the rescue ended before it could be stopped: $(cat out)"
kill -TERM "$pid"
kill -CONT "$pid"
RC=0
wait "$pid" || RC=$?
expect_status 143 "SIGTERM in a rescue"
expect_output_has "Rescue stopped at sector " "SIGTERM in a rescue"
[[ -e part.img ]] || fail "the rescue's image is gone"
[[ $(stat -c %s part.img) == $(stat -c %s ref.img) ]] || fail "the stopped image is not at its full size"
ddrescuelog -t part.map >/dev/null || fail "ddrescuelog cannot read the stopped map"
[[ -n $(sectors_with '?' part.map) ]] || fail "the stop came too late: nothing was left to do"
every_rescued_block_is_the_sources part.map part.img big.vol

check "resumed, it reaches the uninterrupted image byte for byte, and nothing is left untried"
RC=0
"$VASK" --drive "A=$WORK/big.mnt/disk" --rescue part.map /f- /i- A: 'C:\PART.IMG' </dev/null >out 2>err || RC=$?
expect_status 241 "the resumed rescue"
[[ -z $(sectors_with '?*/' part.map) ]] || fail "the resumed map still has sectors not tried"
[[ $(sectors_with - part.map) == $(sectors_with - ref.map) ]] || fail "the bad sectors differ from the reference's"
# The trailer's creation time (bytes 20 to 23) is each image's own, and so is
# the map its rescue mark names (its length at byte 48, the name from 50).
size=$(stat -c %s ref.img)
trailer=$((size - 512))
cmp -s -n $((trailer + 20)) part.img ref.img || fail "the resumed image differs from the uninterrupted one"
cmp -s -i $((trailer + 24)) -n 24 part.img ref.img || fail "the resumed image's trailer differs from the uninterrupted one's"
[[ $(tail -c 462 part.img | tr -d '\0') == "$(pwd -P)/part.map" ]] || fail "the resumed image does not name its map"
diff <(grep -v '^# \(Command line\|Start time\|Current time\|VASK target\)' part.map) \
    <(grep -v '^# \(Command line\|Start time\|Current time\|VASK target\)' ref.map) >/dev/null ||
    fail "the maps differ: $(diff part.map ref.map)"
cmp -s part.map.txt ref.map.txt || fail "the lists differ"
grep -q '^write' big.faults.log && fail "the source was written"

pass
