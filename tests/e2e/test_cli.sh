# The command line of the real program: usage text, the three argument
# errors with their console report and status, the drive map options and the
# interactive start.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

printf '%s\n' \
    $'Usage:\t   VASK [/options]   source_drive/image_file   target_drive/image_file' \
    'Examples:  vask /f- c: d:' \
    '           vask c: file_path' \
    '' \
    'Options summary:' \
    '' \
    '     ___ default      ____ if turned (on|off) by (+|-) respectively' \
    $'   \\|/\t\t    \\|/' \
    $'/b (+) boot\t  (do|don\'t) copy/compare boot sector' \
    $'/f (+) fast\t  (do|don\'t) skip portion that does not contain active data' \
    '/i (+) interface  (do|don'"'"'t) use interactive interface' \
    $'/o (-) mono\t  use (B&W even if color video card | color if available)' \
    $'/s (+) sound\t  turn (on|off) audio signal' >usage
[[ $(wc -l <usage) -eq 13 ]] || fail "the expected usage text must have 13 lines"

make_volume floppy.img floppy1440 -n CLI
mkdir sub
touch sub/inside.img

# Usage text: exact lines and the one that points to --help, status 2,
# whatever follows a '?'.
{ cat usage; echo 'On Linux: vask --help shows the host options (--drive X=PATH ...) and examples.'; } >usage_pointed
for args in "?" "/?" "/i- c:" "/i-" "? /x c: d: e:" "/f- ?"; do
    check "vask $args: the 13 usage lines and the pointer to --help, status 2"
    # shellcheck disable=SC2086
    vask_run /dev/null $args
    expect_status 2 "vask $args"
    expect_exact_output usage_pointed "vask $args"
done

# Argument errors: a blank line, the message, the code line, the bell unless
# the sound option was switched off before the error.
while IFS='|' read -r args message code bell; do
    check "vask $args: \"$message\", code $code, status $code, bell $bell"
    if [[ $bell == yes ]]; then
        printf '\n%s\nError code : %s\n\a' "$message" "$code" >want
    else
        printf '\n%s\nError code : %s\n' "$message" "$code" >want
    fi
    # shellcheck disable=SC2086
    vask_run /dev/null $args
    expect_status "$code" "vask $args"
    expect_exact_output want "vask $args"
done <<'EOF'
/x|Invalid option : /X|3|yes
/bx|Invalid option : /BX|3|yes
/s- /q|Invalid option : /Q|3|no
/q /s-|Invalid option : /Q|3|yes
/i- a: c:\x.img d:|Invalid argument : D:|4|yes
/i- c: d: e:|Invalid argument : E:|4|yes
c:\|File not found: C:\|5|yes
/i- c:\missing.img a:|File not found: C:\MISSING.IMG|5|yes
/i- c:\*.img a:|File not found: C:\*.IMG|5|yes
/i- c:\sub a:|File not found: C:\SUB|5|yes
/i- a: c:\nodir\x.img|File not found: C:\NODIR\X.IMG|5|yes
EOF

# The drive map: a bad entry is one clear line that names it, a failing
# status, and nothing else runs (no image is made).
while IFS='|' read -r how entry; do
    check "drive map $how '$entry': one line naming it, failing status"
    rm -f out.img
    if [[ $how == option ]]; then
        vask_run /dev/null --drive "$entry" /i- a: c:\\out.img
    else
        VASK_DRIVES=$entry vask_run /dev/null /i- a: c:\\out.img
    fi
    ((RC != 0)) || fail "drive map $how '$entry' was accepted"
    cat out err >both
    lines=$(grep -c . both)
    [[ $lines -eq 1 ]] || fail "drive map $how '$entry': $lines lines of output, expected one:
$(cat both)"
    grep -qF -- "${entry%%;*}" both || fail "drive map $how '$entry': the message does not name the entry: $(cat both)"
    [[ ! -e out.img ]] || fail "drive map $how '$entry': the program ran on"
done <<'EOF'
option|1=floppy.img
option|AB=floppy.img
option|A
option|A=
option|A=no-such-volume.img
environment|?=floppy.img
environment|A=
environment|A=no-such-volume.img
EOF

check "an option wins over VASK_DRIVES; letters with a colon and in lower case"
VASK_DRIVES="A=sub" vask_run /dev/null --drive a:=floppy.img /i- a: c:\\opt.img
expect_success "--drive over VASK_DRIVES"
[[ -s opt.img ]] || fail "--drive a:=floppy.img made no image"
VASK_DRIVES="b:=floppy.img;e=sub" vask_run /dev/null /i- B: c:\\env.img
expect_success "VASK_DRIVES with two entries"
[[ -s env.img ]] || fail "VASK_DRIVES made no image"

check "--help: the usage text with examples that name host paths, then the host options and the drive map"
vask_run /dev/null --drive A=floppy.img --help
expect_status 0 "--help"
examples=$(sed -n '/^Examples:/,/^$/p' out)
(($(grep -c 'vask --' <<<"$examples") >= 2)) || fail "--help's examples map no drive:
$examples"
{ head -1 out; sed -n '/^$/,$p' out | head -10; } | cmp -s - <(sed 2,3d usage) ||
    fail "--help does not show the usage text around its examples:
$(head -18 out)"
grep -qF 'On Linux: vask --help' out && fail "--help points to itself"
expect_output_has "--drive" "--help"
expect_output_has "VASK_DRIVES" "--help"
expect_output_has "floppy.img" "--help (the drive map)"

check "--version prints a version"
vask_run /dev/null --version
expect_status 0 "--version"
grep -qE '[0-9]+\.[0-9]+' out || fail "--version printed no version number: $(cat out)"
cp out version

check "-h and -V as the first argument are --help and --version"
vask_run /dev/null --drive A=floppy.img --help
cp out help
vask_run /dev/null -h --drive A=floppy.img
expect_status 0 "-h"
cmp -s help out || fail "vask -h does not print what --help prints:
$(head -5 out)"
vask_run /dev/null -V
expect_status 0 "-V"
cmp -s version out || fail "vask -V does not print what --version prints: $(cat out)"

check "-h after the first argument is a DOS argument: File not found: -H, code 5"
vask_run /dev/null /i- -h
expect_status 5 "/i- -h"
expect_output_has "File not found: -H" "/i- -h"

check "the interactive start without a terminal says it needs one and ends with status 9"
vask_run /dev/null
expect_status 9 "the interactive start without a terminal"
expect_output_has "The full-screen interface needs a terminal on standard input and output; use /i- for batch mode." \
    "the interactive start without a terminal"

pass
