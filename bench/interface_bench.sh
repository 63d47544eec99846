#!/usr/bin/env bash
# The full-screen interface's costs (not a test), in a real terminal (tmux at
# 80x25):
#   - idle CPU: the program's user + system time over 10 seconds on the idle
#     main screen, as a share of one core (from /proc/PID/stat);
#   - bytes written to the terminal for one highlight move (the pane's output
#     captured with pipe-pane around one key);
#   - a 1 GiB backup through the interface (G, Enter, until the report shows)
#     beside the same backup in batch mode, median of 3 each.
#
#   bash bench/interface_bench.sh [path/to/vask]
set -euo pipefail
export MTOOLS_SKIP_CHECK=1 LC_ALL=C TERM=xterm-256color LANG=C.UTF-8
root=$(cd "$(dirname "$0")/.." && pwd)
vask=$(realpath "${1:-$root/build/vask}")
work=$(mktemp -d "${TMPDIR:-/var/tmp}/vask-ui-bench.XXXXXX")
socket=$work/tmux.sock
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
tm() { tmux -S "$socket" "$@"; }

start_ui() {
    tm kill-session -t ui 2>/dev/null || true
    rm -f ui.pid
    printf '( echo $BASHPID >ui.pid; exec' >ui.sh
    printf ' %q' "$vask" "$@" >>ui.sh
    printf ' )\nexec sleep 600\n' >>ui.sh
    tm new-session -d -s ui -x 80 -y 25 "cd '$work' && bash ui.sh"
    for ((i = 0; i < 500; i++)); do [[ -s ui.pid ]] && break; sleep 0.02; done
    pid=$(cat ui.pid)
}
wait_for() {
    for ((i = 0; i < 100000; i++)); do
        tm capture-pane -p -t ui | grep -qF -- "$1" && return 0
        sleep 0.005
    done
    return 1
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

echo "== making a 1 GiB FAT16 volume, 40% full"
mkfs.fat -C -F 16 -n BENCH source.vol $((1024 * 1024)) >/dev/null
mkdir fill
for i in $(seq 1 40); do head -c $((10 * 1024 * 1024)) /dev/urandom >fill/f$i.bin; done
mcopy -i source.vol fill/* ::/ && rm -rf fill

start_ui --drive D=source.vol d: 'c:\x.img'
wait_for "Source information"
sleep 1
before=$(cpu_ticks "$pid")
sleep 10
after=$(cpu_ticks "$pid")
hz=$(getconf CLK_TCK)
idle=$(awk -v t=$((after - before)) -v hz="$hz" 'BEGIN { printf "%.2f", 100 * t / hz / 10 }')

tm pipe-pane -t ui -o "cat >>'$work/out.bytes'"
sleep 0.3
: >out.bytes
tm send-keys -t ui Right
sleep 0.5
move_bytes=$(stat -c %s out.bytes)
tm pipe-pane -t ui
tm send-keys -t ui Escape
sleep 0.2

ui_times=()
batch_times=()
for round in 1 2 3; do
    rm -f x.img
    start_ui --drive D=source.vol /f- d: 'c:\x.img'
    wait_for "Source information"
    t0=$(date +%s.%N)
    tm send-keys -t ui g Enter
    wait_for "KB copied in"
    t1=$(date +%s.%N)
    ui_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
    tm send-keys -t ui Space
    sleep 0.2
    tm send-keys -t ui Escape
    rm -f x.img
    t0=$(date +%s.%N)
    "$vask" --drive D=source.vol /f- /i- d: 'c:\x.img' </dev/null >/dev/null
    t1=$(date +%s.%N)
    batch_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
done
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
ui=$(median "${ui_times[@]}")
batch=$(median "${batch_times[@]}")
echo
echo "idle CPU over 10 s on the main screen:     $idle % of one core"
echo "bytes written for one highlight move:       $move_bytes"
echo "1 GiB backup (/f-), median of 3: interface $ui s (${ui_times[*]}), batch $batch s (${batch_times[*]})"
awk -v u="$ui" -v b="$batch" 'BEGIN { printf "interface / batch time:                     %.3f\n", u / b }'
