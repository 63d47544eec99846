// The file browser of the image-file dialog: three lists side by side on
// rows 8 to 23 (the matching files in three columns, the subdirectories, the
// drive letters), built into one bounded store, drawn, scrolled, and mapped
// from mouse positions. The dialog owns focus, keys, mouse and highlight and
// calls these operations; program.browser.list_store must be allocated.
//
// A selection position is relative to the list's top: position p designates
// entry top + p and lies in cell p of the page (row 9 + p / columns).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/program.h"

namespace vask {

constexpr int LIST_FIRST_ROW = 9;
constexpr int LIST_LAST_ROW = 22;  // LIST_FIRST_ROW + LIST_ROWS - 1
constexpr uint8_t ATTR_LIST_TITLE = 0x70;
constexpr uint8_t ATTR_ENTRY_HIGHLIGHT = 0x3F;
constexpr uint8_t ATTR_ENTRY_HIGHLIGHT_MONO = 0x70;

// The file and directory lists together never hold more than this, so the
// drive entries always fit in the store.
uint16_t browser_list_limit(const Program& program);

// Fills the three lists from directory (a full path) and pattern: every
// subdirectory with ".." but not ".", the files that match pattern (hidden
// and system files too), both sorted by their bytes, then the usable drive
// letters as "C:". A search that finds nothing or fails leaves its list
// empty. At the store's limit listing stops without a message; the
// directories are listed first, so only the file list is ever cut short.
void build_browser_lists(Program& program, const std::string& directory, const std::string& pattern);
// Draws the three boxes afresh (frames, scroll bars, titles) and their
// entries; every list's top, saved_pos and thumb_row start again.
void show_browser_lists(Program& program);
// The list area and the file list's column separators, every cell normal.
void draw_browser_list(Program& program, int list);
// One cell, normal or highlighted; nothing for a position past the last entry.
void draw_browser_entry(Program& program, int list, int position, bool highlighted);

struct SettledSelection {
    int position = 0;
    bool scrolled = false;  // top changed (the list and the thumb were redrawn)
};
// Brings requested into the list's range, scrolling it (and moving the thumb)
// a row at a time when it lies above or below the page.
SettledSelection settle_selection(Program& program, int list, int requested);

// Scrolls the list by rows (negative: up) as far as it goes, for the wheel.
// The entry at position stays the selected one while it is still on the
// page, else the selection goes to its column on the page's nearest row (or
// to the last entry); the list and the thumb are redrawn when it scrolled.
// The selection's position afterwards.
SettledSelection scroll_browser_list(Program& program, int list, int position, int rows);

// The selection moves of the arrow and page keys: the requested position
// for scan code (Up, Down, Left, Right, PgUp, PgDn) from position; nothing
// for any other key.
std::optional<int> requested_position(const BrowserList& list, int position, uint8_t scan_code);

struct ListHit {
    int list = 0;
    int position = 0;
};
// The list whose box (frame, scroll bar and title row with it) holds the
// screen cell; nothing between and around the boxes.
std::optional<int> list_at(const Program& program, int column, int row);
// The entry under a screen cell; nothing for a blank cell, a separator, a
// frame or an empty list.
std::optional<ListHit> list_entry_at(const Program& program, int column, int row);
// The requested position for a button release on a list's scroll bar; nothing
// on the thumb, on row 22, or where no scroll bar is.
std::optional<ListHit> scroll_bar_click(const Program& program, int column, int row);
// The name of the entry at position (its 12 bytes and a terminator);
// empty past the last entry.
std::string browser_entry_name(const Program& program, int list, int position);

}  // namespace vask
