/*
 * Draws the full-screen interface in text cells counted from 1 and keeps the menu highlight.
 * draw_main_screen repaints all of it from the program's state and leaves nothing highlighted;
 * select_item then redraws only what a move of the highlight changes, with draw_drop_down for the
 * drop-downs. Both keep current_top, current_sub, the hotkey range and open_drop_down in step with
 * the screen, and the event loop reads the first three to interpret keys and clicks.
 */
#include "shell/main_screen.h"

#include <string>

#include "ui/draw.h"
#include "ui/input.h"
#include "ui/messages.h"
#include "dos/text_format.h"
#include "ui/screen.h"
#include "volume/paths.h"

namespace vask {

namespace {

constexpr uint8_t PANEL_TITLE_BACKGROUND = 1;  // blue
constexpr uint8_t PANEL_BODY_BACKGROUND = 15;  // bright white
constexpr uint8_t PANEL_SHADOW = 0x90;
// A path starts at column 15, so 28 characters end at column 42, just inside the panel's right
// edge at 43.
constexpr std::size_t PANEL_PATH_WIDTH = 28;
constexpr const char* PRODUCT_TITLE = "VASK";
constexpr const char* PRODUCT_VERSION = "3.1";

// The high four bits of a text attribute are its background: 0x1E gives 1.
uint8_t background_of(uint8_t attr) { return static_cast<uint8_t>(attr >> 4); }

// A side's name on the Operation panel: the image's path shortened, or the drive.
std::string side_name(DriveCode drive, const std::string& image_path) {
    if (drive == DRIVE_IMAGE) {
        std::string shortened;
        shorten_path(image_path, shortened, PANEL_PATH_WIDTH);
        return shortened;
    }
    return is_drive_letter(drive) ? format("%c:", drive_letter(drive)) : std::string();
}

void draw_side(Program& program, int row, const char* heading, DriveCode drive, const std::string& image_path,
               const VolumeInfo& volume) {
    // A side takes two rows, the second for its volume label: the source has 9 and 10, the target
    // 11 and 12, which leaves row 13 for the action.
    write_text_at(program, 6, row, heading);
    if (drive == DRIVE_NONE) return;
    write_text_at(program, 15, row, side_name(drive, image_path));
    if (!volume.volume_label.empty()) {
        write_text_at(program, 15, row + 1, "Volume label : ");
        write_text(program, volume.volume_label);
    }
}

const char* action_name(ActionCode action) {
    switch (action) {
    case ActionCode::copy: return "COPY";
    case ActionCode::compare: return "COMPARE";
    case ActionCode::copy_compare: return "COPY & COMPARE";
    }
    return "";
}

void clear_status_line(Program& program, int from_column) {
    fill_box(program, from_column, 25, 80, 25, background_of(program.screen.colours.attr_heading));
}

}  // namespace

int top_item_of(const Program& program, int item) {
    for (int top = 0; top < MENU_TOP_COUNT; ++top) {
        const MenuItem& entry = program.menu.item(top);
        if (entry.first_sub != 0 && item >= entry.first_sub && item <= entry.last_sub) return top;
    }
    return ITEM_NONE;
}

void draw_title_line(Program& program) {
    const ColourScheme& colours = program.screen.colours;
    fill_box(program, 1, 1, 80, 1, background_of(colours.attr_title));
    write_attr_text_at(program, 32, 1, colours.attr_title, PRODUCT_TITLE);
    write_attr_text_at(program, 77, 1, colour_or_mono(program, 0x1E, 0x07), PRODUCT_VERSION);
}

void draw_source_panel(Program& program) {
    const Sides& sides = program.sides;
    if (sides.source_drive == DRIVE_NONE) {
        fill_box(program, 48, 8, 75, 22, screen_background(program));
        return;
    }
    const VolumeInfo& v = sides.source_volume;
    const bool fast = program.options.fast;
    const bool image = sides.source_drive == DRIVE_IMAGE;
    // One row per FAT and nine fixed ones: size, boot sector, root directory, data, the blank row
    // and four lines on the format. fast and image add two each. With 2 FATs and both of these, 15
    // rows run from 9 to 23, so the window's bottom row is the last row of text. A line added
    // below needs its row counted here.
    const int rows = v.fat_count + 9 + (fast ? 2 : 0) + (image ? 2 : 0);
    draw_window(program, 48, 8, 75, 8 + rows, PANEL_TITLE_BACKGROUND, PANEL_BODY_BACKGROUND, PANEL_SHADOW);
    write_attr_text_at(program, 49, 8, program.screen.colours.attr_heading, "Source information");
    set_attr(program, program.screen.colours.attr_panel_text);

    int row = 9;
    // Each call takes the next row, so the order of the calls is the layout.
    const auto line = [&](int column, const std::string& text) { write_text_at(program, column, row++, text); };
    line(49, format("Size : %s", format_size(v.total_sectors).c_str()));
    line(49, format("Boot sector : 0 - %u", unsigned{v.reserved_sectors} - 1u));
    // The FATs follow the reserved sectors one after the other, and each range is printed with
    // both ends included: 1 reserved sector and 9 per FAT give 1 - 9, then 10 - 18.
    uint32_t fat_start = v.reserved_sectors;
    for (unsigned k = 1; k <= v.fat_count; ++k) {
        line(49, format("FAT %u : %u - %u", k, static_cast<unsigned>(fat_start),
                        static_cast<unsigned>(fat_start + v.sectors_per_fat - 1u)));
        fat_start += v.sectors_per_fat;
    }
    line(49, format("Root Dir : %u - %u", unsigned{v.first_root_sector},
                    unsigned{v.first_root_sector} + v.root_dir_sectors - 1u));
    line(49, format("DATA Total  : %u - %lu", unsigned{v.first_data_sector},
                    static_cast<unsigned long>(v.total_sectors - 1u)));
    if (fast) {
        // active_end is the last active sector itself; when it lies before the data area, no data
        // sector is active.
        if (v.first_data_sector > sides.source.active_end)
            line(54, "Active : NONE");
        else
            line(54, format("Active : %u - %lu", unsigned{v.first_data_sector},
                            static_cast<unsigned long>(sides.source.active_end)));
    }
    ++row;
    line(49, format("Byte/sector : %u", unsigned{v.bytes_per_sector}));
    line(49, format("Sector/cluster : %u", unsigned{v.sectors_per_cluster}));
    line(49, format("#root entries : %u", unsigned{v.root_entries}));
    line(49, format("FAT type : %u bits", unsigned{v.fat_bits}));
    if (fast) line(49, format("Max active cluster : %u", unsigned{sides.source.max_active_cluster}));
    if (image) {
        // The year in two digits, as the field's width has room for: 99 for
        // 1999, 00 for 2000, 26 for 2026.
        const dos::DateTime made = program.dos.local_time(sides.source.image_time);
        line(49, format("Source : %02u/%02u/%02u %02u:%02u:%02u", unsigned{made.year} % 100u, unsigned{made.month},
                        unsigned{made.day}, unsigned{made.hour}, unsigned{made.minute}, unsigned{made.second}));
        line(58, format("from drive %c:", drive_letter(sides.source.image_source_drive)));
    }
}

void draw_operation_panel(Program& program) {
    const Sides& sides = program.sides;
    if (sides.source_drive == DRIVE_NONE && sides.target_drive == DRIVE_NONE) {
        fill_box(program, 5, 8, 43, 15, screen_background(program));
        return;
    }
    draw_window(program, 5, 8, 43, 13, PANEL_TITLE_BACKGROUND, PANEL_BODY_BACKGROUND, PANEL_SHADOW);
    write_attr_text_at(program, 6, 8, program.screen.colours.attr_heading, "Operation");
    set_attr(program, program.screen.colours.attr_panel_text);
    draw_side(program, 9, "Source : ", sides.source_drive, sides.source_image_path, sides.source_volume);
    draw_side(program, 11, "Target : ", sides.target_drive, sides.target_image_path, sides.target_volume);
    write_text_at(program, 6, 13, "Action : ");
    write_text_at(program, 15, 13, action_name(program.action));

    // GO is shown only with both sides chosen, the same condition under which hit_test_menu
    // answers to its cells.
    if (sides.source_drive == DRIVE_NONE || sides.target_drive == DRIVE_NONE) return;
    // An action that writes to the target gives the button other colours than a plain comparison.
    const bool writes = program.action != ACTION_COMPARE;
    const uint8_t attr = writes ? colour_or_mono(program, 0xCF, 0x70) : colour_or_mono(program, 0xF9, 0x07);
    draw_window(program, 21, 16, 28, 18, background_of(attr), background_of(attr), PANEL_SHADOW);
    write_attr_text_at(program, 24, 17, attr, "GO");
}

void draw_drop_down(Program& program, int top, bool open) {
    MenuState& menu = program.menu;
    ScreenRect& shown = menu.open_drop_down;
    // open_drop_down remembers what was drawn last, a top of 0 meaning nothing. It is erased
    // before the new rectangle replaces it, with one more cell on each side.
    if (!menu.menus_always_open && shown.top != 0)
        fill_box(program, shown.left - 1, shown.top - 1, shown.right + 1, shown.bottom + 1, screen_background(program));
    // Forgotten before the early returns, so that a closed drop-down is not erased a second time
    // over whatever has been drawn there since.
    shown = ScreenRect{};
    if (top < 0 || top >= MENU_TOP_COUNT || !open) return;
    const MenuItem& item = program.menu.item(top);
    if (item.first_sub == 0) return;
    // One row per item, starting two rows below the title: a title on row 2 with three items gives
    // rows 4 to 6. The rectangle is a column wider than the title on either side.
    shown = ScreenRect{static_cast<uint8_t>(item.left - 1), static_cast<uint8_t>(item.row + 2),
                       static_cast<uint8_t>(item.right + 1),
                       static_cast<uint8_t>(item.row + (item.last_sub - item.first_sub) + 2)};
    if (program.options.display_mode == DISPLAY_MONO) {
        draw_frame(program, shown.left, shown.top, shown.right, shown.bottom, FrameStyle::double_line, 0x70);
    } else {
        constexpr uint8_t DOWN_ARROW = 0x19;
        put_char_attr_at(program, item.left, 3, 0x90, DOWN_ARROW);
        draw_frame(program, shown.left, shown.top, shown.right, shown.bottom, FrameStyle::shadow, 0x90);
    }
    for (int sub = item.first_sub; sub <= item.last_sub; ++sub) draw_menu_item(program, sub, false);
}

void draw_main_screen(Program& program) {
    MenuState& menu = program.menu;
    clear_screen(program, screen_background(program));
    draw_title_line(program);
    draw_source_panel(program);
    draw_operation_panel(program);
    fill_box(program, 1, 2, 80, 2, background_of(program.screen.colours.attr_menu));
    for (int item = 0; item < MENU_TOP_COUNT; ++item) draw_menu_item(program, item, false);
    if (menu.menus_always_open) {
        for (int top = 0; top < MENU_TOP_COUNT - 1; ++top) draw_drop_down(program, top, true);
    } else {
        // With open false this only erases and forgets the drop-down, whatever the top item.
        draw_drop_down(program, menu.current_top, false);
    }
    program.screen.dialog_shadow_attr = 0x90;
    // The items have just been drawn plain, so the highlight only has to be forgotten, not erased.
    menu.current_top = ITEM_NONE;
    menu.current_sub = ITEM_NONE;
    clear_status_line(program, 1);
    menu.hotkey_first = 0;
    menu.hotkey_end = MENU_TOP_COUNT;
    show_pointer(program);
}

void select_item(Program& program, int item) {
    if (item < ITEM_NONE || item >= MENU_ITEM_COUNT) return;
    MenuState& menu = program.menu;
    int top = item;
    int sub = ITEM_NONE;
    if (item >= MENU_TOP_COUNT) {
        // A drop-down item highlights two things, itself and the top item it belongs to.
        top = top_item_of(program, item);
        sub = item;
    }
    // A held mouse button asks for the same item on poll after poll; without this return it would
    // be redrawn each time.
    if (top == menu.current_top && sub == menu.current_sub) return;

    const std::size_t hint_length = top == ITEM_NONE ? 0 : program.menu.item(top).hint.size();
    const uint8_t heading = program.screen.colours.attr_heading;
    // Done while the old drop-down is still on the screen: once draw_drop_down has erased it, this
    // would paint the old item back onto the background.
    draw_menu_item(program, menu.current_sub, false);
    if (top != menu.current_top) {
        draw_menu_item(program, menu.current_top, false);
        menu.current_top = top;
        draw_menu_item(program, top, true);
        draw_drop_down(program, top, true);
        const MenuItem* entry = top == ITEM_NONE ? nullptr : &program.menu.item(top);
        if (entry != nullptr && entry->first_sub != 0) {
            // Letters and clicks now go to this drop-down's items. hotkey_end is one past the
            // last: items 8 to 9 give 8 and 10.
            menu.hotkey_first = entry->first_sub;
            menu.hotkey_end = static_cast<uint8_t>(entry->last_sub + 1);
        } else {
            menu.hotkey_first = 0;
            menu.hotkey_end = MENU_TOP_COUNT;
        }
        clear_status_line(program, 1);
        if (entry != nullptr) write_attr_text_at(program, 4, 25, heading, entry->hint);
    }
    if (sub != menu.current_sub) {
        menu.current_sub = sub;
        draw_menu_item(program, sub, true);
        const int column = static_cast<int>(hint_length);
        // The top item's hint stays and the drop-down item's text follows after a blank: a hint of
        // 10 characters fills columns 4 to 13, the line is cleared from 14 on and the text starts
        // at 15.
        if (top != ITEM_NONE) clear_status_line(program, column + 4);
        if (sub != ITEM_NONE) {
            const MenuItem& entry = program.menu.item(sub);
            write_attr_text_at(program, column + 5, 25, heading, entry.hint.empty() ? entry.label : entry.hint);
        }
    }
    show_pointer(program);
}

}  // namespace vask
