#include "host/terminal/renderer.h"

#include <algorithm>
#include <array>
#include <vector>

#include "host/terminal/code_page_437.h"

namespace vask::host::terminal {

namespace {

constexpr uint8_t NOTICE_ATTRIBUTE = 0x70;
constexpr uint8_t NORMAL_ATTRIBUTE = 0x07;

// A pen's colour when it is the terminal's own (SGR 39 and 49).
constexpr int DEFAULT_COLOUR = -1;

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// The colour adapter's palette, by DOS colour number (brown is dark yellow
// with half its green).
constexpr std::array<Rgb, 16> ADAPTER_PALETTE = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// Entries 16 to 255 of the 256-colour palette, which terminals fix: a
// 6x6x6 cube, then 24 greys. Entries 0 to 15 are the terminal's own colours
// and are never used for the adapter's.
constexpr int FIXED_PALETTE_FIRST = 16;
constexpr int GREY_RAMP_FIRST = 232;
constexpr int PALETTE_SIZE = 256;

constexpr Rgb fixed_palette_colour(int index) {
    if (index >= GREY_RAMP_FIRST) {
        const int level = 8 + 10 * (index - GREY_RAMP_FIRST);
        return {level, level, level};
    }
    constexpr std::array<int, 6> CUBE_LEVELS = {0, 95, 135, 175, 215, 255};
    const int cube = index - FIXED_PALETTE_FIRST;
    return {CUBE_LEVELS[static_cast<std::size_t>(cube / 36)], CUBE_LEVELS[static_cast<std::size_t>(cube / 6 % 6)],
            CUBE_LEVELS[static_cast<std::size_t>(cube % 6)]};
}

constexpr int nearest_fixed_palette_index(Rgb colour) {
    int best = FIXED_PALETTE_FIRST;
    int best_distance = -1;
    for (int index = FIXED_PALETTE_FIRST; index < PALETTE_SIZE; ++index) {
        const Rgb entry = fixed_palette_colour(index);
        const int red = entry.red - colour.red;
        const int green = entry.green - colour.green;
        const int blue = entry.blue - colour.blue;
        const int distance = red * red + green * green + blue * blue;
        if (best_distance < 0 || distance < best_distance) {
            best = index;
            best_distance = distance;
        }
    }
    return best;
}

// The 256-colour palette's entry for each adapter colour.
constexpr std::array<int, 16> PALETTE_256_INDEX = [] {
    std::array<int, 16> indices{};
    for (std::size_t colour = 0; colour < indices.size(); ++colour)
        indices[colour] = nearest_fixed_palette_index(ADAPTER_PALETTE[colour]);
    return indices;
}();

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

// The terminal's rendition (SGR state) of one attribute. The colours are DOS
// colour numbers, drawn as the mode draws them (colour8 keeps only 0 to 7),
// or DEFAULT_COLOUR.
struct Pen {
    int foreground = DEFAULT_COLOUR;
    int background = DEFAULT_COLOUR;
    bool bold = false;
    bool underline = false;
    bool reverse = false;
    friend bool operator==(const Pen&, const Pen&) = default;
};

// DOS colour numbers put blue in bit 0 and red in bit 2; ANSI the other way round.
int ansi_colour(int dos_colour) {
    return ((dos_colour & 1) << 2) | (dos_colour & 2) | ((dos_colour & 4) >> 2);
}

// The SGR parameters that set a foreground or background colour.
std::string colour_parameters(int colour, bool background, ColourMode mode) {
    if (colour == DEFAULT_COLOUR) return background ? "49" : "39";
    switch (mode) {
    case ColourMode::truecolour: {
        const Rgb& rgb = ADAPTER_PALETTE[static_cast<std::size_t>(colour)];
        return (background ? "48;2;" : "38;2;") + std::to_string(rgb.red) + ";" + std::to_string(rgb.green) + ";" +
               std::to_string(rgb.blue);
    }
    case ColourMode::colour256:
        return (background ? "48;5;" : "38;5;") + std::to_string(PALETTE_256_INDEX[static_cast<std::size_t>(colour)]);
    case ColourMode::colour16:
    case ColourMode::colour8:
    case ColourMode::mono: break;
    }
    const int base = background ? (colour & 8 ? 100 : 40) : (colour & 8 ? 90 : 30);
    return std::to_string(base + ansi_colour(colour & 7));
}

Pen pen_of(uint8_t attribute, ColourMode mode) {
    Pen pen;
    const int foreground = attribute & 0x0F;
    const int background = attribute >> 4;  // bit 7 is a bright background: blink is off
    switch (mode) {
    case ColourMode::truecolour:
    case ColourMode::colour256:
    case ColourMode::colour16:
        pen.foreground = foreground;
        pen.background = background;
        break;
    case ColourMode::colour8:
        pen.foreground = foreground & 7;
        pen.background = background & 7;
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
        auto add = [&](std::string_view parameter) {
            if (!parameters.empty()) parameters += ';';
            parameters += parameter;
        };
        auto add_colour = [&](int colour, bool background) { add(colour_parameters(colour, background, style_.colours)); };
        if (!pen) {
            add("0");
            if (next.foreground != DEFAULT_COLOUR) add_colour(next.foreground, false);
            if (next.background != DEFAULT_COLOUR) add_colour(next.background, true);
            if (next.bold) add("1");
            if (next.underline) add("4");
            if (next.reverse) add("7");
        } else {
            if (next.foreground != pen->foreground) add_colour(next.foreground, false);
            if (next.background != pen->background) add_colour(next.background, true);
            if (next.bold != pen->bold) add(next.bold ? "1" : "22");
            if (next.underline != pen->underline) add(next.underline ? "4" : "24");
            if (next.reverse != pen->reverse) add(next.reverse ? "7" : "27");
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
