# The terminal as the full screen meets it (tmux at 80x25): the bell reaches
# the terminal while the program runs (the pane's output captured as it
# comes), and /s- silences it; a terminal that cannot address its cursor
# (TERM=dumb) is refused as a non-terminal is, and batch mode runs on it.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/terminal_lib.sh"
e2e_setup "$@"

TERMINAL_SESSION=bell
TERMINAL_PAUSE_AFTER_KEYS=0.15
TERMINAL_FULL_SCREEN=1
terminal_setup "tmux is missing: the bell and TERM cases are not run" pass

make_volume floppy.img floppy1440 -n FLOPPY

# The pane's output, as the terminal receives it, into FILE from now on.
capture_output() {
    : >"$1"
    tm pipe-pane -t "$TERMINAL_SESSION" -o "cat >>'$WORK/$1'"
}

has_bell() { grep -q $'\a' "$1"; }

# Source > Drive, then Enter without a letter: the drive dialog beeps.
enter_without_a_letter() {
    wait_for_screen "Quit"
    capture_output bytes
    keys s
    wait_for_screen "to be a drive"
    keys Enter
    wait_for_screen "Drive letter :"
    keys Enter
}

check "the drive dialog's beep reaches the terminal while the program runs"
terminal_start --drive A=floppy.img
enter_without_a_letter
for ((i = 0; i < 250; i++)); do
    has_bell bytes && break
    sleep 0.02
done
has_bell bytes || fail "no bell reached the terminal within 5 s of the beep"
[[ ! -e term.rc ]] || fail "the program ended before the check (status $(cat term.rc))"
keys a Enter
wait_for_screen "Source information"
keys Escape
expect_clean_end "Esc after the beep"

check "/s-: no bell, neither while the program runs nor at its end"
terminal_start --drive A=floppy.img /s-
enter_without_a_letter
keys a
wait_for_screen "Drive letter : A"  # drawn after the beep would have been
has_bell bytes && fail "/s-: the drive dialog rang the bell"
keys Enter
wait_for_screen "Source information"
keys Escape
expect_clean_end "Esc with the sound off"
has_bell bytes && fail "/s-: a bell reached the terminal at the end"

# The program as the pane runs it, with TERM set as given.
program_with_term() {
    local term=$1 wrapper=$WORK/with-term.sh
    printf '#!/bin/sh\nexport TERM=%s\nexec %q "$@"\n' "$term" "$VASK" >"$wrapper"
    chmod +x "$wrapper"
    VASK=$wrapper
}
real_vask=$VASK

check "TERM=dumb: the full screen is refused with status 9, the terminal untouched"
program_with_term dumb
terminal_start --drive A=floppy.img a: 'c:\a.img'
wait_for_end "TERM=dumb" 9
tm capture-pane -p -J -t "$TERMINAL_SESSION" | grep -qxF "The full-screen interface needs a terminal on standard input and output; use /i- for batch mode." ||
    fail "TERM=dumb: no refusal naming /i-:
$(screen_text)"
expect_stty_restored "TERM=dumb"
[[ $(screen_modes) == "0 0 1" ]] || fail "TERM=dumb: the screen modes changed: $(screen_modes)"
[[ ! -e a.img ]] || fail "TERM=dumb: an image was made"

check "TERM=dumb: batch mode runs as ever"
terminal_start --drive A=floppy.img /i- a: 'c:\a.img'
wait_for_screen "Press any key to continue :"
keys x
wait_for_end "TERM=dumb, batch mode" 0
screen_text | grep -qF "KB copied in" || fail "TERM=dumb, batch mode: no report:
$(screen_text)"
VASK=$real_vask

pass
