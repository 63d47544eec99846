#!/usr/bin/env bash
# The full-screen interface as a person meets it: in a real terminal (tmux at
# 80x25), driven by keys and SGR mouse reports, the screen read back from the
# pane. Backups and compares through the menu, judged by mtools; Esc and Abort
# in mid-copy; and after every way out the terminal as it was: main screen,
# mouse reporting off, cursor shown, the same stty settings.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/terminal_lib.sh"
e2e_setup "$@"

# A fresh 80x25 terminal for each run; keys are typed with a moment's pause
# before and after, and a clean end also wants the main screen, mouse
# reporting off and the cursor shown.
TERMINAL_SESSION=ui
TERMINAL_PAUSE_AFTER_KEYS=0.15
TERMINAL_FULL_SCREEN=1
terminal_setup "tmux is missing: the interface cases are not run" pass
export TERM=xterm-256color LANG=C.UTF-8
unset NO_COLOR LC_ALL

make_volume floppy.img floppy1440 -n FLOPPY
fill_volume floppy.img
floppy_files=$(tree_checksums floppy.img)

check "vask a: c:\\a.img shows both sides and GO; G, Enter, the report, a key, Q, Enter make the image"
terminal_start --drive A=floppy.img a: 'c:\a.img'
wait_for_screen "Source information"
screen_text | grep -qF "Source : A:" || fail "the Operation panel lacks the source:
$(screen_text)"
screen_text | grep -qF 'Target : C:\A.IMG' || fail "the Operation panel lacks the target"
screen_text | grep -qF "GO" || fail "no GO button"
keys g
wait_for_screen "Start copy/compare"
keys Enter
wait_for_screen "KB copied in"
wait_for_screen "Press any key to continue"
keys Space
wait_for_screen "Source information"
keys q
wait_for_screen "Quit to DOS"
keys Enter
expect_clean_end "Quit after a backup"
[[ "$(tree_checksums a.img)" == "$floppy_files" ]] || fail "the image does not hold the floppy's files as mtools reads them"

check "the same backup by mouse clicks only"
rm -f a.img
terminal_start --drive A=floppy.img a: 'c:\a.img'
wait_for_screen "Source information"
click 24 17          # GO's button
wait_for_screen "KB copied in"
click 10 21          # any click closes the report
wait_for_screen "Source information"
click 76 2           # Quit
expect_clean_end "Quit by mouse"
[[ "$(tree_checksums a.img)" == "$floppy_files" ]] || fail "the image made by mouse differs"

check "Source > Drive with a typed letter chooses the drive and shows it"
terminal_start --drive A=floppy.img
wait_for_screen "Quit"
keys s
wait_for_screen "to be a drive"
keys Enter
wait_for_screen "Drive letter :"
keys a
wait_for_screen "Drive letter : A"
keys Enter
wait_for_screen "Source information"
screen_text | grep -qF "Source : A:" || fail "the chosen drive is not the source:
$(screen_text)"
keys Escape
expect_clean_end "Esc after choosing the source"

check "Action stepped to COMPARE against the image: equal; against a changed copy: the compare error dialog"
cp a.img b.img
terminal_start --drive A=floppy.img a: 'c:\a.img'
wait_for_screen "Source information"
keys a Enter
wait_for_screen "COMPARE"
keys g Enter
wait_for_screen "KB compared in"
keys Space
wait_for_screen "Source information"
keys Escape
sleep 0.2
keys Escape
expect_clean_end "Esc on the idle screen"
# One byte of a data sector changed in the copy.
printf '\xAA' | dd of=b.img bs=1 seek=$((40 * 512 + 6)) conv=notrunc status=none
terminal_start --drive A=floppy.img a: 'c:\b.img'
wait_for_screen "Source information"
keys a Enter
wait_for_screen "COMPARE"
keys g Enter
wait_for_screen "Compare error at offset 6h to 6h of"
screen_text | grep -qF "Error code : 03EFh" || fail "the compare error dialog lacks its code"
keys a
wait_for_screen "Source information"
keys Escape
expect_clean_end "Esc after the compare error"

check "Esc in mid-copy and Abort: the partial image is gone"
mkfs.fat -C -F 16 big.vol $((1024 * 1024)) >/dev/null || fail "mkfs.fat big.vol"
terminal_start --drive D=big.vol /f- d: 'c:\big.img'
wait_for_screen "Source information"
keys g Enter
wait_for_screen "Progress (sector 0 to"
keys Escape
wait_for_screen "Interrupt by user"
keys a
wait_for_gone "Abort / Ignore"
wait_for_gone "Progress (se"   # the main screen is drawn again
screen_text | grep -qF "KB copied" && fail "the run went on after Abort"
[[ -e big.img ]] && fail "the partial image was left behind"
keys Escape
expect_clean_end "Esc after the abort"

check "Ctrl-C at the menu, where nothing was started: status 0, the terminal given back"
terminal_start --drive D=big.vol d: 'c:\big.img'
wait_for_screen "Source information"
keys C-c
expect_clean_end "Ctrl-C at the menu" 0

for way in C-c TERM; do
    check "the terminal is given back after $way in the middle of a run (C-c: status 130, a run was stopped)"
    terminal_start --drive D=big.vol /f- d: 'c:\big.img'
    wait_for_screen "Source information"
    keys g Enter
    wait_for_screen "Progress (sector 0 to"
    if [[ $way == C-c ]]; then keys C-c; want=130; else kill -TERM "$pid"; want=143; fi
    expect_clean_end "$way in mid-run" "$want"
    [[ -e big.img ]] && fail "$way in mid-run: the partial image was left behind"
done

check "Ctrl-Z gives the terminal back to the shell, fg takes it again and repaints"
rm -f term.before term.after term.rc term.stopped
terminal_start_shell LANG=C.UTF-8
sleep 0.3
# The program as the job itself. (Led by a script, the job's stop and
# resume are test_job_control.sh's.) Each step is a line of its own: a list
# would go on past the stopped program.
send_keys "stty -g >term.before" Enter
sleep 0.3
send_keys "$(printf '%q --drive A=floppy.img a: %q' "$VASK" 'c:\a.img')" Enter
wait_for_screen "Source information"
keys C-z
wait_for_screen "Stopped"
[[ $(screen_modes) == "0 0 1" ]] || fail "stopped: the terminal is not the shell's: $(screen_modes)"
stty_stopped=$(send_keys "stty -g >term.stopped" Enter; sleep 0.3; cat term.stopped)
[[ $stty_stopped == "$(cat term.before)" ]] || fail "stopped: the shell got other stty settings"
send_keys "clear; fg" Enter
wait_for_screen "Source information"
[[ $(tm display -p -t "$TERMINAL_SESSION" '#{alternate_on}') == 1 ]] || fail "after fg the interface is not on the alternate screen"
keys Escape
wait_for_gone "Source information"
send_keys 'echo $? >term.rc; stty -g >term.after' Enter
expect_clean_end "Esc after fg"

check "a terminal smaller than 80x25 shows what fits and a notice; back at 80x25 the whole screen"
terminal_start --drive A=floppy.img a: 'c:\a.img'
wait_for_screen "Source information"
tm resize-window -t "$TERMINAL_SESSION" -x 70 -y 20
wait_for_screen "80"
screen_text | grep -qiE "enlarge|too small|80.25|80x25" || fail "no notice in a 70x20 terminal:
$(screen_text)"
tm resize-window -t "$TERMINAL_SESSION" -x 80 -y 25
wait_for_screen "Max active cluster"
keys Escape
expect_clean_end "Esc after a resize"

pass
