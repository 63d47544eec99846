// Signals of the Linux layer. A handler only records what arrived (and, for
// the signals that end or stop the program, gives the terminal back first,
// which is async-signal-safe); the services act on the flags at their next call.
#pragma once

struct termios;

namespace vask::host {

// Installs the handlers for SIGINT, SIGTERM, SIGHUP, SIGTSTP and SIGCONT
// (without SA_RESTART, so a blocking read returns with EINTR and the flag is
// seen at once). Idempotent.
void install_signal_handlers();

// True once after each SIGINT: the break flag is read and cleared.
bool take_break_request();
// Sets the break flag from ordinary code (Ctrl-C read as a byte in raw mode).
void request_break();

// The signal number of a pending SIGTERM or SIGHUP, 0 when none.
int termination_signal();

// The terminal settings the handlers put back before the program ends or
// stops, and set again on SIGCONT. Registered by the key reader while it
// holds the terminal in raw mode; cleared when it gives the terminal back.
// The settings are copied.
void register_terminal(int fd, const ::termios& saved, const ::termios& raw);
void unregister_terminal();

}  // namespace vask::host
