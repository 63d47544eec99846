/*
 * Edits a termios structure in place, leaving it to the caller to apply, and reads a terminal's
 * window size from the kernel.
 */
#include "host/terminal/session.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vask::host::terminal {

void make_raw(::termios& settings) {
    settings.c_iflag &= static_cast<tcflag_t>(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON));
    settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
    settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | IEXTEN));
    settings.c_lflag |= ISIG;
    settings.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB));
    settings.c_cflag |= CS8;
    // With ICANON off these two govern reads: block until one byte is there, with no timeout.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    settings.c_cc[VQUIT] = _POSIX_VDISABLE;
}

std::optional<TerminalSize> query_terminal_size(int fd) {
    winsize size{};
    // A size of 0 counts as unknown.
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return std::nullopt;
    return TerminalSize{size.ws_col, size.ws_row};
}

}  // namespace vask::host::terminal
