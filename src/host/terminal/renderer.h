// The video buffer on a terminal: each frame is the difference between what
// the terminal shows and what the buffer holds, as one string of bytes to be
// written at once. Pure: no I/O, the caller writes the string.
#pragma once

#include <optional>
#include <string>

#include "dos/video_cell.h"
#include "host/terminal/capabilities.h"

namespace vask::host::terminal {

struct TerminalSize {
    int columns = dos::SCREEN_COLUMNS;
    int rows = dos::SCREEN_ROWS;
    friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The text cursor of the screen: shown or hidden, at a 1-based cell.
struct CursorState {
    bool visible = false;
    int column = 1;
    int row = 1;
    friend bool operator==(const CursorState&, const CursorState&) = default;
};

// One picture for the terminal: the screen's cells and cursor, and the size
// of the terminal they are shown on.
struct Frame {
    dos::VideoCells cells{};
    CursorState cursor{};
    TerminalSize size{};
    friend bool operator==(const Frame&, const Frame&) = default;
};

struct RenderStyle {
    ColourMode colours = ColourMode::colour16;
    bool utf8 = true;  // false: ASCII and the line-drawing set
};

// The bytes that take a terminal showing shown (nullopt: unknown, or put
// there by someone else) to next. A terminal of another size than shown's,
// and an unknown one, is cleared and repainted whole; otherwise only changed
// cells are written, each row's changes as runs with one cursor move each
// (a short gap of unchanged cells is written over when that is shorter than
// the move), the colours set only where they change. The string assumes
// nothing of the terminal's current attributes and leaves the normal
// character set selected. Auto-wrap must be off. A terminal smaller than
// 80x25 shows the top left of the screen that fits, and below it, on the
// last row it has (or row 26), a notice to enlarge it; a larger one shows the
// screen at its top left. Empty when nothing changed.
std::string render_frame(const std::optional<Frame>& shown, const Frame& next, const RenderStyle& style);

// The notice that a terminal of this size shows below the screen, or the
// empty string when the whole screen fits.
std::string size_notice(TerminalSize size);

// render_frame with a memory of what the terminal shows.
class Renderer {
public:
    explicit Renderer(RenderStyle style) : style_(style) {}

    // The bytes to write for next; afterwards next counts as shown.
    std::string render(const Frame& next);
    // What the terminal shows is no longer known (a resize, a resume after a
    // stop, output of another program): the next frame repaints everything.
    void forget() { shown_.reset(); }
    const std::optional<Frame>& shown() const { return shown_; }
    const RenderStyle& style() const { return style_; }

private:
    RenderStyle style_;
    std::optional<Frame> shown_;
};

}  // namespace vask::host::terminal
