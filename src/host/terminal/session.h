// The terminal held for the full-screen interface: raw input, the alternate
// screen, auto-wrap off, the cursor hidden and mouse reporting on, all given
// back as they were when the session leaves or ends.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "host/terminal/renderer.h"

struct termios;

namespace vask::host::terminal {

// Written on entering: the alternate screen, auto-wrap off, the cursor
// hidden, mouse reports of buttons (1000) and of moves with a button held
// (1002) in the SGR form (1006).
constexpr std::string_view ENTER_SEQUENCE = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1006h";
// Written on leaving, undoing the entry in reverse: mouse reports off, the
// cursor shown, auto-wrap on, the attributes and the character set reset,
// the main screen back. A string literal, so that a signal handler can
// write it.
constexpr std::string_view LEAVE_SEQUENCE =
    "\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?25h\x1b[?7h\x1b[0m\x1b(B\x1b[?1049l";

// Turns terminal settings into the interface's raw mode: bytes one at a
// time as typed, no echo, no translation of input or output. Ctrl-C and
// Ctrl-Z still raise SIGINT and SIGTSTP, which the signal layer turns into a
// break and a clean stop; the quit character is disabled, so that
// Ctrl-Backslash cannot kill the program with the terminal left raw.
void make_raw(::termios& settings);

// The terminal's size in cells; nothing when fd is no terminal or does not
// know its size.
std::optional<TerminalSize> query_terminal_size(int fd);

// Holds the terminal on fd (not owned; it must outlive the session) from
// construction to destruction. The constructor enters (and throws
// std::system_error when fd is not a terminal); leave and suspend give the
// terminal back as it was found, enter and resume take it again. Each step
// is idempotent. Output is written straight to fd, EINTR retried.
class TerminalSession {
public:
    explicit TerminalSession(int fd);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Reads the terminal's settings anew (they may have been changed while
    // it was left), sets raw mode and writes ENTER_SEQUENCE. After it the
    // screen must be repainted whole (Renderer::forget).
    void enter();
    // Writes LEAVE_SEQUENCE and restores the settings found by enter.
    void leave();
    // leave, for a stop (SIGTSTP): resume enters again. Nothing when the
    // session has been left.
    void suspend();
    void resume();

    bool active() const { return active_; }
    bool suspended() const { return suspended_; }
    int fd() const { return fd_; }
    // The settings found and the raw ones set, while active: for the signal
    // layer, which restores the terminal from a handler.
    const ::termios* saved_settings() const { return active_ ? saved_.get() : nullptr; }
    const ::termios* raw_settings() const { return active_ ? raw_.get() : nullptr; }

    // Writes bytes to the terminal, all of them unless the terminal is gone.
    void write(std::string_view bytes) const;

private:
    int fd_;
    bool active_ = false;
    bool suspended_ = false;
    std::unique_ptr<::termios> saved_;
    std::unique_ptr<::termios> raw_;
};

}  // namespace vask::host::terminal
