# How a batch run leaves the terminal (tmux) when it is ended in the middle:
# Ctrl-C and SIGTERM end the "Sector N" line, so the next output (the shell's
# prompt) starts a line of its own; a run killed with SIGKILL, which the
# program cannot see, leaves the terminal's settings as they were, because
# raw mode lasts only while a key is awaited.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

if ! command -v tmux >/dev/null; then
    skip "tmux is missing: the terminal cases are not run"
    pass
    exit 0
fi
export TERM=${TERM:-xterm}
[[ $TERM == dumb ]] && export TERM=xterm
tmux_socket=$WORK/tmux.sock
on_cleanup tmux -S "$tmux_socket" kill-server

mkfs.fat -C -F 16 big.vol $((1024 * 1024)) >/dev/null || fail "mkfs.fat big.vol"
mkfs.fat -C -F 16 -i 77770000 bigtarget.vol $((1024 * 1024)) >/dev/null || fail "mkfs.fat bigtarget.vol"

# start_copy_in_terminal image|drive: starts a 1 GiB backup into a new image
# (no question; a stopped backup deletes its image silently) or a copy onto a
# volume (answered y) in a fresh terminal. The pane's script records the
# terminal settings before and after and the status, and prints AFTER-MARK
# right after the program, where a shell would print its prompt.
start_copy_in_terminal() {
    local target=$1 i read_bytes=0 args
    if [[ $target == image ]]; then
        args=(--drive D=big.vol /f- /i- d: 'c:\full.img')
    else
        args=(--drive D=big.vol --drive E=bigtarget.vol /f- /i- d: e:)
    fi
    tmux -S "$tmux_socket" kill-session -t vask 2>/dev/null
    rm -f term.* vask.pid
    {
        echo "cd '$WORK'"
        echo "stty -g >term.before"
        printf '( echo $BASHPID >vask.pid; exec'
        printf ' %q' "$VASK" "${args[@]}"
        printf ' )\n'
        echo 'echo $? >term.rc'
        echo "stty -g >term.after"
        echo "echo AFTER-MARK"
        echo "exec sleep 600"
    } >term.sh
    tmux -S "$tmux_socket" new-session -d -s vask -x 100 -y 30 "bash '$WORK/term.sh'" ||
        fail "tmux cannot start a session"
    for ((i = 0; i < 500; i++)); do [[ -s vask.pid ]] && break; sleep 0.02; done
    [[ -s vask.pid ]] || fail "the program did not start in the terminal"
    pid=$(cat vask.pid)
    if [[ $target == drive ]]; then
        wait_for_screen "OK to proceed [Y/N] ?"
        tmux -S "$tmux_socket" send-keys -t vask y
    fi
    while [[ -r /proc/$pid/io ]] && ((read_bytes < 16 * 1024 * 1024)); do
        read_bytes=$(sed -n 's/^rchar: //p' "/proc/$pid/io" 2>/dev/null || echo 0)
    done
    [[ -d /proc/$pid ]] || fail "the 1 GiB copy ended before it could be stopped"
}

screen_text() { tmux -S "$tmux_socket" capture-pane -p -t vask 2>/dev/null; }

wait_for_screen() {
    local text=$1 i
    for ((i = 0; i < 1500; i++)); do
        screen_text | grep -qF -- "$text" && return 0
        sleep 0.02
    done
    fail "the terminal never showed \"$text\":
$(screen_text)"
}

# The program has ended with the status; the next output starts its own line,
# and the terminal settings are as before.
expect_clean_end() {
    local what=$1 status=$2
    wait_for_screen AFTER-MARK
    [[ $(cat term.rc) == "$status" ]] || fail "$what: exit status $(cat term.rc), expected $status"
    screen_text | grep -qx AFTER-MARK || fail "$what: the next output does not start a line of its own:
$(screen_text)"
    cmp -s term.before term.after || fail "$what: the terminal settings were not restored:
before: $(cat term.before)
after:  $(cat term.after)"
}

check "Ctrl-C in the middle of a backup ends the Sector line (status 0)"
start_copy_in_terminal image
tmux -S "$tmux_socket" send-keys -t vask C-c
expect_clean_end "Ctrl-C in the middle of a backup" 0
screen_text | grep -q '^Sector [0-9,]*' || fail "no Sector line on the screen:
$(screen_text)"
[[ ! -e full.img ]] || fail "Ctrl-C in the middle of a backup: the partial image is still there"

check "SIGTERM in the middle of a backup ends the Sector line (status 143)"
start_copy_in_terminal image
kill -TERM "$pid"
expect_clean_end "SIGTERM in the middle of a backup" 143

check "SIGKILL in the middle of a copy that was confirmed leaves the terminal settings as they were"
start_copy_in_terminal drive
kill -KILL "$pid"
wait_for_screen AFTER-MARK
[[ $(cat term.rc) == 137 ]] || fail "SIGKILL: exit status $(cat term.rc), expected 137"
cmp -s term.before term.after || fail "SIGKILL in the middle of a run left the terminal changed:
before: $(cat term.before)
after:  $(cat term.after)"

pass
