# A new image's name is made durable with its data: the directory that holds
# it is synced (fsync of the directory) after the image is created and before
# the run reports "copied"; after a partial image is deleted, before the
# program ends; and a backup's checksum file is on the disk before "copied".
# strace gives the order of the calls.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

if ! command -v strace >/dev/null || ! strace -f -qq -o /dev/null true 2>/dev/null; then
    skip "strace is missing or cannot trace here: the directory-sync cases are not run"
    pass
    exit 0
fi

make_volume floppy.vol floppy1440 -n SOURCE
fill_volume floppy.vol
mkdir images
images=$(realpath images)

# traced ARGS...: the program under strace, standard input at its end; its
# calls that create, commit and remove files, its writes and its end in
# $WORK/trace, one call a line. (LeakSanitizer cannot work under ptrace: a
# sanitizer build runs without it here.)
traced() {
    RC=0
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        strace -f -qq -e trace=openat,fsync,fdatasync,unlink,unlinkat,write,exit_group -o "$WORK/trace" \
        "$VASK" "$@" </dev/null >"$WORK/out" 2>"$WORK/err" || RC=$?
}

# order NAME REPORT: the line numbers in the trace of the image's creation,
# of the first fsync of its directory after that (a descriptor that an openat
# of the directory gave), of the image's removal (0 if none), of the first
# directory fsync after the removal, of the first write to standard output
# that holds REPORT, and of exit_group; 0 for each one missing.
order() {
    awk -v image="\"$images/$1\"" -v directory="\"$images\"" -v report="$2" '
        { $1 = "" }
        index($0, "openat(") && index($0, directory ",") && index($0, "O_DIRECTORY") {
            directory_fds[$NF] = 1
        }
        index($0, "openat(") && index($0, image ",") && index($0, "O_CREAT") && !created { created = NR }
        (index($0, "unlink(" image ")") || index($0, "unlinkat(AT_FDCWD, " image ",")) && !removed { removed = NR }
        match($0, /fsync\([0-9]+\)/) && !index($0, "fdatasync") {
            fd = substr($0, RSTART + 6, RLENGTH - 7)
            if (fd in directory_fds) {
                if (created && !removed && !synced_after_create) synced_after_create = NR
                if (removed && !synced_after_remove) synced_after_remove = NR
            }
        }
        index($0, "write(1,") && index($0, report) && !reported { reported = NR }
        index($0, "exit_group(") { ended = NR }
        END { print created + 0, synced_after_create + 0, removed + 0, synced_after_remove + 0, reported + 0, ended + 0 }
    ' "$WORK/trace"
}

check "a backup to a new image: the directory is synced after the image is created, before 'copied' is written"
traced --drive A=floppy.vol --drive E=images /i- a: 'e:\new.img'
expect_success "the backup under strace"
[[ -s images/new.img ]] || fail "no image was made"
read -r created synced removed _ reported _ <<<"$(order new.img "KB copied in")"
((created > 0)) || fail "the trace shows no creation of $images/new.img:
$(grep -F new.img "$WORK/trace")"
((reported > 0)) || fail "the trace shows no write of the report"
((synced > created && synced < reported)) ||
    fail "the directory is not synced between the creation (line $created) and the report (line $reported): fsync at line $synced
$(grep -nE 'new.img|fsync|copied' "$WORK/trace")"

check "a backup that stops part-way: the partial image is deleted and its directory synced before the program ends"
# A sector past the middle of the volume that never reads: the run fails there.
mount_faulty floppy.vol failing
echo 1367 >"$WORK/failing.faults"
traced --drive A="$WORK/failing.mnt/disk" --drive E=images /f- /i- a: 'e:\part.img'
expect_status $((1001 & 255)) "the backup of a failing volume"
expect_output_has $'Source disk read error\nError code : 1001' "the backup of a failing volume"
[[ ! -e images/part.img ]] || fail "the partial image is still there"
read -r created _ removed synced _ ended <<<"$(order part.img "no report")"
((created > 0 && removed > created)) || fail "the trace shows no creation and removal of $images/part.img:
$(grep -F part.img "$WORK/trace")"
((synced > removed && synced < ended)) ||
    fail "the directory is not synced between the removal (line $removed) and the end (line $ended): fsync at line $synced
$(grep -nE 'part.img|fsync|exit_group' "$WORK/trace")"

# commit_sequence NAME: the trace's calls on the image NAME, its checksum file
# and their directory as one line of words, consecutive writes of the image as
# one: create-image or open-image (for writing), write-image, unlink-checksum, cut-image
# (ftruncate), sync-image (fdatasync), create-temp (the checksum file's hidden
# temporary), sync-temp, rename (into NAME.sha256), sync-dir (fsync of a
# descriptor opened on the directory), report (the write of "copied").
commit_sequence() {
    awk -v image="\"$images/$1\"" -v temp="\"$images/.$1.sha256." -v final="\"$images/$1.sha256\"" \
        -v directory="\"$images\"" '
        function say(word) { if (word != last || word != "write-image") line = line (line == "" ? "" : " ") word; last = word }
        { $1 = "" }
        index($0, "openat(") && $NF ~ /^[0-9]+$/ {
            if (index($0, image ",") && index($0, "O_RDWR")) { kind[$NF] = "image"; say(index($0, "O_CREAT") ? "create-image" : "open-image") }
            else if (index($0, temp)) { kind[$NF] = "temp"; say("create-temp") }
            else if (index($0, directory ",") && index($0, "O_DIRECTORY")) kind[$NF] = "dir"
            else delete kind[$NF]
        }
        {
            call = $0; sub(/^ */, "", call); fd = call
            sub(/\(.*/, "", call); sub(/^[a-z0-9_]+\(/, "", fd); sub(/[,)].*/, "", fd)
            if (call == "close") delete kind[fd]
            else if (kind[fd] == "image" && call ~ /^pwrite/) say("write-image")
            else if (kind[fd] == "image" && call == "ftruncate") say("cut-image")
            else if (kind[fd] == "image" && call == "fdatasync") say("sync-image")
            else if (kind[fd] == "temp" && call == "fdatasync") say("sync-temp")
            else if (kind[fd] == "dir" && call == "fsync") say("sync-dir")
        }
        index($0, "unlink(" final ")") && !index($0, "ENOENT") { say("unlink-checksum") }
        index($0, "rename") && index($0, final) { say("rename") }
        index($0, "write(1,") && index($0, "KB copied in") { say("report") }
        END { print line }
    ' "$WORK/trace"
}

# The commit of an image and its checksum file: the image's data and the
# checksum file's synced, the checksum file renamed into place, one sync of
# the directory for the new image's name and the rename, then the report.
# Over an existing image, its checksum file is removed and that removal
# committed before the image changes at all (the cut of its old trailer,
# itself committed before the first new byte), so that no kill or power loss
# leaves the old checksum file beside a changed image.
while IFS='|' read -r what answer expected; do
    check "a backup $what: the commit is: $expected"
    RC=0
    printf '%s' "$answer" >"$WORK/answer"
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        strace -f -qq -e trace=openat,close,pwrite64,ftruncate,fsync,fdatasync,unlink,rename,renameat,renameat2,write \
        -o "$WORK/trace" "$VASK" --drive A=floppy.vol --drive E=images /i- a: 'e:\sum.img' <"$WORK/answer" \
        >"$WORK/out" 2>"$WORK/err" || RC=$?
    expect_success "the backup under strace"
    [[ -s images/sum.img.sha256 ]] || fail "no checksum file was made"
    (cd images && sha256sum -c --quiet sum.img.sha256) || fail "the checksum file is not the image's"
    sequence=$(commit_sequence sum.img)
    [[ $sequence =~ ^$expected$ ]] || fail "the calls were: $sequence
$(grep -nE 'sum.img|sync|rename|copied|ftruncate' "$WORK/trace")"
done <<'EOF'
to a new image|x|create-image (write-image create-temp|create-temp write-image|write-image create-temp write-image) sync-image sync-temp rename sync-dir report
over an image and its checksum file|y|open-image unlink-checksum sync-dir cut-image sync-image (write-image create-temp|create-temp write-image|write-image create-temp write-image) sync-image sync-temp rename sync-dir report
EOF

pass
