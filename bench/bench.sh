#!/usr/bin/env bash
# The VASK benchmark (not a test): times the program beside the standard
# tools that do the same work, on the same files, in one run.
#
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BENCH=ON
#   ninja -C build-bench vask vask_bench
#   bash bench/bench.sh [path/to/vask] [work directory]   (VASK_BENCH_RUNS=N: best of N, default 3)
#
# vask_bench (bench/vask_bench.cpp, beside vask in its build directory) runs
# the compares: the program's command line can only copy.
#
# It makes a 1 GiB FAT16 volume with mkfs.fat, fills about 40% of it with
# generated files through mcopy, and then, with the page cache warm (each
# command runs once before it is timed; `sync` before every timed run), takes
# the best of 3 of:
#   backup    vask /f- D: -> C:\BACKUP.IMG   beside  dd of the whole volume: bs=1M,
#             bs=1M conv=fsync (vask commits the image to the medium as it
#             closes it), bs=48K (vask's chunk size) with and without fsync
#   restore   vask /f- C:\BACKUP.IMG -> E:   beside  dd bs=1M conv=notrunc onto a volume
#             file, with and without fsync (a copy onto a drive ends with a
#             flush of the disk buffers), and bs=48K with fsync
#   (the last peer of backup and restore, "vask's offsets", is dd bs=48K on the
#   chunk plan's offsets: every block 512 bytes past a page boundary)
#   fast      vask D: -> C:\FAST.IMG         beside  dd bs=1M of the same extent (up to
#             the active end), with and without fsync
#   compare   vask_bench compare /f- D: C:\BACKUP.IMG, and D: E: (the restored
#             volume)                        beside  cmp of the same byte ranges
# and the peak resident set size of every command (/usr/bin/time -v).
# The ratio is peer time / vask time: above 1 means vask is faster.
# Needs about 4 GiB of free space in the work directory (default: a new
# directory under ${TMPDIR:-/var/tmp}, removed afterwards).
set -euo pipefail
export MTOOLS_SKIP_CHECK=1 LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
vask=$(realpath "${1:-$root/build-bench/vask}")
vask_bench=$(dirname "$vask")/vask_bench
[[ -x $vask ]] || { echo "no program at $vask (build it first, see the head of $0)" >&2; exit 2; }
[[ -x $vask_bench ]] || { echo "no vask_bench beside $vask (configure with -DVASK_BENCH=ON)" >&2; exit 2; }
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

volume_kib=$((1024 * 1024))
volume_bytes=$((volume_kib * 1024))
runs=${VASK_BENCH_RUNS:-3}  # best of this many timed runs

echo "== making a 1 GiB FAT16 volume in $work and filling it to about 40%"
rm -f source.vol target.vol
mkfs.fat -C -F 16 -n BENCH source.vol "$volume_kib" >/dev/null
mkfs.fat -C -F 16 -n BENCHTGT -i 0badcafe target.vol "$volume_kib" >/dev/null
mkdir -p fill
# 110 files of 0.5 to 7.5 MiB (about 440 MiB) in five directories.
for ((i = 0; i < 110; i++)); do
    head -c $(((i % 15 + 1) * 512 * 1024)) /dev/urandom >"fill/f$i.bin"
done
for ((d = 0; d < 5; d++)); do
    mmd -i source.vol "::/DIR$d"
    files=()
    for ((i = d; i < 110; i += 5)); do files+=("fill/f$i.bin"); done
    mcopy -i source.vol "${files[@]}" "::/DIR$d/"
done
rm -rf fill

# The active end as mtools sees it: the last sector of the highest cluster in use.
highest=1
while IFS= read -r path; do
    for n in $(mshowfat -i source.vol "${path%/}" </dev/null | grep -o '<[0-9 -]*>' | tr -c '0-9' ' '); do
        ((n > highest)) && highest=$n
    done
done < <(mdir -/ -b -i source.vol ::)
report=$(fsck.fat -n -v source.vol)
first_data=$(sed -nE 's/^Data area starts at byte [0-9]+ \(sector ([0-9]+)\)$/\1/p' <<<"$report")
cluster_sectors=$(($(sed -nE 's/^ *([0-9]+) bytes per cluster$/\1/p' <<<"$report") / 512))
active_end=$(((highest - 1) * cluster_sectors + first_data - 1))
active_bytes=$(((active_end + 1) * 512))
total_sectors=$((volume_bytes / 512))
echo "   active end: sector $active_end of $((total_sectors - 1)) ($((active_bytes * 100 / volume_bytes))% of the volume)"

reserved=$(sed -nE 's/^ *([0-9]+) reserved sectors?$/\1/p' <<<"$report")
# With the boot option on, a volume with more than one reserved sector is
# compared from its first FAT sector: the reserved sectors are each volume's own.
compare_first=0
((reserved == 1)) || compare_first=$reserved

printf y >answer.y

# timed PREPARE -- COMMAND...: runs PREPARE (untimed) and COMMAND once to warm
# up, then 3 times timed; prints the best wall time in seconds. The peak RSS
# (KiB) of the timed runs goes to the file rss.last: timed runs in a command
# substitution, so nothing it sets reaches the caller.
timed() {
    local prepare=$1 best= start end elapsed rss peak=0 i
    shift 2
    for ((i = 0; i <= runs; i++)); do
        eval "$prepare"
        sync
        start=$(date +%s%N)
        if ! /usr/bin/time -v -o time.txt "$@" <"${stdin_file:-/dev/null}" >cmd.out 2>&1; then
            echo "failed: $* ($(tail -3 cmd.out))" >&2
            exit 1
        fi
        end=$(date +%s%N)
        ((i == 0)) && continue
        rss=$(sed -nE 's/^\s*Maximum resident set size \(kbytes\): ([0-9]+)$/\1/p' time.txt)
        ((rss > peak)) && peak=$rss
        elapsed=$((end - start))
        [[ -z $best ]] || ((elapsed < best)) || continue
        best=$elapsed
    done
    echo "$peak" >rss.last
    awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

ratio() { awk -v peer="$2" -v own="$1" 'BEGIN { printf "%.2f", peer / own }'; }

rows=()
add_row() { rows+=("$(printf '%-30s %8s %8s %6s %8s %8s   %s' "$@")"); }
# own TASK COMMAND...: times a vask command (after own_prepare); the peers
# that follow are set beside it.
own() {
    own_task=$1
    shift
    own_time=$(timed "$own_prepare" -- "$@")
    own_rss=$(cat rss.last)
}
# peer NAME COMMAND...: times a peer (after peer_prepare) and adds its row; the
# first peer's row also carries the vask figures.
peer() {
    local name=$1 t
    shift
    t=$(timed "$peer_prepare" -- "$@")
    add_row "$own_task" "${own_task:+$own_time}" "$t" "$(ratio "$own_time" "$t")" "${own_task:+$own_rss}" \
        "$(cat rss.last)" "$name"
    own_task=
}

# chunk_plan_dd IN OUT FIRST_SECTOR END_BYTE: the dd commands that copy bytes
# FIRST_SECTOR * 512 to END_BYTE as vask's chunk plan does, and sync: an
# alignment piece up to sector 96 (sector 0 alone when the copy starts there),
# then 48 KB blocks from sector 97 on, each 512 bytes past a page boundary.
chunk_plan_dd() {
    local in=$1 out=$2 first=$3 end=$4 r piece tail_start
    r=$((first % 96))
    piece=$((r == 0 ? 1 : (r == 1 ? 0 : 97 - r)))
    tail_start=$(((first + piece) * 512))
    printf 'dd if=%s of=%s bs=512 skip=%d seek=%d count=%d conv=notrunc status=none && ' \
        "$in" "$out" "$first" "$first" "$piece"
    printf 'dd if=%s of=%s bs=48K iflag=skip_bytes,count_bytes oflag=seek_bytes skip=%d seek=%d count=%d' \
        "$in" "$out" "$tail_start" "$tail_start" "$((end - tail_start))"
    printf ' conv=notrunc,fsync status=none'
}

echo "== timing (best of $runs, page cache warm)"
stdin_file=
own_prepare='rm -f backup.img'
own "backup, whole volume" "$vask" --drive D=source.vol --drive "C=$work" /f- /i- D: 'C:\BACKUP.IMG'
peer_prepare='rm -f dd.img'
peer "dd bs=1M" dd if=source.vol of=dd.img bs=1M status=none
peer "dd bs=1M conv=fsync" dd if=source.vol of=dd.img bs=1M conv=fsync status=none
peer "dd bs=48K (vask's chunk size)" dd if=source.vol of=dd.img bs=48K status=none
peer "dd bs=48K conv=fsync" dd if=source.vol of=dd.img bs=48K conv=fsync status=none
peer "dd bs=48K conv=fsync, vask's offsets" bash -c "$(chunk_plan_dd source.vol dd.img 0 "$volume_bytes")"
rm -f dd.img
image_sector_bytes=$(($(stat -c %s backup.img) - 512))

cp --sparse=always target.vol target.dd
stdin_file=answer.y
own_prepare=':'
own "restore onto a volume file" "$vask" --drive E=target.vol --drive "C=$work" /f- /i- 'C:\BACKUP.IMG' E:
stdin_file=
peer_prepare=':'
restore_dd=(dd if=backup.img of=target.dd iflag=count_bytes count="$image_sector_bytes" status=none)
peer "dd bs=1M conv=notrunc" "${restore_dd[@]}" bs=1M conv=notrunc
peer "dd bs=1M conv=notrunc,fsync" "${restore_dd[@]}" bs=1M conv=notrunc,fsync
peer "dd bs=48K conv=notrunc,fsync" "${restore_dd[@]}" bs=48K conv=notrunc,fsync
peer "dd bs=48K conv=notrunc,fsync, vask's offsets" \
    bash -c "$(chunk_plan_dd backup.img target.dd "$compare_first" "$image_sector_bytes")"
rm -f target.dd

own_prepare='rm -f fast.img'
own "fast backup (active region)" "$vask" --drive D=source.vol --drive "C=$work" /i- D: 'C:\FAST.IMG'
size=$(stat -c %s fast.img)
((size == active_bytes + 512)) || echo "   note: the fast image has $size bytes, mtools' active end gives $((active_bytes + 512))" >&2
peer_prepare='rm -f ddfast.img'
fast_dd=(dd if=source.vol of=ddfast.img iflag=count_bytes count="$active_bytes" status=none)
peer "dd bs=1M, same extent" "${fast_dd[@]}" bs=1M
peer "dd bs=1M conv=fsync, same extent" "${fast_dd[@]}" bs=1M conv=fsync
rm -f fast.img ddfast.img

# The compares cover sectors compare_first to the last: the same byte ranges for cmp.
skip=$((compare_first * 512))
count=$((image_sector_bytes - skip))
own_prepare=':'
peer_prepare=':'
own "compare volume with its image" "$vask_bench" --drive D=source.vol --drive "C=$work" compare /f- D: 'C:\BACKUP.IMG'
peer "cmp, same bytes" cmp -i "$skip" -n "$count" source.vol backup.img
own "compare volume with volume" "$vask_bench" --drive D=source.vol --drive E=target.vol compare /f- D: E:
peer "cmp, same bytes" cmp -i "$skip" -n "$count" source.vol target.vol
rm -f backup.img

echo
echo "VASK benchmark: 1 GiB FAT16 volume, $((active_bytes * 100 / volume_bytes))% up to the active end; best of $runs; page cache warm"
rows=("$(printf '%-30s %8s %8s %6s %8s %8s   %s' task "vask (s)" "peer (s)" ratio "vask RSS" "peer RSS" peer)" "${rows[@]}")
printf '%s\n' "${rows[@]}"
echo "ratio = peer time / vask time (above 1: vask is faster); RSS = peak resident set size in KiB"
echo "compares cover sectors $compare_first to $((image_sector_bytes / 512 - 1)) ($count bytes)"
