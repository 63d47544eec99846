#!/usr/bin/env bash
# The VASK benchmark (not a test): times the program beside the standard
# tools that do the same durable work, on the same files, in one run.
#
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
#   ninja -C build-bench vask
#   bash bench/bench.sh [path/to/vask] [work directory]
#       VASK_BENCH_ROUNDS=N  timed rounds (default 5; the median is shown)
#       VASK_BENCH_ONLY="restore copy-compare"  only these tasks (names below)
#       VASK_BENCH_BASELINE=DIR  also time the vask in DIR (an earlier build)
#                                in every round, as a third side; its row
#                                also gives vask's time over the baseline's
#                                in the same round (median, spread)
#       VASK_BENCH_FAULTY=PATH   the tests' failing FUSE disk (build/faulty_disk, built
#                                with BUILD_TESTING=ON; default: beside vask) for the
#                                rescue-bad-run task; it is skipped without it or FUSE
#       VASK_BENCH_FAIL_MS=N     that task's cost of a failed read (default 5 ms)
#       VASK_BENCH_PARTITION=1   the source and the target volumes are partition 1
#                                (at 1 MiB) of disk images (--drive D=source.disk:1),
#                                the peers' dd and cmp at the same offsets
#
# The compares and the copy with compare are the program's batch actions of
# the host options --compare and --copy-compare.
#
# VASK reports "copied" once the data is on the medium (an image is committed
# as it is closed, a drive copy ends with a flush), so every peer is durable
# too. The tasks, on a 1 GiB FAT16 volume about 40% full:
#   backup        vask /f- D: C:\BACKUP.IMG       dd bs=1M conv=fsync of the whole volume
#   fast-backup   vask D: C:\FAST.IMG             dd bs=1M conv=fsync up to the active end
#   restore       vask /f- C:\BACKUP.IMG E:       dd bs=1M conv=notrunc,fsync onto a volume file
#   volume-copy   vask /f- D: E:                  dd bs=1M conv=notrunc,fsync
#   copy-compare  vask --copy-compare /f- D: E:   dd bs=1M conv=notrunc,fsync, then
#                                                 dd iflag=direct bs=1M | cmp (read back from the medium)
#   compare-image vask --compare /f- D: C:\BACKUP.IMG   cmp of the same bytes
#   compare-volume vask --compare /f- D: E:            cmp of the same bytes
#   rescue        vask --rescue MAP /f- D: C:\RESCUE.IMG  the same backup without --rescue
#                 (a clean source: what the rescue's bookkeeping costs; its map
#                 is removed before each run, untimed, so each is a new rescue)
#   rescue-bad-run  a failing disk beside GNU ddrescue, once each (not in the rounds):
#                 a 32 MB FAT16 volume on the FUSE disk with a run of 2,000 bad
#                 sectors, each failed read costing VASK_BENCH_FAIL_MS; vask
#                 --rescue (its default: 2 retry passes) and with --retries 0,
#                 ddrescue (its default: no retry pass) and ddrescue -r2; the
#                 time, the reads that failed, when the data after the bad run was
#                 in (the last read of it), and whether the final map is
#                 ddrescue -r2's
# Every copy has more sides beside plain dd: vask --no-hash, dd followed by
# openssl dgst -sha256 of what it wrote (the same deliverable as vask's: the
# copy and its SHA-256) and dcfldd hash=sha256 where it is installed.
# each once with the target in the page cache ("cached": it was just written
# or read) and once not ("cold": its pages dropped first with dd
# oflag=nocache conv=notrunc,fdatasync count=0); a backup's image also once
# "new" (the old one removed first, untimed, so the run writes a file of its
# own rather than over a 1 GiB one). The source stays cached.
# A round times every side of every task once, back to back; the order of
# the tasks and of the sides rotates from round to round. A round 0, untimed,
# warms up. Shown for each row (a vask side and a peer): the median time of
# each over the rounds, the median of the per-round ratios (peer / vask:
# above 1 means vask is faster) with the lowest and highest, the median CPU
# time (user + sys, which the disk's swings barely move: the steady figure of
# how much work each side does) and the peak resident set size of every
# command (/usr/bin/time). Then the machine's limits measured in the same run
# (openssl speed, a durable direct write, a page-cache read), the 1.44 MB
# job (VASK_BENCH_SMALL_ROUNDS, default 20 rounds) and a backup into a
# directory of 50,000 images, and the peak RSS of vask's commands on a
# 1.44 MB and a 32 MB volume.
#
# Targets are written in full before round 0, so no round writes into holes.
# Needs about 5 GiB of free space in the work directory (default: a new
# directory under ${TMPDIR:-/var/tmp}, removed afterwards).
set -euo pipefail
export MTOOLS_SKIP_CHECK=1 LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
vask=$(realpath "${1:-$root/build-bench/vask}")
[[ -x $vask ]] || { echo "no program at $vask (build it first, see the head of $0)" >&2; exit 2; }
for tool in mkfs.fat fsck.fat mcopy mmd mshowfat mdir dd cmp /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "the tool $tool is missing" >&2; exit 2; }
done
if [[ -n ${2:-} ]]; then
    work=$(realpath "$2")
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/var/tmp}/vask-bench.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
cd "$work"
rounds=${VASK_BENCH_ROUNDS:-5}
baseline=${VASK_BENCH_BASELINE:+$(realpath "$VASK_BENCH_BASELINE")}
[[ -z $baseline || -x $baseline/vask ]] || { echo "no vask in $baseline" >&2; exit 2; }
all_tasks="backup fast-backup restore volume-copy copy-compare compare-image compare-volume rescue rescue-bad-run"
tasks=${VASK_BENCH_ONLY:-$all_tasks}
# The failing disk is timed on its own, after the rounds.
bad_run_task=
[[ " $tasks " == *" rescue-bad-run "* ]] && bad_run_task=1
tasks=$(tr ' ' '\n' <<<"$tasks" | { grep -vx rescue-bad-run || true; } | tr '\n' ' ')

# The rescue of a failing disk, beside GNU ddrescue.
rescue_bad_run() {
    local faulty=${VASK_BENCH_FAULTY:-$(dirname "$vask")/faulty_disk} fail_ms=${VASK_BENCH_FAIL_MS:-5}
    echo
    if [[ ! -x $faulty || ! -c /dev/fuse ]] || ! command -v ddrescue >/dev/null || ! command -v fusermount3 >/dev/null; then
        echo "rescue-bad-run skipped: it needs the FUSE disk ($faulty), /dev/fuse, ddrescue and fusermount3"
        return
    fi
    local first=20000 last=21999 i side start end
    dd if=/dev/zero of=bad.vol bs=1M count=32 status=none
    mkfs.fat -F 16 -n BADRUN bad.vol >/dev/null
    head -c $((24 * 1024 * 1024)) /dev/urandom >big.bin
    mcopy -i bad.vol big.bin ::/BIG.BIN
    rm -f big.bin
    mkdir -p bad.mnt
    printf '%s\n' "$first-$last" "fail-delay $fail_ms" >bad.faults
    "$faulty" bad.vol "$work/bad.faults" "$work/bad.mnt" -f 2>bad.fuse.err &
    local fuse=$!
    for ((i = 0; i < 200; i++)); do [[ -e bad.mnt/disk ]] && break; sleep 0.05; done
    [[ -e bad.mnt/disk ]] || { echo "the FUSE disk did not come up: $(cat bad.fuse.err)" >&2; kill "$fuse"; return; }
    # The volume's sectors (its clusters end before its file): ddrescue's domain too.
    local sectors
    sectors=$("$vask" --drive "A=$work/bad.mnt/disk" --drive "C=$work" --rescue probe.map /f- /i- A: 'C:\PROBE.IMG' </dev/null >/dev/null 2>&1;
        grep -v '^#' probe.map | tail -1 | awk '{ print $1 "+" $2 }')
    sectors=$(((sectors) / 512))
    rm -f probe.map probe.map.txt probe.img
    printf '\n%-28s %9s %13s %14s %s\n' "rescue of 2,000 bad sectors" "time (s)" "failed reads" "after-run data" "final map"
    for side in vask vask-r0 ddrescue ddrescue-r2; do
        rm -f side.img side.map side.map.txt
        : >bad.faults.log
        start=$(date +%s%N)
        case $side in
        vask) "$vask" --drive "A=$work/bad.mnt/disk" --drive "C=$work" --rescue side.map /f- /i- A: 'C:\SIDE.IMG' ;;
        vask-r0) "$vask" --drive "A=$work/bad.mnt/disk" --drive "C=$work" --rescue side.map --retries 0 /f- /i- A: 'C:\SIDE.IMG' ;;
        ddrescue) ddrescue -b512 -s $((sectors * 512)) bad.mnt/disk side.img side.map ;;
        ddrescue-r2) ddrescue -b512 -r2 -s $((sectors * 512)) bad.mnt/disk side.img side.map ;;
        esac </dev/null >side.out 2>&1 || true
        end=$(date +%s%N)
        # When the data after the bad run was in: the last read of it, from the start.
        local after
        after=$(awk -v b="$last" '$1 == "read" && $2 > b { n = NR } END { print n + 0 }' bad.faults.log)
        local after_s="$after of $(wc -l <bad.faults.log)"
        local blocks
        blocks=$(grep -v '^#' side.map | tail -n +2 | while read -r pos size status; do
            ((pos < sectors * 512)) && echo "$((pos)) $((size)) $status"; done)
        printf '%-28s %9s %13s %14s %s\n' "$side" "$(awk -v n=$((end - start)) 'BEGIN { printf "%.2f", n / 1e9 }')" \
            "$(grep -c ' EIO$' bad.faults.log)" "$after_s" "$(grep -c . <<<"$blocks") blocks"
        printf '%s\n' "$blocks" >"blocks.$side"
    done
    for side in vask vask-r0 ddrescue; do
        cmp -s "blocks.$side" blocks.ddrescue-r2 && echo "   $side: the final map is ddrescue -r2's" ||
            echo "   $side: the final map differs from ddrescue -r2's"
    done
    echo "   (after-run data: the read that last read a sector after the bad run, of all reads: the lower, the sooner it was in)"
    fusermount3 -u bad.mnt
    wait "$fuse" 2>/dev/null || true
}
# Only the failing disk asked for: no 1 GiB volume.
if [[ -z ${tasks// /} ]]; then
    [[ -n $bad_run_task ]] && rescue_bad_run
    exit 0
fi

echo "== $(date -u '+%F %T UTC'); load: $(uptime | sed 's/.*load average/load average/'); $(nproc) cores"

# make_filled_volume FILE KIB FAT_BITS FILES MAX_KIB: a FAT volume written in
# full (no holes), filled with FILES files of up to MAX_KIB KiB.
make_filled_volume() {
    local file=$1 kib=$2 bits=$3 count=$4 max=$5 i d files
    dd if=/dev/zero of="$file" bs=1K count="$kib" status=none
    mkfs.fat -F "$bits" -n BENCH "$file" >/dev/null
    mkdir -p fill
    for ((i = 0; i < count; i++)); do
        head -c $(((i % 15 + 1) * max * 1024 / 15)) /dev/urandom >"fill/f$i.bin"
    done
    for ((d = 0; d < 5; d++)); do
        mmd -i "$file" "::/DIR$d"
        files=()
        for ((i = d; i < count; i += 5)); do files+=("fill/f$i.bin"); done
        ((${#files[@]} == 0)) || mcopy -i "$file" "${files[@]}" "::/DIR$d/"
    done
    rm -rf fill
}

# The active end as mtools sees it: the last sector of the highest cluster in use.
active_end_of() {
    local file=$1 highest=1 n path report first_data cluster_sectors
    while IFS= read -r path; do
        for n in $(mshowfat -i "$file" "${path%/}" </dev/null | grep -o '<[0-9 -]*>' | tr -c '0-9' ' '); do
            ((n > highest)) && highest=$n
        done
    done < <(mdir -/ -b -i "$file" ::)
    report=$(fsck.fat -n -v "$file")
    first_data=$(sed -nE 's/^Data area starts at byte [0-9]+ \(sector ([0-9]+)\)$/\1/p' <<<"$report")
    cluster_sectors=$(($(sed -nE 's/^ *([0-9]+) bytes per cluster$/\1/p' <<<"$report") / 512))
    echo $(((highest - 1) * cluster_sectors + first_data - 1))
}

volume_kib=$((1024 * 1024))
volume_bytes=$((volume_kib * 1024))
echo "== making a 1 GiB FAT16 volume in $work and filling it to about 40%"
# 110 files of 0.5 to 7.5 MiB (about 440 MiB) in five directories.
make_filled_volume source.vol "$volume_kib" 16 110 $((15 * 512))
dd if=/dev/zero of=target.vol bs=1M count=1024 status=none
mkfs.fat -F 16 -n BENCHTGT -i 0badcafe target.vol >/dev/null
active_end=$(active_end_of source.vol)
active_bytes=$(((active_end + 1) * 512))
echo "   active end: sector $active_end of $((volume_bytes / 512 - 1)) ($((active_bytes * 100 / volume_bytes))% of the volume)"
reserved=$(fsck.fat -n -v source.vol | sed -nE 's/^ *([0-9]+) reserved sectors?$/\1/p')
# With the boot option on, a volume with more than one reserved sector is
# compared from its first FAT sector: the reserved sectors are each volume's own.
compare_first=0
((reserved == 1)) || compare_first=$reserved
skip=$((compare_first * 512))
count=$((volume_bytes - skip))
printf y >answer.y
# Images the rounds overwrite; backup.img is also the source of restore and compare-image.
"$vask" --drive D=source.vol --drive "C=$work" /f- /i- D: 'C:\BACKUP.IMG' </dev/null >/dev/null
# Both targets hold the source from the start, as every copy leaves them.
"$vask" --drive E=target.vol --drive "C=$work" /f- /i- 'C:\BACKUP.IMG' E: <answer.y >/dev/null
cp --sparse=never target.vol target.dd
cp backup.img dd.img
cp backup.img fast.img
cp backup.img ddfast.img
cp backup.img rescue.img
cp backup.img plain.img
image_sector_bytes=$(($(stat -c %s backup.img) - 512))

# The volumes as the runs see them: volume files, or (VASK_BENCH_PARTITION=1)
# partition 1 of a disk image each, 1 MiB in, as fdisk places it.
src=source.vol tgt=target.vol tgt_dd=target.dd part= off=0
if [[ ${VASK_BENCH_PARTITION:-0} == 1 ]]; then
    command -v sfdisk >/dev/null || { echo "VASK_BENCH_PARTITION=1 needs sfdisk (fdisk)" >&2; exit 2; }
    off=$((1024 * 1024))
    for volume in source.vol target.vol target.dd; do
        disk=${volume%.*}.disk
        [[ $volume == target.dd ]] && disk=target.dd.disk
        dd if=/dev/zero of="$disk" bs=1M count=1 status=none
        dd if="$volume" of="$disk" bs=1M seek=1 status=none
        printf 'label: dos\nstart=2048, size=%d, type=6\n' $((volume_bytes / 512)) | sfdisk -q "$disk" >/dev/null 2>&1
        rm "$volume"
    done
    src=source.disk tgt=target.disk tgt_dd=target.dd.disk part=:1
    echo "   partition windows: partition 1 of source.disk and target.disk, at byte $off"
fi

drop() { local f; for f in "$@"; do dd of="$f" oflag=nocache conv=notrunc,fdatasync count=0 status=none; done; }
warm() { cat "$@" >/dev/null; }

# The sides of a task: vask, vask with --no-hash (nohash), plain dd (peer),
# dd then openssl dgst -sha256 of what it wrote (ddsha: the same deliverable
# as vask's, a copy and its SHA-256), dcfldd hash=sha256 where installed; the
# compares and the rescue have vask and their peer; base is the baseline's vask.
have_dcfldd=0
command -v dcfldd >/dev/null && have_dcfldd=1
sides_of() {
    case $1 in
    backup | fast-backup | restore | volume-copy)
        echo "vask nohash peer ddsha$( ((have_dcfldd)) && echo ' dcfldd')${baseline:+ base}" ;;
    copy-compare) echo "vask nohash peer${baseline:+ base}" ;;
    rescue) echo "vask peer" ;;
    *) echo "vask peer${baseline:+ base}" ;;
    esac
}
# The rows shown: SIDE/PEER pairs (ratio = PEER's time / SIDE's, per round).
rows_of() {
    case $1 in
    backup | fast-backup | restore | volume-copy)
        echo "vask/peer vask/ddsha$( ((have_dcfldd)) && echo ' vask/dcfldd') nohash/peer${baseline:+ vask/base}" ;;
    copy-compare) echo "vask/peer nohash/peer${baseline:+ vask/base}" ;;
    rescue) echo "vask/peer" ;;
    *) echo "vask/peer${baseline:+ vask/base}" ;;
    esac
}

# set_case TASK SIDE: the command (cmd), its standard input (input), the
# target files (targets, dropped for a cold run) and the side's name (name).
set_case() {
    input=/dev/null
    prepare=(true)
    local side=$1.$2 program=$vask nohash=()
    case $2 in
    base) program=$baseline/vask side=$1.vask ;;
    nohash) nohash=(--no-hash) side=$1.vask ;;
    esac
    case $side in
    backup.vask) cmd=("$program" "${nohash[@]}" --drive "D=$src$part" --drive "C=$work" /f- /i- D: 'C:\BACKUP.IMG')
        input=answer.y; targets=(backup.img) ;;
    backup.peer | backup.ddsha | backup.dcfldd)
        cmd=(dd if="$src" of=dd.img iflag=skip_bytes,count_bytes skip="$off" count="$volume_bytes" bs=1M conv=fsync status=none)
        targets=(dd.img); name="dd bs=1M conv=fsync" ;;
    fast-backup.vask) cmd=("$program" "${nohash[@]}" --drive "D=$src$part" --drive "C=$work" /i- D: 'C:\FAST.IMG')
        input=answer.y; targets=(fast.img) ;;
    fast-backup.peer | fast-backup.ddsha | fast-backup.dcfldd)
        cmd=(dd if="$src" of=ddfast.img iflag=skip_bytes,count_bytes skip="$off" count="$active_bytes" bs=1M conv=fsync
            status=none); targets=(ddfast.img); name="dd bs=1M conv=fsync, same extent" ;;
    restore.vask) cmd=("$program" "${nohash[@]}" --drive "E=$tgt$part" --drive "C=$work" /f- /i- 'C:\BACKUP.IMG' E:)
        input=answer.y; targets=("$tgt") ;;
    restore.peer | restore.ddsha | restore.dcfldd)
        cmd=(dd if=backup.img of="$tgt_dd" iflag=count_bytes count="$image_sector_bytes" oflag=seek_bytes seek="$off"
            bs=1M conv=notrunc,fsync status=none); targets=("$tgt_dd"); name="dd bs=1M conv=notrunc,fsync" ;;
    volume-copy.vask) cmd=("$program" "${nohash[@]}" --drive "D=$src$part" --drive "E=$tgt$part" /f- /i- D: E:)
        input=answer.y; targets=("$tgt") ;;
    volume-copy.peer | volume-copy.ddsha | volume-copy.dcfldd)
        cmd=(dd if="$src" of="$tgt_dd" iflag=skip_bytes,count_bytes oflag=seek_bytes skip="$off" seek="$off"
            count="$volume_bytes" bs=1M conv=notrunc,fsync status=none); targets=("$tgt_dd")
        name="dd bs=1M conv=notrunc,fsync" ;;
    copy-compare.vask) cmd=("$program" "${nohash[@]}" --drive "D=$src$part" --drive "E=$tgt$part" --copy-compare /f- /i- D: E:)
        input=answer.y; targets=("$tgt") ;;
    copy-compare.peer) cmd=(bash -c "dd if=$src of=$tgt_dd iflag=skip_bytes,count_bytes oflag=seek_bytes skip=$off \
        seek=$off count=$volume_bytes bs=1M conv=notrunc,fsync status=none &&
        dd if=$tgt_dd iflag=direct,skip_bytes,count_bytes skip=$off count=$volume_bytes bs=1M status=none |
        cmp -i $skip:$((skip + off)) -n $count - $src")
        targets=("$tgt_dd"); name="dd conv=notrunc,fsync; dd iflag=direct | cmp" ;;
    compare-image.vask) cmd=("$program" --drive "D=$src$part" --drive "C=$work" --compare /f- /i- D: 'C:\BACKUP.IMG')
        targets=(backup.img) ;;
    compare-image.peer) cmd=(cmp -i "$((skip + off)):$skip" -n "$((image_sector_bytes - skip))" "$src" backup.img)
        targets=(backup.img); name="cmp, same bytes" ;;
    compare-volume.vask) cmd=("$program" --drive "D=$src$part" --drive "E=$tgt$part" --compare /f- /i- D: E:)
        targets=("$tgt") ;;
    compare-volume.peer) cmd=(cmp -i "$((skip + off))" -n "$count" "$src" "$tgt"); targets=("$tgt")
        name="cmp, same bytes" ;;
    rescue.vask) cmd=("$vask" --drive "D=$src$part" --drive "C=$work" --rescue rescue.map /f- /i- D: 'C:\RESCUE.IMG')
        input=answer.y; targets=(rescue.img); prepare=(rm -f rescue.map rescue.map.txt) ;;
    rescue.peer) cmd=("$vask" --drive "D=$src$part" --drive "C=$work" /f- /i- D: 'C:\PLAIN.IMG'); input=answer.y
        targets=(plain.img); name="vask without --rescue, the same backup" ;;
    *) echo "unknown task $side" >&2; exit 2 ;;
    esac
    # The same deliverable as vask's: the copy, then the SHA-256 of what it
    # wrote, read back as it lies (a backup's whole image file; a restore's
    # and a drive copy's range of the target).
    local written=${targets[0]} wrote_skip=0 wrote_count=
    case $1 in
    backup | fast-backup) ;;
    restore) wrote_skip=$off wrote_count=$image_sector_bytes ;;
    volume-copy) wrote_skip=$off wrote_count=$volume_bytes ;;
    esac
    local range="dd if=$written iflag=skip_bytes,count_bytes skip=$wrote_skip count=${wrote_count:-$(((1 << 62)))} bs=1M status=none"
    case $2 in
    ddsha) cmd=(bash -c "$(printf '%q ' "${cmd[@]}") && $range | openssl dgst -sha256 >/dev/null")
        name="$name; then openssl dgst -sha256 of it" ;;
    dcfldd)
        # Blocks of a MiB (the offsets and sizes are whole MiB), but the
        # fast backup's extent, which is not.
        local from=$src block=1048576 skip_blocks=$((off >> 20)) seek_blocks=0 blocks=$((volume_bytes >> 20))
        case $1 in
        fast-backup) block=512 skip_blocks=$((off / 512)) blocks=$((active_bytes / 512)) ;;
        restore) from=backup.img skip_blocks=0 seek_blocks=$((off >> 20)) blocks=$((image_sector_bytes >> 20)) ;;
        volume-copy) seek_blocks=$((off >> 20)) ;;
        esac
        cmd=(bash -c "dcfldd if=$from of=$written bs=$block skip=$skip_blocks seek=$seek_blocks count=$blocks conv=notrunc \
            hash=sha256 hashlog=/dev/null status=off && sync $written")
        name="dcfldd hash=sha256, then sync" ;;
    nohash) name="vask --no-hash" ;;
    base) name="the vask in $baseline" ;;
    vask) [[ -n ${name:-} ]] || name=vask ;;
    esac
}

# timed TASK SIDE CACHE ROUND: one run; appends "nanoseconds rss_kib cpu_seconds" to results/TASK.CACHE.SIDE.
mkdir -p results
timed() {
    local task=$1 side=$2 cache=$3 round=$4 start end
    set_case "$task" "$side"
    case $cache in
    cold) drop "${targets[@]}" ;;
    new) rm -f "${targets[@]}" ;;
    *) warm "${targets[@]}" ;;
    esac
    warm "$src"
    "${prepare[@]}"
    sync
    start=$(date +%s%N)
    if ! /usr/bin/time -f '%M %U %S' -o rss.txt "${cmd[@]}" <"$input" >cmd.out 2>&1; then
        echo "failed: ${cmd[*]}: $(tail -3 cmd.out)" >&2
        exit 1
    fi
    end=$(date +%s%N)
    if [[ $side == vask || $side == nohash || $side == base ]] && ! grep -q 'KB c[a-z]* in' cmd.out; then
        echo "no report from: ${cmd[*]}: $(tail -3 cmd.out)" >&2
        exit 1
    fi
    ((round == 0)) || echo "$((end - start)) $(tail -1 rss.txt | awk '{ printf "%s %.2f", $1, $2 + $3 }')" \
        >>"results/$task.$cache.$side"
}

pairs=()
# cache_modes TASK: a backup's image also comes new (the old one removed,
# untimed): the run then writes a new file, not over an old one.
cache_modes() { case $1 in backup | fast-backup) echo cached cold new ;; rescue) echo cached new ;; *) echo cached cold ;; esac; }
for task in $tasks; do for cache in $(cache_modes "$task"); do pairs+=("$task $cache"); done; done
echo "== $rounds rounds (and round 0 to warm up) of ${#pairs[@]} task and cache pairs"
for ((round = 0; round <= rounds; round++)); do
    for ((i = 0; i < ${#pairs[@]}; i++)); do
        read -r task cache <<<"${pairs[$(((i + round) % ${#pairs[@]}))]}"
        read -r -a sides <<<"$(sides_of "$task")"
        for ((j = 0; j < ${#sides[@]}; j++)); do
            timed "$task" "${sides[$(((j + round) % ${#sides[@]}))]}" "$cache" "$round"
        done
    done
    ((round == 0)) || echo "   round $round done, load: $(cut -d' ' -f1-3 /proc/loadavg)"
done

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1e9 }'; }
peak() { awk '$2 > m { m = $2 } END { print m }'; }
cpu() { awk '{ print $3 }' | sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# ratios A B: the median of the per-round ratios B/A (the two ran in the same
# round) and their lowest and highest, "1.23 (1.10-1.31)".
ratios() {
    paste -d' ' "$1" "$2" | awk '{ print $4 / $1 }' | sort -n |
        awk '{ v[NR] = $1 } END { printf "%.2f (%.2f-%.2f)", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }'
}
row_format='%-14s %-6s %-7s %8s %8s %-18s %6s %6s %8s %8s   %s\n'
print_row() {  # TASK CACHE SIDE PEER FILE_A FILE_B PEER_NAME
    printf "$row_format" "$1" "$2" "$3" "$(median <"$5")" "$(median <"$6")" "$(ratios "$5" "$6")" \
        "$(cpu <"$5")" "$(cpu <"$6")" "$(peak <"$5")" "$(peak <"$6")" "$7"
}

echo
echo "VASK benchmark: 1 GiB FAT16 volume${part:+ (partition 1 of a disk image)}, $((active_bytes * 100 / volume_bytes))% up to the active end; $rounds rounds"
printf "$row_format" task target side "side (s)" "peer (s)" "ratio (min-max)" "CPU" "peer" "RSS KiB" "peer" peer
for task in $tasks; do
    for cache in $(cache_modes "$task"); do
        base=results/$task.$cache
        for row in $(rows_of "$task"); do
            side=${row%/*} peer=${row#*/}
            set_case "$task" "$peer"
            label=$side
            [[ $side == nohash ]] && label=no-hash
            print_row "$task" "$cache" "$label" "$peer" "$base.$side" "$base.$peer" "$name"
        done
    done
done
echo "side = vask (with its SHA-256, the default) or vask --no-hash; ratio = the peer's time / the side's in the"
echo "same round, median and (lowest-highest) over the rounds: above 1 means vask is faster"
echo "CPU = median user + sys seconds of the side and of the peer; RSS = peak resident set size over the rounds"
((have_dcfldd)) || echo "(dcfldd is not installed here: no dcfldd rows)"
echo "load at the end: $(uptime | sed 's/.*load average/load average/')"

# The machine's limits, in the same run: SHA-256 at openssl's speed (the
# time it gives for the bytes of a 1 GiB backup's image), a durable direct
# write of 1 GiB, a read of 1 GiB from the page cache.
echo
echo "Limits of this machine, measured now"
sha_rate=$(openssl speed -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null | awk '$1 == "sha256" { sub(/k$/, "", $2); print $2 * 1000 }')
image_bytes=$((image_sector_bytes + 512))
sha_seconds=$(awk -v b="$image_bytes" -v r="$sha_rate" 'BEGIN { printf "%.3f", b / r }')
echo "  openssl speed -evp sha256 -bytes 1048576: $(awk -v r="$sha_rate" 'BEGIN { printf "%.2f", r / 1e9 }') GB/s, $sha_seconds s for a 1 GiB image's bytes"
limit_seconds() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); awk -v n=$((e - s)) 'BEGIN { printf "%.3f", n / 1e9 }'; }
rm -f limit.bin
direct=$(limit_seconds dd if=/dev/zero of=limit.bin bs=1M count=1024 oflag=direct conv=fsync)
echo "  durable direct write (dd bs=1M oflag=direct conv=fsync, 1 GiB, new file): $direct s"
rm -f limit.bin
warm "$src"
cached=$(limit_seconds dd if="$src" of=/dev/null bs=1M)
echo "  page-cache read (dd bs=1M of the cached 1 GiB source): $cached s"
if [[ -f results/backup.cached.vask ]]; then
    awk -v s="$sha_seconds" '{ print $1 / 1e9 / s }' results/backup.cached.vask | sort -n |
        awk '{ v[NR] = $1 } END { printf "  backup (cached) with its SHA-256 / openssl'"'"'s time for the same bytes: %.2f (%.2f-%.2f) (goal: 1.10 or less)\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }'
fi

# The small job: a 1.44 MB floppy's backup, new (the image removed, untimed)
# and over its image, beside dd of the same volume (new, and over its file)
# and dd then openssl dgst; and the same backup into a directory of 50,000
# images beside one into an empty directory, with the time of one listing of
# that directory (ls -f: what reading it costs at the least).
small_rounds=${VASK_BENCH_SMALL_ROUNDS:-20}
make_filled_volume floppy.vol 1440 12 10 60
mkdir -p small empty big
for ((i = 0; i < 50000; i++)); do printf '' >"big/d$(printf %07d "$i").img"; done
small_case() {  # SIDE: the command into cmd
    case $1 in
    vask) cmd=("$vask" --drive A=floppy.vol --drive "C=$work/small" /f- /i- A: 'C:\F.IMG') ;;
    nohash) cmd=("$vask" --no-hash --drive A=floppy.vol --drive "C=$work/small" /f- /i- A: 'C:\F.IMG') ;;
    peer) cmd=(dd if=floppy.vol of=small/dd.img bs=1M conv=fsync status=none) ;;
    ddsha) cmd=(bash -c "dd if=floppy.vol of=small/dd.img bs=1M conv=fsync status=none && openssl dgst -sha256 small/dd.img >/dev/null") ;;
    empty) cmd=("$vask" --drive A=floppy.vol --drive "C=$work/empty" /f- /i- A: 'C:\F.IMG') ;;
    big) cmd=("$vask" --drive A=floppy.vol --drive "C=$work/big" /f- /i- A: 'C:\F.IMG') ;;
    list) cmd=(ls -f big) ;;
    esac
}
small_timed() {  # SIDE CACHE ROUND
    local start end
    small_case "$1"
    if [[ $2 == new ]]; then rm -f small/* empty/* big/f.img big/f.img.sha256; fi
    sync
    start=$(date +%s%N)
    /usr/bin/time -f '%M %U %S' -o rss.txt "${cmd[@]}" <answer.y >cmd.out 2>&1 || { echo "failed: ${cmd[*]}: $(tail -3 cmd.out)" >&2; exit 1; }
    end=$(date +%s%N)
    ((${3} == 0)) || echo "$((end - start)) $(tail -1 rss.txt | awk '{ printf "%s %.2f", $1, $2 + $3 }')" >>"results/small.$2.$1"
}
small_sides=(vask nohash peer ddsha empty big list)
for ((round = 0; round <= small_rounds; round++)); do
    for cache in new over; do
        for ((j = 0; j < ${#small_sides[@]}; j++)); do
            small_timed "${small_sides[$(((j + round) % ${#small_sides[@]}))]}" "$cache" "$round"
        done
    done
done
echo
echo "The 1.44 MB job and the 50,000-file directory, $small_rounds rounds"
printf "$row_format" job image side "side (s)" "peer (s)" "ratio (min-max)" "CPU" "peer" "RSS KiB" "peer" peer
for cache in new over; do
    b=results/small.$cache
    print_row "floppy backup" "$cache" vask peer "$b.vask" "$b.peer" "dd bs=1M conv=fsync"
    print_row "floppy backup" "$cache" vask ddsha "$b.vask" "$b.ddsha" "dd conv=fsync; then openssl dgst -sha256"
    print_row "floppy backup" "$cache" no-hash peer "$b.nohash" "$b.peer" "dd bs=1M conv=fsync"
    print_row "50,000 files" "$cache" big empty "$b.big" "$b.empty" "the same backup into an empty directory (goal: 0.67 or more)"
    print_row "50,000 files" "$cache" list empty "$b.list" "$b.empty" "(limit) ls -f of the 50,000 files beside the backup into the empty one"
done
echo "ratio = the peer's time / the side's, per round: for 50,000 files the empty directory's / the full one's"
rm -rf big

# Peak RSS of vask's commands on small volumes.
echo
echo "Peak RSS (KiB) of vask's commands by volume size"
printf '%-10s %8s %8s %8s %8s %8s %8s\n' volume backup fast restore copy copy-cmp compare
for size in 1440 32768; do
    rm -f small.vol small2.vol small.img fast.img
    if ((size == 1440)); then make_filled_volume small.vol 1440 12 10 60; else make_filled_volume small.vol 32768 16 40 600; fi
    cp small.vol small2.vol
    line=()
    for run_args in "$vask --drive D=small.vol --drive C=$work /f- /i- D: C:\\SMALL.IMG" \
        "$vask --drive D=small.vol --drive C=$work /i- D: C:\\FAST.IMG" \
        "$vask --drive E=small2.vol --drive C=$work /f- /i- C:\\SMALL.IMG E:" \
        "$vask --drive D=small.vol --drive E=small2.vol /f- /i- D: E:" \
        "$vask --drive D=small.vol --drive E=small2.vol --copy-compare /f- /i- D: E:" \
        "$vask --drive D=small.vol --drive E=small2.vol --compare /f- /i- D: E:"; do
        read -r -a argv <<<"$run_args"
        /usr/bin/time -f %M -o rss.txt "${argv[@]}" <answer.y >cmd.out 2>&1 ||
            { echo "failed: $run_args: $(tail -3 cmd.out)" >&2; exit 1; }
        line+=("$(tail -1 rss.txt)")
    done
    label="32 MB"; ((size == 1440)) && label="1.44 MB"
    printf '%-10s %8s %8s %8s %8s %8s %8s\n' "$label" "${line[@]}"
done
echo "(and at 1 GiB: the RSS columns above)"
[[ -n $bad_run_task ]] && rescue_bad_run
