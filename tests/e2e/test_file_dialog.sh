#!/usr/bin/env bash
# The image-file dialog end to end, in a real terminal (tmux, 80x25), on a
# host directory with real files, by keys and by mouse: Target > File, a
# subdirectory entered by a click, long host names shown by their aliases, a
# list scrolled by the wheel's reports (both forms) that choose nothing, a
# new name typed and edited with Home and End and accepted, GO, the image
# read back with mtools; the next
# number proposed and the free-space line on reopening; Source > File of a
# missing name leaving the file list empty; the image chosen as source and
# restored onto a volume file.
#
# The program's full-screen interface must be there, and its Target > File
# item must open the dialog: until then the test is skipped.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/terminal_lib.sh"
e2e_setup "$@"

out=$(timeout 5 "$VASK" </dev/null 2>&1)
if grep -qF "The full-screen interface is not available" <<<"$out"; then
    skip "the full-screen interface is not available yet"
    exit 0
fi
TERMINAL_SCREEN_SECONDS=10
TERMINAL_END_SECONDS=5
TERMINAL_PAUSE_AFTER_CLICK=0.3
# tmux and the program under it in UTF-8, so that the frames come back as
# one character a cell.
TERMINAL_LC_ALL=C.UTF-8
terminal_setup "tmux is missing"
export TERM=xterm-256color

# ---------------------------------------------------------------- the files
# C: is the work directory: images/ holds files with long and lower-case
# names; floppy.vol is the source volume (A:), blank.vol the restore target (B:).
mkdir -p images/archive
for i in $(seq -w 0 59); do : >"images/archive/f$i.img"; done
echo old >"images/Old Backup Image.img"
echo notes >"images/read me.txt"
echo small >images/small.img
make_volume floppy.vol floppy1440 -n SOURCE -i 12345678
fill_volume floppy.vol
make_volume blank.vol floppy1440 -n BLANK -i 87654321
source_checksums=$(tree_checksums floppy.vol)

# Row N (1-based) of the screen.
screen_row() { screen_text | sed -n "${1}p"; }

# The text of row N from column FIRST to LAST, counted in characters.
cells() {
    local line
    line=$(screen_row "$1")
    local LC_ALL=C.UTF-8
    echo "${line:$(($2 - 1)):$(($3 - $2 + 1))}"
}

# wait_for_cells ROW FIRST LAST TEXT WHAT: the cells show TEXT within
# TERMINAL_SCREEN_SECONDS, or the test fails with WHAT and the screen.
wait_for_cells() {
    local i
    for ((i = 0; i < TERMINAL_SCREEN_SECONDS * 50; i++)); do
        [[ $(cells "$1" "$2" "$3") == "$4" ]] && return 0
        sleep 0.02
    done
    fail "$5:
$(screen_text)"
}

# ---------------------------------------------------------------- backup
check "Target > File by keys opens the dialog with the free-space line"
terminal_start --drive A=floppy.vol --drive B=blank.vol a:
wait_for_screen "Source"
keys t f Enter
# Until the menu items call the dialog, they answer that the command is not there.
for ((i = 0; i < 250; i++)); do
    screen_text | grep -qF "File name :" && break
    if screen_text | grep -qF "This command is not available"; then
        skip "Target > File does not open the file dialog yet"
        exit 0
    fi
    sleep 0.02
done
wait_for_screen "File name :"
wait_for_screen "Free space on C:"
screen_text | grep -q "IMAGES" || fail "the directory list shows no IMAGES:
$(screen_text)"
check "the mapped volume files show as drives A: and B:, not as files of C:"
screen_text | grep -qE "FLOPPY|BLANK" && fail "a mapped volume file is in the file list:
$(screen_text)"
[[ $(cells 9 72 73) == "A:" && $(cells 10 72 73) == "B:" ]] || fail "the drive list does not start with A: and B::
$(screen_text)"

check "a click on a directory enters it; long names show by their aliases"
dir_row=
for ((row = 9; row <= 22; row++)); do
    [[ $(cells "$row" 54 65) == IMAGES* ]] && dir_row=$row && break
done
[[ -n $dir_row ]] || fail "IMAGES is not in the directory list:
$(screen_text)"
click 56 "$dir_row"
wait_for_screen "C:\\IMAGES"
for alias in OLDBAC~1.IMG README~1.TXT SMALL.IMG; do
    screen_text | grep -qF "$alias" || fail "the file list does not show $alias:
$(screen_text)"
done
screen_text | grep -qF "ARCHIVE" || fail "the subdirectory ARCHIVE is not listed"
[[ $(cells 9 54 55) == ".." ]] || fail "\"..\" does not lead the directory list"

check "the wheel scrolls the file list under the pointer and chooses nothing"
typed "archive"
keys Enter
wait_for_screen "C:\\IMAGES\\ARCHIVE"
[[ $(cells 9 6 12) == "F00.IMG" ]] || fail "the archive's file list does not start with F00.IMG:
$(screen_text)"
# A notch down as an SGR report (button 65), three rows of three files.
sleep 0.3
send_keys -l $'\e[<65;20;15M'
wait_for_cells 9 6 12 "F09.IMG" "a notch down did not scroll the list by three rows"
# A notch up in the old form: ESC [ M, then 96 (64 + 32) and the cell plus 32.
send_keys -l $'\e[M`4/'
wait_for_cells 9 6 12 "F00.IMG" "a notch up did not scroll the list back"
[[ $(cells 4 16 18) == '*.*' ]] && screen_row 6 | grep -qF 'C:\IMAGES\ARCHIVE' ||
    fail "the wheel acted as a click:
$(screen_text)"

check "a new name typed, edited with Home and End and accepted becomes the target; GO writes the image"
typed ".."
keys Enter
wait_for_gone 'C:\IMAGES\ARCHIVE'
typed "ackup01.im"
keys Home
typed "b"
keys End
typed "g"
[[ $(cells 4 16 27) == "backup01.img" ]] || fail "Home and End did not move within the name field:
$(screen_row 4)"
keys Enter
wait_for_screen "BACKUP01.IMG"
keys g Enter
wait_for_screen "Press any key"
keys Space
sleep 0.5
[[ -f images/backup01.img ]] || fail "no image file images/backup01.img:
$(ls -la images)"
image_checksums=$(tree_checksums images/backup01.img)
[[ $image_checksums == "$source_checksums" ]] || fail "mtools reads other files from the image:
$image_checksums"

check "reopened, the dialog proposes the next number and shows the free space"
keys t f Enter
wait_for_screen "File name :"
[[ $(cells 4 16 27) == "BACKUP02.IMG" ]] || fail "the proposal is not BACKUP02.IMG:
$(screen_row 4)"
screen_row 6 | grep -qF 'C:\IMAGES' || fail "the dialog did not reopen in C:\\IMAGES"
screen_row 25 | grep -qE "Free space on C: [0-9,]+ KB" || fail "no free-space line: $(screen_row 25)"
keys Escape
sleep 0.3

# ---------------------------------------------------------------- restore
check "Source > File of a missing name leaves the file list empty"
keys s f Enter
wait_for_screen "File name :"
screen_row 25 | grep -q "Free space" && fail "the source dialog shows a free-space line"
typed "nosuch.img"
keys Enter
wait_for_screen "NOSUCH.IMG"
files_shown=
for ((row = 9; row <= 22; row++)); do
    for first in 6 21 36; do files_shown+=$(cells "$row" "$first" $((first + 11)) | tr -d ' '); done
done
[[ -z $files_shown ]] || fail "the file list is not empty: $files_shown"

check "the image chosen as source is restored onto a volume file"
typed "backup01.img"
keys Enter
sleep 0.3
keys t d Enter
wait_for_screen "Drive letter :"
typed "b"
keys Enter
sleep 0.3
keys g Enter
wait_for_screen "ALL DATA ON DRIVE B: WILL BE LOST!"
typed "y"
wait_for_screen "Press any key"
keys Space
sleep 0.3
keys q Enter
wait_for_end "Quit"
restored_checksums=$(tree_checksums blank.vol)
[[ $restored_checksums == "$source_checksums" ]] || fail "the restored volume holds other files:
$restored_checksums"
fsck.fat -n blank.vol >/dev/null || fail "fsck.fat finds errors on the restored volume"

pass
