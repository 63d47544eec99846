# Safety of the real program: it never waits on a closed standard input,
# declines and touches nothing unless told Y, never writes its source, deletes
# a partial image when the disk fills, cannot write a volume another program
# holds, and ends on Ctrl-C with status 130, the terminal as it was and the
# lock released.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/terminal_lib.sh"
e2e_setup "$@"

make_volume source.vol floppy1440 -n SOURCE
fill_volume source.vol
make_volume target.vol floppy1440 -n TARGET -i 99990000
source_md5=$(file_md5 source.vol)
source_stamp=$(file_stamp source.vol)

check "a backup to a new image with standard input at its end completes at once"
vask_run /dev/null --drive A=source.vol /i- a: 'c:\x.img'
expect_success "backup with </dev/null"
[[ -s x.img ]] || fail "no image was made"

# answer bytes | declined? -- the answer is one key: y/Y go ahead; n, N, Esc
# and the end of input decline; Enter and other keys are passed over.
answers=$(cat <<'EOF'
|yes
n|yes
N|yes
\033|yes
q\r\nn|yes
x\ry|no
Y|no
EOF
)
while IFS='|' read -r answer declined; do
    printf "$answer" >answer.in
    shown=$(od -An -c answer.in | tr -s ' ')
    for target in image drive; do
        if [[ $target == image ]]; then
            before=$(file_md5 x.img)
            args=(--drive A=source.vol /i- a: 'c:\x.img')
            message='File C:\X.IMG will be overwritten'
        else
            make_volume target.vol floppy1440 -n TARGET -i 99990000
            before=$(file_md5 target.vol)
            args=(--drive A=source.vol --drive B=target.vol /i- a: b:)
            message='ALL DATA ON DRIVE B: WILL BE LOST!'
        fi
        check "existing $target target, answer '${shown:-end of input}': $([[ $declined == yes ]] && echo declined, untouched || echo goes ahead)"
        vask_run answer.in "${args[@]}"
        expect_success "answer '$shown' for the $target"
        printf '\n%s\nOK to proceed [Y/N] ? \a' "$message" >want
        grep -qF "$(cat want)" out || fail "answer '$shown' for the $target: no confirmation \"$message\" / \"OK to proceed [Y/N] ? \":
$(cat -A out)"
        if [[ $target == image ]]; then after=$(file_md5 x.img); else after=$(file_md5 target.vol); fi
        if [[ $declined == yes ]]; then
            grep -qF "$(printf 'OK to proceed [Y/N] ? \an\n')" out || fail "answer '$shown': the declined prompt is not followed by n:
$(cat -A out)"
            grep -q 'Copying sectors' out && fail "answer '$shown' for the $target: the run started although declined"
            [[ $after == "$before" ]] || fail "answer '$shown': the declined $target target was changed"
        else
            grep -qF "$(printf 'OK to proceed [Y/N] ? \ay\n')" out || fail "answer '$shown': the prompt is not followed by y:
$(cat -A out)"
            expect_output_has 'KB copied in' "answer '$shown' for the $target"
        fi
    done
done <<<"$answers"

# ------------------------------------------------------------ endless input
# Standard input that is not a terminal is read for its first 4096 bytes
# only, then it counts as ended: an endless stream can neither keep the
# discard of typed-ahead keys before the last prompt draining it nor keep a
# question that its bytes do not answer waiting. A hang is caught by timeout.
# vask_stream PRODUCER ARGS...: the program reads what PRODUCER writes; RC is its status.
vask_stream() {
    local producer=$1
    shift
    $producer 2>/dev/null | timeout 60 "$VASK" "$@" >"$WORK/out" 2>"$WORK/err"
    RC=${PIPESTATUS[1]}
    ((RC != 124)) || fail "$producer | vask $* did not end within 60 seconds"
}

make_volume target.vol floppy1440 -n TARGET -i 99990000
check "yes | vask onto a drive: y answers the question, the last prompt ends, status 0, the copy is the source's"
vask_stream yes --drive A=source.vol --drive B=target.vol /i- a: b:
expect_success "yes | vask"
expect_output_has $'OK to proceed [Y/N] ? \ay\n' "yes | vask"
expect_output_has 'KB copied in' "yes | vask"
[[ $(tree_checksums target.vol) == "$(tree_checksums source.vol)" ]] || fail "yes | vask: the target's files are not the source's"
fsck_clean target.vol

make_volume target.vol floppy1440 -n TARGET -i 99990000
target_md5=$(file_md5 target.vol)
check "cat /dev/zero | vask onto a drive: a declined question, status 0, the target untouched"
vask_stream "cat /dev/zero" --drive A=source.vol --drive B=target.vol /i- a: b:
expect_success "cat /dev/zero | vask"
expect_output_has $'ALL DATA ON DRIVE B: WILL BE LOST!\nOK to proceed [Y/N] ? \an\n' "cat /dev/zero | vask"
grep -q 'Copying sectors' out && fail "cat /dev/zero | vask: the run started although nothing answered"
[[ $(file_md5 target.vol) == "$target_md5" ]] || fail "cat /dev/zero | vask: the target was written"

check "a backup named after its own source file: 'Can not open output file', code 250, the source untouched"
vask_answer y --drive A=source.vol /i- a: 'c:\source.vol'
expect_status $((250 & 255)) "backup onto its own source file"
expect_output_has $'Can not open output file C:\\SOURCE.VOL\nError code : 250' "backup onto its own source file"
[[ -e source.vol ]] || fail "the source volume file was deleted"

check "the source volume file was never written (checksum and time stamp)"
[[ $(file_md5 source.vol) == "$source_md5" && $(file_stamp source.vol) == "$source_stamp" ]] ||
    fail "the source volume file changed"

# ------------------------------------------------------------ a full disk
mkdir small
if mount -t tmpfs -o size=64k vask-e2e small 2>/dev/null; then
    on_cleanup umount "$WORK/small"
    check "a new image that cannot fit: 'Not enough free disk space to write image file', code 321, no file"
    vask_run /dev/null --drive A=source.vol --drive C=small /i- a: 'c:\full.img'
    expect_status $((321 & 255)) "image on a full disk"
    expect_output_has $'Not enough free disk space to write image file\nError code : 321' "image on a full disk"
    [[ -z $(ls small) ]] || fail "a file was left on the full disk: $(ls small)"

    check "the disk fills while writing: 'Target file write error', code 1004, the partial image deleted"
    # A sparse old image counts as free space (it will be overwritten) but
    # gives no blocks back when it is truncated, so the writes run out.
    truncate -s 4M small/full.img
    vask_answer y --drive A=source.vol --drive C=small /i- a: 'c:\full.img'
    expect_status $((1004 & 255)) "disk full while writing"
    expect_output_has $'Target file write error\nError code : 1004' "disk full while writing"
    [[ ! -e small/full.img ]] || fail "the partial image is still there ($(stat -c %s small/full.img) bytes)"
else
    skip "mounting a small tmpfs is not allowed here: the full-disk cases are not run"
fi

# ------------------------------------------------------------ held volumes
make_volume target.vol floppy1440 -n TARGET -i 99990000
target_md5=$(file_md5 target.vol)
if loop=$(losetup -f --show target.vol 2>/dev/null); then
    # Detached once: a second detach at the end could free a loop device another
    # test has attached since under the same number.
    on_cleanup '[[ -n ${loop:-} ]] && losetup -d "$loop"'
    check "a target volume file attached to a loop device is held: code 322 before the question, naming it, untouched"
    vask_answer y --drive A=source.vol --drive B=target.vol /i- a: b:
    expect_status $((322 & 255)) "target attached to $loop"
    expect_output_has $'Can\'t lock drive B:. Reboot with Win95/DOS start-up disk and run VASK again.\nB: is held by the loop device '"$loop"$'\nError code : 322' "target attached to $loop"
    grep -q 'OK to proceed' out && fail "target attached to $loop: asked before the refusal"
    [[ $(file_md5 target.vol) == "$target_md5" ]] || fail "the held target was written"

    if command -v python3 >/dev/null; then
        check "the loop device as the target while another program holds it exclusively: code 322, untouched"
        # The holder says "held" on a fifo once it has the device; the test
        # goes on only then (a fixed pause lost that race under load). If it
        # cannot take the device it ends without a word, and the read ends
        # with nothing.
        mkfifo holder.fifo
        python3 -c 'import os, sys, time; os.open(sys.argv[1], os.O_RDONLY | os.O_EXCL); print("held", flush=True); time.sleep(60)' "$loop" >holder.fifo &
        holder=$!
        on_cleanup kill "$holder"
        read -r said <holder.fifo || said=
        [[ $said == held ]] || fail "the holder could not open $loop exclusively"
        vask_answer y --drive A=source.vol --drive B="$loop" /i- a: b:
        expect_status $((322 & 255)) "block device $loop held"
        expect_output_has $'\nB: is held by process '"$holder"$' (python3)\nError code : 322' "block device $loop held"
        grep -q 'OK to proceed' out && fail "block device $loop held: asked before the refusal"
        [[ $(file_md5 target.vol) == "$target_md5" ]] || fail "the held block device was written"
        kill "$holder"
        wait "$holder" 2>/dev/null

        check "the same block device once it is free: the copy goes through and fsck.fat passes"
        vask_answer y --drive A=source.vol --drive B="$loop" /i- a: b:
        expect_success "copy onto block device $loop"
        fsck.fat -n "$loop" >fsck.out 2>&1 || fail "fsck.fat after the copy onto $loop:
$(cat fsck.out)"
    else
        skip "python3 is missing: the exclusively held block device case is not run"
    fi
    losetup -d "$loop"
    loop=
    make_volume target.vol floppy1440 -n TARGET -i 99990000
    target_md5=$(file_md5 target.vol)
else
    skip "losetup cannot attach a loop device here: the loop-held case is not run"
fi

# ------------------------------------------------------------ Ctrl-C, under a terminal
# A fresh terminal (tmux pane) of 100x30 for each run.
TERMINAL_COLUMNS=100
TERMINAL_ROWS=30
TERMINAL_SCREEN_SECONDS=20
terminal_setup "tmux is missing: the Ctrl-C cases are not run" pass

check "Ctrl-C at the confirmation: status 130, the terminal as it was, the target untouched"
terminal_start --drive A=source.vol --drive B=target.vol /i- a: b:
wait_for_screen "OK to proceed [Y/N] ?"
send_keys C-c
expect_clean_end "Ctrl-C at the confirmation" 130
[[ $(file_md5 target.vol) == "$target_md5" ]] || fail "Ctrl-C at the confirmation: the target was written"

check "Ctrl-C at the final prompt: status 130, the terminal as it was"
rm -f y.img
terminal_start --drive A=source.vol /i- a: 'c:\y.img'
wait_for_screen "Press any key to continue :"
send_keys C-c
expect_clean_end "Ctrl-C at the final prompt" 130
[[ -s y.img ]] || fail "Ctrl-C at the final prompt: the image made before is missing"

check "a key at the final prompt ends the program with status 0 and the terminal as it was"
terminal_start --drive A=source.vol /i- a: 'c:\y.img'
wait_for_screen "OK to proceed [Y/N] ?"
send_keys y
wait_for_screen "Press any key to continue :"
# The prompt discards keys typed before it waits, so the key is typed again
# until the program has taken one.
for ((i = 0; i < 50; i++)); do
    send_keys x
    sleep 0.1
    [[ -e term.rc ]] && break
done
expect_clean_end "a key at the final prompt"

# A run long enough to be caught in the middle: 1 GiB, fast off. The program
# is stopped once it has read 16 MiB, so the checks do not race with it.
mkfs.fat -C -F 16 big.vol $((1024 * 1024)) >/dev/null || fail "mkfs.fat big.vol"
mkfs.fat -C -F 16 -i 77770000 bigtarget.vol $((1024 * 1024)) >/dev/null || fail "mkfs.fat bigtarget.vol"
check "a second program cannot lock a target volume that a running copy holds: code 322 before the question, naming it"
terminal_start --drive D=big.vol --drive E=bigtarget.vol /f- /i- d: e:
wait_for_screen "OK to proceed [Y/N] ?"
send_keys y
wait_until_read "$pid" $((16 * 1024 * 1024))
kill -STOP "$pid" 2>/dev/null || fail "the 1 GiB copy ended before it could be stopped"
on_cleanup kill -CONT "$pid"
screen_text | grep -q 'KB copied' && fail "the 1 GiB copy completed before it could be stopped"
vask_answer y --drive D=big.vol --drive E=bigtarget.vol /i- d: e:
expect_status $((322 & 255)) "a second copy onto the held target"
expect_output_has $'Can\'t lock drive E:. Reboot with Win95/DOS start-up disk and run VASK again.\nE: is held by process '"$pid"$' (vask)\nError code : 322' "a second copy onto the held target"
grep -q 'OK to proceed' out && fail "a second copy onto the held target: asked before the refusal"

check "Ctrl-C in the middle of the run: status 130, no report, the terminal as it was"
send_keys C-c
kill -CONT "$pid"
expect_clean_end "Ctrl-C in the middle of a run" 130
screen_text | grep -q 'KB copied' && fail "Ctrl-C in the middle of a run: the run went on to its report"

check "after Ctrl-C the lock is released: another copy onto the same target succeeds"
vask_answer y --drive D=big.vol --drive E=bigtarget.vol /i- d: e:
expect_success "a copy after the interrupted one"

pass
