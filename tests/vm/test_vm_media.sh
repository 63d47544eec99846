#!/usr/bin/env bash
# Floppies going in and out of a real drive (a Linux guest; tests/vm/vm_lib.sh),
# changed through QEMU's monitor while the program runs: a backup started on
# an empty drive waits at the insert-disk prompt, the disk goes in, a key, and
# the backup is the disk's; in the interface, a source disk swapped for
# another between its identification and GO is noticed (code 310, Abort and
# Ignore) and nothing is written; a write-protected floppy as a restore
# target is refused before the question, and nothing is written. Judged on
# the host afterwards (cmp, mtools; the screens the guest saved).
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/vm_lib.sh"
e2e_setup "$@"
vm_setup

make_volume first.img floppy1440 -n FIRST
fill_volume first.img
make_volume second.img floppy1440 -n SECOND
fill_volume second.img 3
make_volume protected.img floppy1440 -n PROTECTED
cp first.img first.before
cp protected.img protected.before
[[ $(highest_cluster first.img) != "$(highest_cluster second.img)" ]] ||
    fail "the two disks have the same highest cluster: the swap would go unnoticed"

vm_new media
vm_floppy 0 ""
vm_floppy 1 "$WORK/protected.img" ro
printf 'FIRST=%q\nSECOND=%q\n' "$WORK/first.img" "$WORK/second.img" | vm_guest
vm_guest <<'EOF'
cd "$VASK_SHARE" || exit 1

case_start insert
mkfifo /tmp/keys
"$VASK" /i- A: 'C:\INSERTED.IMG' </tmp/keys >insert.out 2>insert.err &
pid=$!
exec 3>/tmp/keys
if wait_for_text insert.out "Insert disk in drive A:"; then
    monitor "change floppy0 $FIRST raw"
    printf ' ' >&3
fi
exec 3>&-
rc=0
wait "$pid" || rc=$?
echo "$rc" >insert.rc

# The interface in tmux, with the end-to-end tests' terminal helpers; a
# failed wait ends only this case (its status in swap.rc, the screen shown
# last in swap.screen).
case_start swap
(
    program=$VASK
    source "$VASK_TESTS/e2e/lib.sh"
    source "$VASK_TESTS/e2e/terminal_lib.sh"
    VASK=$program
    WORK=/tmp/ui
    mkdir -p "$WORK" && cd "$WORK" || exit 1
    TERMINAL_SESSION=ui
    TERMINAL_PAUSE_AFTER_KEYS=0.15
    # Each look at the screen starts tmux, slow in the guest: fewer tries.
    TERMINAL_SCREEN_SECONDS=10
    terminal_setup "tmux is missing"
    trap 'screen_text >"$VASK_SHARE/swap.screen"; tm kill-server' EXIT
    terminal_start a: 'c:\swap.img'
    wait_for_screen "Source information"
    screen_text >"$VASK_SHARE/swap.identified"
    monitor "change floppy0 $SECOND raw"
    keys g
    wait_for_screen "Start copy/compare"
    keys Enter
    # The window of the change (Abort or Ignore), or of whatever else ends
    # the run; Esc is Abort, or any key.
    wait_for_screen "Error code"
    screen_text >"$VASK_SHARE/swap.changed"
    keys Escape
    wait_for_gone "Error code"
    keys q
    wait_for_screen "Quit to DOS"
    keys Enter
    expect_clean_end "Quit after the swap"
    ls -A "$WORK" >"$VASK_SHARE/swap.files"
)
echo $? >swap.rc

case_start protected
vask_answer y /i- 'C:\INSERTED.IMG' B:
EOF
vm_run
share=$VM_SHARE

check "an empty drive: the insert-disk prompt, the disk put in through the monitor, a key: the backup is the disk's"
RC=$(cat "$share/insert.rc")
cp "$share/insert.out" "$WORK/out"
cp "$share/insert.err" "$WORK/err"
expect_success "a backup from an empty drive"
expect_output_has "Insert disk in drive A:" "a backup from an empty drive"
last=$(active_end first.before)
image=$share/inserted.img
(($(stat -c %s "$image") == (last + 1) * 512 + 512)) ||
    fail "the image has $(stat -c %s "$image") bytes, expected $(((last + 1) * 512 + 512))"
cmp -s -n $(((last + 1) * 512)) "$image" first.before || fail "the image's sectors are not the disk's"
[[ $(tree_checksums "$image") == "$(tree_checksums first.before)" ]] || fail "the image's files are not the disk's"

check "a source disk swapped between identification and GO: 'Removable disk has been changed', code 0136h; Abort writes nothing"
[[ $(cat "$share/swap.rc") == 0 ]] || fail "the interface case failed in the guest; its last screen:
$(cat "$share/swap.screen" 2>/dev/null)
the guest's log ends:
$(tail -20 "$share/guest.log")"
grep -qF "Source : A:" "$share/swap.identified" || fail "the first disk was not the source:
$(cat "$share/swap.identified")"
grep -qF "Error code : 0136h" "$share/swap.changed" || fail "no code 0136h with the changed disk:
$(cat "$share/swap.changed")"
grep -qF "Abort" "$share/swap.changed" && grep -qF "Ignore" "$share/swap.changed" ||
    fail "the changed disk is not asked Abort or Ignore:
$(cat "$share/swap.changed")"
grep -qi "swap" "$share/swap.files" && fail "an image was written after Abort: $(cat "$share/swap.files")"
cmp -s first.img first.before || fail "the first disk was written"

check "a write-protected floppy as the target: refused before the question, nothing written"
RC=$(cat "$share/protected.rc")
cp "$share/protected.out" "$WORK/out"
((RC != 0)) || fail "the restore onto a write-protected floppy ended with status 0"
grep -qF "WILL BE LOST" "$WORK/out" && fail "the write-protected floppy was asked about:
$(cat "$WORK/out")"
grep -qi "write-protected" "$WORK/out" || fail "nothing says the floppy is write-protected:
$(cat "$WORK/out")"
grep -q "^Sector\|overwritten" "$WORK/out" && fail "the refusal claims a write:
$(cat "$WORK/out")"
cmp -s protected.img protected.before || fail "the write-protected floppy was written"

pass
