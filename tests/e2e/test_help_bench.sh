#!/usr/bin/env bash
# Help and Bench in a real terminal (a tmux pane): the help menu and a page
# come and go; Bench on a 1 GiB volume file reports a rate, and it is the
# disk's rate even when the file's pages are all in the page cache: the
# benchmark reads the medium. The disk's own rate is taken with dd's direct
# reads of the same first 100,000 sectors in the same run, and the page
# cache's with plain reads, so the three figures stand side by side.
#
# Skipped while the full-screen interface is not there yet.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

# Without a controlling terminal (setsid), so that an interface that does
# start cannot take over the terminal this script runs in.
probe=$(setsid -w timeout 10 "$VASK" </dev/null 2>&1) || true
if grep -qF "The full-screen interface is not available" <<<"$probe"; then
    skip "the full-screen interface is not available in this build"
    exit 0
fi
if ! command -v tmux >/dev/null; then
    skip "tmux is missing"
    exit 0
fi
export TERM=${TERM:-xterm}
[[ $TERM == dumb ]] && export TERM=xterm
tmux_socket=$WORK/tmux.sock
on_cleanup tmux -S "$tmux_socket" kill-server

start_in_terminal() {
    tmux -S "$tmux_socket" kill-session -t vask 2>/dev/null
    rm -f term.rc
    {
        echo "cd '$WORK'"
        printf 'exec 2>%q\n' "$WORK/term.err"
        printf '%q' "$VASK"
        printf ' %q' "$@"
        printf '\necho $? >term.rc\nexec sleep 600\n'
    } >term.sh
    tmux -S "$tmux_socket" new-session -d -s vask -x 80 -y 25 "bash '$WORK/term.sh'" ||
        fail "tmux cannot start a session"
}
screen_text() { tmux -S "$tmux_socket" capture-pane -p -t vask 2>/dev/null; }
keys() { tmux -S "$tmux_socket" send-keys -t vask "$@"; }
wait_for_screen() {
    local text=$1 i
    for ((i = 0; i < 1500; i++)); do
        screen_text | grep -qF -- "$text" && return 0
        [[ -e term.rc ]] && break
        sleep 0.02
    done
    fail "the terminal never showed \"$text\":
$(screen_text)
$(cat term.err 2>/dev/null)"
}
wait_for_end() {
    local i
    for ((i = 0; i < 1500; i++)); do [[ -e term.rc ]] && break; sleep 0.02; done
    [[ -e term.rc ]] || fail "$1: the program did not end; the terminal shows:
$(screen_text)"
    [[ $(cat term.rc) == 0 ]] || fail "$1: exit status $(cat term.rc), expected 0"
}

# ------------------------------------------------------------------ help
check "Help: the menu, a page chosen by its letter, back, and out with F"
make_volume floppy.img floppy1440
start_in_terminal --drive A=floppy.img
wait_for_screen "Quit"
keys h Enter
wait_for_screen "Enter your option [A-F] :"
screen_text | grep -qF "(C)  Backup and restore" || fail "the help menu lacks its entries:
$(screen_text)"
keys C
wait_for_screen "-----   Image file copying   -----"
keys Space
wait_for_screen "Enter your option [A-F] :"
keys f
for ((i = 0; i < 500; i++)); do
    screen_text | grep -qF "Enter your option" || break
    sleep 0.02
done
keys Escape
wait_for_end "leaving after help"

# ----------------------------------------------------------------- bench
# 1 GiB of FAT16 whose first 100,000 sectors hold real data (not holes of a
# sparse file, which would read without touching the disk).
make_volume big.img fat16:1024
random_file fill.bin 52000000
mcopy -i big.img fill.bin ::/FILL.BIN || fail "mcopy into big.img"
rm -f fill.bin
sync

# KB per second from dd's summary line: bytes / seconds / 1024. dd reads
# 1,042 blocks of 48 KB from offset 0, sectors 0 to 100,031: Bench's own
# sectors 1 to 100,000 and the few that make the blocks start on a boundary,
# as direct reads need.
dd_rate() {
    local summary
    summary=$(dd if=big.img of=/dev/null bs=49152 count=1042 "$@" 2>&1 | tail -1)
    awk '{ for (i = 1; i <= NF; i++) if ($i == "copied,") { print int($1 / $(i + 1) / 1024); exit } }' <<<"$summary"
}

# Runs Bench on D: and prints its rate in KB per second (nothing when the
# report has no rate line).
bench_rate() {
    start_in_terminal --drive D=big.img
    wait_for_screen "Quit"
    keys b Enter
    wait_for_screen "Drive letter :"
    keys d Enter
    wait_for_screen "Bench D: (sector 1 to 100,000)"
    wait_for_screen "Press any key to continue :"
    local report
    report=$(screen_text)
    grep -qF "50,000 KB read in" <<<"$report" || fail "Bench read other than 50,000 KB:
$report"
    keys Space
    wait_for_screen "Quit"
    keys Escape
    wait_for_end "leaving after Bench"
    sed -nE 's/.*or ([0-9,]+) KB per second.*/\1/p' <<<"$report" | tr -d ,
}

# The tick clock counts 18.2 ticks a second: a disk that reads the 50,000 KB
# in less than two ticks leaves the figure to chance (no tick, no rate line).
too_fast_for_ticks() { (($1 * 2 > 50000 * 182 / 10)); }

check "Bench on a 1 GiB volume file shows a rate"
disk_before=$(dd_rate iflag=direct)
cold_rate=$(bench_rate)
if [[ -z $cold_rate ]]; then
    too_fast_for_ticks "$disk_before" || fail "Bench showed no rate line (dd direct: $disk_before KB/s)"
    echo "   (no rate line: the disk, at $disk_before KB/s, is too fast for the tick clock)"
fi

check "with the file's pages cached, Bench still reads the disk"
cat big.img >/dev/null
cache_rate=$(dd_rate)
warm_rate=$(bench_rate)
disk_after=$(dd_rate iflag=direct)
disk_low=$((disk_before < disk_after ? disk_before : disk_after))
disk_high=$((disk_before > disk_after ? disk_before : disk_after))
echo "   dd direct: $disk_before and $disk_after KB/s   page cache: $cache_rate KB/s" \
    "  Bench: ${cold_rate:-no rate} KB/s, with cached pages ${warm_rate:-no rate} KB/s"
if [[ -z $warm_rate ]]; then
    too_fast_for_ticks "$disk_high" ||
        fail "with the pages cached Bench showed no rate line: it read the cache, not the disk ($disk_high KB/s)"
    echo "   (no rate line: the disk is too fast for the tick clock; nothing to judge)"
else
    # One tick more or less moves the figure a good deal, and a virtual disk
    # varies from read to read: near the disk's range, far from the cache's.
    ((warm_rate <= disk_high * 3)) || fail "Bench with cached pages: $warm_rate KB/s, beyond the disk's $disk_high KB/s"
    ((warm_rate * 4 >= disk_low)) || fail "Bench with cached pages: $warm_rate KB/s, far below the disk's $disk_low KB/s"
    if ((cache_rate > disk_high * 6)); then
        ((warm_rate * 2 < cache_rate)) || fail "Bench with cached pages: $warm_rate KB/s, as fast as the page cache"
    else
        echo "   (the page cache is not much faster than the disk here; only the disk's range is judged)"
    fi
fi

pass
