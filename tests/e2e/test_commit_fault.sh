# A commit that fails is never a copy: targets whose writes go into the page
# cache and fail only on their way to the medium. A loop device over a sparse
# file on a tiny tmpfs takes every write into its cache and fails the
# writeback once the tmpfs is full, so its flush fails (EIO):
#   - a drive copy small enough to be written back only by its final flush:
#     "Target disk write error", code 1008, the target quick-formatted as after
#     a failed write of the last chunk, no "copied";
#   - a drive copy larger than the writeback window: the failure surfaces while
#     the run goes and is reported by a later chunk: code 1003, recovered;
#   - a backup onto an ext4 file system mounted from such a device: the
#     image's commit fails: "Target file write error", code 1021, the image
#     deleted; a larger one fails while it runs: code 1004 from a later
#     chunk, the partial image deleted.
# Every case says SKIP where mounting a tmpfs or attaching a loop device is
# not allowed.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

make_volume source12.vol fat16:12 -n SOURCE
fill_volume source12.vol 10
make_volume source48.vol fat16:48 -n SOURCE
fill_volume source48.vol 100

mkdir tiny
if ! mount -t tmpfs -o size=1m vask-e2e-commit tiny 2>/dev/null; then
    skip "mounting a small tmpfs is not allowed here: the commit-fault cases are not run"
    pass
    exit 0
fi
on_cleanup umount "$WORK/tiny"

# attach FILE: a loop device over FILE (its name in $loop), or false.
# Detached once (detach): a second detach at the end could free a loop
# device another test has attached since under the same number.
attach() {
    loop=$(losetup -f --show "$1" 2>/dev/null) || return 1
    on_cleanup '[[ -n ${loop:-} ]] && losetup -d "$loop"'
}
detach() {
    losetup -d "$loop"
    loop=
}

# Only what mkfs.fat writes is stored: the rest of the volume is a hole the
# tmpfs has no room to fill.
make_volume tiny/t12.vol fat16:12 -n TARGET -i 12345678
if ! attach tiny/t12.vol; then
    skip "losetup cannot attach a loop device here: the commit-fault cases are not run"
    pass
    exit 0
fi

check "a drive copy whose final flush fails: code 1008, quick-formatted, never 'copied'"
vask_answer y --drive A=source12.vol --drive B="$loop" /f- /i- a: b:
expect_status $((1008 & 255)) "copy onto a target whose commit fails"
expect_output_has $'Target disk write error\nError code : 1008' "copy onto a target whose commit fails"
expect_output_has 'overwritten. Target quick fortmatted.' "copy onto a target whose commit fails"
grep -q 'copied' "$WORK/out" && fail "a copy whose commit failed was reported: $(grep copied "$WORK/out")"
detach
rm -f tiny/t12.vol

make_volume tiny/t48.vol fat16:48 -n TARGET -i 12345678
attach tiny/t48.vol || fail "losetup of a second loop device failed"
check "a longer drive copy whose writeback fails while it runs: code 1003 from a later chunk, the target recovered"
vask_answer y --drive A=source48.vol --drive B="$loop" /f- /i- a: b:
expect_status $((1003 & 255)) "copy onto a target whose writeback fails mid-run"
expect_output_has $'Target disk write error\nError code : 1003' "copy onto a target whose writeback fails mid-run"
# The recovery runs as after any failed chunk: quick format, or, when the
# device fails that too (later writeback keeps failing), the warning.
expect_output_has 'overwritten.' "copy onto a target whose writeback fails mid-run"
reached=$(sed -nE 's/.*Sector 0 - ([0-9]+) overwritten.*/\1/p' "$WORK/out")
[[ -n $reached ]] && ((reached < 98300)) || fail "the failure was reported only at the end (sector $reached)"
grep -q 'copied' "$WORK/out" && fail "a copy whose writeback failed was reported: $(grep copied "$WORK/out")"
detach
rm -f tiny/t48.vol

# An ext4 file system (no journal, delayed allocation) on a sparse 64 MiB
# device: it has room for the image, its device does not.
mkdir images
if command -v mkfs.ext4 >/dev/null &&
    mkfs.ext4 -q -O ^has_journal -E lazy_itable_init=1,nodiscard tiny/fs.vol 64M &>/dev/null &&
    attach tiny/fs.vol && mount -t ext4 "$loop" images 2>/dev/null; then
    on_cleanup umount "$WORK/images"
    check "a backup whose image cannot be committed: code 1021, the image deleted"
    vask_answer y --drive A=source12.vol --drive C=images /f- /i- a: 'c:\backup.img'
    expect_status $((1021 & 255)) "backup onto a file system whose device fails"
    expect_output_has $'Target file write error\nError code : 1021' "backup onto a file system whose device fails"
    [[ ! -e images/backup.img ]] || fail "the image that was not committed is still there"
    # Its checksum file, written to go with the image's commit, never comes.
    [[ -z $(find images -maxdepth 1 -name '*.sha256*') ]] || fail "a checksum file was left: $(ls -a images)"
    grep -q 'copied' "$WORK/out" && fail "a backup whose commit failed was reported: $(grep copied "$WORK/out")"

    check "a larger backup whose writeback fails while it runs: code 1004 from a later chunk, the image deleted"
    vask_answer y --drive A=source48.vol --drive C=images /f- /i- a: 'c:\backup.img'
    expect_status $((1004 & 255)) "backup whose writeback fails mid-run"
    expect_output_has $'Target file write error\nError code : 1004' "backup whose writeback fails mid-run"
    [[ ! -e images/backup.img ]] || fail "the partial image is still there"
    reached=$(sed -nE 's/^Sector ([0-9,]+)$/\1/p' "$WORK/out" | tr -d ,)
    [[ -n $reached ]] && ((reached < 98303)) || fail "the failure was reported only at the end (sector $reached)"
else
    skip "no ext4 file system can be made and mounted here: the image commit case is not run"
fi
pass
