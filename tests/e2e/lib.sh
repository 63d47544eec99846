# Shared helpers of the end-to-end tests: volumes made with mkfs.fat and
# filled with mtools, the program run with a chosen standard input, and the
# checks that judge the result with tools of their own (mtools, fsck.fat, cmp).
#
# A test script sources this file, then calls `e2e_setup "$@"`: that takes the
# program path from $1, makes a private work directory, removes it again on
# every way out and makes it the current directory (so the default C: drive
# is that directory).

set -u
export MTOOLS_SKIP_CHECK=1
export LC_ALL=C

VASK=
WORK=
E2E_CLEANUPS=()

# Registers a command to run (in reverse order) when the script ends.
on_cleanup() { E2E_CLEANUPS+=("$*"); }

e2e_cleanup() {
    local i
    for ((i = ${#E2E_CLEANUPS[@]} - 1; i >= 0; i--)); do
        eval "${E2E_CLEANUPS[i]}" >/dev/null 2>&1 || true
    done
    cd / && [[ -n "$WORK" && -d "$WORK" ]] && rm -rf "$WORK"
}

e2e_setup() {
    if [[ $# -lt 1 || ! -x "$1" ]]; then
        echo "usage: bash $0 path/to/vask (got '${1:-}')" >&2
        exit 2
    fi
    VASK=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    local tool
    for tool in mkfs.fat fsck.fat mcopy mdir mmd mdel mshowfat minfo cmp md5sum; do
        command -v "$tool" >/dev/null || fail "the tool $tool is missing (install dosfstools, mtools)"
    done
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/vask-e2e.XXXXXX")
    trap e2e_cleanup EXIT
    trap 'exit 130' INT TERM
    cd "$WORK"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Prints what is being checked.
check() { echo "-- $*"; }

skip() { echo "SKIP: $*"; }

pass() { echo "PASS: $(basename "$0")"; }

# ---------------------------------------------------------------- volumes

# make_volume FILE KIND [mkfs.fat options...]
#   KIND: floppy360 floppy720 floppy1200 floppy1440 floppy2880 (FAT12),
#         fat16:MB (FAT16 of MB megabytes).
# -a is passed for FAT16 so that -R is taken literally (no alignment).
make_volume() {
    local file=$1 kind=$2
    shift 2
    rm -f "$file"
    case $kind in
        floppy360) mkfs.fat -C "$@" "$file" 360 ;;
        floppy720) mkfs.fat -C "$@" "$file" 720 ;;
        floppy1200) mkfs.fat -C "$@" "$file" 1200 ;;
        floppy1440) mkfs.fat -C "$@" "$file" 1440 ;;
        floppy2880) mkfs.fat -C "$@" "$file" 2880 ;;
        fat16:*) mkfs.fat -C -F 16 -a "$@" "$file" $((${kind#fat16:} * 1024)) ;;
        *) fail "make_volume: unknown kind $kind" ;;
    esac >/dev/null || fail "mkfs.fat $* $file ($kind) failed"
}

# A file of N bytes of random data.
random_file() { head -c "$2" /dev/urandom >"$1"; }

# fill_volume FILE [SCALE]
# Nested directories, files of several sizes, and files deleted again so that
# the used clusters have holes below the highest one. SCALE multiplies the
# file sizes (1 suits a floppy).
fill_volume() {
    local vol=$1 scale=${2:-1} d=$WORK/.fill
    mkdir -p "$d"
    random_file "$d/early1" $((30000 * scale))
    random_file "$d/early2" $((11000 * scale))
    random_file "$d/readme" 1234
    random_file "$d/data" $((70000 * scale))
    random_file "$d/deep" $((5000 * scale))
    random_file "$d/late" $((8000 * scale))
    random_file "$d/top" $((20000 * scale))
    : >"$d/empty"
    {
        mmd -i "$vol" ::/DOCS ::/DOCS/OLD ::/DOCS/OLD/DEEPER ::/TOOLS &&
            mcopy -i "$vol" "$d/early1" ::/EARLY1.BIN &&
            mcopy -i "$vol" "$d/early2" ::/DOCS/EARLY2.BIN &&
            mcopy -i "$vol" "$d/readme" ::/README.TXT &&
            mcopy -i "$vol" "$d/data" ::/DOCS/DATA.DAT &&
            mcopy -i "$vol" "$d/deep" ::/DOCS/OLD/DEEPER/DEEP.TXT &&
            mcopy -i "$vol" "$d/empty" ::/TOOLS/EMPTY.TXT &&
            mcopy -i "$vol" "$d/top" ::/TOP.TMP &&
            mdel -i "$vol" ::/EARLY1.BIN ::/DOCS/EARLY2.BIN ::/TOP.TMP &&
            mcopy -i "$vol" "$d/late" ::/TOOLS/LATE.BIN
    } </dev/null || fail "filling $vol with mtools failed"
    rm -rf "$d"
}

# add_boot_file VOLUME: copies the volume's own boot sector, followed by
# some data, in as BOOTSECT.DOS (as a multi-boot loader keeps it).
add_boot_file() {
    local vol=$1
    {
        head -c 512 "$vol"
        head -c 1536 /dev/urandom
    } >"$WORK/.bootsect"
    mcopy -i "$vol" "$WORK/.bootsect" ::/BOOTSECT.DOS || fail "mcopy BOOTSECT.DOS"
    rm -f "$WORK/.bootsect"
}

# Every file of the volume with its checksum, one "md5 path" a line, sorted.
tree_checksums() {
    local vol=$1 path
    mdir -/ -b -i "$vol" :: 2>/dev/null | while IFS= read -r path; do
        [[ $path == */ ]] && continue
        printf '%s %s\n' "$(mcopy -n -i "$vol" "$path" - </dev/null | md5sum | cut -d' ' -f1)" "${path#::}"
    done | sort -k2
}

# The layout of a volume as fsck.fat reports it, into shell variables:
# RESERVED FAT_COUNT SECTORS_PER_FAT ROOT_ENTRIES FIRST_DATA CLUSTER_BYTES
# TOTAL_SECTORS SECTORS_PER_CLUSTER CLUSTER_COUNT LAST_CLUSTER_END.
read_layout() {
    local vol=$1 report
    report=$(fsck.fat -n -v "$vol" 2>&1) || true
    RESERVED=$(sed -nE 's/^ *([0-9]+) reserved sectors?$/\1/p' <<<"$report")
    FAT_COUNT=$(sed -nE 's/^ *([0-9]+) FATs?, .*/\1/p' <<<"$report")
    SECTORS_PER_FAT=$(sed -nE 's/.*bytes per FAT \(= ([0-9]+) sectors?\).*/\1/p' <<<"$report")
    ROOT_ENTRIES=$(sed -nE 's/^ *([0-9]+) root directory entries$/\1/p' <<<"$report")
    FIRST_DATA=$(sed -nE 's/^Data area starts at byte [0-9]+ \(sector ([0-9]+)\)$/\1/p' <<<"$report")
    CLUSTER_BYTES=$(sed -nE 's/^ *([0-9]+) bytes per cluster$/\1/p' <<<"$report")
    TOTAL_SECTORS=$(sed -nE 's/^ *([0-9]+) sectors total$/\1/p' <<<"$report")
    CLUSTER_COUNT=$(sed -nE 's/^ *([0-9]+) data clusters .*/\1/p' <<<"$report")
    [[ -n $RESERVED && -n $FAT_COUNT && -n $SECTORS_PER_FAT && -n $FIRST_DATA && -n $CLUSTER_BYTES &&
       -n $TOTAL_SECTORS && -n $CLUSTER_COUNT ]] || fail "fsck.fat -v gave no layout for $vol"
    SECTORS_PER_CLUSTER=$((CLUSTER_BYTES / 512))
    # The last sector of the last whole cluster: a whole-volume run ends
    # there (sectors behind the last whole cluster are no part of it).
    LAST_CLUSTER_END=$((FIRST_DATA + CLUSTER_COUNT * SECTORS_PER_CLUSTER - 1))
}

# The highest cluster in use by any file or directory, as mshowfat shows it
# (1 when nothing is in use).
highest_cluster() {
    local vol=$1 path highest=1 n
    while IFS= read -r path; do
        for n in $(mshowfat -i "$vol" "${path%/}" </dev/null | grep -o '<[0-9 -]*>' | tr -c '0-9' ' '); do
            ((n > highest)) && highest=$n
        done
    done < <(mdir -/ -b -i "$vol" :: 2>/dev/null)
    echo "$highest"
}

# The last sector of the highest cluster in use.
active_end() {
    local vol=$1 high
    high=$(highest_cluster "$vol")
    read_layout "$vol"
    echo $(((high - 1) * SECTORS_PER_CLUSTER + FIRST_DATA - 1))
}

# The first sector of a file on the volume (from its first cluster).
file_first_sector() {
    local vol=$1 path=$2 first
    first=$(mshowfat -i "$vol" "$path" </dev/null | sed -nE 's/.*<([0-9]+).*/\1/p')
    [[ -n $first ]] || fail "mshowfat found no clusters for $path"
    read_layout "$vol"
    echo $(((first - 2) * SECTORS_PER_CLUSTER + FIRST_DATA))
}

# fsck.fat -n must find nothing to mend.
fsck_clean() {
    local vol=$1 out
    out=$(fsck.fat -n "$vol" 2>&1) || fail "fsck.fat -n $vol failed:
$out"
}

# ------------------------------------------------------------ disks

# make_disk FILE MB TABLE: a disk image of MB megabytes with the sfdisk
# table TABLE (one partition a line: start size type), then one mkfs.fat
# per partition named in the FORMAT lines that follow it:
#   FORMAT NUMBER FAT LABEL  (FAT 12, 16 or 32)
make_disk() {
    local file=$1 mb=$2 table=$3 line number fat label start size
    rm -f "$file"
    truncate -s "${mb}M" "$file"
    grep -v '^FORMAT' <<<"$table" | { echo 'label: dos'; cat; } | sfdisk -q "$file" >/dev/null 2>&1 ||
        fail "sfdisk could not write the table of $file"
    while read -r line number fat label; do
        [[ $line == FORMAT ]] || continue
        read -r start size < <(sfdisk -d "$file" | sed -nE "s|^$file$number : start= *([0-9]+), size= *([0-9]+),.*|\1 \2|p")
        [[ -n $start ]] || fail "$file has no partition $number"
        mkfs.fat -F "$fat" --offset "$start" -n "$label" "$file" $((size / 2)) >/dev/null 2>&1 ||
            fail "mkfs.fat -F $fat on partition $number of $file failed"
    done <<<"$table"
}

# The start sector and the sector count of partition N, from sfdisk.
part_start() { sfdisk -d "$1" | sed -nE "s|^$1$2 : start= *([0-9]+),.*|\1|p"; }
part_size() { sfdisk -d "$1" | sed -nE "s|^$1$2 : start= *[0-9]+, size= *([0-9]+),.*|\1|p"; }
# mtools' view of partition N: the -i argument.
part_of() { echo "$1@@$(($(part_start "$1" "$2") * 512))"; }

# fsck.fat -n finds nothing to mend on partition N.
fsck_partition() {
    dd if="$1" of=partition.vol bs=512 skip="$(part_start "$1" "$2")" count="$(part_size "$1" "$2")" status=none
    fsck_clean partition.vol
    rm -f partition.vol
}

# Every byte of disk outside partition N is the same as in the copy saved before.
expect_outside_unchanged() {
    local disk=$1 number=$2 saved=$3 what=$4 start end bytes
    start=$(($(part_start "$disk" "$number") * 512))
    end=$((start + $(part_size "$disk" "$number") * 512))
    bytes=$(stat -c %s "$disk")
    ((bytes == $(stat -c %s "$saved"))) || fail "$what: $disk changed its size"
    cmp -s -n "$start" "$disk" "$saved" || fail "$what: a byte before partition $number changed: $(cmp -n "$start" "$disk" "$saved")"
    cmp -s -i "$end:$end" "$disk" "$saved" || fail "$what: a byte after partition $number changed"
}

# ------------------------------------------------------------ byte helpers

# Bytes of a file: file offset count (as hex, no spaces).
bytes_at() { od -An -v -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n'; }

# copy_bytes SRC DST OFFSET COUNT [DST_OFFSET]: overwrites COUNT bytes of DST
# at DST_OFFSET (default OFFSET) with those of SRC at OFFSET.
copy_bytes() {
    local src=$1 dst=$2 offset=$3 count=$4 to=${5:-$3}
    dd if="$src" of="$dst" bs=1 skip="$offset" seek="$to" count="$count" conv=notrunc status=none
}

file_md5() { md5sum "$1" | cut -d' ' -f1; }
file_stamp() { stat -c '%s %Y.%y' "$1"; }

# --------------------------------------------------------------- running

# mount_faulty BACKING NAME: a disk whose reads fail where the test says,
# $WORK/NAME.mnt/disk over BACKING (tests/e2e/faulty_disk.cpp, a FUSE file),
# its faults in $WORK/NAME.faults (empty at first) and its log in
# NAME.faults.log. A volume that fails part way through a run: a short
# volume file would be refused before the run.
mount_faulty() {
    local backing=$1 name=$2 i
    [[ -x ${VASK_FAULTY_DISK:-} ]] || fail "VASK_FAULTY_DISK does not name the faulty_disk program (got '${VASK_FAULTY_DISK:-}')"
    command -v fusermount3 >/dev/null || fail "the tool fusermount3 is missing (install fuse3)"
    [[ -c /dev/fuse ]] || fail "/dev/fuse is missing: the faulty disk needs FUSE"
    mkdir -p "$WORK/$name.mnt"
    : >"$WORK/$name.faults"
    "$VASK_FAULTY_DISK" "$backing" "$WORK/$name.faults" "$WORK/$name.mnt" -f 2>"$WORK/$name.fuse.err" &
    on_cleanup "fusermount3 -u $WORK/$name.mnt"
    for ((i = 0; i < 100; i++)); do
        [[ -e $WORK/$name.mnt/disk ]] && return 0
        sleep 0.05
    done
    fail "the faulty disk did not come up: $(cat "$WORK/$name.fuse.err")"
}

# vask_run INPUT ARGS...: runs the program with standard input from INPUT
# (a file, or /dev/null), output in $WORK/out (stdout) and $WORK/err (stderr),
# and the exit status in RC. A run that hangs is stopped after 120 seconds.
vask_run() {
    local input=$1
    shift
    RC=0
    timeout 120 "$VASK" "$@" <"$input" >"$WORK/out" 2>"$WORK/err" || RC=$?
    if ((RC == 124)); then
        fail "vask $* did not end within 120 seconds (waiting for input?)"
    fi
}

# The same, answering the confirmation with the given text ("y" or "n").
vask_answer() {
    local answer=$1
    shift
    printf '%s' "$answer" >"$WORK/answer"
    vask_run "$WORK/answer" "$@"
}

expect_status() {
    local want=$1 what=$2
    ((RC == want)) || fail "$what: exit status $RC, expected $want
stdout:
$(cat -A "$WORK/out" | head -40)
stderr:
$(head -20 "$WORK/err")"
}

# The text stands in the output as it is, line breaks included (grep -F would
# take each line of a text of several lines as a pattern of its own).
expect_output_has() {
    local text=$1 what=$2 output
    output=$(cat "$WORK/out"; printf x)
    [[ ${output%x} == *"$text"* ]] || fail "$what: the output lacks \"$text\":
$(cat -A "$WORK/out" | head -40)"
}

# Exact stdout, and nothing on stderr.
expect_exact_output() {
    local want=$1 what=$2
    if ! cmp -s "$want" "$WORK/out"; then
        fail "$what: output differs from the expected text
--- expected
$(cat -A "$want")
--- got
$(cat -A "$WORK/out")"
    fi
    [[ ! -s $WORK/err ]] || fail "$what: unexpected output on stderr: $(cat "$WORK/err")"
}

# A successful batch run: status 0 and the final prompt.
expect_success() {
    local what=$1
    expect_status 0 "$what"
    expect_output_has "Press any key to continue : " "$what"
}

# Groups of three digits with commas, as the program writes numbers.
thousands() { sed -E ':a; s/^([0-9]+)([0-9]{3})/\1,\2/; ta' <<<"$1"; }

# expect_run_transcript ACTION WHAT HEADER CONFIRMATION FIRST LAST
# The whole console output of a completed batch run of ACTION (copy or
# compare): the header line ("drive A: to file C:\X.IMG"), the confirmation
# message (empty when none is due, answered y), the sector range, the final
# progress number, the report (for a copy with the SHA-256 of the sectors it
# wrote, in 64 hex digits) and the final prompt. The time and rate of the
# report line, and the digest's value, are not judged.
expect_run_transcript() {
    local action=$1 what=$2 header=$3 confirmation=$4 first=$5 last=$6 title verb done
    case $action in
        copy) title=Copy verb=Copying done=copied ;;
        compare) title=Compare verb=Comparing done=compared ;;
        *) fail "expect_run_transcript: unknown action $action" ;;
    esac
    {
        printf '\n%s from %s\n' "$title" "$header"
        [[ -n $confirmation ]] && printf '\n%s\nOK to proceed [Y/N] ? \ay\n' "$confirmation"
        printf '\n%s sectors %s to %s\n' "$verb" "$first" "$(thousands "$last")"
        printf 'Sector %s\n' "$(thousands "$last")"
        printf '\n%s KB %s in T seconds.\n' "$(thousands $(((last + 1 - first) / 2)))" "$done"
        [[ $action == copy ]] && printf 'SHA-256 of sectors %s to %s: H\n' "$first" "$last"
        printf 'Press any key to continue : \n'
    } >"$WORK/want"
    sed -E -e 's/ in [0-9]+\.[0-9]{2} seconds(, or [0-9,]+ KB per second)?\.$/ in T seconds./' \
        -e 's/^(SHA-256 of sectors [0-9]+ to [0-9]+: )[0-9a-f]{64}$/\1H/' "$WORK/out" >"$WORK/got"
    cmp -s "$WORK/want" "$WORK/got" || fail "$what: the console output differs
--- expected (time and rate not judged)
$(cat -A "$WORK/want")
--- got
$(cat -A "$WORK/out")"
    grep -qE " KB $done in [0-9]+\.[0-9]{2} seconds(, or [0-9,]+ KB per second)?\.\$" "$WORK/out" ||
        fail "$what: no report line of the form \"N KB $done in S.HH seconds, or R KB per second.\""
}

# expect_copy_transcript WHAT HEADER CONFIRMATION FIRST LAST: a batch copy.
expect_copy_transcript() { expect_run_transcript copy "$@"; }
