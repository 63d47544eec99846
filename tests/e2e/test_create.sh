# --create: a restore onto a new raw volume file, full size, no trailer,
# read by mtools, fsck.fat and (where it is installed) DOSBox run headless;
# the worked example of the manual (the C: partition of an emulator's disk
# image backed up, and restored into another disk image's partition, which
# DOSBox reads); an existing file never replaced; a run stopped by Ctrl-C, a
# kill or a full disk leaves nothing behind.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

# dosbox_dir MOUNT-COMMAND: runs DOSBox headless with the mount command, then
# `dir d:` (or a:) into $WORK/dosbox/out.txt, and exits. Prints the listing.
dosbox_dir() {
    local mount=$1 drive=$2
    mkdir -p dosbox
    rm -f dosbox/OUT.TXT dosbox/out.txt
    cat >dosbox/dosbox.conf <<EOF
[sdl]
output=surface
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c $WORK/dosbox
$mount
dir $drive > c:\\out.txt
exit
EOF
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf dosbox/dosbox.conf -noconsole \
        >dosbox/log.txt 2>&1 || fail "DOSBox did not run headless: $(tail -5 dosbox/log.txt)"
    cat dosbox/out.txt 2>/dev/null || cat dosbox/OUT.TXT 2>/dev/null || fail "DOSBox wrote no listing"
}
have_dosbox=1
command -v dosbox >/dev/null || have_dosbox=0
((have_dosbox)) || skip "dosbox is not installed: its checks are not run"

# Every name of the root of a volume, upper case, as mtools lists them.
root_names() { mdir -b -i "$1" :: 2>/dev/null | sed 's|^::/||' | tr '[:lower:]' '[:upper:]' | sort; }

check "a fast floppy image restored onto a new raw volume file: full size, the source's bytes"
while IFS='|' read -r kind options letter; do
    rm -f source.vol backup.img new.raw
    make_volume source.vol "$kind" -n RAWVOL
    fill_volume source.vol 1
    read_layout source.vol
    vask_run /dev/null --drive A=source.vol $options /i- A: 'C:\BACKUP.IMG'
    expect_success "$kind $options: the backup"
    vask_run /dev/null --drive "$letter=new.raw" --create $options /i- 'C:\BACKUP.IMG' "$letter:"
    expect_success "$kind $options: the restore onto a new volume file"
    grep -q 'OK to proceed' "$WORK/out" && fail "$kind: a new volume file was asked for"
    [[ $(stat -c %s new.raw) == $((TOTAL_SECTORS * 512)) ]] ||
        fail "$kind $options: new.raw has $(stat -c %s new.raw) bytes, the volume $((TOTAL_SECTORS * 512))"
    # The stored sectors are the source's (a fast image's up to the active
    # end), the rest zeros; past the last whole cluster is no part of the volume.
    if [[ $options == *f-* ]]; then last=$LAST_CLUSTER_END; else last=$(active_end source.vol); fi
    cmp -s -n $(((last + 1) * 512)) source.vol new.raw || fail "$kind $options: new.raw differs from the source"
    cmp -s -i $(((last + 1) * 512)) -n $(((TOTAL_SECTORS - last - 1) * 512)) new.raw /dev/zero ||
        fail "$kind $options: new.raw holds other than zeros past sector $last"
    fsck_clean new.raw
    [[ $(tree_checksums new.raw) == "$(tree_checksums source.vol)" ]] || fail "$kind $options: mtools reads other files"
    if ((have_dosbox)) && [[ $kind == floppy* ]]; then
        listing=$(dosbox_dir "imgmount a $WORK/new.raw -t floppy" a:)
        for name in README.TXT DOCS TOOLS; do
            grep -q "^${name%%.*} " <<<"$listing" || fail "DOSBox does not list $name on new.raw:
$listing"
        done
    fi
done <<'EOF'
floppy1440||A
floppy720|/f-|B
fat16:32||D
fat16:32|/f- /b-|E
EOF

check "an existing file is never replaced by --create"
printf 'precious' >exists.raw
vask_run /dev/null --drive B=exists.raw --create /i- 'C:\BACKUP.IMG' B:
expect_status 2 "--create over an existing file"
grep -q 'this path exists' "$WORK/err" || fail "the refusal does not say why: $(cat "$WORK/err")"
[[ $(cat exists.raw) == precious ]] || fail "exists.raw was changed"

check "the worked example: C: of an emulator's disk image backed up, restored into another disk's partition"
# Two 63-sector-track disks as an emulator (or DOSBox) has them: 16 heads, 63 sectors, 64 cylinders.
for disk in win.img other.img; do
    rm -f "$disk"
    truncate -s $((64 * 16 * 63 * 512)) "$disk"
    printf 'label: dos\nstart=63, size=%d, type=6, bootable\n' $((64 * 16 * 63 - 63)) | sfdisk -q "$disk" >/dev/null 2>&1 ||
        fail "sfdisk $disk"
    mkfs.fat -F 16 --offset 63 -n DOSDISK "$disk" $(((64 * 16 * 63 - 63) / 2)) >/dev/null 2>&1 || fail "mkfs.fat $disk"
done
fill_volume "win.img@@$((63 * 512))" 10
vask_run /dev/null --disk win.img --drive I=. /i- C: 'I:\C.IMG'
expect_success "vask --disk win.img --drive I=. /i- C: I:\\C.IMG"
cp other.img other.saved
vask_answer y --drive D=other.img:1 --drive I=. /i- 'I:\C.IMG' D:
expect_success "vask --drive D=other.img:1 --drive I=. /i- I:\\C.IMG D:"
cmp -s -n $((63 * 512)) other.img other.saved || fail "the restore wrote other.img's partition table"
[[ $(tree_checksums "other.img@@$((63 * 512))") == "$(tree_checksums "win.img@@$((63 * 512))")" ]] ||
    fail "mtools reads other files on other.img's partition"
if ((have_dosbox)); then
    listing=$(dosbox_dir "imgmount d $WORK/other.img -size 512,63,16,64" d:)
    grep -q '^README ' <<<"$listing" || fail "DOSBox does not list README.TXT on other.img:
$listing"
fi
rm -f c.raw
vask_run /dev/null --drive D=c.raw --create --drive I=. /i- 'I:\C.IMG' D:
expect_success "the partition's image onto a new raw volume file"
[[ $(stat -c %s c.raw) == $(((64 * 16 * 63 - 63) / 2 * 1024)) ]] || fail "c.raw has $(stat -c %s c.raw) bytes"
fsck_clean c.raw

# start_restore: a restore of a 128 MB whole image onto big.raw, stopped
# (SIGSTOP) once it has written 16 MiB, so a signal lands in the chunk loop.
make_volume big.vol fat16:128
fill_volume big.vol 8
vask_run /dev/null --drive D=big.vol /f- /i- D: 'C:\BIG.IMG'
expect_success "the 128 MB backup"
start_restore() {
    rm -f big.raw
    "$VASK" --drive D=big.raw --create /f- /i- 'C:\BIG.IMG' D: </dev/null >out 2>err &
    pid=$!
    on_cleanup kill -CONT "$pid"
    local written=0
    while [[ -r /proc/$pid/io ]] && ((written < 16 * 1024 * 1024)); do
        written=$(sed -n 's/^wchar: //p' "/proc/$pid/io" 2>/dev/null || echo 0)
    done
    kill -STOP "$pid" 2>/dev/null || fail "the restore ended before it could be stopped: $(cat out)"
}
# Nothing but the files this test made (its backups with their checksum
# files): no new volume, no temporary name.
expect_nothing_left() {
    local left
    left=$(ls -A | grep -vxE 'source.vol|backup.img|new.raw|exists.raw|win.img|other.img|other.saved|c.img|c.raw|big.vol|big.img|out|err|answer|want|got|dosbox' |
        grep -vxE '(backup|c|big)\.img\.sha256' || true)
    [[ -z $left ]] || fail "$1: left behind: $left"
}
for signal in INT KILL; do
    check "SIG$signal in the middle of a restore onto a new volume file: nothing is left"
    start_restore
    [[ -e big.raw ]] && fail "the new volume file has its name before the copy completed"
    expect_nothing_left "SIG$signal, while stopped"
    kill "-$signal" "$pid"
    kill -CONT "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    expect_nothing_left "SIG$signal"
done

check "a full file system under the new volume file: the copy fails and nothing is left"
mkdir -p small
if mount -t tmpfs -o size=4m vask-e2e-small small 2>/dev/null; then
    on_cleanup umount "$WORK/small"
    vask_run /dev/null --drive D=small/big.raw --create /f- /i- 'C:\BIG.IMG' D:
    ((RC == 235 || RC == 240)) || fail "a full file system: status $RC, expected 235 or 240 (codes 1003, 1008)"
    expect_output_has "Target disk write error" "a full file system"
    [[ -z $(ls -A small) ]] || fail "a full file system: left behind: $(ls -A small)"
    umount small
else
    skip "tmpfs cannot be mounted here: the full file system case is not run"
fi

pass
