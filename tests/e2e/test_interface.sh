#!/usr/bin/env bash
# The full-screen interface as a person meets it: in a real terminal (tmux at
# 80x25), driven by keys and SGR mouse reports, the screen read back from the
# pane. Backups and compares through the menu, judged by mtools; Esc and Abort
# in mid-copy; and after every way out the terminal as it was: main screen,
# mouse reporting off, cursor shown, the same stty settings.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

if ! command -v tmux >/dev/null; then
    skip "tmux is missing: the interface cases are not run"
    pass
    exit 0
fi
export TERM=xterm-256color LANG=C.UTF-8
unset NO_COLOR LC_ALL
socket=$WORK/tmux.sock
on_cleanup tmux -S "$socket" kill-server

make_volume floppy.img floppy1440 -n FLOPPY
fill_volume floppy.img
floppy_files=$(tree_checksums floppy.img)

tm() { tmux -S "$socket" "$@"; }
screen_text() { tm capture-pane -p -t ui 2>/dev/null; }
# Starts the program in a fresh 80x25 terminal; the pane's shell records the
# terminal settings before and after and the exit status, then stays open.
start_ui() {
    tm kill-session -t ui 2>/dev/null
    rm -f term.before term.after term.rc ui.pid
    {
        echo "cd '$WORK'"
        echo "stty -g >term.before"
        printf '( echo $BASHPID >ui.pid; exec'
        printf ' %q' "$VASK" "$@"
        printf ' )\n'
        echo 'echo $? >term.rc'
        echo "stty -g >term.after"
        echo "exec sleep 600"
    } >term.sh
    tm new-session -d -s ui -x 80 -y 25 "bash '$WORK/term.sh'" || fail "tmux cannot start a session"
    for ((i = 0; i < 500; i++)); do [[ -s ui.pid ]] && break; sleep 0.02; done
    pid=$(cat ui.pid)
}
wait_for_screen() {
    local text=$1 i
    for ((i = 0; i < 1500; i++)); do
        screen_text | grep -qF -- "$text" && return 0
        [[ -e term.rc ]] && break
        sleep 0.02
    done
    fail "the screen never showed \"$text\"$([[ -e term.rc ]] && echo " (the program ended with status $(cat term.rc))"):
$(screen_text)"
}
# The screen shows as the program polls for input, and a prompt first drops
# input typed before it: like a person, wait a moment before typing.
wait_for_gone() {
    local text=$1 i
    for ((i = 0; i < 1500; i++)); do
        screen_text | grep -qF -- "$text" || return 0
        sleep 0.02
    done
    fail "the screen still shows \"$text\":
$(screen_text)"
}
keys() { sleep 0.3; tm send-keys -t ui "$@"; sleep 0.15; }
# A left click at a 1-based cell, as an SGR mouse report.
click() {
    sleep 0.3
    tm send-keys -t ui -l $'\e'"[<0;$1;$2M"
    sleep 0.05
    tm send-keys -t ui -l $'\e'"[<0;$1;$2m"
    sleep 0.4  # past the double-click window
}
# The program has ended with status want and given the terminal back whole.
expect_clean_end() {
    local what=$1 want=${2:-0} i
    for ((i = 0; i < 1500; i++)); do [[ -e term.after ]] && break; sleep 0.02; done
    [[ -e term.after ]] || fail "$what: the program did not end:
$(screen_text)"
    [[ $(cat term.rc) == "$want" ]] || fail "$what: exit status $(cat term.rc), expected $want"
    cmp -s term.before term.after || fail "$what: stty settings changed:
$(cat term.before)
$(cat term.after)"
    local flags
    flags=$(tm display -p -t ui '#{alternate_on} #{mouse_any_flag} #{cursor_flag}')
    [[ $flags == "0 0 1" ]] || fail "$what: alternate screen, mouse reporting, cursor = $flags, expected 0 0 1"
}

check "vask a: c:\\a.img shows both sides and GO; G, Enter, the report, a key, Q, Enter make the image"
start_ui --drive A=floppy.img a: 'c:\a.img'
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
start_ui --drive A=floppy.img a: 'c:\a.img'
wait_for_screen "Source information"
click 24 17          # GO's button
wait_for_screen "KB copied in"
click 10 21          # any click closes the report
wait_for_screen "Source information"
click 76 2           # Quit
expect_clean_end "Quit by mouse"
[[ "$(tree_checksums a.img)" == "$floppy_files" ]] || fail "the image made by mouse differs"

check "Source > Drive with a typed letter chooses the drive and shows it"
start_ui --drive A=floppy.img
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
start_ui --drive A=floppy.img a: 'c:\a.img'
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
start_ui --drive A=floppy.img a: 'c:\b.img'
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
start_ui --drive D=big.vol /f- d: 'c:\big.img'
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

for way in C-c TERM; do
    check "the terminal is given back after $way in the middle of a run"
    start_ui --drive D=big.vol /f- d: 'c:\big.img'
    wait_for_screen "Source information"
    keys g Enter
    wait_for_screen "Progress (sector 0 to"
    if [[ $way == C-c ]]; then keys C-c; want=0; else kill -TERM "$pid"; want=143; fi
    expect_clean_end "$way in mid-run" "$want"
    [[ -e big.img ]] && fail "$way in mid-run: the partial image was left behind"
done

check "Ctrl-Z gives the terminal back to the shell, fg takes it again and repaints"
tm kill-session -t ui 2>/dev/null
rm -f term.before term.after term.rc term.stopped
tm new-session -d -s ui -x 80 -y 25 -c "$WORK" \
    "env -i HOME='$WORK' HISTFILE=/dev/null PATH='$PATH' TERM='$TERM' LANG=C.UTF-8 PS1='shell\$ ' bash --norc --noprofile -i" ||
    fail "tmux cannot start a shell"
sleep 0.3
# A script as the job, as a user runs VASK from one: the whole job stops.
{
    echo 'stty -g >term.before'
    printf '%q --drive A=floppy.img a: %q\n' "$VASK" 'c:\a.img'
    echo 'echo $? >term.rc'
    echo 'stty -g >term.after'
} >job.sh
tm send-keys -t ui "bash job.sh" Enter
wait_for_screen "Source information"
keys C-z
wait_for_screen "Stopped"
[[ $(tm display -p -t ui '#{alternate_on} #{mouse_any_flag} #{cursor_flag}') == "0 0 1" ]] ||
    fail "stopped: the terminal is not the shell's: $(tm display -p -t ui '#{alternate_on} #{mouse_any_flag} #{cursor_flag}')"
stty_stopped=$(tm send-keys -t ui "stty -g >term.stopped" Enter; sleep 0.3; cat term.stopped)
[[ $stty_stopped == "$(cat term.before)" ]] || fail "stopped: the shell got other stty settings"
tm send-keys -t ui "clear; fg" Enter
wait_for_screen "Source information"
[[ $(tm display -p -t ui '#{alternate_on}') == 1 ]] || fail "after fg the interface is not on the alternate screen"
keys Escape
expect_clean_end "Esc after fg"

check "a terminal smaller than 80x25 shows what fits and a notice; back at 80x25 the whole screen"
start_ui --drive A=floppy.img a: 'c:\a.img'
wait_for_screen "Source information"
tm resize-window -t ui -x 70 -y 20
wait_for_screen "80"
screen_text | grep -qiE "enlarge|too small|80.25|80x25" || fail "no notice in a 70x20 terminal:
$(screen_text)"
tm resize-window -t ui -x 80 -y 25
wait_for_screen "Max active cluster"
keys Escape
expect_clean_end "Esc after a resize"

pass
