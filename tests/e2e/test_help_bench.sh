#!/usr/bin/env bash
# Help and Bench in a real terminal (a tmux pane): the help menu and a page
# come and go; Bench on a 1 GiB volume file reports a rate, and it is the
# disk's rate even when the file's pages are all in the page cache: the
# benchmark reads the medium. The disk's own rate is taken with dd's direct
# reads of the same first 100,000 sectors in the same run, and the page
# cache's with plain reads, so the three figures stand side by side; and
# fincore shows that what Bench read did not go through the page cache.
#
# Skipped while the full-screen interface does not run in a terminal yet, or
# the menu does not carry out Help or Bench yet.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/terminal_lib.sh"
e2e_setup "$@"

# The program's standard error goes to a file, shown when a wait fails.
TERMINAL_STDERR=$WORK/term.err
terminal_setup "tmux is missing"

# Skips the whole test (status 0) while the interface cannot run in a
# terminal yet, or while the menu does not carry the command out yet.
skip_unless_ready() {
    local i text ended=
    for ((i = 0; i < 500; i++)); do
        [[ -e term.rc ]] && ended=1  # what it showed before it ended is read once more
        text=$(screen_text)
        if grep -qE "The full-screen interface (is not available|needs a terminal)" <<<"$text"; then
            skip "the full-screen interface does not run in a terminal yet"
            exit 0
        fi
        if grep -qF "This command is not available in" <<<"$text"; then  # the dialog wraps the rest
            skip "the menu does not carry out $1 yet"
            exit 0
        fi
        grep -qF -- "$2" <<<"$text" && return 0
        [[ -n $ended ]] && break
        sleep 0.02
    done
    fail "the terminal never showed \"$2\":
$(screen_report)"
}

# ------------------------------------------------------------------ help
check "Help: the menu, a page chosen by its letter, back, and out with F"
make_volume floppy.img floppy1440
terminal_start --drive A=floppy.img
skip_unless_ready "the interface" "Quit"
send_keys h Enter
skip_unless_ready Help "Enter your option [A-F] :"
screen_text | grep -qF "(C)  Backup and restore" || fail "the help menu lacks its entries:
$(screen_text)"
send_keys C
wait_for_screen "-----   Image file copying   -----"
send_keys Space
wait_for_screen "Enter your option [A-F] :"
send_keys f
for ((i = 0; i < 500; i++)); do
    screen_text | grep -qF "Enter your option" || break
    sleep 0.02
done
send_keys Escape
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
    terminal_start --drive D=big.img
    wait_for_screen "Quit"
    send_keys b Enter
    skip_unless_ready Bench "Drive letter :"
    send_keys d Enter
    wait_for_screen "Bench D: (sector 1 to 100,000)"
    wait_for_screen "Press any key to continue :"
    local report
    report=$(screen_text)
    grep -qF "50,000 KB read in" <<<"$report" || fail "Bench read other than 50,000 KB:
$report"
    send_keys Space
    wait_for_screen "Quit"
    send_keys Escape
    wait_for_end "leaving after Bench"
    sed -nE 's/.*or ([0-9,]+) KB per second.*/\1/p' <<<"$report" | tr -d ,
}

# The tick clock counts 18.2 ticks a second, so the figure says little about
# a fast disk: one tick for 50,000 KB is already 910,000 KB per second, the
# most the clock can show, and a page-cache read gives that or no rate at all.
# The rates are judged where the disk needs three ticks or more; the page
# cache itself is watched in every case (fincore).
ONE_TICK_RATE=910000
tick_clock_tells() { (($1 * 3 <= ONE_TICK_RATE)); }
resident_bytes() { fincore --bytes --noheadings --output RES big.img 2>/dev/null | tr -d ' '; }
drop_from_cache() { dd if=big.img iflag=nocache count=0 status=none; }

check "Bench on a 1 GiB volume file shows a rate"
disk_before=$(dd_rate iflag=direct)
cold_rate=$(bench_rate)
if [[ -z $cold_rate ]]; then
    ! tick_clock_tells "$disk_before" || fail "Bench showed no rate line (dd direct: $disk_before KB/s)"
    echo "   (no rate line: the disk, at $disk_before KB/s, is too fast for the tick clock)"
fi

if command -v fincore >/dev/null; then
    check "Bench reads the medium: the 50,000 KB it read stay out of the page cache"
    drop_from_cache
    before=$(resident_bytes)
    if [[ -z $before ]] || ((before > 1048576)); then
        echo "   (the page cache keeps ${before:-?} bytes of the file after a drop; not judged)"
    else
        bench_rate >/dev/null
        after=$(resident_bytes)
        # A plain read of the same sectors leaves them all (and read-ahead) cached.
        ((after < 4 * 1048576)) || fail "after Bench $after bytes of the volume file are in the page cache"
        echo "   resident before Bench: $before bytes, after: $after bytes"
    fi
else
    skip "fincore is missing: the page cache after Bench is not watched"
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
if ! tick_clock_tells "$disk_high"; then
    echo "   (the disk, at up to $disk_high KB/s, is too fast for the tick clock to tell from the cache; rates not judged)"
elif [[ -z $warm_rate ]]; then
    fail "with the pages cached Bench showed no rate line: it read the cache, not the disk ($disk_high KB/s)"
else
    # The virtual disk's rate swings tenfold between reads, so what is judged
    # is that Bench is nowhere near the page cache's rate.
    ((warm_rate * 4 <= cache_rate)) ||
        fail "Bench with cached pages: $warm_rate KB/s, near the page cache's $cache_rate KB/s (the disk: $disk_high KB/s)"
    ((warm_rate * 20 >= disk_low)) || fail "Bench with cached pages: $warm_rate KB/s, far below the disk's $disk_low KB/s"
fi

pass
