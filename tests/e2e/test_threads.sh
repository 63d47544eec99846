#!/usr/bin/env bash
# The Linux layer's threads and rings at work in the real program, as CI's
# ThreadSanitizer build runs them (build-tsan; any build runs them as well):
# a copy with compare whose chunks are on their way through io_uring and
# through the pool of threads that stands in for it, a compare read ahead by
# reader threads, a backup and a restore with the writeback thread, and a
# backup stopped by SIGINT with its writes in flight. Each ends as it must,
# and nothing is reported on standard error (where ThreadSanitizer writes).
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

make_volume source.vol fat16:64
fill_volume source.vol 20
make_volume target.vol fat16:64 -i 77770000

# expect_quiet WHAT: nothing on standard error, no sanitizer report.
expect_quiet() {
    [[ ! -s $WORK/err ]] || fail "$1: standard error is not empty:
$(head -40 "$WORK/err")"
}

for way in io_uring threads; do
    check "a copy with compare, its chunks on their way through $way"
    env_args=()
    [[ $way == threads ]] && env_args=(VASK_IO_URING=off)
    printf y >answer
    RC=0
    env "${env_args[@]}" timeout 300 "$VASK" --drive D=source.vol --drive E=target.vol --copy-compare /f- /i- d: e: \
        <answer >out 2>err || RC=$?
    expect_success "a copy with compare through $way"
    expect_quiet "a copy with compare through $way"
    [[ $(tree_checksums target.vol) == "$(tree_checksums source.vol)" ]] || fail "$way: the copied files differ"
done

check "a backup and a compare of the volume with it, read ahead"
vask_run /dev/null --drive D=source.vol /f- /i- d: 'c:\backup.img'
expect_success "a backup"
expect_quiet "a backup"
vask_run /dev/null --drive D=source.vol --compare /f- /i- d: 'c:\backup.img'
expect_success "a compare"
expect_quiet "a compare"

check "a restore of the backup"
vask_answer y --drive E=target.vol /f- /i- 'c:\backup.img' e:
expect_success "a restore"
expect_quiet "a restore"

check "SIGINT in the middle of a backup, its writes in flight: status 130, no image, nothing reported"
rm -f part.img
printf y >answer
"$VASK" --drive D=source.vol /f- /i- d: 'c:\part.img' <answer >out 2>err &
pid=$!
on_cleanup kill -CONT "$pid"
read_bytes=0
while [[ -r /proc/$pid/io ]] && ((read_bytes < 16 * 1024 * 1024)); do
    read_bytes=$(sed -n 's/^rchar: //p' "/proc/$pid/io" 2>/dev/null || echo 0)
done
kill -INT "$pid" 2>/dev/null || fail "the backup ended before it could be stopped: $(cat out)"
RC=0
wait "$pid" || RC=$?
expect_status 130 "SIGINT in a backup"
expect_quiet "SIGINT in a backup"
[[ -e part.img ]] && fail "SIGINT in a backup: the partial image was left behind"

pass
