// The file dialog's three browser lists (files, directories and drives) over
// one store of fixed-size name entries, and the directory the dialog keeps
// between openings.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dos/services.h"

namespace vask {

constexpr std::size_t LIST_ENTRY_BYTES = 12;
constexpr std::size_t LIST_STORE_ENTRIES = 3072;
constexpr std::size_t LIST_STORE_BYTES = LIST_ENTRY_BYTES * LIST_STORE_ENTRIES;  // 36,864
constexpr int LIST_ROWS = 14;      // screen rows 9 to 22
constexpr int COLUMN_PITCH = 15;

enum ListIndex : int { LIST_FILES = 0, LIST_DIRS = 1, LIST_DRIVES = 2 };
constexpr int LIST_COUNT = 3;

struct BrowserList {
    std::string title;
    uint16_t columns = 1;     // entries per row
    uint16_t left = 0;        // first and last screen column of the list area
    uint16_t right = 0;
    uint32_t first_entry = 0; // the list's first entry in the store (an entry index)
    uint16_t count = 0;
    int16_t top = 0;          // entry shown in the first cell; a multiple of columns
    int16_t thumb_row = 0;    // row of the scroll-bar thumb (10-20), 0 without a scroll bar
    int16_t saved_pos = 0;    // the list's current, or last, selection position (relative to top)
};

struct BrowserState {
    std::array<BrowserList, LIST_COUNT> lists{{
        {"File", 3, 5, 48},
        {"Dir", 1, 53, 66},
        {"Drv", 1, 71, 75},
    }};
    // The names of all three lists, LIST_STORE_ENTRIES entries of
    // LIST_ENTRY_BYTES: the directories from entry 0, the files right after
    // them, the drives right after those. Allocated while the file dialog is
    // open (that it is allocated marks the dialog as open), null otherwise.
    dos::Block list_store;
    // The dialog's directory as a full path ("C:\" or "C:\IMAGES"); empty
    // until the dialog first opens, then kept from one opening to the next.
    std::string browser_dir;
};

}  // namespace vask
