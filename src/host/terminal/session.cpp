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
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    settings.c_cc[VQUIT] = _POSIX_VDISABLE;
}

std::optional<TerminalSize> query_terminal_size(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return std::nullopt;
    return TerminalSize{size.ws_col, size.ws_row};
}

TerminalSession::TerminalSession(int fd)
    : fd_(fd), saved_(std::make_unique<::termios>()), raw_(std::make_unique<::termios>()) {
    enter();
}

TerminalSession::~TerminalSession() {
    leave();
}

void TerminalSession::enter() {
    if (active_) return;
    if (tcgetattr(fd_, saved_.get()) != 0) {
        throw std::system_error(errno, std::generic_category(), "the terminal's settings");
    }
    *raw_ = *saved_;
    make_raw(*raw_);
    if (tcsetattr(fd_, TCSANOW, raw_.get()) != 0) {
        throw std::system_error(errno, std::generic_category(), "the terminal's raw mode");
    }
    active_ = true;
    suspended_ = false;
    write(ENTER_SEQUENCE);
}

void TerminalSession::leave() {
    if (!active_) return;
    write(LEAVE_SEQUENCE);
    // TCSADRAIN: the leave sequence reaches the terminal before the settings
    // change back.
    tcsetattr(fd_, TCSADRAIN, saved_.get());
    active_ = false;
    suspended_ = false;
}

void TerminalSession::suspend() {
    if (!active_) return;
    leave();
    suspended_ = true;
}

void TerminalSession::resume() {
    if (!suspended_) return;
    enter();
}

void TerminalSession::write(std::string_view bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the terminal is gone: nothing more to do
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace vask::host::terminal
