#!/usr/bin/env bash
# The files the program keeps beside an image and a rescue, on the real
# binary: a checksum file or a map that is no regular file (a FIFO, a link to
# /dev/zero) is refused at once and never waited on, a map larger than any
# map is refused unread; checksum files in the forms sha256sum -c takes are
# judged as sha256sum -c judges them (its verdict is the oracle); the image
# of an unfinished or incomplete rescue never verifies as OK and says where
# its map is; and the hidden temporaries a SIGKILL leaves (strace kills the
# program as it renames one into place) are removed by the next run that
# replaces the same file, while files that only look like them stay.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

command -v strace >/dev/null || fail "the tool strace is missing (install strace)"
HERE=$(pwd -P)

# vask_within SECONDS ARGS...: vask_run, but a run that waits longer than
# SECONDS fails as hanging.
vask_within() {
    local seconds=$1
    shift
    RC=0
    timeout "$seconds" "$VASK" "$@" </dev/null >"$WORK/out" 2>"$WORK/err" || RC=$?
    ((RC != 124)) || fail "vask $* hung (still running after $seconds seconds)"
}

# killed_at_rename N ARGS...: vask ARGS, killed by SIGKILL as it makes its
# Nth rename (a file replaced: its temporary is then complete and in place).
killed_at_rename() {
    local n=$1
    shift
    RC=0
    # (In a subshell, whose death by the signal the shell reports to /dev/null.)
    (strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 \
        -e inject=rename,renameat,renameat2:signal=KILL:when="$n" \
        "$VASK" "$@" </dev/null >"$WORK/out" 2>"$WORK/err"
        exit $?) 2>/dev/null || RC=$?
    ((RC == 137)) || fail "vask $* was not killed at rename $n (status $RC): $(cat "$WORK/out")"
}

# Hidden names beside FILE that start like its temporaries.
temporaries_of() { find . -maxdepth 1 -name ".$1.*" -printf '%f\n' | sort; }

make_volume vol.img floppy1440 -n SIDE
fill_volume vol.img
read_layout vol.img

# ------------------------------------------------ files that are no files
check "a FIFO as the checksum file: --verify refuses it at once"
vask_run /dev/null --drive A=vol.img /i- A: 'C:\BACK.IMG'
expect_success "the backup"
mv back.img.sha256 back.sha
mkfifo back.img.sha256
vask_within 20 --verify back.img
expect_status 171 "--verify beside a FIFO"
[[ $(cat "$WORK/out") == "back.img: Checksum file not valid: not a regular file (error code 171)" ]] ||
    fail "--verify beside a FIFO: $(cat -A "$WORK/out")"
rm back.img.sha256
ln -s /dev/zero back.img.sha256
vask_within 20 --verify back.img
expect_status 171 "--verify beside a link to /dev/zero"
mv back.sha back.img.sha256

while IFS='|' read -r what make; do
    check "$what as the rescue map: --rescue refuses it at once, and writes nothing"
    rm -f r.map r.img
    eval "$make"
    vask_within 20 --drive A=vol.img --rescue r.map /f- /i- A: 'C:\R.IMG'
    expect_status $((1010 % 256)) "--rescue with $what"
    expect_output_has $'\nCan\'t read rescue map r.map: not a regular file\nError code : 1010\n' "--rescue with $what"
    [[ ! -e r.img && ! -e r.map.txt ]] || fail "--rescue with $what wrote: $(ls -a)"
done <<'EOF'
a FIFO|mkfifo r.map
a link to /dev/zero|ln -s /dev/zero r.map
a directory|mkdir r.map
EOF
rm -rf r.map

check "a map larger than any map: refused unread"
truncate -s 1G r.map
vask_within 20 --drive A=vol.img --rescue r.map /f- /i- A: 'C:\R.IMG'
expect_status $((1010 % 256)) "--rescue with a 1 GB map"
expect_output_has "Rescue map r.map is not a map: larger than any map" "--rescue with a 1 GB map"
[[ ! -e r.img ]] || fail "--rescue with a 1 GB map made the image"
rm -f r.map

# ------------------------------------------ checksum files as sha256sum -c
# Each file beside back.img (RIGHT and WRONG stand for a right and a wrong
# digest), judged by sha256sum -c and by --verify: the two must agree.
check "--verify judges checksum files as sha256sum -c does"
right=$(sha256sum back.img | cut -c1-64)
wrong=$(sha256sum vol.img | cut -c1-64)
while IFS='|' read -r what text; do
    printf '%b' "$text" | sed -e "s/RIGHT/$right/g" -e "s/WRONG/$wrong/g" >back.img.sha256
    oracle=0
    sha256sum -c back.img.sha256 >/dev/null 2>&1 || oracle=1
    vask_run /dev/null --verify back.img
    if ((oracle == 0)); then
        ((RC == 0)) || fail "$what: sha256sum -c passes, --verify fails: $(cat "$WORK/out")"
    else
        ((RC != 0)) || fail "$what: sha256sum -c fails, --verify passes: $(cat "$WORK/out")"
    fi
done <<'EOF'
CRLF line ends|RIGHT  back.img\r\n
two lines, the first right and the second wrong|RIGHT  back.img\nWRONG  back.img\n
two lines, the first wrong and the second right|WRONG  back.img\nRIGHT  back.img\n
a BSD tag line|SHA256 (back.img) = RIGHT\n
a BSD tag line, wrong|SHA256 (back.img) = WRONG\n
a BSD tag line with CRLF|SHA256 (back.img) = RIGHT\r\n
EOF
sha256sum back.img >back.img.sha256

# ---------------------------------------------- the image of a rescue
check "the image of a rescue killed before it ended: --verify says so, and where the map is"
rm -f r.map r.img
killed_at_rename 2 --drive A=vol.img --rescue r.map /f- /i- A: 'C:\R.IMG'
[[ -e r.img && -e r.map ]] || fail "the killed rescue left no image or no map: $(ls -a)"
vask_run /dev/null --verify r.img
expect_status $((179 % 256)) "--verify of an unfinished rescue's image"
total=$(thousands "$TOTAL_SECTORS")
[[ $(cat "$WORK/out") == "r.img: Image of an unfinished rescue: $total of $total sectors not read yet; its map is $HERE/r.map (error code 179)" ]] ||
    fail "--verify of an unfinished rescue's image: $(cat -A "$WORK/out")"

check "a map gone, or of another target: --verify says that"
mv r.map r.keep
vask_run /dev/null --verify r.img
expect_status $((1010 % 256)) "--verify of a rescue's image without its map"
[[ $(cat "$WORK/out") == "r.img: Image of a rescue whose map can't be read: $HERE/r.map (error code 1010)" ]] ||
    fail "--verify of a rescue's image without its map: $(cat -A "$WORK/out")"
sed 's/made=[0-9]*/made=1/' r.keep >r.map
vask_run /dev/null --verify r.img
expect_status $((1011 % 256)) "--verify of a rescue's image with another's map"
expect_output_has "r.img: Image of a rescue whose map belongs to another target: $HERE/r.map (error code 1011)" \
    "--verify of a rescue's image with another's map"
mv r.keep r.map

check "the same command finishes the rescue, and the complete image verifies"
vask_run /dev/null --drive A=vol.img --rescue r.map /f- /i- A: 'C:\R.IMG'
expect_success "the resumed rescue"
cmp -s -n $((TOTAL_SECTORS * 512)) r.img vol.img || fail "the rescued image is not the volume"
vask_run /dev/null --verify r.img
expect_status 0 "--verify of a complete rescue's image"
[[ $(cat "$WORK/out") == "r.img: OK, no checksum file" ]] || fail "--verify of a complete rescue: $(cat -A "$WORK/out")"

FAULTY=${VASK_FAULTY_DISK:-}
[[ -x $FAULTY ]] || fail "VASK_FAULTY_DISK does not name the faulty_disk program (got '$FAULTY')"
[[ -c /dev/fuse ]] || fail "/dev/fuse is missing: the faulty disk needs FUSE"
check "the image of a rescue that could not read everything: --verify says how much is missing"
mkdir flop.mnt
: >flop.faults
"$FAULTY" "$WORK/vol.img" "$WORK/flop.faults" "$WORK/flop.mnt" -f 2>flop.fuse.err &
on_cleanup "fusermount3 -u $WORK/flop.mnt"
for ((i = 0; i < 100; i++)); do
    [[ -e flop.mnt/disk ]] && break
    sleep 0.05
done
[[ -e flop.mnt/disk ]] || fail "the faulty disk did not come up: $(cat flop.fuse.err)"
printf '%s\n' $((FIRST_DATA + 5)) $((FIRST_DATA + 9)) >flop.faults
vask_run /dev/null --drive A="$WORK/flop.mnt/disk" --rescue flop.map /f- /i- A: 'C:\FLOP.IMG'
expect_status $((1009 % 256)) "the rescue with two unreadable sectors"
vask_run /dev/null --verify flop.img
expect_status 178 "--verify of an incomplete rescue's image"
[[ $(cat "$WORK/out") == "flop.img: Image of an incomplete rescue: 2 of $total sectors could not be read; its map is $HERE/flop.map (error code 178)" ]] ||
    fail "--verify of an incomplete rescue's image: $(cat -A "$WORK/out")"

# --------------------------------------------- temporaries a kill leaves
check "a backup killed as its checksum file is renamed into place leaves a temporary; the next backup removes it"
rm -f back.img back.img.sha256
killed_at_rename 1 --drive A=vol.img /i- A: 'C:\BACK.IMG'
left=$(temporaries_of back.img.sha256)
[[ -n $left ]] || fail "the kill left no temporary: $(ls -a)"
# Beside it: a fresh one of the program's own (a run may be writing it), one
# of another program (rsync names its temporaries so), one for another file.
touch -d '-1 hour' "$left"
printf 'x' >.back.img.sha256.vask-tmp.Fresh1
printf 'x' >.back.img.sha256.Rsync1
printf 'x' >.other.img.sha256.vask-tmp.Other1
touch -d '-1 hour' .back.img.sha256.Rsync1 .other.img.sha256.vask-tmp.Other1
vask_answer y --drive A=vol.img /i- A: 'C:\BACK.IMG'
expect_success "the next backup"
[[ $(temporaries_of back.img.sha256) == $'.back.img.sha256.Rsync1\n.back.img.sha256.vask-tmp.Fresh1' ]] ||
    fail "after the next backup: $(temporaries_of back.img.sha256 | tr '\n' ' ')"
[[ -e .other.img.sha256.vask-tmp.Other1 ]] || fail "another file's temporary was removed"
sha256sum -c back.img.sha256 >/dev/null 2>&1 || fail "the new checksum file does not check"
rm -f .back.img.sha256.* .other.img.sha256.*

check "a rescue killed as its map is renamed into place: the same command goes on and removes the temporary"
rm -f r.map r.img r.map.txt .r.map.*
killed_at_rename 2 --drive A=vol.img --rescue r.map /f- /i- A: 'C:\R.IMG'
left=$(temporaries_of r.map)
[[ -n $left ]] || fail "the kill left no temporary: $(ls -a)"
touch -d '-1 hour' "$left"
vask_run /dev/null --drive A=vol.img --rescue r.map /f- /i- A: 'C:\R.IMG'
expect_success "the resumed rescue"
[[ -z $(temporaries_of r.map) ]] || fail "the stale temporary stayed: $(temporaries_of r.map)"

pass
