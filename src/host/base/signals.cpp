#include "host/base/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace vask::host {

namespace {

std::atomic<bool> break_requested{false};
std::atomic<int> pending_termination{0};

// The terminal as the handlers see it. The fields below held are written
// only while held is false, by ordinary code, so a handler never reads a
// half-written copy.
std::atomic<bool> held{false};
// The terminal has the program's settings: set where they are applied,
// cleared where they are given back (or found taken over by the shell).
std::atomic<bool> taken{false};
std::atomic<bool> resumed{false};
int terminal_fd = -1;
ProgramModes make_program_modes = nullptr;
// Written where the terminal is taken, read where it is given back; both run
// with the hand-over signals blocked.
termios found_modes{};
termios taken_modes{};
char enter_bytes[TERMINAL_SEQUENCE_MAX];
std::size_t enter_length = 0;
char leave_bytes[TERMINAL_SEQUENCE_MAX];
std::size_t leave_length = 0;

static_assert(std::atomic<bool>::is_always_lock_free, "flags shared with signal handlers");

// Everything here is async-signal-safe: the handlers call it.

bool in_foreground(int fd) {
    const pid_t foreground = tcgetpgrp(fd);
    return foreground != -1 && foreground == getpgrp();
}

void write_quietly(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

// Runs change with the signals that hand the terminal over blocked, so that
// no hand-over runs in the middle of another (a Ctrl-Z between applying the
// settings and recording it would stop the program with them on). SIGTTOU
// is blocked too: should the shell take the terminal between the foreground
// test and the change, the change is made instead of stopping the program
// where no one resumes it.
template <typename Change>
void with_hand_overs_blocked(Change&& change) {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (const int signal_number : {SIGTTOU, SIGTSTP, SIGCONT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal_number);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    change();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The terminal goes back to the settings found. In the background the
// settings are not touched: the shell that took the terminal has set its
// own, and the program's are no longer on it.
void give_back() {
    with_hand_overs_blocked([] {
        if (!taken.load()) return;
        // The screen leaves in the background too (a script leads the job
        // and stopped before this: the shell's settings stay, but a full
        // screen must not leave it on the alternate screen with mouse
        // reports on); with SIGTTOU blocked the bytes are written.
        write_quietly(terminal_fd, leave_bytes, leave_length);
        if (in_foreground(terminal_fd)) tcsetattr(terminal_fd, TCSANOW, &found_modes);
        taken.store(false);
    });
}

// The program's settings, while it holds the terminal and is in the
// foreground; the settings to give back are read as they are taken, so
// they are the foreground's. again: taken back after a stop, which is
// recorded.
void take(bool again) {
    with_hand_overs_blocked([again] {
        if (!held.load() || !in_foreground(terminal_fd)) return;
        if (!taken.load()) {
            if (tcgetattr(terminal_fd, &found_modes) != 0) return;
            taken_modes = found_modes;
            make_program_modes(taken_modes);
        }
        tcsetattr(terminal_fd, TCSANOW, &taken_modes);
        if (!taken.exchange(true)) {
            write_quietly(terminal_fd, enter_bytes, enter_length);
            if (again) resumed.store(true);
        }
    });
}

void set_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocking calls return with EINTR
    sigaction(signal_number, &action, nullptr);
}

void set_blocked(int signal_number, int how) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(how, &set, nullptr);
}

void on_interrupt(int) { break_requested.store(true); }

// SIGTERM and SIGHUP: the terminal is given back at once (the program might
// not reach a service call soon) and never taken again; the next service
// call ends the program.
void on_termination(int signal_number) {
    const int saved_errno = errno;
    held.store(false);
    give_back();
    pending_termination.store(signal_number);
    errno = saved_errno;
}

void on_stop(int);

// SIGTSTP: give the terminal back, then stop as the default action does: the
// default is put back, SIGTSTP (blocked while this handler runs) is unblocked
// and raised, so the program stops here, whoever leads its job. After the
// SIGCONT the handler is installed again and the terminal taken again. When
// the stop is refused (an orphaned process group), the program goes on at once.
void on_stop(int) {
    const int saved_errno = errno;
    give_back();
    set_handler(SIGTSTP, SIG_DFL);
    set_blocked(SIGTSTP, SIG_UNBLOCK);
    raise(SIGTSTP);
    set_blocked(SIGTSTP, SIG_BLOCK);  // until the handler returns: no stop before it is back
    set_handler(SIGTSTP, on_stop);
    take(true);
    errno = saved_errno;
}

// SIGCONT: the continued program takes the terminal again if it still holds
// it and is now in the foreground (continued in the background, it takes it
// at the SIGCONT that brings it to the foreground).
void on_continue(int) {
    const int saved_errno = errno;
    take(true);
    errno = saved_errno;
}

void copy_sequence(std::string_view text, char* bytes, std::size_t& length) {
    length = std::min(text.size(), TERMINAL_SEQUENCE_MAX);
    if (length > 0) std::memcpy(bytes, text.data(), length);  // an empty view may have no data
}

}  // namespace

void install_signal_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    set_handler(SIGINT, on_interrupt);
    set_handler(SIGTERM, on_termination);
    set_handler(SIGHUP, on_termination);
    set_handler(SIGTSTP, on_stop);
    set_handler(SIGCONT, on_continue);
    // A closed pipe on standard output (vask ... | head) must not kill the
    // program mid-run, with a lock held: the write fails instead and the run
    // goes on to its orderly end.
    set_handler(SIGPIPE, SIG_IGN);
}

bool take_break_request() { return break_requested.exchange(false); }

void request_break() { break_requested.store(true); }

int termination_signal() { return pending_termination.load(); }

void hold_terminal(int fd, ProgramModes program_modes, std::string_view enter, std::string_view leave) {
    release_terminal();
    if (pending_termination.load() != 0) return;  // the program is ending: it takes nothing more
    terminal_fd = fd;
    make_program_modes = program_modes;
    copy_sequence(enter, enter_bytes, enter_length);
    copy_sequence(leave, leave_bytes, leave_length);
    held.store(true);
    take(false);
}

void release_terminal() {
    // Not held first: a stop that comes in between gives the terminal back
    // itself, and its SIGCONT then takes nothing.
    held.store(false);
    give_back();
}

bool take_resume_notice() { return resumed.exchange(false); }

bool terminal_taken() { return held.load() && taken.load(); }

}  // namespace vask::host
