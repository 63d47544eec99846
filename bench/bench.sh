#!/usr/bin/env bash
# The VASK benchmark (not a test): times the program beside the standard
# tools that do the same work, on the same files, in one run.
#
#   bash bench/bench.sh [path/to/vask] [work directory]
#
# It makes a 1 GiB FAT16 volume with mkfs.fat, fills about 40% of it with
# generated files through mcopy, and then, with the page cache warm (each
# command runs once before it is timed; `sync` before every timed run), takes
# the best of 3 of:
#   backup    vask /f- D: -> C:\BACKUP.IMG   beside  dd bs=1M of the whole volume
#   restore   vask /f- C:\BACKUP.IMG -> E:   beside  dd bs=1M conv=notrunc onto a volume file
#   fast      vask D: -> C:\FAST.IMG         beside  dd bs=1M of the same extent (up to the active end)
# and the peak resident set size of every vask run (/usr/bin/time).
# The ratio is peer time / vask time: above 1 means vask is faster.
# Batch mode has no compare action yet, so compare is not timed.
# Needs about 4 GiB of free space in the work directory (default: a new
# directory under ${TMPDIR:-/var/tmp}, removed afterwards).
set -euo pipefail
export MTOOLS_SKIP_CHECK=1 LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
vask=$(realpath "${1:-$root/build/vask}")
[[ -x $vask ]] || { echo "no program at $vask (build it first: cmake --build build)" >&2; exit 2; }
for tool in mkfs.fat mcopy mmd mshowfat mdir dd /usr/bin/time; do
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
runs=3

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

printf y >answer.y
echo 0 >peak_rss

# timed LABEL PREPARE -- COMMAND...: runs PREPARE (untimed) and COMMAND once to
# warm up, then 3 times timed; prints the best wall time in seconds.
# The highest peak RSS (KiB) of a vask command is kept in the file peak_rss.
timed() {
    local prepare=$1 best= start end elapsed rss peak_rss i
    shift 2
    for ((i = 0; i <= runs; i++)); do
        eval "$prepare"
        sync
        start=$(date +%s%N)
        if ! /usr/bin/time -f %M -o rss.txt "$@" <"${stdin_file:-/dev/null}" >cmd.out 2>&1; then
            echo "failed: $* ($(tail -3 cmd.out))" >&2
            exit 1
        fi
        end=$(date +%s%N)
        elapsed=$((end - start))
        ((i == 0)) && continue
        [[ -z $best ]] || ((elapsed < best)) || continue
        best=$elapsed
    done
    # Runs in a command substitution: the peak goes through a file.
    if [[ $1 == "$vask" ]]; then
        rss=$(tail -1 rss.txt)
        peak_rss=$(cat peak_rss 2>/dev/null || echo 0)
        if ((rss > peak_rss)); then echo "$rss" >peak_rss; fi
    fi
    awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

ratio() { awk -v peer="$2" -v own="$1" 'BEGIN { printf "%.2f", peer / own }'; }

rows=()
row() { rows+=("$(printf '%-34s %9s %9s %8s   %s' "$@")"); }

echo "== timing (best of $runs, page cache warm)"
stdin_file=
v=$(timed 'rm -f backup.img' -- "$vask" --drive D=source.vol --drive "C=$work" /f- /i- D: 'C:\BACKUP.IMG')
p=$(timed 'rm -f dd.img' -- dd if=source.vol of=dd.img bs=1M status=none)
row "backup, whole volume" "$v" "$p" "$(ratio "$v" "$p")" "dd bs=1M"
p=$(timed 'rm -f dd.img' -- dd if=source.vol of=dd.img bs=1M conv=fsync status=none)
row "" "" "$p" "$(ratio "$v" "$p")" "dd bs=1M conv=fsync"
p=$(timed 'rm -f dd.img' -- dd if=source.vol of=dd.img bs=48K status=none)
row "" "" "$p" "$(ratio "$v" "$p")" "dd bs=48K (vask's chunk size)"
rm -f dd.img

cp --sparse=always target.vol target.dd
stdin_file=answer.y
v=$(timed ':' -- "$vask" --drive E=target.vol --drive "C=$work" /f- /i- 'C:\BACKUP.IMG' E:)
stdin_file=
p=$(timed ':' -- dd if=backup.img of=target.dd bs=1M iflag=count_bytes count="$volume_bytes" conv=notrunc status=none)
row "restore onto a volume file" "$v" "$p" "$(ratio "$v" "$p")" "dd bs=1M conv=notrunc"
p=$(timed ':' -- dd if=backup.img of=target.dd bs=1M iflag=count_bytes count="$volume_bytes" conv=notrunc,fsync status=none)
row "" "" "$p" "$(ratio "$v" "$p")" "dd bs=1M conv=notrunc,fsync"
rm -f target.dd backup.img

v=$(timed 'rm -f fast.img' -- "$vask" --drive D=source.vol --drive "C=$work" /i- D: 'C:\FAST.IMG')
size=$(stat -c %s fast.img)
((size == active_bytes + 512)) || echo "   note: the fast image has $size bytes, mtools' active end gives $((active_bytes + 512))" >&2
p=$(timed 'rm -f ddfast.img' -- dd if=source.vol of=ddfast.img bs=1M iflag=count_bytes count="$active_bytes" status=none)
row "fast backup (active region only)" "$v" "$p" "$(ratio "$v" "$p")" "dd bs=1M, same extent"
rm -f fast.img ddfast.img

echo
echo "VASK benchmark: 1 GiB FAT16 volume, $((active_bytes * 100 / volume_bytes))% up to the active end; best of $runs; page cache warm"
printf '%-34s %9s %9s %8s   %s\n' "task" "vask (s)" "peer (s)" "ratio" "peer"
printf '%s\n' "${rows[@]}"
printf '%-34s %s\n' "compare" "not timed: batch mode has no compare action yet"
echo "peak RSS of vask (any run): $(cat peak_rss) KiB"
echo "ratio = peer time / vask time; above 1 means vask is faster"
