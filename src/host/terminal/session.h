// What the full-screen interface sets on its terminal: raw input, the
// alternate screen, auto-wrap off, the cursor hidden and mouse reporting on.
// The signal layer's terminal registry (host/base/signals.h) takes and gives back
// the terminal with these.
#pragma once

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

}  // namespace vask::host::terminal
