/*
 * Turns keys and mouse events into menu item numbers and carries out the confirmed ones. The main
 * loop polls the keyboard first and the mouse only when no key gave an item; select_item then
 * highlights the item, and execute_selection carries it out if the poll set execute_request. Polls
 * and arrow keys work from the highlight and the hotkey range in program.menu, which select_item
 * and draw_main_screen update in turn.
 */
#include "shell/event_loop.h"

#include "dialogs/bench.h"
#include "dialogs/drive_dialog.h"
#include "dialogs/file_dialog.h"
#include "dialogs/help.h"
#include "dos/keys.h"
#include "engine/identification.h"
#include "engine/run.h"
#include "shell/main_screen.h"
#include "ui/exit.h"
#include "ui/input.h"
#include "volume/identify.h"

namespace vask {

using dos::KEY_ENTER;
using dos::KEY_ESC;
using dos::KEY_EXTENDED_PREFIX;
using dos::LEFT_BUTTON;
using dos::RIGHT_BUTTON;
using dos::SCAN_DOWN;
using dos::SCAN_LEFT;
using dos::SCAN_RIGHT;
using dos::SCAN_UP;

namespace {

// The text cells of the GO button, both ends included: the rectangle draw_operation_panel draws it
// in, so the two must change together.
constexpr int GO_LEFT = 21, GO_TOP = 16, GO_RIGHT = 28, GO_BOTTOM = 18;

bool both_sides_chosen(const Program& program) {
    return program.sides.source_drive != DRIVE_NONE && program.sides.target_drive != DRIVE_NONE;
}

// Meant for steps of one: past either end it lands on the other. Between 8 and 9, 10 gives 8 and 7
// gives 9.
int wrap(int value, int first, int last) {
    if (value < first) return last;
    if (value > last) return first;
    return value;
}

int arrow_command(const Program& program, uint8_t scan) {
    const MenuState& menu = program.menu;
    if (scan != SCAN_UP && scan != SCAN_DOWN && scan != SCAN_LEFT && scan != SCAN_RIGHT) return ITEM_NONE;
    if (menu.current_top == ITEM_NONE) return ITEM_SOURCE;
    // Left and right step from the top item even while a drop-down item is highlighted; Left from
    // item 0 goes to the last top item.
    if (scan == SCAN_LEFT || scan == SCAN_RIGHT)
        return wrap(menu.current_top + (scan == SCAN_LEFT ? -1 : 1), 0, MENU_TOP_COUNT - 1);
    const MenuItem& top = program.menu.item(menu.current_top);
    // A first_sub of 0 marks a top item without a drop-down, as number 0 is itself a top item. Up
    // and Down then give the item already highlighted, which changes nothing.
    if (top.first_sub == 0) return menu.current_top;
    if (menu.current_sub == ITEM_NONE) return top.first_sub;
    return wrap(menu.current_sub + (scan == SCAN_UP ? -1 : 1), top.first_sub, top.last_sub);
}

int hotkey_command(const Program& program, uint8_t key) {
    if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    // The range holds the open drop-down's items, or the top items when there is none, so one
    // letter can serve in several menus. Within the range the first match wins.
    for (int item = program.menu.hotkey_first; item < program.menu.hotkey_end; ++item) {
        const MenuItem& entry = program.menu.item(item);
        char letter = entry.label[entry.hotkey_index];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (static_cast<uint8_t>(letter) == key) return item;
    }
    return ITEM_NONE;
}

// Action steps COPY -> COMPARE -> COPY & COMPARE -> COPY on each activation.
ActionCode next_action(ActionCode action) {
    switch (action) {
    case ActionCode::copy: return ActionCode::compare;
    case ActionCode::compare: return ActionCode::copy_compare;
    case ActionCode::copy_compare: return ActionCode::copy;
    }
    return ActionCode::copy;
}

// Choosing a side: Drive opens the drive-letter dialog, File the image-file
// dialog; unless it was cancelled the side is identified anew (which clears
// it when it cannot be used). They live with the menu that calls them, so
// that identification needs no dialog.
void specify_side(Program& program, DriveCode& side, int drive_item, void (*identify)(Program&)) {
    if (program.menu.current_sub == drive_item) {
        DriveCode chosen = DRIVE_NONE;
        if (select_drive_letter(program, chosen) != 0) return;
        side = chosen;
    } else {
        if (select_image_file(program) != 0) return;
        side = DRIVE_IMAGE;
    }
    identify(program);
}

void specify_source(Program& program) {
    specify_side(program, program.sides.source_drive, ITEM_SOURCE_DRIVE, identify_source_or_report);
}

void specify_target(Program& program) {
    specify_side(program, program.sides.target_drive, ITEM_TARGET_DRIVE, identify_target_or_report);
}

void toggle_option(Program& program, bool& option, int item) {
    option = !option;
    show_option_in_label(program.menu.items[static_cast<std::size_t>(item)], option);
}

}  // namespace

int hit_test_menu(const Program& program, int x, int y) {
    const MenuState& menu = program.menu;
    for (int item = 0; item < MENU_ITEM_COUNT; ++item) {
        const MenuItem& entry = program.menu.item(item);
        if (entry.row != y || x < entry.left || x > entry.right) continue;
        if (item < MENU_TOP_COUNT) return item;
        // Drop-down items keep their cells in the table while closed, so one counts only when its
        // drop-down is on the screen, which the hotkey range tells. A closed item ends the search,
        // and the cell may still be GO's.
        if (menu.menus_always_open || (item >= menu.hotkey_first && item < menu.hotkey_end)) return item;
        break;
    }
    if (both_sides_chosen(program) && x >= GO_LEFT && x <= GO_RIGHT && y >= GO_TOP && y <= GO_BOTTOM) return ITEM_GO;
    return ITEM_NONE;
}

int poll_key_command(Program& program) {
    MenuState& menu = program.menu;
    // Cleared on every poll, or an earlier confirmation would carry out an item that is only being
    // highlighted.
    menu.execute_request = false;
    if (!program.dos.key_available()) return ITEM_NONE;
    const uint8_t key = program.dos.read_key();
    // An extended key comes as two bytes; the second is read at once, or the next poll would take
    // the scan code for a hotkey.
    if (key == KEY_EXTENDED_PREFIX) return arrow_command(program, program.dos.read_key());
    if (key == KEY_ENTER) {
        menu.execute_request = true;
        return menu.current_sub != ITEM_NONE ? menu.current_sub : menu.current_top;
    }
    if (key == KEY_ESC) {
        // Esc steps back: the redraw closes the drop-down and clears the highlight, and a further
        // Esc with nothing highlighted ends the program.
        if (menu.current_top == ITEM_NONE) exit_program(program, EndCause::normal_end, 0);
        draw_main_screen(program);
        return ITEM_NONE;
    }
    return hotkey_command(program, key);
}

int poll_mouse_command(Program& program) {
    MenuState& menu = program.menu;
    menu.execute_request = false;
    if (button_clicked(program, LEFT_BUTTON) != 0) {
        menu.execute_request = true;
        const int item = hit_test_menu(program, program.mouse.last_click_x, program.mouse.last_click_y);
        if (item != ITEM_NONE) return item;
        select_item(program, ITEM_NONE);
        return ITEM_NONE;
    }
    if (button_clicked(program, RIGHT_BUTTON) != 0) {
        if (menu.current_top == ITEM_NONE) exit_program(program, EndCause::normal_end, 0);
        select_item(program, ITEM_NONE);
        return ITEM_NONE;
    }
    int column = 0;
    int row = 0;
    if (left_button_held(program, column, row)) {
        const int item = hit_test_menu(program, column, row);
        if (item != ITEM_NONE) return item;
        // Off the items the open drop-down stays and only its item loses the highlight.
        select_item(program, menu.current_top);
    }
    return ITEM_NONE;
}

void execute_selection(Program& program) {
    MenuState& menu = program.menu;
    const int item = menu.current_sub != ITEM_NONE ? menu.current_sub : menu.current_top;
    if (item >= MENU_TOP_COUNT) hide_pointer(program);
    switch (item) {
    case ITEM_GO:
        run_action(program);
        break;
    case ITEM_QUIT:
        exit_program(program, EndCause::normal_end, 0);
    case ITEM_ACTION:
        program.action = next_action(program.action);
        break;
    case ITEM_FAST:
        toggle_option(program, program.options.fast, ITEM_FAST);
        break;
    case ITEM_BOOT:
        toggle_option(program, program.options.boot, ITEM_BOOT);
        break;
    case ITEM_BENCH:
        run_benchmark(program);
        break;
    case ITEM_HELP:
        show_help(program);
        break;
    case ITEM_SOURCE_DRIVE:
    case ITEM_SOURCE_FILE:
        specify_source(program);
        break;
    case ITEM_TARGET_DRIVE:
    case ITEM_TARGET_FILE:
        specify_target(program);
        break;
    default:
        return;  // a top item with a drop-down, or nothing: no command, no redraw
    }
    draw_main_screen(program);
}

void run_main_menu(Program& program) {
    for (;;) {
        // Input that piled up while the last command ran must not be taken for new commands.
        flush_input(program);
        for (;;) {
            bool from_keyboard = true;
            int item = poll_key_command(program);
            if (item == ITEM_NONE) {
                from_keyboard = false;
                item = poll_mouse_command(program);
            }
            if (item == ITEM_NONE) continue;
            // First the highlight, then the command: execute_selection acts on what is highlighted
            // and is not told the item.
            select_item(program, item);
            // From the keyboard a top item with a drop-down passes the highlight on to its first
            // item, so Enter on such a top item, highlighted with the mouse, carries out that
            // first item.
            if (from_keyboard && item < MENU_TOP_COUNT && program.menu.item(item).first_sub != 0)
                select_item(program, program.menu.item(item).first_sub);
            if (program.menu.execute_request) {
                execute_selection(program);
                break;
            }
        }
    }
}

}  // namespace vask
