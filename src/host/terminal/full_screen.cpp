/*
 * Carries the program's text screen out to the controlling terminal and the terminal's bytes back
 * in, over the one descriptor tty_. On the way out, present builds a frame from the screen,
 * compares it with the frame the renderer last showed and writes the resulting bytes at once. On
 * the way in, read_input polls and reads, the decoder turns bytes into events, and take_events
 * sends them to the key queue, the mouse driver or the break flag.
 */
#include "host/terminal/full_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "host/base/signals.h"
#include "host/terminal/capabilities.h"
#include "host/terminal/console.h"
#include "host/terminal/session.h"

namespace vask::host {

namespace {

constexpr auto FRAME_INTERVAL = std::chrono::microseconds(1000000 / 60);
constexpr std::size_t READ_CHUNK = 256;

int open_controlling_terminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "/dev/tty");
    return fd;
}

}  // namespace

FullScreenTerminal::FullScreenTerminal(dos::MouseDriver& mouse)
    : tty_(open_controlling_terminal()),
      mouse_(mouse),
      renderer_(terminal::RenderStyle{terminal::colour_mode_from_environment(), terminal::utf8_from_environment()}),
      decoder_(terminal::utf8_from_environment()) {
    termios found{};
    // Checks that the descriptor answers as a terminal before it is registered: a throw here
    // leaves nothing to release, which matters because the destructor does not run for a
    // half-built object.
    if (tcgetattr(tty_.get(), &found) != 0) throw std::system_error(errno, std::generic_category(), "/dev/tty");
    hold_terminal(tty_.get(), terminal::make_raw, terminal::ENTER_SEQUENCE, terminal::LEAVE_SEQUENCE);
}

// Runs before the members are destroyed, so tty_ is still open while the terminal is given back.
FullScreenTerminal::~FullScreenTerminal() { release_terminal(); }

void FullScreenTerminal::present(const dos::TextConsole& screen, bool now) {
    if (take_resume_notice()) {
        renderer_.forget();
        now = true;
    }
    if (!terminal_taken()) {
        bell_pending_ = false;
        return;
    }
    const auto clock = std::chrono::steady_clock::now();
    // Returning here leaves last_frame_ and bell_pending_ alone, so a skipped bell rings later:
    // after a frame at 0 ms, a call at 10 ms is skipped and one at 20 ms draws.
    if (!now && clock - last_frame_ < FRAME_INTERVAL) return;
    terminal::Frame frame;
    frame.cells = screen.cells();
    const dos::TextInfo info = screen.text_info();
    frame.cursor = {screen.cursor_shape() == dos::CursorShape::normal, info.cursor_x, info.cursor_y};
    if (const auto size = terminal::query_terminal_size(tty_.get())) frame.size = *size;
    last_frame_ = clock;
    // An idle screen is looked at a hundred times a second: the common case,
    // nothing changed, costs one compare.
    std::string bytes;
    if (!renderer_.shown() || *renderer_.shown() != frame) bytes = renderer_.render(frame);
    // Outside the comparison, so a bell rings even when the screen has not changed.
    if (bell_pending_) {
        bytes += '\a';
        bell_pending_ = false;
    }
    if (!bytes.empty()) write_all(tty_.get(), bytes);
}

void FullScreenTerminal::read_input(int wait_ms) {
    std::vector<terminal::InputEvent> events;
    for (;;) {
        if (!keys_.empty()) return;
        // A lone Esc waits for the rest of a sequence at most this long.
        const std::optional<int> pending = decoder_.pending_timeout_ms();
        int timeout = wait_ms;
        // The shorter wait wins, and a negative wait_ms means no limit: with 50 pending, both -1
        // and 500 become 50.
        if (pending && (timeout < 0 || *pending < timeout)) timeout = *pending;
        pollfd watched{tty_.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, timeout);
        if (ready < 0) return;  // a signal (EINTR): the caller looks at the flags
        if (ready == 0) {
            if (pending) {
                decoder_.timeout_passed(events);
                take_events(events);
            }
            return;
        }
        char buffer[READ_CHUNK];
        const ssize_t got = ::read(tty_.get(), buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) return;
            // The terminal is gone: Esc, so that every wait comes to an end.
            keys_.push_back(0x1B);
            return;
        }
        decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(got)), events);
        take_events(events);
        if (!keys_.empty()) return;
        // Mouse reports only, or the start of a sequence: look again without
        // waiting longer than the rest of a sequence may take.
        if (!decoder_.pending_timeout_ms()) return;
        wait_ms = 0;
    }
}

void FullScreenTerminal::take_events(std::vector<terminal::InputEvent>& events) {
    for (const terminal::InputEvent& event : events) {
        switch (event.kind) {
        case terminal::InputEvent::Kind::key:
            keys_.push_back(event.code);
            break;
        case terminal::InputEvent::Kind::extended_key:
            // The zero must go in first, as take_key hands bytes out in order: Alt+Q is read as 0,
            // then 0x10.
            keys_.push_back(0);
            keys_.push_back(event.code);
            break;
        case terminal::InputEvent::Kind::mouse:
            mouse_.report(event.mouse);
            break;
        case terminal::InputEvent::Kind::break_request:
            request_break();
            break;
        }
    }
    // read_input reuses this vector on its next turn; events left in it would be delivered twice.
    events.clear();
}

uint8_t FullScreenTerminal::take_key() {
    // An extended key also starts with 0, so only key_queued tells the two apart.
    if (keys_.empty()) return 0;
    const uint8_t key = keys_.front();
    keys_.pop_front();
    return key;
}

}  // namespace vask::host
