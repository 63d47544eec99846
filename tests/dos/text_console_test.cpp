// The screen model: the text console on the 80x25 cells, and the adapter state
// around it, on its own and through both machines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/text_console.h"
#include "host/linux_services.h"
#include "support/scripted_machine.h"

namespace vask::test {
namespace {

using dos::Cell;
using dos::TextConsole;

// Checks the 80 by 25 cell model, first by itself and then as the screen behind two machines. Text
// goes in at a cursor with the current attribute, is cut off at the right edge and never moves
// other rows. Rectangles of cells can be saved and put back, and a direct fill writes cells
// without using the cursor. The last test makes the same drawing through the services of the
// scripted and the Linux machine and compares both with a console written to directly.
std::string row_of(const TextConsole& screen, int row) {
    std::string text;
    for (int column = 1; column <= dos::SCREEN_COLUMNS; ++column)
        text += static_cast<char>(screen.cell(column, row).character);
    return text;
}

TEST(TextConsole, OutputIsClippedAtColumn80AndNeverWrapsOrScrolls) {
    TextConsole screen;
    screen.go_to(1, 1);
    // The mark in row 1 would vanish or move if writing in the last row scrolled the screen.
    screen.write("top");
    screen.set_attribute(0x1F);
    screen.go_to(78, 25);
    // A, B and C take columns 78 to 80, and D and E are dropped. The cursor stops one past the
    // edge at 81, where the next write starts and is lost as well.
    screen.write("ABCDE");
    EXPECT_EQ(row_of(screen, 25), std::string(77, ' ') + "ABC");
    EXPECT_EQ(screen.cell(80, 25), (Cell{'C', 0x1F}));
    EXPECT_EQ(screen.text_info().cursor_x, 81) << "past the end of the row";
    screen.write("X");
    EXPECT_EQ(row_of(screen, 25), std::string(77, ' ') + "ABC") << "a write past the end is dropped";
    EXPECT_EQ(row_of(screen, 1).substr(0, 3), "top") << "nothing scrolled";
    EXPECT_EQ(row_of(screen, 24), std::string(80, ' '));
}

TEST(TextConsole, EveryByteIsACharacter) {
    TextConsole screen;
    screen.go_to(10, 3);
    // The five bytes fill columns 10 to 14: return, line feed and bell are stored as characters in
    // 11 to 13 and do not move the cursor to another row.
    screen.write(std::string("a\r\n\a\xDB", 5));
    EXPECT_EQ(screen.cell(11, 3).character, '\r');
    EXPECT_EQ(screen.cell(14, 3).character, 0xDB);
    EXPECT_EQ(screen.text_info().cursor_y, 3);
}

TEST(TextConsole, ClearToEndOfLineUsesTheAttributeAndKeepsTheCursor) {
    TextConsole screen;
    screen.go_to(1, 7);
    screen.write(std::string(80, 'x'));
    screen.set_attribute(0x90);
    screen.go_to(75, 7);
    screen.clear_to_end_of_line();
    // Clearing includes the cursor's own cell: columns 75 to 80 are 6 blanks, and column 74 keeps
    // its x and its old attribute.
    EXPECT_EQ(row_of(screen, 7), std::string(74, 'x') + std::string(6, ' '));
    EXPECT_EQ(screen.cell(75, 7), (Cell{' ', 0x90}));
    EXPECT_EQ(screen.cell(74, 7), (Cell{'x', 0x07}));
    const dos::TextInfo info = screen.text_info();
    EXPECT_EQ(info.cursor_x, 75);
    EXPECT_EQ(info.cursor_y, 7);
}

TEST(TextConsole, APositionOffTheScreenIsIgnored) {
    TextConsole screen;
    screen.go_to(5, 6);
    // One step beyond each of the four edges. A refused position leaves the cursor where it was
    // and is not moved to the nearest edge.
    for (auto [column, row] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}}) screen.go_to(column, row);
    EXPECT_EQ(screen.text_info().cursor_x, 5);
    EXPECT_EQ(screen.text_info().cursor_y, 6);
}

TEST(TextConsole, ARectangleSavedComesBackWhereverItIsRestored) {
    TextConsole screen;
    // Rows get different letters and attributes, so a cell that comes back in the wrong row shows
    // it: row 5 holds 'f' with attribute 5, row 8 'i' with 8.
    for (int row = 1; row <= dos::SCREEN_ROWS; ++row) {
        screen.set_attribute(static_cast<uint8_t>(row));
        screen.go_to(1, row);
        screen.write(std::string(80, static_cast<char>('a' + row)));
    }
    const dos::VideoCells before = screen.cells();
    std::vector<Cell> saved;
    ASSERT_TRUE(screen.save(10, 5, 20, 8, saved));
    // Both edges are included: columns 10 to 20 are 11, rows 5 to 8 are 4, and 11 * 4 = 44. The
    // cells are kept row by row from the upper left corner.
    ASSERT_EQ(saved.size(), 44u);
    EXPECT_EQ(saved.front(), (Cell{'f', 5}));
    EXPECT_EQ(saved.back(), (Cell{'i', 8}));
    screen.set_attribute(0x4F);
    for (int row = 5; row <= 8; ++row) {
        screen.go_to(10, row);
        screen.write("window");
    }
    ASSERT_TRUE(screen.restore(10, 5, 20, 8, saved));
    EXPECT_EQ(screen.cells(), before);

    // The saved cells carry no position, so they fit any rectangle of the same 11 by 4 size, here
    // the one in the lower right corner.
    ASSERT_TRUE(screen.restore(70, 22, 80, 25, saved));
    EXPECT_EQ(screen.cell(70, 22), (Cell{'f', 5}));
    EXPECT_EQ(screen.cell(80, 25), (Cell{'i', 8}));
    EXPECT_EQ(screen.cell(69, 22), before[dos::cell_index(69, 22)]);
}

TEST(TextConsole, ARectangleOffTheScreenOrOfAnotherSizeIsRefused) {
    TextConsole screen;
    std::vector<Cell> saved(4, Cell{'z', 0x70});
    struct Rect {
        int left, top, right, bottom;
    };
    // In turn: left of column 1, right of column 80, below row 25, right edge before the left, and
    // bottom above the top.
    for (Rect r : {Rect{0, 1, 1, 4}, Rect{79, 1, 81, 2}, Rect{1, 24, 2, 26}, Rect{5, 5, 4, 5}, Rect{1, 1, 1, 0}}) {
        SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) +
                     "," + std::to_string(r.bottom));
        std::vector<Cell> out;
        EXPECT_FALSE(screen.save(r.left, r.top, r.right, r.bottom, out));
        EXPECT_FALSE(screen.restore(r.left, r.top, r.right, r.bottom, saved));
    }
    EXPECT_FALSE(screen.restore(1, 1, 3, 1, saved)) << "three cells, four saved";
    // A refusal writes nothing at all, not even the part of the rectangle that lies on the screen.
    EXPECT_EQ(screen.cells(), TextConsole().cells());
    // The same four cells are accepted for a 2 by 2 rectangle, so it was the rectangles above that
    // were refused, not the cells.
    EXPECT_TRUE(screen.restore(1, 1, 2, 2, saved));
}

TEST(TextConsole, ModesAsTheScreenSetUpSeesThem) {
    TextConsole screen;
    screen.set_attribute(0x1E);
    screen.go_to(40, 12);
    screen.write("text");

    screen.set_video_mode(dos::TEXT_MODE_MONO);
    EXPECT_EQ(screen.video_mode(), 7);
    EXPECT_EQ(screen.text_info().mode, 7);
    EXPECT_EQ(screen.cells(), TextConsole().cells()) << "a mode set blanks the screen in 0x07";
    EXPECT_EQ(screen.text_info().cursor_x, 1);
    EXPECT_EQ(screen.text_info().cursor_y, 1);
    EXPECT_EQ(screen.attribute(), 0x1E) << "the console's attribute stays";

    screen.set_text_mode(dos::TEXT_MODE_43_50_LINES);
    // The two queries differ here: the BIOS mode stays 3, while the console's own information
    // reports 64 and 50 rows.
    EXPECT_EQ(screen.video_mode(), 3) << "the BIOS sees mode 3 with the small font";
    EXPECT_EQ(screen.text_info().mode, 64);
    EXPECT_EQ(screen.text_info().rows, 50);
    EXPECT_EQ(screen.regen_length(), dos::REGEN_LENGTH_50_ROWS);

    screen.set_text_mode(dos::TEXT_MODE_COLOUR_80);
    EXPECT_EQ(screen.text_info().mode, 3);
    EXPECT_EQ(screen.text_info().rows, 25);
    EXPECT_EQ(screen.regen_length(), dos::REGEN_LENGTH_25_ROWS);
}

TEST(TextConsole, TheBlinkBitFromTheBiosOrTheCgaPort) {
    TextConsole screen;
    EXPECT_TRUE(screen.blink()) << "the BIOS starts with blinking on";
    screen.set_blink(false);
    EXPECT_FALSE(screen.blink());
    // 0x29 and 0x09 differ in bit 5, 0x20, which switches blinking on at the CGA mode port.
    screen.write_cga_mode_port(0x29);
    EXPECT_TRUE(screen.blink());
    screen.write_cga_mode_port(0x09);
    EXPECT_FALSE(screen.blink());
}

TEST(TextConsole, ADirectFillCoversItsBytesFromTheStartAndNoMore) {
    TextConsole screen;
    // The length is in bytes and a cell takes two, character and attribute, so 100 bytes end with
    // column 50 of row 1.
    screen.fill_buffer(Cell{' ', 0x1F}, 100);
    EXPECT_EQ(screen.cell(50, 1), (Cell{' ', 0x1F}));
    EXPECT_EQ(screen.cell(51, 1), (Cell{' ', 0x07}));
    // 0x4000 bytes would be 8192 cells; the model has 80 * 25 = 2000, and the fill must stop
    // there.
    screen.fill_buffer(Cell{' ', 0x70}, 0x4000);  // a 50-line regen length: the 25 rows the model has
    EXPECT_EQ(screen.cell(80, 25), (Cell{' ', 0x70}));
}

// The same drawing on both machines: the cells each keeps are those of the
// one model, reached through the services.
void draw(dos::Services& machine) {
    machine.screen_set_attr(0x1F);
    machine.screen_goto(1, 1);
    machine.screen_write("title");
    machine.screen_clear_to_eol();
    std::vector<Cell> saved;
    // Ten cells are saved, "title" and five of the cleared blanks, all in 0x1F. A failed ASSERT
    // returns from this function only, and the caller goes on to its own comparisons.
    ASSERT_TRUE(machine.screen_save(1, 1, 10, 1, saved));
    machine.screen_set_attr(0x4F);
    machine.screen_goto(75, 2);
    // Columns 75 to 80 take 0 to 5, and the digits 6 to 9 are cut off.
    machine.screen_write("0123456789");
    // Columns 71 to 80 are ten again, as restoring needs a rectangle of the saved size.
    ASSERT_TRUE(machine.screen_restore(71, 25, 80, 25, saved));
    EXPECT_EQ(machine.screen_read_cell(80, 2), (Cell{'5', 0x4F}));
    EXPECT_EQ(machine.screen_read_cell(71, 25), (Cell{'t', 0x1F}));
    machine.set_cursor_shape(dos::CursorShape::hidden);
}

TEST(TextConsole, BothMachinesKeepTheScreenOnTheOneModel) {
    // The same picture made without saving, restoring or clipping: the title is written a second
    // time where the machines restore it, and just the six digits that fit are written.
    TextConsole expected;
    expected.set_attribute(0x1F);
    expected.write("title");
    expected.clear_to_end_of_line();
    expected.set_attribute(0x4F);
    expected.go_to(75, 2);
    expected.write("012345");
    expected.set_attribute(0x1F);
    expected.go_to(71, 25);
    expected.write("title");
    expected.clear_to_end_of_line();

    ScriptedMachine scripted;
    draw(scripted);
    EXPECT_EQ(scripted.screen().cells(), expected.cells());
    EXPECT_EQ(scripted.row_text(25), std::string(70, ' ') + "title     ");
    // Rows are separated by a line break. Column 75 holds the 0, so the part from column 76 starts
    // with 1.
    EXPECT_EQ(scripted.rect_text(76, 1, 80, 2), "     \n12345");
    EXPECT_EQ(scripted.char_at(80, 2), '5');
    EXPECT_EQ(scripted.attr_at(80, 2), 0x4F);
    EXPECT_EQ(scripted.cursor_shape(), dos::CursorShape::hidden);

    host::LinuxServices linux_machine{host::DriveMap{}};
    draw(linux_machine);
    // Both machines are held against the same expected cells, which also shows that they agree
    // with each other.
    EXPECT_EQ(linux_machine.screen().cells(), expected.cells());
    EXPECT_EQ(linux_machine.screen().cursor_shape(), dos::CursorShape::hidden);
}

}  // namespace
}  // namespace vask::test
