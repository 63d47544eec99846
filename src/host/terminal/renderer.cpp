#include "host/terminal/renderer.h"

#include <algorithm>
#include <vector>

#include "host/terminal/code_page_437.h"

namespace vask::host::terminal {

namespace {

constexpr uint8_t NOTICE_ATTRIBUTE = 0x70;
constexpr uint8_t NORMAL_ATTRIBUTE = 0x07;

// SGR colour numbers for the terminal's own colours.
constexpr int DEFAULT_FOREGROUND = 39;
constexpr int DEFAULT_BACKGROUND = 49;

// Where the screen lies on the terminal: its top left screen_columns x
// screen_rows cells, and the notice on notice_row (0: none).
struct Layout {
    int columns = 0;
    int screen_rows = 0;
    int notice_row = 0;
    int rows() const { return notice_row != 0 ? notice_row : screen_rows; }
};

Layout layout_of(TerminalSize size) {
    Layout layout;
    if (size.columns <= 0 || size.rows <= 0) return layout;
    layout.columns = std::min(size.columns, dos::SCREEN_COLUMNS);
    if (size.columns >= dos::SCREEN_COLUMNS && size.rows >= dos::SCREEN_ROWS) {
        layout.screen_rows = dos::SCREEN_ROWS;
    } else {
        layout.screen_rows = std::min(size.rows - 1, dos::SCREEN_ROWS);
        layout.notice_row = layout.screen_rows + 1;
    }
    return layout;
}

// The cells a frame puts on the terminal, row by row over the layout.
struct Picture {
    Layout layout;
    std::vector<dos::Cell> cells;
    CursorState cursor;  // visible only where it lies on the screen's part
    const dos::Cell& at(int column, int row) const {
        return cells[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(layout.columns) +
                     static_cast<std::size_t>(column - 1)];
    }
};

Picture compose(const Frame& frame) {
    Picture picture;
    picture.layout = layout_of(frame.size);
    const Layout& layout = picture.layout;
    picture.cells.reserve(static_cast<std::size_t>(layout.columns) * static_cast<std::size_t>(layout.rows()));
    for (int row = 1; row <= layout.screen_rows; ++row) {
        for (int column = 1; column <= layout.columns; ++column) {
            picture.cells.push_back(frame.cells[dos::cell_index(column, row)]);
        }
    }
    if (layout.notice_row != 0) {
        const std::string notice = size_notice(frame.size);
        for (int column = 1; column <= layout.columns; ++column) {
            const std::size_t at = static_cast<std::size_t>(column - 1);
            const char c = at < notice.size() ? notice[at] : ' ';
            picture.cells.push_back(dos::Cell{static_cast<uint8_t>(c), NOTICE_ATTRIBUTE});
        }
    }
    picture.cursor = frame.cursor;
    picture.cursor.visible = frame.cursor.visible && frame.cursor.column >= 1 &&
                             frame.cursor.column <= layout.columns && frame.cursor.row >= 1 &&
                             frame.cursor.row <= layout.screen_rows;
    return picture;
}

// The terminal's rendition (SGR state) of one attribute.
struct Pen {
    int foreground = DEFAULT_FOREGROUND;
    int background = DEFAULT_BACKGROUND;
    bool bold = false;
    bool underline = false;
    bool reverse = false;
    friend bool operator==(const Pen&, const Pen&) = default;
};

// DOS colour numbers put blue in bit 0 and red in bit 2; ANSI the other way round.
int ansi_colour(int dos_colour) {
    return ((dos_colour & 1) << 2) | (dos_colour & 2) | ((dos_colour & 4) >> 2);
}

Pen pen_of(uint8_t attribute, ColourMode mode) {
    Pen pen;
    const int foreground = attribute & 0x0F;
    const int background = attribute >> 4;  // bit 7 is a bright background: blink is off
    switch (mode) {
    case ColourMode::colour16:
        pen.foreground = (foreground & 8 ? 90 : 30) + ansi_colour(foreground & 7);
        pen.background = (background & 8 ? 100 : 40) + ansi_colour(background & 7);
        break;
    case ColourMode::colour8:
        pen.foreground = 30 + ansi_colour(foreground & 7);
        pen.background = 40 + ansi_colour(background & 7);
        pen.bold = (foreground & 8) != 0;
        break;
    case ColourMode::mono:
        // As a monochrome adapter shows attributes: background 7 is reverse
        // video, foreground 1 on background 0 underlined, bit 3 intensity.
        pen.bold = (foreground & 8) != 0;
        if ((background & 7) == 7) pen.reverse = true;
        else if ((background & 7) == 0 && (foreground & 7) == 1) pen.underline = true;
        break;
    }
    return pen;
}

uint8_t swap_nibbles(uint8_t attribute) {
    return static_cast<uint8_t>(((attribute & 0x0F) << 4) | (attribute >> 4));
}

std::string cursor_move(int column, int row) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// Builds the output while keeping track of the terminal's rendition and
// character set.
class Writer {
public:
    explicit Writer(const RenderStyle& style) : style_(style) {}

    std::string out;
    std::optional<Pen> pen;         // unknown at the start of a frame
    bool line_drawing_set = false;  // the normal set is selected between frames

    void cell(dos::Cell cell) {
        uint8_t attribute = cell.attribute;
        uint8_t character = cell.character;
        if (style_.colours == ColourMode::mono && (attribute & 0x77) == 0) {
            character = ' ';  // not displayed on a monochrome adapter
            attribute = NORMAL_ATTRIBUTE;
        }
        if (style_.utf8) {
            set_pen(pen_of(attribute, style_.colours));
            append_utf8(out, cp437_to_unicode(character));
            return;
        }
        const FallbackGlyph glyph = cp437_fallback(character);
        if (glyph.reversed) attribute = swap_nibbles(attribute);
        set_pen(pen_of(attribute, style_.colours));
        select_line_drawing(glyph.line_drawing_set);
        out.push_back(glyph.character);
    }

    void select_line_drawing(bool on) {
        if (on == line_drawing_set) return;
        out += on ? "\x1b(0" : "\x1b(B";
        line_drawing_set = on;
    }

private:
    void set_pen(const Pen& next) {
        if (pen == next) return;
        std::string parameters;
        auto add = [&](int number) {
            if (!parameters.empty()) parameters += ';';
            parameters += std::to_string(number);
        };
        if (!pen) {
            add(0);
            if (next.foreground != DEFAULT_FOREGROUND) add(next.foreground);
            if (next.background != DEFAULT_BACKGROUND) add(next.background);
            if (next.bold) add(1);
            if (next.underline) add(4);
            if (next.reverse) add(7);
        } else {
            if (next.foreground != pen->foreground) add(next.foreground);
            if (next.background != pen->background) add(next.background);
            if (next.bold != pen->bold) add(next.bold ? 1 : 22);
            if (next.underline != pen->underline) add(next.underline ? 4 : 24);
            if (next.reverse != pen->reverse) add(next.reverse ? 7 : 27);
        }
        out += "\x1b[" + parameters + "m";
        pen = next;
    }

    const RenderStyle& style_;
};

}  // namespace

std::string size_notice(TerminalSize size) {
    if (size.columns >= dos::SCREEN_COLUMNS && size.rows >= dos::SCREEN_ROWS) return {};
    return " Enlarge the terminal to 80x25 (it is " + std::to_string(size.columns) + "x" +
           std::to_string(size.rows) + ")";
}

std::string render_frame(const std::optional<Frame>& shown, const Frame& next, const RenderStyle& style) {
    const bool repaint = !shown || shown->size != next.size;
    const Picture after = compose(next);
    const Layout& layout = after.layout;
    std::optional<Picture> before;
    if (!repaint) before = compose(*shown);
    auto changed = [&](int column, int row) {
        return repaint || before->at(column, row) != after.at(column, row);
    };

    bool any_change = repaint;
    for (int row = 1; row <= layout.rows() && !any_change; ++row) {
        for (int column = 1; column <= layout.columns && !any_change; ++column) any_change = changed(column, row);
    }

    Writer writer(style);
    // Whether the terminal's cursor shows at the start: hidden while cells
    // are drawn, so that it is not seen running over the screen.
    bool cursor_shown = !repaint && before->cursor.visible;
    if (repaint) {
        writer.out += "\x1b[?25l\x1b[0m";
        if (!style.utf8) writer.out += "\x1b(B";
        writer.out += "\x1b[2J";
        writer.pen = Pen{};
        cursor_shown = false;
    } else if (any_change && cursor_shown) {
        writer.out += "\x1b[?25l";
        cursor_shown = false;
    }

    if (any_change) {
        for (int row = 1; row <= layout.rows(); ++row) {
            int cursor_column = 0;  // where the terminal's cursor is on this row, 0 when not known
            for (int column = 1; column <= layout.columns; ++column) {
                if (!changed(column, row)) continue;
                if (cursor_column != column) {
                    const std::string move = cursor_move(column, row);
                    bool bridged = false;
                    if (cursor_column != 0 && column - cursor_column < static_cast<int>(move.size())) {
                        // Writing the unchanged cells between may be shorter than the move.
                        const std::size_t mark = writer.out.size();
                        const std::optional<Pen> pen = writer.pen;
                        const bool line_drawing_set = writer.line_drawing_set;
                        for (int gap = cursor_column; gap < column; ++gap) writer.cell(after.at(gap, row));
                        bridged = writer.out.size() - mark < move.size();
                        if (!bridged) {
                            writer.out.resize(mark);
                            writer.pen = pen;
                            writer.line_drawing_set = line_drawing_set;
                        }
                    }
                    if (!bridged) writer.out += move;
                }
                writer.cell(after.at(column, row));
                // With auto-wrap off the cursor stays on the terminal's last column.
                cursor_column = column < next.size.columns ? column + 1 : 0;
            }
        }
        writer.select_line_drawing(false);
    }

    const CursorState& cursor = after.cursor;
    if (cursor.visible) {
        const bool moved = any_change || !before || before->cursor.column != cursor.column ||
                           before->cursor.row != cursor.row || !cursor_shown;
        if (moved) writer.out += cursor_move(cursor.column, cursor.row);
        if (!cursor_shown) writer.out += "\x1b[?25h";
    } else if (cursor_shown) {
        writer.out += "\x1b[?25l";
    }
    return writer.out;
}

std::string Renderer::render(const Frame& next) {
    std::string bytes = render_frame(shown_, next, style_);
    shown_ = next;
    return bytes;
}

}  // namespace vask::host::terminal
