#include "host/signals.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace vask::host {

namespace {

std::atomic<bool> break_requested{false};
std::atomic<int> pending_termination{0};

// The terminal as the handlers see it. The modes are written only while
// terminal_registered is false, so a handler never reads a half-written copy.
std::atomic<bool> terminal_registered{false};
int terminal_fd = -1;
termios saved_modes{};
termios raw_modes{};

void restore_terminal_now() {
    if (terminal_registered.load()) tcsetattr(terminal_fd, TCSANOW, &saved_modes);
}

void on_interrupt(int) { break_requested.store(true); }

// SIGTERM and SIGHUP: the terminal is given back at once (the program might
// not reach a service call soon); the next service call ends the program.
void on_termination(int signal_number) {
    restore_terminal_now();
    pending_termination.store(signal_number);
}

// SIGTSTP: give the terminal back, then stop as the default action would.
void on_stop(int) {
    const int saved_errno = errno;
    restore_terminal_now();
    kill(getpid(), SIGSTOP);
    errno = saved_errno;
}

void on_continue(int) {
    const int saved_errno = errno;
    if (terminal_registered.load()) tcsetattr(terminal_fd, TCSANOW, &raw_modes);
    errno = saved_errno;
}

void install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocking calls return with EINTR
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_signal_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    install(SIGINT, on_interrupt);
    install(SIGTERM, on_termination);
    install(SIGHUP, on_termination);
    install(SIGTSTP, on_stop);
    install(SIGCONT, on_continue);
    // A closed pipe on standard output (vask ... | head) must not kill the
    // program mid-run, with a lock held and the terminal raw: the write fails
    // instead and the run goes on to its orderly end.
    install(SIGPIPE, SIG_IGN);
}

bool take_break_request() { return break_requested.exchange(false); }

void request_break() { break_requested.store(true); }

int termination_signal() { return pending_termination.load(); }

void register_terminal(int fd, const ::termios& saved, const ::termios& raw) {
    terminal_registered.store(false);
    terminal_fd = fd;
    saved_modes = saved;
    raw_modes = raw;
    terminal_registered.store(true);
}

void unregister_terminal() { terminal_registered.store(false); }

}  // namespace vask::host
