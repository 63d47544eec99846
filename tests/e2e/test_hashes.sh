# Hashes made while copying, judged by sha256sum and dd: a backup's
# checksum file holds sha256sum of the image and sha256sum -c accepts it; the
# report's SHA-256 of the sectors is sha256sum of dd of that range of the
# source (a backup) or of the target (a restore, a drive copy, a copy with
# compare). --verify on a table of damaged images gives each its code and
# writes nothing; several images end with the worst status. The checksum
# file's life: replaced with its image after the question, kept when the
# question is declined, gone with a partial image.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

readonly HEX64='[0-9a-f]{64}'

# reported_range: "FIRST LAST DIGEST" of the report's line "SHA-256 of
# sectors FIRST to LAST: DIGEST" in the last run's output.
reported_range() {
    local line
    line=$(grep -E "^SHA-256 of sectors [0-9]+ to [0-9]+: $HEX64\$" "$WORK/out") ||
        fail "no line 'SHA-256 of sectors F to L: <64 hex digits>' in the output:
$(cat -A "$WORK/out")"
    [[ $(grep -c '^SHA-256 of sectors' "$WORK/out") -eq 1 ]] || fail "more than one digest line: $(cat "$WORK/out")"
    sed -E 's/^SHA-256 of sectors ([0-9]+) to ([0-9]+): (.*)$/\1 \2 \3/' <<<"$line"
}

# dd_digest FILE FIRST LAST: sha256sum of dd of sectors FIRST to LAST of FILE.
dd_digest() {
    dd if="$1" bs=512 skip="$2" count=$(($3 + 1 - $2)) status=none | sha256sum | cut -d' ' -f1
}

# sha256sum -c of NAME.sha256 in this directory; its output in $WORK/check.
checksum_accepted() { sha256sum -c "$1.sha256" >"$WORK/check" 2>&1; }

# A snapshot of every file here (name, size, mtime in ns, sha256): what a
# --verify must leave as it is.
snapshot() {
    local f
    for f in * .*; do
        [[ -f $f ]] || continue
        printf '%s %s %s\n' "$f" "$(stat -c '%s %.9Y' "$f")" "$(sha256sum <"$f" | cut -d' ' -f1)"
    done
}

# ---------------------------------------------- backups: the two digests
while read -r kind scale options; do
    check "$kind ${options:-(fast)}: a backup's digests are sha256sum's of the image and of dd of the source"
    make_volume vol.img "$kind" -n HASHES
    fill_volume vol.img "$scale"
    rm -f back.img back.img.sha256
    # shellcheck disable=SC2086
    vask_run /dev/null --drive A=vol.img $options /i- A: 'C:\BACK.IMG'
    expect_success "$kind backup"
    read -r first last digest <<<"$(reported_range)"
    ((first == 0)) || fail "$kind: a backup's range starts at $first"
    [[ $((last + 1)) -eq $((($(stat -c %s back.img) - 512) / 512)) ]] ||
        fail "$kind: the range ends at $last, the image stores $((($(stat -c %s back.img) - 512) / 512)) sectors"
    [[ $digest == "$(dd_digest vol.img 0 "$last")" ]] || fail "$kind: the reported digest $digest is not sha256sum of dd of sectors 0 to $last"
    [[ $digest == "$(dd_digest back.img 0 "$last")" ]] || fail "$kind: nor that of the image's sectors"
    [[ -f back.img.sha256 ]] || fail "$kind: no checksum file beside the image: $(ls -a)"
    [[ $(cat back.img.sha256) == "$(sha256sum back.img)" ]] || fail "$kind: the checksum file is not sha256sum's line:
$(cat back.img.sha256)
$(sha256sum back.img)"
    checksum_accepted back.img || fail "$kind: sha256sum -c refuses the checksum file: $(cat "$WORK/check")"
    vask_run /dev/null --verify back.img
    expect_status 0 "$kind --verify of a fresh backup"
    [[ $(cat "$WORK/out") == "back.img: OK" ]] || fail "$kind --verify: $(cat -A "$WORK/out")"
done <<'EOF'
floppy1440 1
floppy1440 1 /f-
fat16:16 8
fat16:16 8 /f-
EOF

# ------------------------------ what a restore and a drive copy wrote
make_volume vol.img fat16:16 -n HASHES
fill_volume vol.img 8
vask_run /dev/null --drive A=vol.img /i- A: 'C:\BACK.IMG'
expect_success "the backup to restore"
while IFS='|' read -r what options args target; do
    check "$what: the reported digest is sha256sum of dd of what the target holds in the range"
    make_volume target.img fat16:16 -n OTHER -i 12345678
    # shellcheck disable=SC2086
    vask_answer y --drive A=vol.img --drive B=target.img $options $args
    expect_success "$what"
    read -r first last digest <<<"$(reported_range)"
    [[ $digest == "$(dd_digest "$target" "$first" "$last")" ]] ||
        fail "$what: the digest of sectors $first to $last is not sha256sum of dd of them on the target"
    [[ ! -e target.img.sha256 && ! -e vol.img.sha256 ]] || fail "$what: a checksum file beside a volume"
done <<'EOF'
restore|/f-|/i- C:\BACK.IMG B:|target.img
drive copy|/b-|/i- A: B:|target.img
copy with compare||--copy-compare /i- A: B:|target.img
EOF
read -r first _ <<<"$(reported_range)"
((first == 0)) || fail "a copy with the boot option on writes from sector 0 (got $first)"

# ----------------------- one byte changed: --verify and sha256sum -c agree
check "a byte of a file changed in the image: --verify fails with the digest's code, and sha256sum -c agrees"
cp back.img changed.img
cp back.img.sha256 changed.img.sha256
sed -i 's/back\.img$/changed.img/' changed.img.sha256
checksum_accepted changed.img || fail "the copied checksum file: $(cat "$WORK/check")"
sector=$(file_first_sector vol.img ::/DOCS/DATA.DAT)
printf '\x55' | dd of=changed.img bs=1 seek=$((sector * 512 + 100)) conv=notrunc status=none
cmp -s back.img changed.img && fail "fixture: the byte did not change"
vask_run /dev/null --verify changed.img
expect_status 173 "--verify after a byte changed"
[[ $(cat "$WORK/out") == "changed.img: SHA-256 does not match the checksum file (error code 173)" ]] ||
    fail "--verify after a byte changed: $(cat -A "$WORK/out")"
checksum_accepted changed.img && fail "sha256sum -c accepts the changed image: $(cat "$WORK/check")"
grep -q 'changed.img: FAILED' "$WORK/check" || fail "sha256sum -c: $(cat "$WORK/check")"

# ------------------------------------ --verify on a table of damaged images
# Each is a copy of the floppy backup, damaged one way, with the checksum file
# of the damaged bytes (where the damage is to be found by the structure) or
# of the intact ones.
check "--verify: each damaged image gets its code, and nothing in the directory changes"
rm -f ./*.img ./*.sha256
make_volume vol.img floppy1440 -n DAMAGE
fill_volume vol.img
vask_run /dev/null --drive A=vol.img /f- /i- A: 'C:\GOOD.IMG'
expect_success "the backup to damage"
size=$(stat -c %s good.img)
trailer=$((size - 512))
# flip FILE OFFSET: one byte of FILE changed.
flip() { printf '%b' "\\x$(printf '%02x' $((0x$(bytes_at "$1" "$2" 1) ^ 0x5A)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
mkdir damaged
while IFS='|' read -r name damage checksum code line; do
    cp good.img "damaged/$name"
    (cd damaged && eval "$damage")
    case $checksum in
        intact) sed "s/good\.img$/$name/" good.img.sha256 >"damaged/$name.sha256" ;;
        damaged) (cd damaged && sha256sum "$name" >"$name.sha256") ;;
        wrong) sha256sum vol.img | sed "s/vol\.img$/$name/" >"damaged/$name.sha256" ;;
        other) (cd damaged && sha256sum "$name" | sed "s/$name\$/another.img/" >"$name.sha256") ;;
        none) ;;
    esac
    cd damaged
    before=$(snapshot)
    vask_run /dev/null --verify "$name"
    expect_status "$code" "--verify $name"
    [[ $(tail -1 "$WORK/out") == "$name: $line" ]] || fail "--verify $name: $(cat -A "$WORK/out")"
    [[ $(snapshot) == "$before" ]] || fail "--verify $name changed the directory:
--- before
$before
--- after
$(snapshot)"
    cd "$WORK"
done <<EOF
intact.img|:|damaged|0|OK
bare.img|:|none|0|OK, no checksum file
other.img|:|other|171|Checksum file not valid (error code 171)
wrong.img|:|wrong|173|SHA-256 does not match the checksum file (error code 173)
fats.img|flip fats.img $((10 * 512 + 3))|damaged|172|FAT copies differ (error code 172)
fats-intact.img|flip fats-intact.img $((10 * 512 + 3))|intact|173|SHA-256 does not match the checksum file (error code 173)
boot.img|flip boot.img 22|damaged|174|Trailer does not match the boot sector (error code 174)
layout.img|flip layout.img $((trailer + 13))|damaged|174|Trailer does not match the boot sector (error code 174)
signature.img|flip signature.img $((trailer + 25))|intact|176|No valid trailer: not an image, or cut short (error code 176)
truncated.img|truncate -s $((size - 4096)) truncated.img|intact|176|No valid trailer: not an image, or cut short (error code 176)
extended.img|{ head -c $trailer ../good.img; head -c 512 /dev/zero; tail -c 512 ../good.img; } >extended.img.new; mv extended.img.new extended.img|intact|175|File size does not match the trailer (error code 175)
EOF
grep -q "Compare error at offset 3h to 3h of sector 10" <(cd damaged && "$VASK" --verify fats.img) ||
    fail "the FAT difference is not listed as a compare lists it: $(cd damaged && "$VASK" --verify fats.img)"

check "--verify of many images: one line each, in order, and the worst status; *.IMG finds the lower-case names"
cd damaged
before=$(snapshot)
vask_run /dev/null --verify intact.img bare.img fats.img truncated.img missing.img other.img
expect_status 177 "--verify of six images"
cat >"$WORK/want" <<'EOF'
intact.img: OK
bare.img: OK, no checksum file
fats.img: Compare error at offset 3h to 3h of sector 10
fats.img: FAT copies differ (error code 172)
truncated.img: No valid trailer: not an image, or cut short (error code 176)
missing.img: Can not read file (error code 177)
other.img: Checksum file not valid (error code 171)
EOF
expect_exact_output "$WORK/want" "--verify of six images"
vask_run /dev/null --verify ./*.IMG
expect_status 176 "--verify *.IMG"
[[ $(grep -c '^\./[a-z-]*\.img: ' "$WORK/out") -eq 13 && $(grep -c ': OK' "$WORK/out") -eq 2 ]] ||
    fail "--verify *.IMG: one line for each of the 11 images and the FAT differences: $(cat "$WORK/out")"
[[ $(snapshot) == "$before" ]] || fail "--verify of many images changed the directory"
vask_run /dev/null --verify intact.img bare.img
expect_status 0 "--verify of two good images"
cd "$WORK"

check "--verify by a DOS path on a mapped drive, and by the host path of another directory"
vask_run /dev/null --drive E=damaged --verify 'E:\FATS.IMG' "$WORK/damaged/intact.img"
expect_status 172 "--verify by a DOS path"
expect_output_has $'E:\\FATS.IMG: FAT copies differ (error code 172)\n'"$WORK/damaged/intact.img: OK"$'\n' "--verify by a DOS path"

# ------------------------------------------------ the checksum file's life
check "a backup over an image: declined, the image and its checksum file stay; answered y, both are new"
make_volume vol.img floppy1440 -n LIFE
fill_volume vol.img
rm -f life.img life.img.sha256
vask_run /dev/null --drive A=vol.img /i- A: 'C:\LIFE.IMG'
expect_success "the first backup"
mcopy -o -i vol.img /dev/null ::/README.TXT </dev/null || fail "mcopy"
old_checksum=$(cat life.img.sha256)
old_image=$(sha256sum <life.img)
vask_answer n --drive A=vol.img /i- A: 'C:\LIFE.IMG'
expect_status 0 "the declined backup"
[[ $(cat life.img.sha256) == "$old_checksum" && $(sha256sum <life.img) == "$old_image" ]] ||
    fail "a declined backup changed the image or its checksum file"
vask_answer y --drive A=vol.img /i- A: 'C:\LIFE.IMG'
expect_success "the backup over the image"
[[ $(cat life.img.sha256) != "$old_checksum" ]] || fail "the checksum file is the old image's"
checksum_accepted life.img || fail "the new checksum file: $(cat "$WORK/check")"

check "a backup over an image that stops part-way: the image and its checksum file are gone, none is written"
# A sector past the middle of the volume that never reads.
mount_faulty vol.img failing
echo 1367 >"$WORK/failing.faults"
vask_answer y --drive A="$WORK/failing.mnt/disk" /f- /i- A: 'C:\LIFE.IMG'
expect_status $((1001 & 255)) "the backup of a failing volume"
[[ ! -e life.img && ! -e life.img.sha256 ]] || fail "left after the failed backup: $(ls -a)"
vask_run /dev/null --drive A="$WORK/failing.mnt/disk" /f- /i- A: 'C:\NEW.IMG'
expect_status $((1001 & 255)) "a new backup of a failing volume"
[[ ! -e new.img && ! -e new.img.sha256 ]] || fail "left after the failed new backup: $(ls -a)"
[[ -z $(find . -maxdepth 1 -name '.*.sha256.*') ]] || fail "a temporary checksum file was left: $(ls -a)"

check "--no-hash: a backup, new or over an image, makes no hash and no checksum file; the old image's goes"
rm -f nohash.img nohash.img.sha256
vask_run /dev/null --no-hash --drive A=vol.img /i- A: 'C:\NOHASH.IMG'
expect_success "a new backup with --no-hash"
! grep -q 'SHA-256' "$WORK/out" || fail "--no-hash reported a hash: $(cat "$WORK/out")"
[[ -f nohash.img && ! -e nohash.img.sha256 ]] || fail "--no-hash: $(ls -a)"
vask_answer y --drive A=vol.img /i- A: 'C:\NOHASH.IMG'
[[ -f nohash.img.sha256 ]] || fail "the backup with hashes wrote no checksum file"
vask_answer y --no-hash --drive A=vol.img /f- /i- A: 'C:\NOHASH.IMG'
expect_success "a backup over an image with --no-hash"
! grep -q 'SHA-256' "$WORK/out" || fail "--no-hash reported a hash: $(cat "$WORK/out")"
[[ ! -e nohash.img.sha256 ]] || fail "the replaced image's checksum file stayed beside the new image: $(ls -a)"
vask_run /dev/null --verify nohash.img
[[ $RC -eq 0 && $(cat "$WORK/out") == "nohash.img: OK, no checksum file" ]] || fail "--verify: $RC $(cat "$WORK/out")"
vask_run /dev/null --no-hash --verify nohash.img
expect_status 2 "--no-hash with --verify"
grep -q -- '--no-hash and --verify exclude each other' "$WORK/err" || fail "the refusal: $(cat "$WORK/err")"

pass
