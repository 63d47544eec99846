// Signals of the Linux layer, and the one place that gives the terminal back
// and takes it again around a stop.
//
// A handler records what arrived; the services act on the flags at their next
// call. The exceptions are the terminal's hand-overs, which cannot wait for a
// service call: SIGTSTP gives the terminal back and stops at once, SIGCONT
// takes it again, SIGTERM and SIGHUP give it back before the program ends.
// Each hand-over touches the terminal only while the program's process group
// is in the foreground, with SIGTTOU blocked, so a shell that has taken the
// terminal back never sees it changed and the program never stops on SIGTTOU
// inside a handler.
#pragma once

#include <cstddef>
#include <string_view>

struct termios;

namespace vask::host {

// Installs the handlers for SIGINT, SIGTERM, SIGHUP, SIGTSTP and SIGCONT
// (without SA_RESTART, so a blocking read returns with EINTR and the flag is
// seen at once) and ignores SIGPIPE. Idempotent.
void install_signal_handlers();

// True once after each SIGINT: the break flag is read and cleared.
bool take_break_request();
// Sets the break flag from ordinary code (Ctrl-C read as a byte in raw mode).
void request_break();

// The signal number of a pending SIGTERM or SIGHUP, 0 when none.
int termination_signal();

// The program holds the terminal (fd) in its own settings while it waits for
// a key (batch mode) or shows its screen (the full-screen interface).
// program_modes turns the settings found on the terminal into the
// program's; it must be async-signal-safe (plain changes of the fields).
// enter is written after the settings are taken, leave before they are
// given back (the screen's escape sequences; empty in batch mode); each fits
// TERMINAL_SEQUENCE_MAX. Everything is copied.
//
// Holding takes the terminal now when the program is in the foreground, else
// at the SIGCONT that brings it there. On SIGTSTP the terminal is given back
// and the program stops; on SIGCONT, with the terminal still held and the
// program in the foreground, it is taken again and a resume is recorded.
// The settings given back are those found each time the terminal is taken,
// which is always in the foreground: in the background the terminal carries
// the shell's settings (its line editor's, while a stopped script's shell
// reads the next command), which are not the user's.
constexpr std::size_t TERMINAL_SEQUENCE_MAX = 256;
using ProgramModes = void (*)(::termios& settings);
void hold_terminal(int fd, ProgramModes program_modes, std::string_view enter = {}, std::string_view leave = {});
// Gives the terminal back (when the program holds it in its settings and is
// in the foreground) and holds it no more.
void release_terminal();
// True once after the terminal was taken again on SIGCONT: what the program
// shows on it must be drawn again.
bool take_resume_notice();
// True while the program holds the terminal and has it in its settings (not
// stopped, not continued in the background): only then may it draw there.
bool terminal_taken();

}  // namespace vask::host
