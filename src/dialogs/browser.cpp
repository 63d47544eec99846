/*
 * Gathers a directory's entries into one flat array of fixed-size names, which three lists view,
 * each through its first_entry, count and top. build_browser_lists sets the ranges, and
 * show_browser_lists must run next, since it resets top and thumb_row, which drawing and scrolling
 * read. A key or a scroll bar click first becomes a raw position that may lie outside the page;
 * settle_selection makes it valid, writes top and redraws. A redraw leaves the cells normal, so
 * the caller puts the highlight back and keeps saved_pos up to date.
 */
#include "dialogs/browser.h"

#include <algorithm>
#include <cstring>

#include "dos/keys.h"
#include "ui/draw.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "volume/drive_table.h"
#include "volume/paths.h"

namespace vask {

namespace {

constexpr uint8_t FILE_SEARCH_ATTRIBUTES = 0x27;  // read-only, hidden, system, archive
constexpr uint8_t DIR_SEARCH_ATTRIBUTES = 0x37;   // the same and directories
constexpr int THUMB_FIRST_ROW = 10;
constexpr int THUMB_ROWS = 10;                    // the thumb runs over rows 10 to 20
constexpr int SCROLL_UP_ROW = 9;
constexpr int SCROLL_DOWN_ROW = 21;
constexpr uint8_t CHAR_ARROW_UP = 0x18;
constexpr uint8_t CHAR_ARROW_DOWN = 0x19;
constexpr uint8_t CHAR_THUMB = 0xDB;
constexpr uint8_t CHAR_TRACK = 0xB0;
constexpr uint8_t CHAR_SEPARATOR_TOP = 0xC2;
constexpr uint8_t CHAR_SEPARATOR_BOTTOM = 0xC1;
constexpr uint8_t CHAR_SEPARATOR = 0xB3;
constexpr int CELL_WIDTH = 12;
constexpr int DRIVE_CELL_WIDTH = 3;

uint8_t* entry_bytes(Program& program, uint32_t index) {
    return program.browser.list_store.get() + std::size_t{index} * LIST_ENTRY_BYTES;
}
const uint8_t* entry_bytes(const Program& program, uint32_t index) {
    return program.browser.list_store.get() + std::size_t{index} * LIST_ENTRY_BYTES;
}

// Byte order over at most 12 bytes, stopping at the first zero byte.
int compare_entries(const uint8_t* a, const uint8_t* b) {
    return std::strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), LIST_ENTRY_BYTES);
}

// Puts name into list (whose entries end at the list's first_entry + count,
// which must be free) before the first entry that compares greater, so that
// equal names keep their search order. The entries are sorted, so a binary
// search finds the same place as a scan from the first.
void insert_sorted(Program& program, BrowserList& list, const std::string& name) {
    uint8_t entry[LIST_ENTRY_BYTES] = {};
    std::memcpy(entry, name.data(), std::min(name.size(), LIST_ENTRY_BYTES));
    uint8_t* first = entry_bytes(program, list.first_entry);
    std::size_t low = 0;
    std::size_t high = list.count;
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (compare_entries(first + middle * LIST_ENTRY_BYTES, entry) > 0)
            high = middle;
        else
            low = middle + 1;
    }
    uint8_t* at = first + low * LIST_ENTRY_BYTES;
    // The tail moves up one entry, with memmove because source and target overlap. In a list of A,
    // C, D the name B gives low = 1, so C and D move and B lands in entry 1.
    std::memmove(at + LIST_ENTRY_BYTES, at, (list.count - low) * LIST_ENTRY_BYTES);
    std::memcpy(at, entry, LIST_ENTRY_BYTES);
    ++list.count;
}

// Lists the matches of search_path under attributes into list, while the
// file and directory lists together stay below limit.
template <typename Accept>
void list_matches(Program& program, BrowserList& list, std::string search_path, uint8_t attributes,
                  uint16_t limit, Accept accept) {
    normalize_path(search_path);
    dos::DirSearch search;
    if (!program.dos.find_first(search_path, attributes, search)) return;
    const BrowserState& browser = program.browser;
    dos::DirEntry found;
    while (program.dos.find_next(search, found)) {
        if (!accept(found)) continue;
        if (browser.lists[LIST_FILES].count + browser.lists[LIST_DIRS].count >= limit) return;
        insert_sorted(program, list, found.name);
    }
}

int cell_width(int list) { return list == LIST_DRIVES ? DRIVE_CELL_WIDTH : CELL_WIDTH; }
// The file list's three columns give 3 x 14 = 42 entries; a list of exactly one page gets no
// scroll bar.
int page_size(const BrowserList& list) { return list.columns * LIST_ROWS; }
bool has_scroll_bar(const BrowserList& list) { return list.count > page_size(list); }

void draw_scroll_bar(Program& program, BrowserList& list) {
    const int column = list.right + 1;
    set_attr(program, program.screen.colours.attr_dialog_text);
    put_char_at(program, column, SCROLL_UP_ROW, CHAR_ARROW_UP);
    put_char_at(program, column, THUMB_FIRST_ROW, CHAR_THUMB);
    for (int row = THUMB_FIRST_ROW + 1; row <= THUMB_FIRST_ROW + THUMB_ROWS; ++row)
        put_char_at(program, column, row, CHAR_TRACK);
    put_char_at(program, column, SCROLL_DOWN_ROW, CHAR_ARROW_DOWN);
    list.thumb_row = THUMB_FIRST_ROW;
}

// The thumb's row for the entry top + position of n entries (n > 1), in the
// 16-bit arithmetic of the original formula.
int thumb_row_for(int entry, int n) {
    const auto last = static_cast<uint16_t>(n - 1);
    // Adding last / 2 rounds to the nearest row. Of 100 entries, entry 46 gives (460 + 49) / 99 =
    // 5, so row 15, and entry 99 gives 1039 / 99 = 10, so row 20.
    const auto scaled = static_cast<uint16_t>(THUMB_ROWS * entry + last / 2);
    return THUMB_FIRST_ROW + scaled / last;
}

// The thumb to the row of entry (of the list's count), where the list has a
// scroll bar.
void move_thumb(Program& program, BrowserList& list, int entry) {
    // Zero means show_browser_lists drew no bar. Lists with a bar hold more than a page, so
    // thumb_row_for does not divide by 0.
    if (list.thumb_row == 0) return;
    const int row = thumb_row_for(entry, list.count);
    const int column = list.right + 1;
    const uint8_t text_attr = program.screen.colours.attr_dialog_text;
    // Track before thumb: when both fall on the same row, the other order would wipe the thumb
    // out.
    put_char_attr_at(program, column, list.thumb_row, text_attr, CHAR_TRACK);
    put_char_attr_at(program, column, row, text_attr, CHAR_THUMB);
    list.thumb_row = static_cast<int16_t>(row);
}

}  // namespace

uint16_t browser_list_limit(const Program& program) {
    // With a store of 3,072 entries and 5 drives the limit is 3,063. The drives' entries go behind
    // the other two lists, and at least 4 entries stay free.
    return static_cast<uint16_t>(LIST_STORE_ENTRIES - program.drive_count - 4);
}

void build_browser_lists(Program& program, const std::string& directory, const std::string& pattern) {
    BrowserState& browser = program.browser;
    BrowserList& files = browser.lists[LIST_FILES];
    BrowserList& dirs = browser.lists[LIST_DIRS];
    BrowserList& drives = browser.lists[LIST_DRIVES];
    // The counts go to 0 before the first search because list_matches adds the file and directory
    // counts: files left from the previous directory would cut the new directory list short.
    for (BrowserList& list : browser.lists) list.count = 0;
    const uint16_t limit = browser_list_limit(program);

    // The directories are gathered first and lie first in the store, so that
    // a directory of thousands of files still lists ".." and every
    // subdirectory (the way out of it); the files take the room left.
    dirs.first_entry = 0;
    // A DOS search that asks for directories returns ordinary files as well, so the attribute test
    // picks the directories out. For the directory "C:\" the path has a doubled backslash here;
    // list_matches runs it through normalize_path before searching.
    list_matches(program, dirs, format("%s\\*.*", directory.c_str()), DIR_SEARCH_ATTRIBUTES, limit,
                 [](const dos::DirEntry& found) {
                     return (found.attributes & dos::ATTR_DIRECTORY) != 0 && found.name != ".";
                 });

    // The directory list has to be finished here: a later insertion would push its last entry into
    // the files' range.
    files.first_entry = dirs.count;
    list_matches(program, files, format("%s\\%s", directory.c_str(), pattern.c_str()), FILE_SEARCH_ATTRIBUTES,
                 limit, [](const dos::DirEntry&) { return true; });

    drives.first_entry = dirs.count + files.count;
    for (int index = 0; index < program.drive_count; ++index) {
        if (drive_entry(program, index + 1) == 0) continue;
        const std::string name = format("%c:", 'A' + index);
        uint8_t* entry = entry_bytes(program, drives.first_entry + drives.count);
        std::memset(entry, 0, LIST_ENTRY_BYTES);
        std::memcpy(entry, name.data(), name.size());
        ++drives.count;
    }
}

void show_browser_lists(Program& program) {
    const uint8_t text_attr = program.screen.colours.attr_dialog_text;
    for (int index = 0; index < LIST_COUNT; ++index) {
        BrowserList& list = program.browser.lists[index];
        list.thumb_row = 0;
        draw_frame(program, list.left, LIST_FIRST_ROW, list.right, LIST_LAST_ROW, FrameStyle::single, text_attr);
        if (has_scroll_bar(list)) draw_scroll_bar(program, list);
        const int title_column = index == LIST_DRIVES ? list.left : list.left + 1;
        write_attr_text_at(program, title_column, LIST_FIRST_ROW - 1, ATTR_LIST_TITLE,
                           format(" %s ", list.title.c_str()));
        list.top = 0;
        list.saved_pos = 0;
        draw_browser_list(program, index);
    }
}

void draw_browser_list(Program& program, int index) {
    const BrowserList& list = program.browser.lists[index];
    const uint8_t text_attr = program.screen.colours.attr_dialog_text;
    set_attr(program, text_attr);
    // The high nibble of a text attribute is its background colour. Clearing the whole area
    // removes the names of the previous page, as positions past the last entry draw nothing.
    fill_box(program, list.left, LIST_FIRST_ROW, list.right, LIST_LAST_ROW, static_cast<uint8_t>(text_attr >> 4));
    for (int position = 0; position < page_size(list); ++position) draw_browser_entry(program, index, position, false);
    if (index != LIST_FILES) return;
    set_attr(program, text_attr);
    for (int column : {list.left + COLUMN_PITCH - 1, list.left + 2 * COLUMN_PITCH - 1}) {
        put_char_at(program, column, LIST_FIRST_ROW - 1, CHAR_SEPARATOR_TOP);
        put_char_at(program, column, LIST_LAST_ROW + 1, CHAR_SEPARATOR_BOTTOM);
        for (int row = LIST_FIRST_ROW; row <= LIST_LAST_ROW; ++row) put_char_at(program, column, row, CHAR_SEPARATOR);
    }
}

void draw_browser_entry(Program& program, int index, int position, bool highlighted) {
    const BrowserList& list = program.browser.lists[index];
    const uint8_t attr = highlighted ? colour_or_mono(program, ATTR_ENTRY_HIGHLIGHT, ATTR_ENTRY_HIGHLIGHT_MONO)
                                     : program.screen.colours.attr_dialog_text;
    // Unsigned, as in the original: a negative position is past the end too.
    if (static_cast<unsigned>(list.top + position) >= list.count) return;
    const int column = list.left + 1 + (position % list.columns) * COLUMN_PITCH;
    const int row = LIST_FIRST_ROW + position / list.columns;
    fill_box(program, column, row, column + cell_width(index) - 1, row, static_cast<uint8_t>(attr >> 4));
    write_attr_text_at(program, column, row, attr, browser_entry_name(program, index, position));
}

// Scrolling keeps t + s, the entry's number in the list, unchanged while s moves into the page.
// Top is a multiple of the column count, so on the way up it meets 0 exactly. With 3 columns, 100
// entries and top 0, PgDn from position 4 asks for 46; two steps give top 6 and position 40, still
// entry 46.
SettledSelection settle_selection(Program& program, int index, int requested) {
    BrowserList& list = program.browser.lists[index];
    const int c = list.columns;
    const int p = page_size(list);
    const int n = list.count;
    if (n == 0) return {0, false};  // never focused: Tab and the mouse skip empty lists
    int s = requested;
    int t = list.top;
    while (s < 0) {
        // At the top of the list only the position changes, by whole rows, which keeps the column:
        // PgUp from position 4 asks for -38 and ends at 1.
        if (t == 0) {
            while (s < 0) s += c;
            if (s >= n) s = n - 1;
            break;
        }
        t -= c;
        s += c;
    }
    while (s >= p) {
        // The last entry is already on the page, so only the position moves back, by whole rows.
        // With 100 entries and top 60, PgDn from 40 asks for 82 and comes back to 40; the check
        // after the loop then cuts it to 39, the last entry.
        if (t + p >= n) {
            while (s >= p) s -= c;
            if (s < 0) s = 0;
            break;
        }
        t += c;
        s -= c;
    }
    if (t + s >= n) s = n - t - 1;
    if (t == list.top) return {s, false};

    list.top = static_cast<int16_t>(t);
    draw_browser_list(program, index);
    move_thumb(program, list, t + s);
    return {s, true};
}

SettledSelection scroll_browser_list(Program& program, int index, int position, int rows) {
    BrowserList& list = program.browser.lists[index];
    const int c = list.columns;
    const int p = page_size(list);
    const int n = list.count;
    // The last top the list scrolls to: the first that shows its last entry.
    const int last_top = n > p ? (n - p + c - 1) / c * c : 0;
    // With 3 columns and 100 entries last_top is (58 + 2) / 3 * 3 = 60. A list that fits its page
    // has last_top 0 and does not move.
    const int top = std::clamp(list.top + rows * c, 0, last_top);
    if (top == list.top) return {position, false};

    // Going from top 0 to 9 with position 4 gives -5, and two rows are added to reach 1: the same
    // column in the first row of the page.
    int s = list.top + position - top;  // the same entry, seen from the new top
    while (s < 0) s += c;
    while (s >= p) s -= c;
    if (top + s >= n) s = n - top - 1;
    list.top = static_cast<int16_t>(top);
    draw_browser_list(program, index);
    move_thumb(program, list, top + s);
    return {s, true};
}

// The result is a request that may lie outside the page or the list, so it has to go through
// settle_selection. Left and Right wrap within the row: with 3 columns Left from 3 gives 5 and
// Right from 5 gives 3, and with one column both leave the position alone.
std::optional<int> requested_position(const BrowserList& list, int position, uint8_t scan_code) {
    const int c = list.columns;
    const int p = page_size(list);
    switch (scan_code) {
        case dos::SCAN_UP: return position - c;
        case dos::SCAN_DOWN: return position + c;
        case dos::SCAN_LEFT: return position % c == 0 ? position + c - 1 : position - 1;
        case dos::SCAN_RIGHT: return (position + 1) % c == 0 ? position + 1 - c : position + 1;
        case dos::SCAN_PAGE_UP: return position - p;
        case dos::SCAN_PAGE_DOWN: return position + p;
        default: return std::nullopt;
    }
}

std::optional<int> list_at(const Program& program, int x, int y) {
    if (y < LIST_FIRST_ROW - 1 || y > LIST_LAST_ROW + 1) return std::nullopt;
    for (int index = 0; index < LIST_COUNT; ++index) {
        const BrowserList& list = program.browser.lists[index];
        if (x >= list.left - 1 && x <= list.right + 1) return index;
    }
    return std::nullopt;
}

std::optional<ListHit> list_entry_at(const Program& program, int x, int y) {
    if (y < LIST_FIRST_ROW || y > LIST_LAST_ROW) return std::nullopt;
    for (int index = 0; index < LIST_COUNT; ++index) {
        const BrowserList& list = program.browser.lists[index];
        if (x < list.left || x >= list.right) continue;
        for (int k = 0; k < list.columns; ++k) {
            const int band = list.left + COLUMN_PITCH * k;
            if (x <= band || x >= band + CELL_WIDTH + 1) continue;
            const int position = (y - LIST_FIRST_ROW) * list.columns + k;
            if (list.top + position < list.count) return ListHit{index, position};
        }
    }
    return std::nullopt;
}

// saved_pos stands for the current selection, so the dialog has to keep it up to date. The
// returned position is a request, as from requested_position: an arrow asks for one row, the track
// for a page. With saved_pos 4 in the file list, a click below the thumb asks for 46.
std::optional<ListHit> scroll_bar_click(const Program& program, int x, int y) {
    for (int index = 0; index < LIST_COUNT; ++index) {
        const BrowserList& list = program.browser.lists[index];
        if (x != list.right + 1) continue;
        if (list.thumb_row == 0 || y < SCROLL_UP_ROW || y > SCROLL_DOWN_ROW || y == list.thumb_row)
            return std::nullopt;
        const int c = list.columns;
        const int p = page_size(list);
        if (y == SCROLL_UP_ROW) return ListHit{index, list.saved_pos - c};
        if (y == SCROLL_DOWN_ROW) return ListHit{index, list.saved_pos + c};
        return ListHit{index, y < list.thumb_row ? list.saved_pos - p : list.saved_pos + p};
    }
    return std::nullopt;
}

std::string browser_entry_name(const Program& program, int index, int position) {
    const BrowserList& list = program.browser.lists[index];
    if (position < 0 || list.top + position >= list.count) return {};
    const auto* entry =
        reinterpret_cast<const char*>(entry_bytes(program, list.first_entry + list.top + position));
    // A full name such as README12.TXT fills all 12 bytes and leaves no terminator, so strnlen
    // bounds the read.
    return std::string(entry, strnlen(entry, LIST_ENTRY_BYTES));
}

}  // namespace vask
