# Helpers of the end-to-end tests that drive the program in a real terminal:
# a tmux server of the test's own, a pane per run whose script records the
# terminal settings before and after the program, its pid and its status,
# the screen read back, keys and mouse clicks sent, and the checks that the
# program ended and gave the terminal back.
#
# A test script sources lib.sh and this file, calls `e2e_setup "$@"`, sets any
# of the settings below that differ for it, then calls `terminal_setup`.

# The tmux session the pane runs in, and its size.
TERMINAL_SESSION=vask
TERMINAL_COLUMNS=80
TERMINAL_ROWS=25
# How long a wait for the screen, and a wait for the program's end, lasts.
TERMINAL_SCREEN_SECONDS=30
TERMINAL_END_SECONDS=30
# 1: a wait for the screen gives up as soon as the program has ended; 0: it
# goes on, for a test that waits for what the pane prints after the program.
TERMINAL_SCREEN_WAIT_ENDS_WITH_PROGRAM=1
# LC_ALL for tmux and the programs under it (empty: the test's own).
TERMINAL_LC_ALL=
# Where the program's standard error goes (empty: to the terminal).
TERMINAL_STDERR=
# A line the pane prints right after the program, where a shell would print
# its prompt (empty: none).
TERMINAL_END_MARK=
# The pauses around typed keys: a dialog drops input typed before it waits,
# so a person waits a moment before typing.
TERMINAL_PAUSE_BEFORE_KEYS=0.3
TERMINAL_PAUSE_AFTER_KEYS=0
# The pause after a click, past the double-click window.
TERMINAL_PAUSE_AFTER_CLICK=0.4
# 1: a clean end also wants the main screen, mouse reporting off and the
# cursor shown, as a full-screen program must leave them.
TERMINAL_FULL_SCREEN=0

TERMINAL_SOCKET=
pid=

# terminal_setup SKIP_MESSAGE [pass]: ends the test (status 0, with PASS when
# asked) when tmux is missing; otherwise a private tmux server, killed on the
# way out, and a TERM that draws.
terminal_setup() {
    if ! command -v tmux >/dev/null; then
        skip "$1"
        [[ ${2:-} == pass ]] && pass
        exit 0
    fi
    export TERM=${TERM:-xterm}
    [[ $TERM == dumb ]] && export TERM=xterm
    TERMINAL_SOCKET=$WORK/tmux.sock
    on_cleanup tmux -S "$TERMINAL_SOCKET" kill-server
}

# tmux on the test's own server.
tm() {
    if [[ -n $TERMINAL_LC_ALL ]]; then
        LC_ALL=$TERMINAL_LC_ALL tmux -S "$TERMINAL_SOCKET" "$@"
    else
        tmux -S "$TERMINAL_SOCKET" "$@"
    fi
}

# terminal_clear_session: the test's session gone, on a server that stays
# up. Killing a server's last session ends the server, and a session asked
# for while it exits fails ("server exited unexpectedly"): a session that
# only sleeps keeps the test's server up until the cleanup kills it.
terminal_clear_session() {
    tm has-session -t keep-server 2>/dev/null ||
        tm new-session -d -s keep-server -x 20 -y 5 "exec sleep 3600" || fail "tmux cannot start its server"
    tm kill-session -t "$TERMINAL_SESSION" 2>/dev/null
    return 0
}

# terminal_start ARGS...: the program with ARGS in a fresh pane. The pane's
# script records the terminal settings before (term.before) and after
# (term.after) the program, its pid (vask.pid, also in $pid) and its exit
# status (term.rc), then keeps the pane open so that it can be read.
terminal_start() {
    local i
    terminal_clear_session
    rm -f term.* vask.pid
    {
        echo "cd '$WORK'"
        [[ -n $TERMINAL_STDERR ]] && printf 'exec 2>%q\n' "$TERMINAL_STDERR"
        echo "stty -g >term.before"
        printf '( echo $BASHPID >vask.pid; exec'
        printf ' %q' "$VASK" "$@"
        printf ' )\n'
        echo 'echo $? >term.rc'
        echo "stty -g >term.after"
        [[ -n $TERMINAL_END_MARK ]] && echo "echo $TERMINAL_END_MARK"
        echo "exec sleep 600"
    } >term.sh
    tm new-session -d -s "$TERMINAL_SESSION" -x "$TERMINAL_COLUMNS" -y "$TERMINAL_ROWS" "bash '$WORK/term.sh'" ||
        fail "tmux cannot start a session"
    for ((i = 0; i < 500; i++)); do [[ -s vask.pid ]] && break; sleep 0.02; done
    [[ -s vask.pid ]] || fail "the program did not start in the terminal"
    pid=$(cat vask.pid)
}

# terminal_start_shell [NAME=VALUE...]: an interactive shell of its own in a
# fresh pane, in the work directory, with the prompt "shell$ " and only the
# environment given (HOME, PATH, TERM and the NAME=VALUE pairs).
terminal_start_shell() {
    terminal_clear_session
    tm new-session -d -s "$TERMINAL_SESSION" -x "$TERMINAL_COLUMNS" -y "$TERMINAL_ROWS" -c "$WORK" \
        "env -i HOME='$WORK' HISTFILE=/dev/null PATH='$PATH' TERM='$TERM' $* PS1='shell\$ ' bash --norc --noprofile -i" ||
        fail "tmux cannot start a shell"
}

screen_text() { tm capture-pane -p -t "$TERMINAL_SESSION" 2>/dev/null; }

# Main screen, mouse reporting and cursor as tmux sees them ("0 0 1": main
# screen, no mouse reporting, cursor shown).
screen_modes() { tm display -p -t "$TERMINAL_SESSION" '#{alternate_on} #{mouse_any_flag} #{cursor_flag}'; }

# What a failed wait shows: the screen, and the program's standard error
# when it went to a file.
screen_report() {
    screen_text
    [[ -n $TERMINAL_STDERR && -s $TERMINAL_STDERR ]] && cat "$TERMINAL_STDERR"
    return 0
}

# wait_for_screen TEXT [WHAT]: the screen shows TEXT within
# TERMINAL_SCREEN_SECONDS, or the test fails with the screen shown.
wait_for_screen() {
    local text=$1 what=${2:-} i
    for ((i = 0; i < TERMINAL_SCREEN_SECONDS * 50; i++)); do
        screen_text | grep -qF -- "$text" && return 0
        ((TERMINAL_SCREEN_WAIT_ENDS_WITH_PROGRAM)) && [[ -e term.rc ]] && break
        sleep 0.02
    done
    fail "${what:+$what: }the terminal never showed \"$text\"$([[ -e term.rc ]] && echo " (the program ended with status $(cat term.rc))"):
$(screen_report)"
}

# wait_for_gone TEXT: the screen no longer shows TEXT within
# TERMINAL_SCREEN_SECONDS.
wait_for_gone() {
    local text=$1 i
    for ((i = 0; i < TERMINAL_SCREEN_SECONDS * 50; i++)); do
        screen_text | grep -qF -- "$text" || return 0
        sleep 0.02
    done
    fail "the terminal still shows \"$text\":
$(screen_report)"
}

# Keys as tmux names them, sent at once.
send_keys() { tm send-keys -t "$TERMINAL_SESSION" "$@"; }

# Keys typed as a person types them: the screen shows as the program polls
# for input, and a dialog first drops input typed before it.
keys() {
    sleep "$TERMINAL_PAUSE_BEFORE_KEYS"
    send_keys "$@"
    [[ $TERMINAL_PAUSE_AFTER_KEYS == 0 ]] || sleep "$TERMINAL_PAUSE_AFTER_KEYS"
}

# Text typed literally, as keys are.
typed() { keys -l "$1"; }

# click COLUMN ROW: a left click on a 1-based cell, as an xterm SGR mouse
# report (press, then release).
click() {
    local column=$1 row=$2
    sleep 0.3
    send_keys -l $'\e'"[<0;${column};${row}M"
    sleep 0.05
    send_keys -l $'\e'"[<0;${column};${row}m"
    sleep "$TERMINAL_PAUSE_AFTER_CLICK"
}

# wait_until_read PID BYTES: returns once the process has read BYTES, or has
# ended.
wait_until_read() {
    local process=$1 bytes=$2 read_bytes=0
    while [[ -r /proc/$process/io ]] && ((read_bytes < bytes)); do
        read_bytes=$(sed -n 's/^rchar: //p' "/proc/$process/io" 2>/dev/null || echo 0)
    done
}

# expect_exit_status WHAT STATUS: the program in the pane ended with STATUS.
expect_exit_status() {
    [[ $(cat term.rc) == "$2" ]] || fail "$1: exit status $(cat term.rc), expected $2"
}

# expect_stty_restored WHAT: the terminal settings after the program are
# those before it.
expect_stty_restored() {
    cmp -s term.before term.after || fail "$1: the terminal settings were not restored:
before: $(cat term.before)
after:  $(cat term.after)"
}

# wait_for_end WHAT [STATUS]: the program ends within TERMINAL_END_SECONDS
# with STATUS (0 unless given).
wait_for_end() {
    local what=$1 want=${2:-0} i
    for ((i = 0; i < TERMINAL_END_SECONDS * 50; i++)); do [[ -e term.after ]] && break; sleep 0.02; done
    [[ -e term.after ]] || fail "$what: the program did not end; the terminal shows:
$(screen_report)"
    expect_exit_status "$what" "$want"
}

# expect_clean_end WHAT [STATUS]: the program ends with STATUS (0 unless
# given) and gives the terminal back: the same settings, and with
# TERMINAL_FULL_SCREEN=1 the main screen, mouse reporting off, cursor shown.
expect_clean_end() {
    local what=$1 modes
    wait_for_end "$@"
    expect_stty_restored "$what"
    if ((TERMINAL_FULL_SCREEN)); then
        modes=$(screen_modes)
        [[ $modes == "0 0 1" ]] || fail "$what: alternate screen, mouse reporting, cursor = $modes, expected 0 0 1"
    fi
}
