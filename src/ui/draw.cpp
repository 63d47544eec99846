/*
 * Draws text, boxes, frames, windows and menu items on the text screen through program.dos. A
 * window is built in layers: fill_box blanks the rectangle, draw_frame puts lines or a shadow just
 * outside it, and the caller then writes the text. Two pieces of state carry over between calls:
 * the console's attribute, which put_char_at and write_text use as they find it, and
 * text_x/text_y, from which write_text goes on. layout_menu has to run before draw_menu_item,
 * which takes its positions from the menu table.
 */
#include "ui/draw.h"

#include <string>
#include <vector>

#include "ui/input.h"
#include "ui/screen.h"

namespace vask {

namespace {

constexpr uint8_t LOWER_HALF_BLOCK = 0xDC;
constexpr uint8_t FULL_BLOCK = 0xDB;
constexpr uint8_t UPPER_HALF_BLOCK = 0xDF;

struct FrameChars {
    uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};
constexpr FrameChars SINGLE_FRAME{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr FrameChars DOUBLE_FRAME{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

// Background 12 gives 0xC0; the foreground nibble 0 does not show, as a box holds only blanks.
// Background 0 takes the normal 0x07 instead of 0x00.
uint8_t box_attribute(uint8_t background) {
    return background == 0 ? 0x07 : static_cast<uint8_t>(background << 4);
}

// The lines stand one cell outside the rectangle on all four sides, in whatever attribute the
// console has, so draw_frame sets it first.
void draw_line_frame(Program& program, int left, int top, int right, int bottom, const FrameChars& c) {
    put_char_at(program, left - 1, top - 1, c.top_left);
    put_char_at(program, left - 1, bottom + 1, c.bottom_left);
    for (int x = left; x <= right; ++x) {
        put_char_at(program, x, top - 1, c.horizontal);
        put_char_at(program, x, bottom + 1, c.horizontal);
    }
    put_char_at(program, right + 1, top - 1, c.top_right);
    put_char_at(program, right + 1, bottom + 1, c.bottom_right);
    for (int y = top; y <= bottom; ++y) {
        put_char_at(program, left - 1, y, c.vertical);
        put_char_at(program, right + 1, y, c.vertical);
    }
}

}  // namespace

uint8_t swap_colours(uint8_t attr) { return static_cast<uint8_t>(((attr & 0x0F) << 4) | ((attr & 0xF0) >> 4)); }

void fill_box(Program& program, int left, int top, int right, int bottom, uint8_t background) {
    hide_pointer(program);
    program.dos.screen_set_attr(box_attribute(background));
    for (int row = top; row <= bottom; ++row) {
        program.dos.screen_goto(left, row);
        if (right == dos::SCREEN_COLUMNS)
            program.dos.screen_clear_to_eol();
        else if (right >= left)
            program.dos.screen_write(std::string(static_cast<std::size_t>(right - left + 1), ' '));
    }
}

void put_char_at(Program& program, int x, int y, uint8_t character) {
    hide_pointer(program);
    program.dos.screen_goto(x, y);
    program.dos.screen_write(std::string(1, static_cast<char>(character)));
}

void put_char_attr_at(Program& program, int x, int y, uint8_t attr, uint8_t character) {
    set_attr(program, attr);
    put_char_at(program, x, y, character);
}

// Over a cell of 0x1F, foreground 8 is written in 0x18. That attribute stays set afterwards.
void put_char_keep_bg(Program& program, int x, int y, uint8_t foreground, uint8_t character) {
    const uint8_t background = program.dos.screen_read_cell(x, y).attribute & 0xF0;
    put_char_attr_at(program, x, y, static_cast<uint8_t>(background | (foreground & 0x0F)), character);
}

void write_text(Program& program, std::string_view text) {
    hide_pointer(program);
    program.dos.screen_goto(program.screen.text_x, program.screen.text_y);
    program.dos.screen_write(text);
    program.screen.text_x = static_cast<uint16_t>(program.screen.text_x + text.size());
}

void write_text_at(Program& program, int x, int y, std::string_view text) {
    program.screen.text_x = static_cast<uint16_t>(x);
    program.screen.text_y = static_cast<uint16_t>(y);
    write_text(program, text);
}

void write_attr_text_at(Program& program, int x, int y, uint8_t attr, std::string_view text) {
    set_attr(program, attr);
    write_text_at(program, x, y, text);
}

namespace {

// The rows of text wrapped at width, as write_wrapped writes them: after the
// rows that break, the rest (empty when a word without a blank took it all).
std::vector<std::string_view> wrapped_lines(std::string_view text, int width) {
    // The rows are views into text and hold only as long as its characters do.
    const std::size_t columns = static_cast<std::size_t>(width);
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    // More than columns characters remain, so text[pos + columns], where the search starts,
    // exists. Each pass moves pos on by at least one, which ends the loop.
    while (text.size() - pos > columns) {
        std::size_t blank = std::string_view::npos;
        // Runs backwards from pos + columns to pos. At width 4, "ab cd" breaks after index 2 into
        // "ab " and "cd", while "1234 x" breaks after index 4, a row of five characters.
        for (std::size_t i = pos + columns + 1; i-- > pos;) {
            if (text[i] == ' ') {
                blank = i;
                break;
            }
        }
        // Without a blank in that range the whole rest becomes one row, later words included, and
        // an empty row follows it: "abcdef" at width 4 counts as two rows.
        const std::size_t end = blank == std::string_view::npos ? text.size() : blank + 1;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    lines.push_back(text.substr(pos));
    return lines;
}

}  // namespace

// Even empty text uses one row. Sharing wrapped_lines with wrapped_rows keeps a window sized
// beforehand in step with what is written.
int write_wrapped(Program& program, int x, int y, int width, std::string_view text) {
    int row = y;
    for (const std::string_view line : wrapped_lines(text, width)) write_text_at(program, x, row++, line);
    return row - y;
}

int wrapped_rows(std::string_view text, int width) { return static_cast<int>(wrapped_lines(text, width).size()); }

void draw_frame(Program& program, int left, int top, int right, int bottom, FrameStyle style, uint8_t attr) {
    // The half blocks keep each cell's background, so the other half of the cell looks as before;
    // the full blocks cover their cells and need none.
    if (style == FrameStyle::shadow) {
        const uint8_t colour = attr & 0x0F;
        put_char_keep_bg(program, right + 1, top, colour, LOWER_HALF_BLOCK);
        for (int y = top + 1; y <= bottom; ++y) put_char_attr_at(program, right + 1, y, colour, FULL_BLOCK);
        for (int x = left + 1; x <= right + 1; ++x) put_char_keep_bg(program, x, bottom + 1, colour, UPPER_HALF_BLOCK);
        return;
    }
    set_attr(program, attr);
    draw_line_frame(program, left, top, right, bottom, style == FrameStyle::single ? SINGLE_FRAME : DOUBLE_FRAME);
}

void draw_window(Program& program, int left, int top, int right, int bottom, uint8_t title_background,
                 uint8_t body_background, uint8_t shadow_attr) {
    if (program.options.display_mode == DISPLAY_MONO) {
        fill_box(program, left, top, right, bottom, 0);
        // With top + 1 the frame's upper line falls on row top itself: a window of rows 13 to 18
        // has its lines on rows 13 and 19.
        draw_frame(program, left, top + 1, right, bottom, FrameStyle::double_line, 0x07);
        return;
    }
    fill_box(program, left, top, right, top, title_background);
    fill_box(program, left, top + 1, right, bottom, body_background);
    // Leaves the shadow's attribute set, so the window's text needs a set_attr of its own.
    draw_frame(program, left, top, right, bottom, FrameStyle::shadow, shadow_attr);
}

void layout_menu(Program& program) {
    MenuTable& items = program.menu.items;
    for (int top = 0; top < MENU_TOP_COUNT; ++top) {
        MenuItem& item = items[static_cast<std::size_t>(top)];
        // Item 0 gets columns 4 to 10, item 7 gets 74 to 80.
        item.left = static_cast<uint8_t>(4 + 10 * top);
        item.right = static_cast<uint8_t>(item.left + 6);
        item.row = 2;
        // 0 can mean no drop-down because item 0 is itself a top item.
        if (item.first_sub == 0) continue;
        for (int sub = item.first_sub; sub <= item.last_sub; ++sub) {
            MenuItem& drop = items[static_cast<std::size_t>(sub)];
            drop.left = item.left;
            drop.right = item.right;
            drop.row = static_cast<uint8_t>(4 + (sub - item.first_sub));
        }
    }
}

void draw_menu_item(Program& program, int item, bool highlighted) {
    if (item < 0 || item >= MENU_ITEM_COUNT) return;
    const ColourScheme& colours = program.screen.colours;
    const uint8_t attr = highlighted ? colours.attr_menu_current : colours.attr_menu;
    const uint8_t hotkey_attr = highlighted ? colours.attr_menu_current_hotkey : colours.attr_menu_hotkey;
    const MenuItem& entry = program.menu.items[static_cast<std::size_t>(item)];
    program.dos.screen_set_attr(attr);
    // Starts one column early for the blank before the label: Quit fills columns 73 to 79, Source
    // 3 to 11.
    program.dos.screen_goto(entry.left - 1, entry.row);
    hide_pointer(program);
    program.dos.screen_write(" " + entry.label + " ");
    // Has to follow the label, which would otherwise cover it. left is the label's first column,
    // so adding the 0-based index gives the letter's own.
    put_char_attr_at(program, entry.left + entry.hotkey_index, entry.row, hotkey_attr,
                     static_cast<uint8_t>(entry.label[entry.hotkey_index]));
}

}  // namespace vask
