// The full-screen interface on the controlling terminal: the video buffer
// shown there, its keys and mouse reports turned into DOS keys and the mouse
// driver's state.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "dos/mouse_driver.h"
#include "dos/text_console.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/renderer.h"
#include "host/terminal/session.h"
#include "host/unique_fd.h"

namespace vask::host {

class FullScreenTerminal {
public:
    // Opens the controlling terminal (/dev/tty) and takes it: raw mode, the
    // alternate screen, mouse reports. Throws std::system_error when there
    // is no terminal. The destructor gives it back as it was.
    explicit FullScreenTerminal(dos::MouseDriver& mouse);
    ~FullScreenTerminal();
    FullScreenTerminal(const FullScreenTerminal&) = delete;
    FullScreenTerminal& operator=(const FullScreenTerminal&) = delete;

    // Shows what screen holds where it differs from what the terminal shows,
    // in one write. Unless now is set, at most 60 frames a second: a frame
    // asked for sooner is left to a later call. The terminal's size is read
    // each frame, so a resized terminal is repainted whole.
    void present(const dos::TextConsole& screen, bool now);
    // Reads what the terminal sent, waiting up to wait_ms (0: not at all, -1:
    // until something arrives) for it: keys are queued, mouse reports go to
    // the mouse driver, a Ctrl-C byte sets the break flag. Returns at once
    // when a key is queued.
    void read_input(int wait_ms);
    bool key_queued() const { return !keys_.empty(); }
    // The next DOS key byte (an extended key is 0, then its scan code); only
    // while key_queued.
    uint8_t take_key();

    // A stop (SIGTSTP) gives the terminal back; the continue takes it again
    // and repaints the whole screen at the next frame.
    void suspend();
    void resume();
    const terminal::TerminalSession& session() const { return *session_; }

private:
    void take_events(std::vector<terminal::InputEvent>& events);

    UniqueFd tty_;
    dos::MouseDriver& mouse_;
    std::unique_ptr<terminal::TerminalSession> session_;
    terminal::Renderer renderer_;
    terminal::KeyDecoder decoder_;
    std::deque<uint8_t> keys_;
    std::chrono::steady_clock::time_point last_frame_{};
};

}  // namespace vask::host
