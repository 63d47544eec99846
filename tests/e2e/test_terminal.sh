# How a batch run leaves the terminal (tmux) when it is ended in the middle:
# Ctrl-C and SIGTERM end the "Sector N" line, so the next output (the shell's
# prompt) starts a line of its own; a run killed with SIGKILL, which the
# program cannot see, leaves the terminal's settings as they were, because
# raw mode lasts only while a key is awaited.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/terminal_lib.sh"
e2e_setup "$@"

# A fresh terminal (tmux pane) of 100x30 for each run. The pane prints
# AFTER-MARK right after the program, where a shell would print its prompt,
# so a wait for the screen goes on past the program's end.
TERMINAL_COLUMNS=100
TERMINAL_ROWS=30
TERMINAL_END_MARK=AFTER-MARK
TERMINAL_SCREEN_WAIT_ENDS_WITH_PROGRAM=0
terminal_setup "tmux is missing: the terminal cases are not run" pass

mkfs.fat -C -F 16 big.vol $((1024 * 1024)) >/dev/null || fail "mkfs.fat big.vol"
mkfs.fat -C -F 16 -i 77770000 bigtarget.vol $((1024 * 1024)) >/dev/null || fail "mkfs.fat bigtarget.vol"

# start_copy_in_terminal image|drive: starts a 1 GiB backup into a new image
# (no question; a stopped backup deletes its image silently) or a copy onto a
# volume (answered y) in a fresh terminal, and returns once it has read 16 MiB.
start_copy_in_terminal() {
    local target=$1 args
    if [[ $target == image ]]; then
        args=(--drive D=big.vol /f- /i- d: 'c:\full.img')
    else
        args=(--drive D=big.vol --drive E=bigtarget.vol /f- /i- d: e:)
    fi
    terminal_start "${args[@]}"
    if [[ $target == drive ]]; then
        wait_for_screen "OK to proceed [Y/N] ?"
        send_keys y
    fi
    wait_until_read "$pid" $((16 * 1024 * 1024))
    [[ -d /proc/$pid ]] || fail "the 1 GiB copy ended before it could be stopped"
}

# The program has ended with the status; the next output starts its own line,
# and the terminal settings are as before.
expect_clean_end_then_mark() {
    local what=$1 status=$2
    wait_for_screen AFTER-MARK
    expect_exit_status "$what" "$status"
    screen_text | grep -qx AFTER-MARK || fail "$what: the next output does not start a line of its own:
$(screen_text)"
    expect_stty_restored "$what"
}

check "Ctrl-C in the middle of a backup ends the Sector line (status 130)"
start_copy_in_terminal image
send_keys C-c
expect_clean_end_then_mark "Ctrl-C in the middle of a backup" 130
screen_text | grep -q '^Sector [0-9,]*' || fail "no Sector line on the screen:
$(screen_text)"
[[ ! -e full.img ]] || fail "Ctrl-C in the middle of a backup: the partial image is still there"

check "SIGTERM in the middle of a backup ends the Sector line (status 143)"
start_copy_in_terminal image
kill -TERM "$pid"
expect_clean_end_then_mark "SIGTERM in the middle of a backup" 143

check "SIGKILL in the middle of a copy that was confirmed leaves the terminal settings as they were"
start_copy_in_terminal drive
kill -KILL "$pid"
wait_for_screen AFTER-MARK
expect_exit_status "SIGKILL" 137
expect_stty_restored "SIGKILL in the middle of a run"

pass
