// The drawing primitives every screen is built from, and the menu items.
// Coordinates are 1-based columns (1-80) and rows (1-25); colours 0-15;
// attributes full bytes. Every primitive that writes, except write_wrapped,
// hides the mouse pointer first; none shows it again.
#pragma once

#include <cstdint>
#include <string_view>

#include "state/program.h"

namespace vask {

enum class FrameStyle { shadow, single, double_line };

uint8_t swap_colours(uint8_t attr);
// Blanks the rectangle in background << 4 (0x07 for background 0), set as the
// console's attribute directly (current_attr unchanged). Never writes into
// column 80 (a row reaching it is cleared to its end), so it never scrolls.
void fill_box(Program& program, int left, int top, int right, int bottom, uint8_t background);
// One character in the console's current attribute.
void put_char_at(Program& program, int x, int y, uint8_t character);
void put_char_attr_at(Program& program, int x, int y, uint8_t attr, uint8_t character);
// In the background nibble the cell has now, with foreground.
void put_char_keep_bg(Program& program, int x, int y, uint8_t foreground, uint8_t character);
// Literally at (text_x, text_y) in the console's attribute; text_x moves on.
void write_text(Program& program, std::string_view text);
void write_text_at(Program& program, int x, int y, std::string_view text);
void write_attr_text_at(Program& program, int x, int y, uint8_t attr, std::string_view text);
// Word-wrapped at width: a row ends after the last blank at or before
// width characters (so it may hold width + 1 with that blank); a word
// without one is written whole. Returns the rows used.
int write_wrapped(Program& program, int x, int y, int width, std::string_view text);
// The rows write_wrapped would use.
int wrapped_rows(std::string_view text, int width);
// A frame outside the rectangle, or a half-block shadow right and below it.
void draw_frame(Program& program, int left, int top, int right, int bottom, FrameStyle style, uint8_t attr);
// A window with a title row; in monochrome a double frame instead of the
// colours and the shadow.
void draw_window(Program& program, int left, int top, int right, int bottom, uint8_t title_background,
                 uint8_t body_background, uint8_t shadow_attr);
// The positions of all 14 menu items.
void layout_menu(Program& program);
// One item, normal or highlighted; an item outside 0-13 draws nothing.
void draw_menu_item(Program& program, int item, bool highlighted);

}  // namespace vask
