#include "host/terminal/console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dos/keys.h"
#include "host/base/signals.h"

namespace vask::host {

using dos::KEY_BACKSPACE;
using dos::KEY_CTRL_C;
using dos::KEY_DELETE_CHAR;
using dos::KEY_ENTER;
using dos::KEY_ESC;
using dos::SCAN_DELETE;
using dos::SCAN_DOWN;
using dos::SCAN_END;
using dos::SCAN_F1;
using dos::SCAN_F6;
using dos::SCAN_HOME;
using dos::SCAN_INSERT;
using dos::SCAN_LEFT;
using dos::SCAN_PAGE_DOWN;
using dos::SCAN_PAGE_UP;
using dos::SCAN_RIGHT;
using dos::SCAN_SHIFT_TAB;
using dos::SCAN_UP;

namespace {

constexpr int SCREEN_ROWS = 25;
constexpr std::size_t FLUSH_THRESHOLD = 4096;
// How long the rest of an escape sequence may take to arrive; a lone Esc is
// told from a sequence by it.
constexpr int ESCAPE_SEQUENCE_WAIT_MS = 25;

// The scan code of a CSI or SS3 sequence (final byte, numeric parameter), 0
// when it is not a key DOS knows.
uint8_t scan_code_of(char final_byte, int number) {
    switch (final_byte) {
    case 'A': return SCAN_UP;
    case 'B': return SCAN_DOWN;
    case 'C': return SCAN_RIGHT;
    case 'D': return SCAN_LEFT;
    case 'H': return SCAN_HOME;
    case 'F': return SCAN_END;
    case 'Z': return SCAN_SHIFT_TAB;
    case 'P': case 'Q': case 'R': case 'S': return static_cast<uint8_t>(SCAN_F1 + (final_byte - 'P'));
    case '~':
        switch (number) {
        case 1: case 7: return SCAN_HOME;
        case 2: return SCAN_INSERT;
        case 3: return SCAN_DELETE;
        case 4: case 8: return SCAN_END;
        case 5: return SCAN_PAGE_UP;
        case 6: return SCAN_PAGE_DOWN;
        default: break;
        }
        if (number >= 11 && number <= 15) return static_cast<uint8_t>(SCAN_F1 + (number - 11));
        if (number >= 17 && number <= 21) return static_cast<uint8_t>(SCAN_F6 + (number - 17));
        return 0;
    default: return 0;
    }
}

}  // namespace

// --- ConsoleOutput ------------------------------------------------------------

ConsoleOutput::~ConsoleOutput() {
    emit_held();
    if (column_ != 1) emit("\n");
    flush();
}

void ConsoleOutput::emit_held() {
    if (terminal_ || !positioned_) return;
    if (line_.compare(0, emitted_, emitted_text_) == 0) {
        emit(std::string_view(line_).substr(emitted_));
    } else {
        // Text already in the log was written over: the line as it now
        // shows goes on a line of its own (nothing when it was blanked).
        const std::size_t end = line_.find_last_not_of(' ');
        if (end != std::string::npos) {
            emit("\n");
            emit(std::string_view(line_).substr(0, end + 1));
        }
    }
    emitted_ = line_.size();
    emitted_text_ = line_;
}

void ConsoleOutput::emit(std::string_view text) {
    pending_.append(text);
    if (pending_.size() >= FLUSH_THRESHOLD) flush();
}

void write_all(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // output gone (a closed pipe): nothing more to do
        done += static_cast<std::size_t>(n);
    }
}

void ConsoleOutput::flush() {
    if (pending_.empty()) return;
    sink_(pending_);
    pending_.clear();
}

void ConsoleOutput::write(std::string_view text) {
    for (char c : text) put_char(c);
}

void ConsoleOutput::end_line() {
    emit_held();
    emit("\n");
    flush();
    line_.clear();
    emitted_ = 0;
    emitted_text_.clear();
    positioned_ = false;
    column_ = 1;
    row_ = std::min(row_ + 1, SCREEN_ROWS);
}

void ConsoleOutput::put_char(char c) {
    switch (c) {
    case '\n': end_line(); return;
    case '\r': go_to(1, row_); return;
    case '\a':
        emit("\a");
        flush();  // the bell sounds now, not with the next line
        return;
    case '\b':
        if (column_ > 1) go_to(column_ - 1, row_);
        return;
    default: break;
    }
    const std::size_t at = static_cast<std::size_t>(column_ - 1);
    const std::string cells = c == '\t' ? std::string(8 - at % 8, ' ') : std::string(1, c);
    if (line_.size() < at) line_.append(at - line_.size(), ' ');
    line_.replace(at, std::min(cells.size(), line_.size() - at), cells);
    column_ += static_cast<int>(cells.size());
    if (terminal_ || !positioned_) {
        emit(std::string_view(&c, 1));
        emitted_ = line_.size();
        if (!terminal_) emitted_text_ = line_;
    }
}

void ConsoleOutput::go_to(int column, int row) {
    row_ = std::clamp(row, 1, SCREEN_ROWS);
    column = std::max(column, 1);
    const std::size_t at = static_cast<std::size_t>(column - 1);
    if (line_.size() < at) line_.append(at - line_.size(), ' ');
    if (terminal_) {
        if (column < column_) {
            emit("\r");
            emit(std::string_view(line_).substr(0, at));
        } else if (column > column_) {
            emit(std::string_view(line_).substr(static_cast<std::size_t>(column_ - 1), at - (column_ - 1)));
        }
    } else {
        positioned_ = true;
    }
    column_ = column;
}

void ConsoleOutput::show_held_text() {
    emit_held();
    flush();
}

// --- KeyInput -----------------------------------------------------------------

KeyInput::KeyInput(std::function<void()> interrupted, int input_fd)
    : interrupted_(std::move(interrupted)), fd_(input_fd) {
    terminal_ = isatty(input_fd) == 1;
    if (terminal_) {
        const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (tty >= 0) {
            fd_ = tty;
            own_fd_ = true;
        }
    }
}

KeyInput::~KeyInput() {
    restore_mode();
    if (own_fd_) close(fd_);
}

namespace {

// Keys one at a time without echo. Signals stay on, so Ctrl-C and Ctrl-Z
// act as ever; output processing stays as it was.
void make_key_wait_modes(termios& settings) {
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    settings.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

}  // namespace

// The settings given back are those on the terminal as the wait takes it in
// the foreground: whatever the user set in between waits is what the
// program gives back.
void KeyInput::enter_raw_mode() {
    if (!terminal_ || raw_) return;
    termios found{};
    if (tcgetattr(fd_, &found) != 0) {
        terminal_ = false;  // not a terminal after all: read it as a stream
        return;
    }
    // In the background the terminal is taken at the SIGCONT that brings the
    // program to the foreground; a read meanwhile stops it (SIGTTIN).
    hold_terminal(fd_, make_key_wait_modes);
    raw_ = true;
}

void KeyInput::restore_mode() {
    if (!raw_) return;
    release_terminal();
    raw_ = false;
}

void KeyInput::end_wait() { restore_mode(); }

bool KeyInput::read_byte(uint8_t& byte, int wait_ms) {
    if (!terminal_ && bytes_read_ >= NON_TERMINAL_INPUT_LIMIT) {
        at_end_ = true;
        end_key_offered_ = true;
        return false;
    }
    for (;;) {
        if (wait_ms >= 0) {
            pollfd watch{fd_, POLLIN, 0};
            const int ready = poll(&watch, 1, wait_ms);
            if (ready < 0 && errno == EINTR) {
                interrupted_();
                continue;
            }
            if (ready == 0) return false;
        }
        const ssize_t n = ::read(fd_, &byte, 1);
        if (n == 1) {
            if (!terminal_) ++bytes_read_;
            return true;
        }
        if (n < 0 && errno == EINTR) {
            interrupted_();
            continue;
        }
        at_end_ = true;  // end of input, or input that cannot be read
        end_key_offered_ = true;
        return false;
    }
}

void KeyInput::decode(uint8_t byte) {
    if (byte == KEY_DELETE_CHAR || byte == KEY_BACKSPACE) {
        keys_.push_back(KEY_BACKSPACE);
    } else if (byte == '\n') {
        keys_.push_back(KEY_ENTER);
    } else if (byte == KEY_CTRL_C && raw_) {
        request_break();
        interrupted_();
    } else if (byte == KEY_ESC && raw_) {
        decode_escape();
    } else {
        keys_.push_back(byte);
    }
}

void KeyInput::decode_escape() {
    uint8_t introducer = 0;
    if (!read_byte(introducer, ESCAPE_SEQUENCE_WAIT_MS)) {
        keys_.push_back(KEY_ESC);
        return;
    }
    if (introducer != '[' && introducer != 'O') {
        keys_.push_back(KEY_ESC);
        decode(introducer);
        return;
    }
    int number = 0;
    bool private_marker = false;
    for (;;) {
        uint8_t byte = 0;
        if (!read_byte(byte, ESCAPE_SEQUENCE_WAIT_MS)) return;  // a cut-off sequence is dropped
        if (byte >= '0' && byte <= '9') {
            number = number * 10 + (byte - '0');
        } else if (byte == ';') {
            number = 0;  // modifiers are not told apart
        } else if (byte == '<' || byte == '?') {
            private_marker = true;  // mouse reports and the like: not keys
        } else if (byte >= 0x40 && byte <= 0x7E) {
            const uint8_t scan = private_marker ? 0 : scan_code_of(static_cast<char>(byte), number);
            if (scan != 0) {
                keys_.push_back(0);
                keys_.push_back(scan);
            }
            return;
        }
    }
}

bool KeyInput::key_available(int wait_ms) {
    if (!keys_.empty()) return true;
    if (!at_end_) {
        enter_raw_mode();
        uint8_t byte = 0;
        if (read_byte(byte, wait_ms)) decode(byte);
        if (!keys_.empty()) return true;
        if (!at_end_) return false;
    }
    const bool offered = end_key_offered_;
    end_key_offered_ = !offered;
    return offered;
}

uint8_t KeyInput::read_key() {
    enter_raw_mode();
    while (keys_.empty()) {
        if (at_end_) {
            end_key_offered_ = false;
            return KEY_ESC;
        }
        uint8_t byte = 0;
        if (read_byte(byte, -1)) decode(byte);
    }
    const uint8_t key = keys_.front();
    keys_.pop_front();
    return key;
}

}  // namespace vask::host
