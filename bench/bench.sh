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
# each once with the target in the page cache ("cached": it was just written
# or read) and once not ("cold": its pages dropped first with dd
# oflag=nocache conv=notrunc,fdatasync count=0); a backup's image also once
# "new" (the old one removed first, untimed, so the run writes a file of its
# own rather than over a 1 GiB one). The source stays cached.
# A round times every pair once, vask and its peer back to back; the order of
# the tasks rotates from round to round and the pair's order alternates. A
# round 0, untimed, warms up. Shown: the median time of each side over the
# rounds, the ratio of the medians (peer / vask: above 1 means vask is
# faster), the lowest and highest ratio of one round, the median CPU time
# (user + sys, which the disk's swings barely move: the steady figure of how
# much work each side does) and the peak resident set size of every command
# (/usr/bin/time). Then the peak RSS of vask's commands on a 1.44 MB and a
# 32 MB volume.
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

# set_case TASK SIDE: the command (cmd), its standard input (input), the
# target files (targets, dropped for a cold run) and a peer's name (name).
set_case() {
    input=/dev/null
    prepare=(true)
    local side=$2
    if [[ $side == base ]]; then
        side=vask
        local vask=$baseline/vask
    fi
    case $1.$side in
    backup.vask) cmd=("$vask" --drive "D=$src$part" --drive "C=$work" /f- /i- D: 'C:\BACKUP.IMG'); input=answer.y
        targets=(backup.img) ;;
    backup.peer) cmd=(dd if="$src" of=dd.img iflag=skip_bytes,count_bytes skip="$off" count="$volume_bytes" bs=1M
        conv=fsync status=none); targets=(dd.img); name="dd bs=1M conv=fsync" ;;
    fast-backup.vask) cmd=("$vask" --drive "D=$src$part" --drive "C=$work" /i- D: 'C:\FAST.IMG'); input=answer.y
        targets=(fast.img) ;;
    fast-backup.peer) cmd=(dd if="$src" of=ddfast.img iflag=skip_bytes,count_bytes skip="$off" count="$active_bytes"
        bs=1M conv=fsync status=none); targets=(ddfast.img); name="dd bs=1M conv=fsync, same extent" ;;
    restore.vask) cmd=("$vask" --drive "E=$tgt$part" --drive "C=$work" /f- /i- 'C:\BACKUP.IMG' E:); input=answer.y
        targets=("$tgt") ;;
    restore.peer) cmd=(dd if=backup.img of="$tgt_dd" iflag=count_bytes count="$image_sector_bytes" oflag=seek_bytes
        seek="$off" bs=1M conv=notrunc,fsync status=none); targets=("$tgt_dd"); name="dd bs=1M conv=notrunc,fsync" ;;
    volume-copy.vask) cmd=("$vask" --drive "D=$src$part" --drive "E=$tgt$part" /f- /i- D: E:); input=answer.y
        targets=("$tgt") ;;
    volume-copy.peer) cmd=(dd if="$src" of="$tgt_dd" iflag=skip_bytes,count_bytes oflag=seek_bytes skip="$off"
        seek="$off" count="$volume_bytes" bs=1M conv=notrunc,fsync status=none); targets=("$tgt_dd")
        name="dd bs=1M conv=notrunc,fsync" ;;
    copy-compare.vask) cmd=("$vask" --drive "D=$src$part" --drive "E=$tgt$part" --copy-compare /f- /i- D: E:)
        input=answer.y; targets=("$tgt") ;;
    copy-compare.peer) cmd=(bash -c "dd if=$src of=$tgt_dd iflag=skip_bytes,count_bytes oflag=seek_bytes skip=$off \
        seek=$off count=$volume_bytes bs=1M conv=notrunc,fsync status=none &&
        dd if=$tgt_dd iflag=direct,skip_bytes,count_bytes skip=$off count=$volume_bytes bs=1M status=none |
        cmp -i $skip:$((skip + off)) -n $count - $src")
        targets=("$tgt_dd"); name="dd conv=notrunc,fsync; dd iflag=direct | cmp" ;;
    compare-image.vask) cmd=("$vask" --drive "D=$src$part" --drive "C=$work" --compare /f- /i- D: 'C:\BACKUP.IMG')
        targets=(backup.img) ;;
    compare-image.peer) cmd=(cmp -i "$((skip + off)):$skip" -n "$((image_sector_bytes - skip))" "$src" backup.img)
        targets=(backup.img); name="cmp, same bytes" ;;
    compare-volume.vask) cmd=("$vask" --drive "D=$src$part" --drive "E=$tgt$part" --compare /f- /i- D: E:)
        targets=("$tgt") ;;
    compare-volume.peer) cmd=(cmp -i "$((skip + off))" -n "$count" "$src" "$tgt"); targets=("$tgt")
        name="cmp, same bytes" ;;
    rescue.vask) cmd=("$vask" --drive "D=$src$part" --drive "C=$work" --rescue rescue.map /f- /i- D: 'C:\RESCUE.IMG')
        input=answer.y; targets=(rescue.img); prepare=(rm -f rescue.map rescue.map.txt) ;;
    rescue.peer) cmd=("$vask" --drive "D=$src$part" --drive "C=$work" /f- /i- D: 'C:\PLAIN.IMG'); input=answer.y
        targets=(plain.img); name="vask without --rescue, the same backup" ;;
    *) echo "unknown task $1" >&2; exit 2 ;;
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
    if [[ $side != peer ]] && ! grep -q 'KB c[a-z]* in' cmd.out; then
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
echo "== $rounds rounds (and round 0 to warm up) of ${#pairs[@]} pairs"
for ((round = 0; round <= rounds; round++)); do
    for ((i = 0; i < ${#pairs[@]}; i++)); do
        read -r task cache <<<"${pairs[$(((i + round) % ${#pairs[@]}))]}"
        sides=(vask peer ${baseline:+base})
        # The baseline has no --rescue; the rescue's peer is this vask already.
        [[ $task == rescue ]] && sides=(vask peer)
        for ((j = 0; j < ${#sides[@]}; j++)); do
            timed "$task" "${sides[$(((j + round) % ${#sides[@]}))]}" "$cache" "$round"
        done
    done
    ((round == 0)) || echo "   round $round done, load: $(cut -d' ' -f1-3 /proc/loadavg)"
done

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1e9 }'; }
peak() { awk '$2 > m { m = $2 } END { print m }'; }
cpu() { awk '{ print $3 }' | sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo
echo "VASK benchmark: 1 GiB FAT16 volume${part:+ (partition 1 of a disk image)}, $((active_bytes * 100 / volume_bytes))% up to the active end; median of $rounds rounds"
printf '%-15s %-6s %8s %8s %6s %11s %8s %8s %8s %8s   %s\n' task target "vask (s)" "peer (s)" ratio "round min-max" \
    "vask CPU" "peer CPU" "vask RSS" "peer RSS" peer
for task in $tasks; do
    for cache in $(cache_modes "$task"); do
        base=results/$task.$cache
        set_case "$task" peer
        own=$(median <"$base.vask")
        other=$(median <"$base.peer")
        range=$(paste -d' ' "$base.vask" "$base.peer" |
            awk '{ r = $4 / $1; if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r }
                 END { printf "%.2f-%.2f", lo, hi }')
        printf '%-15s %-6s %8s %8s %6s %11s %8s %8s %8s %8s   %s\n' "$task" "$cache" "$own" "$other" \
            "$(awk -v a="$own" -v b="$other" 'BEGIN { printf "%.2f", b / a }')" "$range" \
            "$(cpu <"$base.vask")" "$(cpu <"$base.peer")" "$(peak <"$base.vask")" "$(peak <"$base.peer")" "$name"
        if [[ -n $baseline && $task != rescue ]]; then
            old=$(median <"$base.base")
            # This vask beside the baseline: the median of the ratios of the two
            # runs of each round (they ran back to back), and their spread.
            against=$(paste -d' ' "$base.vask" "$base.base" | awk '{ print $1 / $4 }' | sort -n |
                awk '{ v[NR] = $1 } END { printf "%.3f (%.2f-%.2f)", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }')
            printf '%-15s %-6s %8s %8s %6s %11s %8s %8s %8s %8s   %s\n' "" "" "$old" "$other" \
                "$(awk -v a="$old" -v b="$other" 'BEGIN { printf "%.2f", b / a }')" "" "$(cpu <"$base.base")" "" \
                "$(peak <"$base.base")" "" "(baseline: the vask in $baseline; vask/baseline per round $against)"
        fi
    done
done
echo "ratio = median peer time / median vask time (above 1: vask is faster); round min-max = the ratio within one round"
echo "CPU = median user + sys seconds; RSS = peak resident set size in KiB over the rounds"
echo "load at the end: $(uptime | sed 's/.*load average/load average/')"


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
