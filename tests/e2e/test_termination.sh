#!/usr/bin/env bash
# Ctrl-C (SIGINT) or a termination signal (SIGTERM, SIGHUP) in the middle of
# a batch run: the program ends with 128 + the signal (130 for Ctrl-C, as
# Unix tools end) and writes no more to the target. A volume is left
# unformatted with the Danger line, its lock is free for the next run, and a
# backup leaves no partial image.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

make_volume big.vol fat16:128
fill_volume big.vol 8
make_volume bigtarget.vol fat16:128 -i 77770000

# start_run ARGS...: the program in the background, answering y, with its
# output in $WORK/out; stopped (SIGSTOP) once it has read 16 MiB, so that the
# signal surely lands in the middle of the chunk loop.
start_run() {
    printf y >answer
    "$VASK" "$@" <answer >out 2>err &
    pid=$!
    on_cleanup kill -CONT "$pid"
    local read_bytes=0
    while [[ -r /proc/$pid/io ]] && ((read_bytes < 16 * 1024 * 1024)); do
        read_bytes=$(sed -n 's/^rchar: //p' "/proc/$pid/io" 2>/dev/null || echo 0)
    done
    kill -STOP "$pid" 2>/dev/null || fail "the run ended before it could be stopped: $(cat out)"
    grep -q 'KB copied' out && fail "the run completed before it could be stopped"
}

# stop_run SIGNAL: sends it to the stopped run, lets it go on and waits for its end.
stop_run() {
    kill "-$1" "$pid"
    kill -CONT "$pid"
    RC=0
    wait "$pid" || RC=$?
}

for signal in INT TERM HUP; do
    number=$(kill -l "$signal")
    check "SIG$signal in the middle of a drive copy: status $((128 + number)), Danger, not formatted"
    start_run --drive D=big.vol --drive E=bigtarget.vol /f- /i- d: e:
    stop_run "$signal"
    expect_status $((128 + number)) "SIG$signal in a drive copy"
    expect_output_has "Danger! Sector 0 - " "SIG$signal in a drive copy"
    grep -q 'quick fortmatted' out && fail "SIG$signal in a drive copy: the target was formatted"
    grep -q 'KB copied' out && fail "SIG$signal in a drive copy: the run went on to its report"
    # The system area was copied from the source before the signal and no
    # quick format emptied it: mtools still sees the source's root.
    mdir -b -i bigtarget.vol :: 2>/dev/null | grep -q 'README.TXT' ||
        fail "SIG$signal in a drive copy: the target's root directory is not the source's (formatted?)"

    check "after SIG$signal the target's lock is free: another copy onto it succeeds"
    vask_answer y --drive D=big.vol --drive E=bigtarget.vol /i- d: e:
    expect_success "a copy after SIG$signal"

    check "SIG$signal in the middle of a copy with compare, chunks on their way: status $((128 + number)), Danger, not formatted"
    start_run --drive D=big.vol --drive E=bigtarget.vol --copy-compare /f- /i- d: e:
    stop_run "$signal"
    expect_status $((128 + number)) "SIG$signal in a copy with compare"
    expect_output_has "Danger! Sector 0 - " "SIG$signal in a copy with compare"
    grep -q 'quick fortmatted' out && fail "SIG$signal in a copy with compare: the target was formatted"
    mdir -b -i bigtarget.vol :: 2>/dev/null | grep -q 'README.TXT' ||
        fail "SIG$signal in a copy with compare: the target's root directory is not the source's (formatted?)"

    check "SIG$signal in the middle of a backup: status $((128 + number)), no partial image"
    rm -f part.img
    start_run --drive D=big.vol /f- /i- d: 'c:\part.img'
    [[ -e part.img ]] || fail "the backup did not create its image before it was stopped"
    stop_run "$signal"
    expect_status $((128 + number)) "SIG$signal in a backup"
    [[ -e part.img ]] && fail "SIG$signal in a backup: the partial image was left behind"

    check "SIG$signal in the middle of a backup over an existing image: no image left, old or new"
    head -c $((64 * 1024 * 1024)) /dev/urandom >part.img
    start_run --drive D=big.vol /f- /i- d: 'c:\part.img'
    stop_run "$signal"
    expect_status $((128 + number)) "SIG$signal in a backup over an existing image"
    [[ -e part.img ]] && fail "SIG$signal in a backup over an existing image: the file was left behind"
done

pass
