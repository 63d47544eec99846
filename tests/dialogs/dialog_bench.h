// A program that owns the screen on the scripted machine, with a mouse and a
// directory drive C:, ready to open the image-file dialog; the script of keys,
// clicks and looks at the screen is given step by step before it opens.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "dialogs/browser.h"
#include "dialogs/file_dialog.h"
#include "dos/keys.h"
#include "support/scripted_machine.h"
#include "ui/input.h"
#include "ui/screen.h"
#include "volume/drive_table.h"

namespace vask::test {

struct DialogBench {
    ScriptedMachine m;
    Program program{m};
    int32_t clock = 100;  // past the first debounce window; each click comes 10 ticks later

    explicit DialogBench(Side side = SIDE_TARGET) {
        m.mouse_installed = true;
        m.set_ticks(clock);
        m.add_directory_drive('C');
        program.options.interactive = true;
        program.startup_dir = "C:\\";
        choose_side(side);
    }
    void choose_side(Side side) {
        program.menu.current_top = side == SIDE_TARGET ? ITEM_TARGET : ITEM_SOURCE;
        program.menu.current_sub = side == SIDE_TARGET ? ITEM_TARGET_FILE : ITEM_SOURCE_FILE;
    }
    // The drive survey and the screen, once the drives are set up.
    void start() {
        program.drive_count = query_drive_count(program);
        EXPECT_FALSE(survey_drives(program).has_value());
        setup_screen(program);
        detect_mouse(program);
        program.screen.screen_active = true;
    }
    void files(const std::string& directory, int count, const char* name_format = "F%04d.IMG") {
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, name_format, i);
            m.put_file(directory + "\\" + name, {});
        }
    }

    // --- The script -----------------------------------------------------
    void keys(const std::string& typed) { m.when_waiting(Input{typed}); }
    void key(uint8_t scan_code) { m.when_waiting(Input{.extended_scan_code = scan_code}); }
    void look(std::function<void()> check) { m.when_waiting(Input{.meanwhile = std::move(check)}); }
    void click(int column, int row, dos::MouseButton button = dos::MouseButton::left) {
        clock += 10;
        m.click(clock, button, column, row);
    }
    void press(int column, int row) {
        clock += 10;
        m.at_tick(clock, {.mouse = {mouse_press(dos::MouseButton::left, column, row)}});
    }
    // notches of the wheel (negative: up) with the pointer on the cell.
    void wheel(int column, int row, int notches) {
        clock += 10;
        Input input;
        for (int i = 0; i < std::abs(notches); ++i)
            input.mouse.push_back(notches > 0 ? mouse_wheel_down(column, row) : mouse_wheel_up(column, row));
        m.at_tick(clock, std::move(input));
    }
    void release(int column, int row) {
        clock += 10;
        m.at_tick(clock, {.mouse = {mouse_release(dos::MouseButton::left, column, row)}});
    }
    // Runs the dialog through the script; a script that ends with the dialog
    // still open ends it with Esc.
    int open(bool close_with_esc = true) {
        if (close_with_esc) keys("\x1b");
        const int result = select_image_file(program);
        EXPECT_EQ(m.script_left(), 0u) << "the dialog closed before the script's end";
        EXPECT_FALSE(program.browser.list_store) << "the store is freed at closing";
        return result;
    }

    // --- What the screen shows ------------------------------------------
    std::string text(int left, int top, int right, int bottom) const { return m.rect_text(left, top, right, bottom); }
    std::string name_field() const { return trimmed(text(16, 4, 76, 4)); }
    // The text of the highlighted cell of a list, "" when none is.
    std::string highlighted(int list) const {
        const BrowserList& l = program.browser.lists[list];
        const int width = list == LIST_DRIVES ? 3 : 12;
        for (int row = LIST_FIRST_ROW; row <= LIST_LAST_ROW; ++row)
            for (int k = 0; k < l.columns; ++k) {
                const int column = l.left + 1 + k * COLUMN_PITCH;
                if (m.attr_at(column, row) == ATTR_ENTRY_HIGHLIGHT) return trimmed(text(column, row, column + width - 1, row));
            }
        return "";
    }
    // The names a list shows on screen now, cell by cell (blank cells left out).
    std::vector<std::string> shown(int list) const {
        const BrowserList& l = program.browser.lists[list];
        const int width = list == LIST_DRIVES ? 3 : 12;
        std::vector<std::string> names;
        for (int row = LIST_FIRST_ROW; row <= LIST_LAST_ROW; ++row)
            for (int k = 0; k < l.columns; ++k) {
                const int column = l.left + 1 + k * COLUMN_PITCH;
                const std::string name = trimmed(text(column, row, column + width - 1, row));
                if (!name.empty()) names.push_back(name);
            }
        return names;
    }
    int beeps() const {
        const std::string& out = m.console_output();
        return static_cast<int>(std::count(out.begin(), out.end(), '\a'));
    }
    static std::string trimmed(std::string s) {
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
};

}  // namespace vask::test
