#!/usr/bin/env bash
# The full-screen interface's costs (not a test), in a real terminal (tmux at
# 80x25):
#   - idle CPU: the program's user + system time over 10 seconds on the idle
#     main screen, as a share of one core (from /proc/PID/stat);
#   - bytes written to the terminal for one highlight move (the pane's output
#     captured with pipe-pane around one key), and for the first full paint,
#     for each kind of colour: 16 colours (TERM=xterm), 256 colours
#     (TERM=xterm-256color) and truecolor (COLORTERM=truecolor);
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

# start_ui ARGS...: the interface in a fresh pane, with the variables of
# UI_ENV (NAME=VALUE words) in its environment; it starts a moment after the
# pane, so that the pane's output can be captured from its first byte.
UI_ENV="TERM=xterm-256color COLORTERM="
start_ui() {
    tm kill-session -t ui 2>/dev/null || true
    rm -f ui.pid
    printf '( echo $BASHPID >ui.pid; sleep 0.3; exec env %s' "$UI_ENV" >ui.sh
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

tm send-keys -t ui Escape
sleep 0.2

# measure_move KIND ENV...: the bytes of the first paint and of one
# highlight move on the main screen, with the interface's environment ENV.
paint_bytes=()
move_bytes=()
measure_move() {
    local kind=$1
    shift
    UI_ENV="$*"
    rm -f out.bytes
    : >out.bytes
    start_ui --drive D=source.vol d: 'c:\x.img'
    tm pipe-pane -t ui -o "cat >>'$work/out.bytes'"
    wait_for "Source information"
    sleep 0.5
    paint_bytes+=("$kind $(stat -c %s out.bytes)")
    : >out.bytes
    tm send-keys -t ui Right
    sleep 0.5
    move_bytes+=("$kind $(stat -c %s out.bytes)")
    tm pipe-pane -t ui
    tm send-keys -t ui Escape
    sleep 0.2
}
measure_move "16 colours" TERM=xterm COLORTERM=
measure_move "256 colours" TERM=xterm-256color COLORTERM=
measure_move "truecolor" TERM=xterm-256color COLORTERM=truecolor
UI_ENV="TERM=xterm-256color COLORTERM="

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
for i in "${!move_bytes[@]}"; do
    printf 'bytes for one highlight move, %-12s %s (first paint: %s)\n' "${move_bytes[i]% *}:" "${move_bytes[i]##* }" \
        "${paint_bytes[i]##* }"
done
echo "1 GiB backup (/f-), median of 3: interface $ui s (${ui_times[*]}), batch $batch s (${batch_times[*]})"
awk -v u="$ui" -v b="$batch" 'BEGIN { printf "interface / batch time:                     %.3f\n", u / b }'
