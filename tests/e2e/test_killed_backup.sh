# A backup over an existing image killed at each step of its writing and its
# commit (strace delivers SIGKILL as the program enters the Nth call of a
# kind): whatever is left, a checksum file beside the image is that image's
# (sha256sum -c accepts it). Never the old checksum file beside an image that
# has already changed, and never a new one beside an image not yet complete.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

if ! command -v strace >/dev/null || ! strace -f -qq -o /dev/null true 2>/dev/null; then
    skip "strace is missing or cannot trace here: the kill cases are not run"
    pass
    exit 0
fi

make_volume old.vol floppy1440 -n OLD
fill_volume old.vol
make_volume new.vol floppy1440 -n NEW
fill_volume new.vol
mkdir images
vask_run /dev/null --drive A=old.vol --drive E=images /f- /i- a: 'e:\k.img'
expect_success "the old image"
cp images/k.img old.img
cp images/k.img.sha256 old.img.sha256

readonly CALLS="openat unlink ftruncate fdatasync fsync pwrite64 rename close"
# The calls of one backup over the old image, counted by kind.
RC=0
cp old.img images/k.img && cp old.img.sha256 images/k.img.sha256
printf y >"$WORK/answer"
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    strace -f -qq -e trace="${CALLS// /,}" -o "$WORK/trace" \
    "$VASK" --drive A=new.vol --drive E=images /f- /i- a: 'e:\k.img' <"$WORK/answer" >"$WORK/out" 2>&1 || RC=$?
expect_success "the backup over the old image, traced"

kills=0 old_left=0 new_left=0 none_left=0
for call in $CALLS; do
    count=$(grep -cE "^[0-9]+ +$call\(" "$WORK/trace" || true)
    check "killed at each of the $count calls $call"
    for ((n = 1; n <= count; n++)); do
        rm -f images/k.img images/k.img.sha256 images/.k.img.sha256.*
        cp old.img images/k.img && cp old.img.sha256 images/k.img.sha256
        # (In a subshell, whose own stderr takes the shell's word on the kill.)
        (ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
            strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=KILL:when=$n" \
            "$VASK" --drive A=new.vol --drive E=images /f- /i- a: 'e:\k.img' <"$WORK/answer"; :) >"$WORK/out" 2>&1
        ((++kills))
        if [[ -e images/k.img.sha256 ]]; then
            [[ -e images/k.img ]] || fail "killed at $call #$n: a checksum file without its image"
            (cd images && sha256sum -c --quiet k.img.sha256 >/dev/null 2>&1) ||
                fail "killed at $call #$n: the checksum file beside the image is not the image's:
$(cat images/k.img.sha256) / $(sha256sum images/k.img)"
            if cmp -s images/k.img old.img; then ((++old_left)); else ((++new_left)); fi
        else
            ((++none_left))
        fi
    done
done
echo "   $kills kills: the old image and its checksum file left $old_left times, the new ones $new_left, no checksum file $none_left"
((old_left > 0 && none_left > 0)) || fail "the kills never left the old pair or never a changed image"

pass
