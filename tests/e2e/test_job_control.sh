# Job control under a real terminal (tmux) with an interactive shell: a
# 1 GiB batch copy, run from a script as scripts/sample.sh runs the program,
# is suspended in the middle of the run and resumed with fg, again and again;
# each run must complete, with the terminal settings as they were before it.
# Suspended in three ways: Ctrl-Z (the whole job stops at once); the script
# stopped first with the program stopped after the shell took the terminal
# back; and the script stopped first with the program running on to its last
# prompt in the background, where the terminal has the shell's line-editing
# settings, not the user's. During the run the terminal is in the user's own
# (cooked) mode.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/terminal_lib.sh"
e2e_setup "$@"

TERMINAL_SESSION=jc
TERMINAL_COLUMNS=120
TERMINAL_ROWS=40
terminal_setup "tmux is missing: the job-control cases are not run" pass

# Sparse 1 GiB volumes: copied whole (/f-) so that the run lasts long enough
# to be caught in the middle.
mkfs.fat -C -F 16 big.vol $((1024 * 1024)) >/dev/null || fail "mkfs.fat big.vol"
fill_volume big.vol 20
mkfs.fat -C -F 16 -i 77770000 bigtarget.vol $((1024 * 1024)) >/dev/null || fail "mkfs.fat bigtarget.vol"

# The script the shell runs: it records the terminal settings before and
# after the program, the program's pid and its status, then says "end".
{
    echo 'run=$1'
    echo 'stty -g >"stty.before.$run"'
    printf '( echo $BASHPID >"vask.pid.$run"; exec %q --drive D=big.vol --drive E=bigtarget.vol /f- /i- d: e: )\n' "$VASK"
    echo 'echo $? >"rc.$run"'
    echo 'stty -g >"stty.after.$run"'
    echo 'echo "end $run"'
} >w.sh

terminal_start_shell
pane_tty=$(tm display -p -t "$TERMINAL_SESSION" '#{pane_tty}')

type_line() { send_keys "$1" Enter; }

# The state letter of a process (R, S, D, T...), empty once it is gone.
state_of() { sed -nE 's/^[0-9]+ \(.*\) ([A-Za-z]) .*/\1/p' "/proc/$1/stat" 2>/dev/null; }

why_stuck() {
    local pid=$1
    echo "program state $(state_of "$pid"), $(grep -E '^Sig(Blk|Pnd)' "/proc/$pid/status" 2>/dev/null | tr '\n' ' ')"
}

wait_for_state() {
    local pid=$1 want=$2 what=$3 i
    for ((i = 0; i < 1500; i++)); do
        [[ $(state_of "$pid") == "$want" ]] && return 0
        sleep 0.02
    done
    fail "$what: pid $pid never reached state $want ($(why_stuck "$pid"))
$(screen_text)"
}

# Starts run N, answers the confirmation and waits until the copy has read
# 16 MiB; sets VASK_PID and SCRIPT_PID.
start_run() {
    local run=$1 i
    type_line clear
    tm clear-history -t "$TERMINAL_SESSION"
    type_line "bash w.sh $run"
    for ((i = 0; i < 500; i++)); do [[ -s vask.pid.$run ]] && break; sleep 0.02; done
    [[ -s vask.pid.$run ]] || fail "run $run: the program did not start"
    VASK_PID=$(cat "vask.pid.$run")
    SCRIPT_PID=$(awk '{print $4}' "/proc/$VASK_PID/stat")
    wait_for_screen "OK to proceed [Y/N] ?" "run $run"
    send_keys y
    wait_until_read "$VASK_PID" $((16 * 1024 * 1024))
    [[ -d /proc/$VASK_PID ]] || fail "run $run: the copy ended before it could be suspended"
}

# fg, then the final prompt is answered and run N must have completed with
# the terminal as before.
resume_and_finish() {
    local run=$1 how=$2 i
    type_line fg
    wait_for_screen "Press any key to continue :" "run $run ($how), after fg ($(why_stuck "$VASK_PID"))"
    for ((i = 0; i < 100; i++)); do
        send_keys x
        sleep 0.05
        [[ -e rc.$run ]] && break
    done
    for ((i = 0; i < 500; i++)); do [[ -e stty.after.$run ]] && break; sleep 0.02; done
    [[ -e stty.after.$run ]] || fail "run $run ($how): the program did not end ($(why_stuck "$VASK_PID"))
$(screen_text)"
    [[ $(cat "rc.$run") == 0 ]] || fail "run $run ($how): exit status $(cat "rc.$run")
$(screen_text)"
    screen_text | grep -q 'KB copied' || fail "run $run ($how): no report of the copy:
$(screen_text)"
    cmp -s "stty.before.$run" "stty.after.$run" || fail "run $run ($how): the terminal settings changed:
before: $(cat "stty.before.$run")
after:  $(cat "stty.after.$run")"
}

check "during the run the terminal has the user's own settings (canonical input, echo)"
start_run 0
settings=$(stty -F "$pane_tty" -a)
grep -qE '(^|[ ;])icanon([ ;]|$)' <<<"$settings" && grep -qE '(^|[ ;])echo([ ;]|$)' <<<"$settings" ||
    fail "the terminal is raw while the copy runs:
$settings"
send_keys C-z
wait_for_state "$VASK_PID" T "run 0, Ctrl-Z"
resume_and_finish 0 "Ctrl-Z"

check "Ctrl-Z in the middle of the run, then fg: ten runs in a row complete"
for run in 1 2 3 4 5 6 7 8 9 10; do
    start_run "$run"
    send_keys C-z
    wait_for_state "$VASK_PID" T "run $run, Ctrl-Z"
    wait_for_screen "Stopped" "run $run, Ctrl-Z"
    resume_and_finish "$run" "Ctrl-Z"
done

check "the script stopped first, the program after the shell took the terminal back, then fg"
for run in 11 12 13; do
    start_run "$run"
    kill -TSTP "$SCRIPT_PID"
    wait_for_screen "Stopped" "run $run, the script stopped"
    sleep 0.3
    kill -TSTP "$VASK_PID"
    wait_for_state "$VASK_PID" T "run $run, the program stopped in the background"
    resume_and_finish "$run" "script stopped first"
done

check "the script stopped first, the program ran on to its last prompt in the background, then fg"
for run in 14 15; do
    start_run "$run"
    kill -TSTP "$SCRIPT_PID"
    wait_for_screen "Stopped" "run $run, the script stopped"
    # The copy goes on and comes to its last prompt, which waits for a key
    # in the background while the shell edits its next command line.
    wait_for_screen "Press any key to continue :" "run $run, the prompt in the background"
    if [[ $run == 15 ]]; then
        kill -TSTP "$VASK_PID"
        wait_for_state "$VASK_PID" T "run $run, the program stopped at its prompt in the background"
    fi
    resume_and_finish "$run" "the prompt reached in the background"
done

pass
