// The menu table of the main screen and its highlight.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vask {

// One entry of the menu table. Items 0-7 are the top items of the menu bar,
// 8-13 the drop-down items.
struct MenuItem {
    std::string label;        // 5 or 7 characters; items 12 and 13 show their option at LABEL_SIGN_INDEX
    std::string hint;         // the status line while the item is highlighted
    uint8_t hotkey_index = 0; // the hotkey letter's index in label
    uint8_t left = 0;         // clickable columns left..right; filled by layout_menu
    uint8_t right = 0;
    uint8_t row = 0;
    uint8_t first_sub = 0;    // top items: the drop-down's items, 0 when it has none
    uint8_t last_sub = 0;
};

constexpr int MENU_ITEM_COUNT = 14;
constexpr int MENU_TOP_COUNT = 8;

enum MenuItemNumber : int {
    ITEM_SOURCE = 0, ITEM_TARGET, ITEM_ACTION, ITEM_GO, ITEM_BENCH, ITEM_OPTION, ITEM_HELP, ITEM_QUIT,
    ITEM_SOURCE_DRIVE, ITEM_SOURCE_FILE, ITEM_TARGET_DRIVE, ITEM_TARGET_FILE, ITEM_FAST, ITEM_BOOT,
};
constexpr int ITEM_NONE = -1;

// "Fast + " / "Boot + ": the character that shows the option's state.
constexpr std::size_t LABEL_SIGN_INDEX = 5;

using MenuTable = std::array<MenuItem, MENU_ITEM_COUNT>;

// The table before layout: labels, hints and drop-downs.
inline MenuTable initial_menu_table() {
    return {{
        {"Source ", "Specify source", 0, 0, 0, 0, ITEM_SOURCE_DRIVE, ITEM_SOURCE_FILE},
        {"Target ", "Specify target", 0, 0, 0, 0, ITEM_TARGET_DRIVE, ITEM_TARGET_FILE},
        {"Action ", "Specify action", 0, 0, 0, 0, 0, 0},
        {"GO     ", "Start copy/compare", 0, 0, 0, 0, 0, 0},
        {"Bench  ", "Benchmark a drive", 0, 0, 0, 0, 0, 0},
        {"Option ", "Toggle option:", 0, 0, 0, 0, ITEM_FAST, ITEM_BOOT},
        {"Help ", "On-line help", 0, 0, 0, 0, 0, 0},
        {"Quit ", "Quit to DOS", 0, 0, 0, 0, 0, 0},
        {"Drive  ", "to be a drive", 0, 0, 0, 0, 0, 0},
        {"File   ", "to be an image file", 0, 0, 0, 0, 0, 0},
        {"Drive  ", "to be a drive", 0, 0, 0, 0, 0, 0},
        {"File   ", "to be an image file", 0, 0, 0, 0, 0, 0},
        {"Fast + ", "(+) skip empty tracks when Reading and Writing", 0, 0, 0, 0, 0, 0},
        {"Boot + ", "(+) include boot sector in action", 0, 0, 0, 0, 0, 0},
    }};
}

// A rectangle of the screen, 1-based; top 0 = none.
struct ScreenRect {
    uint8_t left = 0;
    uint8_t top = 0;
    uint8_t right = 0;
    uint8_t bottom = 0;
};

struct MenuState {
    MenuTable items = initial_menu_table();
    int current_top = ITEM_NONE;   // highlighted top item 0-7
    int current_sub = ITEM_NONE;   // highlighted drop-down item 8-13
    uint8_t hotkey_first = 0;      // items hotkey_first..hotkey_end-1 answer their hotkey letter
    uint8_t hotkey_end = MENU_TOP_COUNT;
    bool menus_always_open = true; // cleared at start-up when there is no mouse
    ScreenRect open_drop_down;     // the drop-down drawn last
    bool execute_request = false;  // the polled item is to be carried out

    // Item number 0-13.
    const MenuItem& item(int number) const { return items[static_cast<std::size_t>(number)]; }
    // The label of an item, empty for a number outside 0-13 (none current):
    // the dialogs' titles show the current top and drop-down labels.
    std::string label_of(int number) const {
        return number >= 0 && number < MENU_ITEM_COUNT ? item(number).label : std::string();
    }
};

// The sign the label of an option item shows.
inline void show_option_in_label(MenuItem& item, bool on) { item.label[LABEL_SIGN_INDEX] = on ? '+' : '-'; }

}  // namespace vask
