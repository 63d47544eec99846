// The full-screen interface on the controlling terminal: the video buffer
// shown there, its keys and mouse reports turned into DOS keys and the mouse
// driver's state.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "dos/mouse_driver.h"
#include "dos/text_console.h"
#include "host/base/unique_fd.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/renderer.h"

namespace vask::host {

class FullScreenTerminal {
public:
    // Opens the controlling terminal (/dev/tty) and holds it through the
    // signal layer's registry, which takes it (raw mode, the alternate
    // screen, mouse reports) now or when the program comes to the
    // foreground, gives it back around a stop and takes it again after.
    // Throws std::system_error when there is no terminal. The destructor
    // gives it back as it was.
    explicit FullScreenTerminal(dos::MouseDriver& mouse);
    ~FullScreenTerminal();
    FullScreenTerminal(const FullScreenTerminal&) = delete;
    FullScreenTerminal& operator=(const FullScreenTerminal&) = delete;

    // Shows what screen holds where it differs from what the terminal shows,
    // in one write. Unless now is set, at most 60 frames a second: a frame
    // asked for sooner is left to a later call. The terminal's size is read
    // each frame, so a resized terminal is repainted whole; so is one taken
    // again after a stop. Nothing while the terminal is not the program's.
    void present(const dos::TextConsole& screen, bool now);
    // The terminal's bell rings with the next frame written, after what the
    // screen shows (a window drawn before its beep is seen as it sounds); a
    // bell rung while the terminal is not the program's is dropped. The
    // caller asks for a frame now.
    void ring_bell() { bell_pending_ = true; }
    // Reads what the terminal sent, waiting up to wait_ms (0: not at all) for
    // it: keys are queued, mouse reports go to the mouse driver, a Ctrl-C
    // byte sets the break flag. A signal ends the wait early.
    void read_input(int wait_ms);
    bool key_queued() const { return !keys_.empty(); }
    // The next DOS key byte (an extended key is 0, then its scan code); 0
    // when none is queued.
    uint8_t take_key();

private:
    void take_events(std::vector<terminal::InputEvent>& events);

    UniqueFd tty_;
    dos::MouseDriver& mouse_;
    terminal::Renderer renderer_;
    terminal::KeyDecoder decoder_;
    std::deque<uint8_t> keys_;
    std::chrono::steady_clock::time_point last_frame_{};
    bool bell_pending_ = false;
};

}  // namespace vask::host
