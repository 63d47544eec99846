# The batch compare of the host options: a backup verified with --compare
# (equal: status 0; one byte of a file changed in the image with the help of
# mtools: that sector and offset listed, the report, code 1007, status 239), neither side touched
# by a compare, no question before a compare, the refusals, and
# --copy-compare drive to drive (it asks first, as a copy does).
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

readonly COMPARE_STATUS=239  # code 1007, the compare error, modulo 256

# expect_compare_transcript WHAT HEADER FIRST LAST: a batch compare that
# found the sides equal, with no question asked.
expect_compare_transcript() { expect_run_transcript compare "$1" "$2" "" "$3" "$4"; }

# expect_unchanged WHAT FILE MD5: a compare must not have written FILE.
expect_unchanged() {
    [[ $(file_md5 "$2") == "$3" ]] || fail "$1: $2 was changed by a compare"
}

# One volume of each FAT width: back it up, verify, change one byte of a file
# in the image, verify again.
while read -r kind file offset; do
    check "$kind: back up, then --compare the volume with its image"
    make_volume vol.img "$kind" -n VERIFY
    fill_volume vol.img "$([[ $kind == fat16:* ]] && echo 8 || echo 1)"
    rm -f vol.bak
    vask_run /dev/null --drive A=vol.img /i- A: 'C:\VOL.BAK'
    expect_success "$kind backup"
    expect_output_has " KB copied in " "$kind backup"
    last=$(active_end vol.img)
    vol_md5=$(file_md5 vol.img)
    image_md5=$(file_md5 vol.bak)

    vask_run /dev/null --drive A=vol.img --compare /i- A: 'C:\VOL.BAK'
    expect_status 0 "$kind --compare A: image"
    expect_compare_transcript "$kind --compare A: image" 'drive A: to file C:\VOL.BAK' 0 "$last"
    expect_unchanged "$kind --compare A: image" vol.img "$vol_md5"
    expect_unchanged "$kind --compare A: image" vol.bak "$image_md5"

    check "$kind: --compare the image with the volume (the image as source)"
    vask_run /dev/null --drive A=vol.img --compare /i- 'C:\VOL.BAK' A:
    expect_status 0 "$kind --compare image A:"
    expect_compare_transcript "$kind --compare image A:" 'file C:\VOL.BAK to drive A:' 0 "$last"
    expect_unchanged "$kind --compare image A:" vol.img "$vol_md5"
    expect_unchanged "$kind --compare image A:" vol.bak "$image_md5"

    # The byte at OFFSET of FILE, found through mtools' map of its clusters;
    # the image holds sector N at N * 512.
    sector=$(file_first_sector vol.img "$file")
    sector=$((sector + offset / 512))
    in_sector=$((offset % 512))
    byte=$(bytes_at vol.bak $((sector * 512 + in_sector)) 1)
    printf '%b' "\\x$(printf '%02x' $((0x$byte ^ 0xA5)))" |
        dd of=vol.bak bs=1 seek=$((sector * 512 + in_sector)) conv=notrunc status=none
    mcopy -n -i vol.img "$file" - </dev/null >file.vol || fail "mcopy $file out of the volume"
    mcopy -n -i vol.bak "$file" - </dev/null >file.bak || fail "mcopy $file out of the image"
    [[ $(cmp -l file.vol file.bak | awk '{print $1}') == $((offset + 1)) ]] ||
        fail "$kind: the file in the image should differ from the volume's in byte $((offset + 1)) alone:
$(cmp -l file.vol file.bak | head)"
    image_md5=$(file_md5 vol.bak)

    want=$(printf 'Compare error at offset %Xh to %Xh of sector %s' "$in_sector" "$in_sector" "$sector")
    for direction in "A: C:\\VOL.BAK" "C:\\VOL.BAK A:"; do
        check "$kind: a byte of $file changed in the image: --compare $direction reports \"$want\""
        # shellcheck disable=SC2086
        vask_run /dev/null --drive A=vol.img --compare /i- $direction
        expect_status "$COMPARE_STATUS" "$kind --compare $direction after the change"
        expect_output_has "$(printf '\n%s\nSector ' "$want")" "$kind --compare $direction"
        expect_output_has "$(printf ' KB compared in ')" "$kind --compare $direction goes on to its report"
        expect_output_has "$(printf '.\nError code : 1007\n')" "$kind --compare $direction ends with the code"
        [[ $(grep -c 'Compare error' "$WORK/out") -eq 1 ]] || fail "$kind: one difference, one report:
$(cat -A "$WORK/out")"
        if grep -qF 'OK to proceed' "$WORK/out"; then fail "$kind: a compare asked a question"; fi
        expect_unchanged "$kind --compare $direction after the change" vol.img "$vol_md5"
        expect_unchanged "$kind --compare $direction after the change" vol.bak "$image_md5"
    done
done <<'EOF'
floppy1440 ::/DOCS/DATA.DAT 300
fat16:16 ::/DOCS/DATA.DAT 1000
EOF

check "--compare refusals: the codes of validation, nothing written"
make_volume vol.img floppy1440 -n VERIFY
fill_volume vol.img
printf 'not an image, but long enough to hold a trailer %0600d' 0 >foreign.img
vol_md5=$(file_md5 vol.img)
foreign_md5=$(file_md5 foreign.img)
while IFS='|' read -r args message code; do
    check "vask $args: \"$message\", status $((code % 256))"
    # shellcheck disable=SC2086
    vask_run /dev/null --drive A=vol.img $args
    expect_status $((code % 256)) "vask $args"
    expect_output_has "$(printf '\n%s\nError code : %s\n' "$message" "$code")" "vask $args"
    expect_unchanged "vask $args" vol.img "$vol_md5"
    expect_unchanged "vask $args" foreign.img "$foreign_md5"
done <<'EOF'
--compare /i- A: C:\MISSING.IMG|Target file not found|308
--compare /i- A: C:\FOREIGN.IMG|Target file not created by VASK|309
--compare /i- A: A:|Target identical to source|304
--copy-compare /i- A: C:\FOREIGN.IMG|Can't copy+compare an image file|307
EOF
[[ ! -e missing.img ]] || fail "--compare with a missing image created it"

check "--compare and --copy-compare together are refused before anything runs"
vask_run /dev/null --compare --copy-compare /i- A: B:
expect_status 2 "--compare --copy-compare"
grep -qF -- '--compare and --copy-compare' "$WORK/err" || fail "no message naming both options: $(cat "$WORK/err")"
[[ ! -s $WORK/out ]] || fail "--compare --copy-compare ran the program: $(cat "$WORK/out")"

check "--copy-compare onto a volume asks first; declined, the target is untouched"
make_volume copy.img floppy1440 -n TARGET
copy_md5=$(file_md5 copy.img)
vask_run /dev/null --drive A=vol.img --drive B=copy.img --copy-compare /i- A: B:
expect_status 0 "--copy-compare, declined"
expect_output_has "$(printf 'ALL DATA ON DRIVE B: WILL BE LOST!\nOK to proceed [Y/N] ? ')" "--copy-compare"
if grep -qF 'Copying sectors' "$WORK/out"; then fail "--copy-compare ran after the question was declined"; fi
expect_unchanged "declined --copy-compare" copy.img "$copy_md5"

check "--copy-compare onto a volume, answered y: copied and read back; --compare then finds them equal"
vask_answer y --drive A=vol.img --drive B=copy.img --copy-compare /i- A: B:
expect_success "--copy-compare, y"
expect_output_has " KB copied in " "--copy-compare, y"
[[ $(tree_checksums copy.img) == "$(tree_checksums vol.img)" ]] || fail "--copy-compare: the files differ"
fsck_clean copy.img
expect_unchanged "--copy-compare (the source)" vol.img "$vol_md5"
copy_md5=$(file_md5 copy.img)
vask_run /dev/null --drive A=vol.img --drive B=copy.img --compare /i- A: B:
expect_status 0 "--compare A: B: after the copy"
expect_output_has " KB compared in " "--compare A: B:"
expect_unchanged "--compare A: B:" copy.img "$copy_md5"

# The chunks of a copy with compare go through an io_uring, or where the
# kernel refuses one through a pool of threads (VASK_IO_URING=off forces it):
# either way the same target and the same transcript (but for the time).
check "--copy-compare through io_uring and through the pool of threads: the same target, the same transcript"
make_volume big.img fat16:32 -n BIG
fill_volume big.img 20
make_volume copy.ring fat16:32 -n TARGET -i 0badcafe
cp copy.ring copy.threads
printf y >answer
"$VASK" --drive A=big.img --drive B=copy.ring --copy-compare /f- /i- A: B: <answer >out.ring 2>&1 ||
    fail "--copy-compare through io_uring failed: $(tail -3 out.ring)"
VASK_IO_URING=off "$VASK" --drive A=big.img --drive B=copy.threads --copy-compare /f- /i- A: B: <answer >out.threads 2>&1 ||
    fail "--copy-compare through the threads failed: $(tail -3 out.threads)"
cmp copy.ring copy.threads || fail "the two ways left different targets"
untimed() { sed -E 's/ in [0-9]+\.[0-9]+ seconds.*$//' "$1"; }
[[ $(untimed out.ring) == "$(untimed out.threads)" ]] || fail "the two ways printed different transcripts:
$(diff <(untimed out.ring) <(untimed out.threads))"
grep -qF ' KB copied' out.ring || fail "no report: $(cat out.ring)"
[[ $(tree_checksums copy.ring) == "$(tree_checksums big.img)" ]] || fail "--copy-compare: the files differ"

check "--compare without /i-: the interactive start, not a copy"
vask_run /dev/null --drive A=vol.img --compare A: 'C:\VOL.BAK'
if grep -qF 'Copy from' "$WORK/out"; then fail "--compare without /i- started a batch copy"; fi
expect_unchanged "--compare without /i-" vol.img "$vol_md5"

pass
