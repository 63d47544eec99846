# What a batch run tells its user outside a terminal: a log or a pipe gets
# every line as it is written (read while the run goes), a drive that cannot
# be used is named, a path written with '/' is the same path as with '\', a
# host cause gets a host line under the DOS text (a letter not mapped or a
# directory, an image on a volume drive, a Linux path or a host option among
# the DOS arguments), and a target that refuses writes is reported before
# anything is asked, saying it is write-protected.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

make_volume floppy.vol floppy1440 -n FLOPPY
fill_volume floppy.vol

# ------------------------------------------------ a log read while the run goes
mkfs.fat -C -F 16 big.vol $((1024 * 1024)) >/dev/null || fail "mkfs.fat big.vol"

# Runs a 1 GiB backup with its output going to the log through $1 ("file" or
# "pipe"), stops it once it has read 16 MiB and sets VASK_PID.
start_logged_backup() {
    local how=$1 read_bytes=0 i
    rm -f full.img log vask.pid
    if [[ $how == file ]]; then
        ( echo $BASHPID >vask.pid; exec "$VASK" --drive D=big.vol /f- /i- d: 'c:\full.img' </dev/null >log ) &
    else
        ( echo $BASHPID >vask.pid; exec "$VASK" --drive D=big.vol /f- /i- d: 'c:\full.img' </dev/null ) | cat >log &
    fi
    LOGGED_JOB=$!
    for ((i = 0; i < 500; i++)); do [[ -s vask.pid ]] && break; sleep 0.01; done
    VASK_PID=$(cat vask.pid)
    while [[ -r /proc/$VASK_PID/io ]] && ((read_bytes < 16 * 1024 * 1024)); do
        read_bytes=$(sed -n 's/^rchar: //p' "/proc/$VASK_PID/io" 2>/dev/null || echo 0)
    done
    kill -STOP "$VASK_PID" 2>/dev/null || fail "the 1 GiB backup ($how) ended before it could be stopped"
    on_cleanup kill -CONT "$VASK_PID"
}

read_layout big.vol
lines_so_far=$'\nCopy from drive D: to file C:\\FULL.IMG\n\nCopying sectors 0 to '"$(thousands "$LAST_CLUSTER_END")"$'\n'
for how in file pipe; do
    check "a log through a $how holds the header and each line while the run goes"
    start_logged_backup "$how"
    for ((i = 0; i < 200; i++)); do
        [[ $(cat log) == "$(printf '%s' "$lines_so_far")" ]] && break  # the pipe's reader may lag a little
        sleep 0.01
    done
    printf '%s' "$lines_so_far" >want
    cmp -s want log || fail "the log through a $how in the middle of the run:
--- expected
$(cat -A want)
--- got
$(cat -A log)"
    kill -CONT "$VASK_PID"
    wait "$LOGGED_JOB"
    cp log out
    RC=0
    expect_copy_transcript "the log through a $how at the end" "drive D: to file C:\\FULL.IMG" "" 0 "$LAST_CLUSTER_END"
done

# ------------------------------------------------ drives that cannot be used
: >zero.img
head -c 100 /dev/zero >short.img
for file in zero.img short.img; do
    for side in source target; do
        check "a $file mapped to A: as the $side, standard input at its end: 'Fail to access drive A:' (201)"
        if [[ $side == source ]]; then
            vask_run /dev/null --drive A=$file /i- A: 'C:\O1.IMG'
        else
            vask_run /dev/null --drive A=$file --drive D=floppy.vol /i- D: A:
        fi
        expect_status 201 "$file as the $side"
        printf 'Insert disk in drive A:, Press any key to continue : \nFail to access drive A:\nError code : 201\n\a' >want
        expect_exact_output want "$file as the $side"
        [[ ! -e o1.img ]] || fail "$file as the $side: an image was made"
    done
done

# ------------------------------------------------ paths written with '/'
check "'C:/../../etc/y.img' is refused as its backslash form is: 'File not found: C:\\..\\..\\ETC\\Y.IMG' (5)"
for path in 'C:/../../etc/y.img' 'C:\..\..\etc\y.img' 'c:\../..\ETC/Y.IMG'; do
    vask_run /dev/null --drive A=floppy.vol /i- A: "$path"
    expect_status 5 "target $path"
    printf '\nFile not found: C:\\..\\..\\ETC\\Y.IMG\nError code : 5\n\a' >want
    expect_exact_output want "target $path"
done
for escaped in "$WORK/../etc/y.img" "$WORK/../../etc/y.img" "$WORK/etc/y.img"; do
    [[ ! -e $escaped ]] || fail "$escaped was made"
done

check "'C:/SUB/FWD.IMG' is shown and written as C:\\SUB\\FWD.IMG"
mkdir sub
vask_run /dev/null --drive A=floppy.vol /i- A: 'C:/SUB/FWD.IMG'
expect_success "backup to C:/SUB/FWD.IMG"
expect_output_has $'\nCopy from drive A: to file C:\\SUB\\FWD.IMG\n' "backup to C:/SUB/FWD.IMG"
[[ -s sub/fwd.img ]] || fail "no sub/fwd.img was written"

# ------------------------------------------------ a host line for a host cause
# The DOS text stays; a line under it says what to do on Linux. Each case:
# what, the status, the DOS text, the host line, then the arguments.
mkdir images
while IFS='|' read -r what status dos_text host_line args; do
    [[ -n $what ]] || continue
    check "$what: '$dos_text' ($status), then '$host_line'"
    eval "vask_run /dev/null $args"
    expect_status $((status & 255)) "$what"
    printf '%s\n%s\nError code : %s\n\a' "$dos_text" "$host_line" "$status" >want
    [[ $(tail -c "$(stat -c %s want)" out) == "$(cat want)" ]] || fail "$what: the output does not end as expected:
--- expected
$(cat -A want)
--- got
$(cat -A out)"
    [[ -z $(ls images) ]] || fail "$what: an image was written"
done <<EOF_CASES
a source letter not mapped|101|Source drive not recognized.|K: is not mapped: --drive K=PATH|--drive C=images /i- K: 'C:\\X.IMG'
a source letter that is a directory|101|Source drive not recognized.|K: is the directory $WORK/images, for image files: map a volume with --drive K=PATH|--drive C=images --drive K=images /i- K: 'C:\\X.IMG'
an image path on a volume drive|321|Not enough free disk space to write image file|B: is the volume $WORK/floppy.vol, not a directory: image files go on a drive mapped with --drive X=DIR|--drive A=floppy.vol --drive B=floppy.vol /i- A: 'B:\\X.IMG'
a Linux path as the target|3|Invalid option : ${WORK^^}/IMAGES/X.IMG|$WORK/images/x.img is a Linux path: use C:\\NAME with --drive C=DIR, here C:\\X.IMG with --drive C=$WORK/images|--drive A=floppy.vol /i- A: $WORK/images/x.img
a Linux path to a name longer than 8.3|3|Invalid option : ${WORK^^}/IMAGES/MYBACKUP2024.IMG|$WORK/images/mybackup2024.img is a Linux path: use C:\\NAME with --drive C=DIR, here --drive C=$WORK/images and an 8.3 name (8 characters, '.', 3) for mybackup2024.img|--drive A=floppy.vol /i- A: $WORK/images/mybackup2024.img
a host option after the DOS arguments|4|Invalid argument : --DRIVE|--drive is a host option: host options go first|--drive C=images /i- A: 'C:\\X.IMG' --drive A=floppy.vol
EOF_CASES

# ------------------------------------------------ targets that refuse writes
make_volume target.vol floppy1440 -n TARGET -i 99990000
target_md5=$(file_md5 target.vol)

# expect_refused_target WHAT ARGS...: the answer would be y, but no question
# comes: the write error is reported, saying why, and the target keeps its
# bytes.
expect_refused_target() {
    local what=$1
    shift
    vask_answer y "$@"
    expect_status $((1003 & 255)) "$what"
    printf '\nCopy from drive A: to drive E:\n\nTarget disk write error\nDrive E: is write-protected: nothing was written.\nError code : 1003\n\a' >want
    expect_exact_output want "$what"
    [[ $(file_md5 target.vol) == "$target_md5" ]] || fail "$what: the target was written"
}

if loop=$(losetup -r -f --show target.vol 2>/dev/null); then
    on_cleanup '[[ -n ${loop:-} ]] && losetup -d "$loop"'  # once: the number may be another test's later
    check "a read-only loop device as the target: 'Target disk write error' (1003) before any question"
    expect_refused_target "read-only $loop" --drive A=floppy.vol --drive E="$loop" /i- A: E:
    losetup -d "$loop"
    loop=
else
    skip "losetup cannot attach a loop device here: the read-only device case is not run"
fi

mkdir ro
if mount --bind "$WORK" ro 2>/dev/null && on_cleanup umount "$WORK/ro" && mount -o remount,bind,ro ro 2>/dev/null; then
    check "a volume file on a read-only mount as the target: 'Target disk write error' (1003) before any question"
    expect_refused_target "target on a read-only mount" --drive A=floppy.vol --drive E=ro/target.vol /i- A: E:
else
    skip "a read-only bind mount is not allowed here: that case is not run"
fi

if ((EUID != 0)); then
    check "a volume file without write permission as the target: 'Target disk write error' (1003)"
    chmod a-w target.vol
    expect_refused_target "target without write permission" --drive A=floppy.vol --drive E=target.vol /i- A: E:
    chmod u+w target.vol
else
    skip "running as root, whom file permissions do not stop: the read-only file case is not run"
fi

pass
