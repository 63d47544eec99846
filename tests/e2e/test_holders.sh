# Targets that something else holds are never written, whatever is answered,
# and the refusal (322) comes before the question, naming the holder:
#   - a volume file whose loop device is mounted (ext2), in batch mode and in
#     the interface, where Ignore at the window writes nothing either;
#   - a partition of a disk image that an emulator holds: a process holding
#     QEMU's locks (bytes 100-103 and 200-203 of the file), and a real
#     qemu-system-i386 -S, while two runs on two partitions of one disk still
#     go side by side;
#   - an image file that a running backup writes: a second backup into it.
# Each case checks that the target's bytes did not change (md5, e2fsck -fn).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/terminal_lib.sh"
e2e_setup "$@"

LOCK_MESSAGE="Can't lock drive"

# expect_refused_before_question WHAT: the run ended with 322, the lock
# refusal and the host line matching PATTERN, and no question was asked.
expect_refused_before_question() {
    local what=$1 pattern=$2
    expect_status $((322 & 255)) "$what"
    grep -q "$LOCK_MESSAGE\|Can't lock file" out || fail "$what: no lock refusal:
$(cat out)"
    grep -qE "$pattern" out || fail "$what: the refusal does not say '$pattern':
$(cat out)"
    grep -q 'OK to proceed' out && fail "$what: asked before the refusal:
$(cat out)"
    grep -q 'Sector' out && fail "$what: a Sector line after the refusal:
$(cat out)"
    return 0
}

make_volume source.vol floppy1440 -n SOURCE
fill_volume source.vol

# ------------------------------------------------ a mounted volume file
# target.vol: an ext2 file system whose unused first sector holds a FAT
# boot sector of the source's layout, so that VASK takes it for a FAT volume.
make_volume fat.vol floppy1440 -n TARGET
truncate -s 1440K target.vol
if mkfs.ext2 -q -F -b 1024 target.vol >/dev/null 2>&1 && dd if=fat.vol of=target.vol bs=512 count=1 conv=notrunc status=none &&
    loop=$(losetup -f --show target.vol 2>/dev/null); then
    on_cleanup '[[ -n ${loop:-} ]] && losetup -d "$loop"'
    mkdir mnt
    if mount -t ext2 "$loop" mnt 2>/dev/null; then
        on_cleanup umount "$WORK/mnt"
        echo "a file of the mounted file system" >mnt/kept.txt
        sync
        target_md5=$(file_md5 target.vol)

        check "a restore onto a volume file whose loop device is mounted: 322 before the question, 'mounted on'"
        vask_answer y --drive A=source.vol --drive E=target.vol /i- a: e:
        expect_refused_before_question "mounted target" "^E: is mounted on $WORK/mnt\$"
        [[ $(file_md5 target.vol) == "$target_md5" ]] || fail "the mounted target was written"

        check "the same in the interface: G, Enter; the window names the mount point, offers no Ignore; i closes it, nothing written"
        TERMINAL_COLUMNS=100
        TERMINAL_ROWS=30
        if ! command -v tmux >/dev/null; then
            skip "tmux is missing: the interface case is not run"
        else
            terminal_setup "tmux is missing"
            terminal_start --drive A=source.vol --drive E=target.vol a: e:
            wait_for_screen "Source information"
            keys g
            wait_for_screen "Start copy/compare"
            keys Enter
            wait_for_screen "is mounted on"
            screen_text | grep -q "Can't lock drive E:" || fail "the lock window lacks its message:
$(screen_text)"
            screen_text | grep -q "Ignore" && fail "the lock window offers Ignore:
$(screen_text)"
            screen_text | grep -q "ALL DATA ON DRIVE" && fail "the question came before the lock window"
            keys i
            wait_for_gone "is mounted on"
            wait_for_screen "Source information"
            keys q
            wait_for_screen "Quit to DOS"
            keys Enter
            expect_clean_end "Quit after the refused run"
            [[ $(file_md5 target.vol) == "$target_md5" ]] || fail "the interface wrote the mounted target"
        fi
        [[ $(cat mnt/kept.txt) == "a file of the mounted file system" ]] || fail "the mounted file system lost its file"
        umount mnt
        e2fsck -fn "$loop" >e2fsck.out 2>&1 || fail "e2fsck -fn after the refused runs:
$(cat e2fsck.out)"
    else
        skip "an ext2 file system cannot be mounted here: the mounted target cases are not run"
    fi
    losetup -d "$loop"
    loop=
else
    skip "mkfs.ext2 or losetup is not usable here: the mounted target cases are not run"
fi

# ------------------------------------------------ a disk image an emulator holds
if ! command -v sfdisk >/dev/null || ! command -v python3 >/dev/null; then
    skip "sfdisk or python3 is missing: the emulator cases are not run"
else
    truncate -s 16M d.img
    printf 'label: dos\n2048 8192 1\n10240 8192 1\n' | sfdisk -q d.img >/dev/null 2>&1 || fail "sfdisk d.img"
    mkfs.fat -F 12 --offset 2048 -n PART1 d.img 4096 >/dev/null 2>&1 || fail "mkfs.fat partition 1"
    mkfs.fat -F 12 --offset 10240 -n PART2 d.img 4096 >/dev/null 2>&1 || fail "mkfs.fat partition 2"
    echo "first" >one.txt
    mcopy -i d.img@@$((2048 * 512)) one.txt ::ONE.TXT || fail "mcopy into partition 1"
    vask_run /dev/null --drive Y=d.img:1 /i- y: 'c:\p1.img'
    expect_success "backup of partition 1"
    vask_run /dev/null --drive Y=d.img:2 /i- y: 'c:\p2.img'
    expect_success "backup of partition 2"
    disk_md5=$(file_md5 d.img)

    # holder.fifo says "held" once the holder has its locks.
    hold_with() {
        rm -f holder.fifo
        mkfifo holder.fifo
        python3 -c "$1" "${@:2}" >holder.fifo &
        holder=$!
        on_cleanup kill "$holder"
        read -r said <holder.fifo || said=
        [[ $said == held ]] || fail "the holder could not take its locks"
    }
    release_holder() {
        kill "$holder" 2>/dev/null
        wait "$holder" 2>/dev/null
    }

    check "a restore into partition 1 while a process holds QEMU's locks on the disk file: 322, the process named"
    hold_with '
import fcntl, os, struct, sys, time
F_OFD_SETLK = getattr(fcntl, "F_OFD_SETLK", 37)
fd = os.open(sys.argv[1], os.O_RDWR)
for start, kind in ((100, fcntl.F_RDLCK), (101, fcntl.F_RDLCK), (200, fcntl.F_WRLCK), (201, fcntl.F_WRLCK)):
    fcntl.fcntl(fd, F_OFD_SETLK, struct.pack("hhqqi", kind, 0, start, 1, 0))
print("held", flush=True)
time.sleep(60)' d.img
    vask_answer y --drive Y=d.img:1 /i- 'c:\p1.img' y:
    expect_refused_before_question "partition of a disk with QEMU's locks" "^Y: is held by process $holder \(python3\)\$"
    [[ $(file_md5 d.img) == "$disk_md5" ]] || fail "the disk under QEMU's locks was written"
    release_holder

    check "two runs on the two partitions of one disk side by side; a third on a held partition is refused"
    # The first restore holds partition 2 while it waits at its last prompt.
    rm -f answers.fifo
    mkfifo answers.fifo
    "$VASK" --drive Y=d.img:2 /i- 'c:\p2.img' y: <answers.fifo >first.out 2>&1 &
    first=$!
    exec 3>answers.fifo
    printf y >&3
    for ((i = 0; i < 200; i++)); do grep -q 'Press any key' first.out && break; sleep 0.05; done
    grep -q 'Press any key' first.out || fail "the first restore did not reach its last prompt:
$(cat first.out)"
    vask_answer y --drive X=d.img:1 /i- 'c:\p1.img' x:
    expect_success "a restore into partition 1 beside the one into partition 2"
    vask_answer y --drive X=d.img:2 /i- 'c:\p1.img' x:
    expect_refused_before_question "a second restore into partition 2" "^X: is held by process $first \(vask\)\$"
    printf x >&3
    exec 3>&-
    wait "$first" || fail "the first restore failed"
    fsck_clean_partition() {
        dd if=d.img of=partition.vol bs=512 skip="$1" count=8192 status=none
        fsck_clean partition.vol
    }
    fsck_clean_partition 2048
    fsck_clean_partition 10240
    [[ $(file_md5 d.img) == "$disk_md5" ]] || fail "the restores of the disk's own backups changed it"

    if command -v qemu-system-i386 >/dev/null; then
        check "a restore into partition 1 of a disk a real qemu-system-i386 -S holds: 322, QEMU named, the disk unchanged"
        qemu-system-i386 -S -display none -nodefaults -monitor none -serial none \
            -drive file="$WORK/d.img",format=raw,if=ide >qemu.out 2>&1 &
        qemu=$!
        on_cleanup kill "$qemu"
        inode=$(stat -c %i d.img)
        for ((i = 0; i < 200; i++)); do grep -q ":$inode " /proc/locks && break; sleep 0.05; done
        grep -q ":$inode " /proc/locks || fail "QEMU took no lock on d.img:
$(cat qemu.out)"
        vask_answer y --drive Y=d.img:1 /i- 'c:\p1.img' y:
        expect_refused_before_question "partition of a disk QEMU holds" "^Y: is held by process $qemu \(qemu-system-i38\)\$"
        kill "$qemu"
        wait "$qemu" 2>/dev/null
        [[ $(file_md5 d.img) == "$disk_md5" ]] || fail "the disk QEMU held was written"
    else
        skip "qemu-system-i386 is not installed: the real emulator case is not run"
    fi
fi

# ------------------------------------------------ two backups into one image
check "a second backup into the image a running backup writes: 322 before the question, the image untouched"
mkfs.fat -C -F 16 big.vol $((256 * 1024)) >/dev/null || fail "mkfs.fat big.vol"
"$VASK" --drive A=big.vol /f- /i- a: 'c:\x.img' </dev/null >first.out 2>&1 &
first=$!
wait_until_read "$first" $((16 * 1024 * 1024))
kill -STOP "$first" 2>/dev/null || fail "the first backup ended before it could be stopped"
on_cleanup kill -CONT "$first"
size=$(stat -c %s x.img)
vask_answer y --drive A=big.vol /f- /i- a: 'c:\x.img'
LOCK_MESSAGE="Can't lock file C:\\\\X.IMG."
expect_refused_before_question "a second backup into the same image" "^C:.X.IMG is held by process $first \(vask\)\$"
[[ $(stat -c %s x.img) == "$size" ]] || fail "the second backup changed the image's size"
kill -CONT "$first"
wait "$first" || fail "the first backup failed after the second was refused:
$(cat first.out)"
grep -q 'KB copied' first.out || fail "the first backup did not report"
cmp -s -n $((256 * 1024 * 1024)) x.img big.vol || fail "the image is not the volume's sectors"
vask_run /dev/null --verify x.img
expect_status 0 "--verify of the image the first backup made"

pass
