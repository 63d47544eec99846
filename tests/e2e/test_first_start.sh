#!/usr/bin/env bash
# `vask` started alone in a terminal, as a newcomer starts it: with no volume
# mapped the drive dialog says so and how to map one, and the help menu says
# that drives are host paths and where the rest is told (--help, man vask).
#
# Skipped where /dev/fd0 exists: A: is mapped to it by default there.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/terminal_lib.sh"
e2e_setup "$@"

TERMINAL_STDERR=$WORK/term.err
TERMINAL_FULL_SCREEN=1
terminal_setup "tmux is missing" pass
if [[ -e /dev/fd0 || -e /dev/fd1 ]]; then
    skip "a floppy drive is mapped by default on this machine"
    pass
    exit 0
fi

check "vask alone: Source, Drive shows that no drive is mapped and the option that maps one"
terminal_start
wait_for_screen "Quit" "the main screen"
keys s Enter
wait_for_screen "No drive mapped: --drive A=PATH" "the drive dialog"
screen_text | grep -qF "Drive letter :" || fail "the hint is not in the drive dialog:
$(screen_text)"
keys a
keys Escape
wait_for_gone "No drive mapped"

check "the help menu names the host options, --help and man vask"
keys h Enter
wait_for_screen "Enter your option [A-F] :" "the help menu"
screen_text | grep -qF "vask --help lists the host options; man vask tells all." ||
    fail "the help menu does not point to --help and man vask:
$(screen_text)"
screen_text | grep -qF "vask --drive A=floppy.img" || fail "the help menu shows no --drive:
$(screen_text)"
keys f
wait_for_gone "Enter your option"
keys Escape
expect_clean_end "leaving the empty interface"
pass
