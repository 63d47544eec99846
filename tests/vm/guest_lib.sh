# Helpers of the scripts that run inside the guest (sourced first by the
# guest.sh that tests/vm/vm_lib.sh writes). The guest runs this machine's own
# userland; VASK_SHARE is the writable share, at the host's path of it, and
# VASK the program under test, VASK_TESTS the tree of tests it came with.

set -u
export MTOOLS_SKIP_CHECK=1 LC_ALL=C

MONITOR_NEXT=1

# monitor COMMAND...: has the host run each COMMAND (one QEMU monitor command
# a line: "change floppy0 /path/disk.img raw", "eject -f floppy0"); what the
# monitor answers, but for an empty success, goes to standard error.
monitor() {
    local request=$VASK_SHARE/monitor/request.$MONITOR_NEXT reply=$VASK_SHARE/monitor/reply.$MONITOR_NEXT i
    printf '%s\n' "$@" >"$request.tmp"
    mv "$request.tmp" "$request"
    for ((i = 0; i < 600; i++)); do
        [[ -e $reply ]] && break
        sleep 0.1
    done
    [[ -e $reply ]] || { echo "monitor: no answer to $*" >&2; return 1; }
    # An answer other than an empty return is the monitor's complaint.
    grep -v '^{"return": ""}$' "$reply" >&2
    ((MONITOR_NEXT++))
    return 0
}

# case_start NAME: the output of the case from here on is in its own files:
# $VASK_SHARE/NAME.out and .err (what the program printed), NAME.rc (its
# status) and whatever else the case leaves in $VASK_SHARE/NAME.* for the
# host to judge.
CASE=
case_start() {
    CASE=$1
    echo "== $CASE"
}

# vask_run INPUT ARGS...: the program with standard input from INPUT, its
# output in the case's .out and .err, its status in .rc. A run that does not
# end within 120 seconds is stopped (status 124).
vask_run() {
    local input=$1 rc=0 started=${EPOCHREALTIME/./} tenths
    shift
    timeout -k 5 120 "$VASK" "$@" <"$input" >"$VASK_SHARE/$CASE.out" 2>"$VASK_SHARE/$CASE.err" || rc=$?
    echo "$rc" >"$VASK_SHARE/$CASE.rc"
    tenths=$(((${EPOCHREALTIME/./} - started) / 100000))
    echo "   vask $* -> $rc ($((tenths / 10)).$((tenths % 10)) s)"
}

# vask_answer TEXT ARGS...: the same, answering the program's questions with
# the bytes of TEXT.
vask_answer() {
    local text=$1
    shift
    printf '%s' "$text" >"/tmp/answer.$CASE"
    vask_run "/tmp/answer.$CASE" "$@"
}

# wait_for_text FILE TEXT [SECONDS]: FILE holds TEXT within SECONDS (30).
wait_for_text() {
    local file=$1 text=$2 seconds=${3:-30} i
    for ((i = 0; i < seconds * 10; i++)); do
        grep -qF -- "$text" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "wait_for_text: $file never held \"$text\"" >&2
    return 1
}
