/*
 * Keeps the 80x25 cells and, beside them, the cursor, attribute and mode state. Positions and
 * rectangles from callers are checked before they reach cell_index, which checks nothing itself.
 * Both ways of changing the mode pass through set_video_mode, which resets rows, regen length,
 * cells and cursor together.
 */
#include "dos/text_console.h"

#include <algorithm>

namespace vask::dos {

namespace {

constexpr uint8_t CGA_BLINK_BIT = 0x20;
constexpr uint8_t NORMAL_ATTRIBUTE = 0x07;

bool on_screen(int column, int row) {
    return column >= 1 && column <= SCREEN_COLUMNS && row >= 1 && row <= SCREEN_ROWS;
}

bool valid_rectangle(int left, int top, int right, int bottom) {
    return on_screen(left, top) && on_screen(right, bottom) && left <= right && top <= bottom;
}

std::size_t rectangle_cells(int left, int top, int right, int bottom) {
    return static_cast<std::size_t>(right - left + 1) * static_cast<std::size_t>(bottom - top + 1);
}

}  // namespace

Cell TextConsole::cell(int column, int row) const {
    if (!on_screen(column, row)) return Cell{};
    return cells_[cell_index(column, row)];
}

TextInfo TextConsole::text_info() const {
    TextInfo info;
    info.attribute = attribute_;
    // The 43/50-line mode is not stored as such but told from mode 3 with more than 25 rows: after
    // set_text_mode(64), video_mode() gives 3 and this gives 64.
    info.mode = video_mode_ == TEXT_MODE_COLOUR_80 && rows_ > SCREEN_ROWS ? TEXT_MODE_43_50_LINES : video_mode_;
    info.rows = rows_;
    info.cursor_x = cursor_x_;
    info.cursor_y = cursor_y_;
    return info;
}

void TextConsole::set_text_mode(uint8_t mode) {
    if (mode != TEXT_MODE_43_50_LINES) {
        set_video_mode(mode);
        return;
    }
    // This sets 25 rows and their regen length, so the 50-row values must be stored after it.
    set_video_mode(TEXT_MODE_COLOUR_80);
    rows_ = ROWS_43_50_LINES;
    regen_length_ = REGEN_LENGTH_50_ROWS;
}

void TextConsole::go_to(int column, int row) {
    // The limit is row 25 in the 43/50-line mode too, as cells_ holds no more rows.
    if (!on_screen(column, row)) return;
    cursor_x_ = column;
    cursor_y_ = row;
}

void TextConsole::write(std::string_view text) {
    for (char c : text) {
        // From column 79, "abc" stores two characters and leaves the cursor at 81; the next go_to
        // brings it back.
        if (cursor_x_ > SCREEN_COLUMNS) return;
        cells_[cell_index(cursor_x_, cursor_y_)] = Cell{static_cast<uint8_t>(c), attribute_};
        ++cursor_x_;
    }
}

void TextConsole::clear_to_end_of_line() {
    for (int column = cursor_x_; column <= SCREEN_COLUMNS; ++column)
        cells_[cell_index(column, cursor_y_)] = Cell{' ', attribute_};
}

bool TextConsole::save(int left, int top, int right, int bottom, std::vector<Cell>& saved) const {
    if (!valid_rectangle(left, top, right, bottom)) return false;
    saved.clear();
    saved.reserve(rectangle_cells(left, top, right, bottom));
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column) saved.push_back(cells_[cell_index(column, row)]);
    return true;
}

bool TextConsole::restore(int left, int top, int right, int bottom, const std::vector<Cell>& saved) {
    // The size test keeps saved[next++] within the vector in the loop below.
    if (!valid_rectangle(left, top, right, bottom) || saved.size() != rectangle_cells(left, top, right, bottom))
        return false;
    std::size_t next = 0;
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column) cells_[cell_index(column, row)] = saved[next++];
    return true;
}

void TextConsole::set_video_mode(uint8_t mode) {
    video_mode_ = mode;
    rows_ = SCREEN_ROWS;
    regen_length_ = REGEN_LENGTH_25_ROWS;
    blank(NORMAL_ATTRIBUTE);
    cursor_x_ = 1;
    cursor_y_ = 1;
}

void TextConsole::write_cga_mode_port(uint8_t value) { blink_ = (value & CGA_BLINK_BIT) != 0; }

void TextConsole::fill_buffer(Cell cell, std::size_t bytes) {
    // An odd last byte is dropped. 0x1000 bytes would be 2048 cells, so the count is cut to the
    // 2000 there are.
    const std::size_t count = std::min(bytes / 2, cells_.size());
    for (std::size_t i = 0; i < count; ++i) cells_[i] = cell;
}

void TextConsole::blank(uint8_t attribute) { cells_.fill(Cell{' ', attribute}); }

}  // namespace vask::dos
