// The drive-letter dialog read back from the video buffer and driven by keys
// and the mouse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/dialog_fixture.h"
#include "dialogs/drive_dialog.h"
#include "dos/keys.h"
#include "ui/draw.h"
#include "ui/error_dialog.h"

namespace vask::test {
namespace {

using dos::MouseButton;

// A: B: floppies, C: fixed, D: a CD-ROM, E: to J: fixed, K: a network drive:
// nine drives offered (A B C E F G H I on row 14, J on row 15).
struct MachineHolder {
    // Held in a base listed before DialogScreen, because bases are built in order and
    // DialogScreen's constructor sets the machine's clock through the reference at once. As a
    // plain member of DriveDialog it would be constructed too late.
    ScriptedMachine machine;
};

struct DriveDialog : ::testing::Test, MachineHolder, DialogScreen {
    DriveDialog() : DialogScreen(machine) {
        // Eleven drives, A: to K:. The table is indexed from 0 while drive codes count from 1, so
        // flags[3] describes D:, code 4. Leaving out D: and K: gives the nine drives the grid
        // offers.
        program.drive_count = 11;
        program.drive_table = {};
        const uint8_t flags[] = {0x0D, 0x0D, 0x01, DRIVE_CDROM_ENTRY, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02};
        for (std::size_t i = 0; i < std::size(flags); ++i) program.drive_table[i] = flags[i];
        program.menu.current_top = ITEM_SOURCE;
        program.menu.current_sub = ITEM_SOURCE_DRIVE;
        // Fills all 80 by 25 cells first, so that whatever the dialog leaves alone has a known
        // look.
        fill_box(program, 1, 1, 80, 25, 9);
    }
    struct Outcome {
        int result = -1;
        DriveCode drive = DRIVE_NONE;
    };
    // The script must be queued before this call, which returns only once the dialog has closed;
    // it therefore has to end in a choice, Esc or a right click.
    Outcome run() {
        Outcome out;
        out.result = select_drive_letter(program, out.drive);
        return out;
    }
};

TEST_F(DriveDialog, NineDrivesFillTwoGridRowsAndTheWindowEndsOnRow15) {
    std::string shown;
    answer_when_waiting({.keys = "\x1b"}, &shown);
    run();
    // These reads come after the dialog has closed, so they rely on its picture staying in the
    // video buffer.
    EXPECT_EQ(m.rect_text(21, 10, 38, 10), " Source   Drive   ") << "the labels of Source and Drive";
    EXPECT_EQ(m.attr_at(21, 10), 0x6F);
    EXPECT_EQ(m.attr_at(52, 10), 0x60) << "the title row is brown to the window's right edge";
    EXPECT_EQ(m.rect_text(22, 12, 36, 12), "Drive letter : ");
    // Eight cells of four columns fill 21 to 52: A: takes 21 to 24 and I: 49 to 52. The ninth
    // drive, J:, wraps to the next row, where its three characters and 29 blanks make up the same
    // 32 columns.
    EXPECT_EQ(m.rect_text(21, 14, 52, 14), " A:  B:  C:  E:  F:  G:  H:  I: ") << "no D:, the CD-ROM";
    EXPECT_EQ(m.rect_text(21, 15, 52, 15), " J:" + std::string(29, ' '));
    EXPECT_EQ(m.rect_text(1, 1, 80, 25).find("No drive mapped"), std::string::npos) << "no hint when drives are offered";
    EXPECT_EQ(m.attr_at(22, 14), 0x78);
    EXPECT_EQ(m.attr_at(52, 15), 0x70) << "row 15 is the window's last body row";
    EXPECT_EQ(m.char_at(53, 15), 0xDB) << "the shadow right of it";
    EXPECT_EQ(m.char_at(30, 16), 0xDF) << "and below it";
    EXPECT_EQ(m.attr_at(30, 17), 0x90) << "nothing further down";
    EXPECT_EQ(m.cursor_shape(), dos::CursorShape::hidden) << "hidden on leaving";
    EXPECT_FALSE(m.mouse().pointer_visible());
}

// With no drive offered (on Linux: no volume mapped, C: being a directory)
// the grid's row says so and how to map one.
TEST_F(DriveDialog, TheBenchmarkTitleHasOnlyTheTopLabelAndNoDrivesLeaveTheHintInTheGridsRow) {
    program.menu.current_top = ITEM_BENCH;
    program.menu.current_sub = ITEM_NONE;
    program.drive_count = 3;
    program.drive_table = {0x16, 0x02, 0x20};  // nothing that reads sectors
    // With no drive offered, the three letters and the Enter are each refused with a beep, 3 + 1 =
    // 4, and the dialog stays open. The right click, well outside the window, is what ends it.
    answer_when_waiting({.keys = "abc"});
    m.when_waiting("\r");
    m.when_waiting(right_click(60, 20));
    EXPECT_EQ(run().result, DRIVE_CANCELLED);
    EXPECT_EQ(m.rect_text(21, 10, 31, 10), " Bench     ");
    EXPECT_EQ(m.rect_text(21, 14, 52, 14), " No drive mapped: --drive A=PATH");
    EXPECT_EQ(m.attr_at(22, 14), 0x78) << "in the dialog's text attribute";
    EXPECT_EQ(m.rect_text(21, 13, 52, 13), std::string(32, ' ')) << "a blank row above it, as above the grid";
    EXPECT_EQ(m.attr_at(21, 14), 0x70) << "four body rows: 11 to 14";
    EXPECT_EQ(m.char_at(30, 15), 0xDF);
    // With the fixture's own drives this position belongs to A:, so the answer depends on the
    // drive table and not on the position alone.
    EXPECT_EQ(drive_cell_at(program, 14, 22), -1) << "the hint is no drive";
    EXPECT_EQ(beeps(), 4u) << "every letter and Enter beep";
}

TEST_F(DriveDialog, KeysChooseEditOrCancel) {
    struct Case {
        const char* what;
        std::vector<Input> inputs;  // one at each wait
        int result;
        DriveCode drive;
        std::size_t beeps;
    };
    // Drive codes follow the alphabet, not the place in the grid: e gives 5 although E: is the
    // fourth cell. In ":cx::" the first colon is refused for want of a letter, c is taken, x is
    // refused as a second letter, the next colon is taken and the last refused, so three beeps and
    // drive 3.
    const Case cases[] = {
        {"c Enter", {{.keys = "c\r"}}, DRIVE_CHOSEN, 3, 0},
        {"C : Enter", {{.keys = "C:\r"}}, DRIVE_CHOSEN, 3, 0},
        {"j on the second row", {{.keys = "j\r"}}, DRIVE_CHOSEN, 10, 0},
        {"Esc", {{.keys = "\x1b"}}, DRIVE_CANCELLED, DRIVE_NONE, 0},
        {"Esc after a letter", {{.keys = "c:\x1b"}}, DRIVE_CANCELLED, DRIVE_NONE, 0},
        {"the CD-ROM's letter beeps", {{.keys = "d"}, {.keys = "e\r"}}, DRIVE_CHOSEN, 5, 1},
        {"a network drive beeps", {{.keys = "k"}, {.keys = "\x1b"}}, DRIVE_CANCELLED, DRIVE_NONE, 1},
        {"a letter past the drive count beeps", {{.keys = "z\x1b"}}, DRIVE_CANCELLED, DRIVE_NONE, 1},
        {"Enter with nothing typed beeps", {{.keys = "\r"}, {.keys = "a\r"}}, DRIVE_CHOSEN, 1, 1},
        {"two Backspaces take the colon and the letter, then Enter beeps",
         {{.keys = "c:\b\b\r"}, {.keys = "e\r"}}, DRIVE_CHOSEN, 5, 1},
        {"Backspace with nothing typed does nothing", {{.keys = "\b\bf\r"}}, DRIVE_CHOSEN, 6, 0},
        {"a second letter, a third character and a first colon beep",
         {{.keys = ":cx::\r"}}, DRIVE_CHOSEN, 3, 3},
        {"a digit beeps", {{.keys = "1c\r"}}, DRIVE_CHOSEN, 3, 1},
        {"an extended key is ignored", {{.extended_scan_code = dos::SCAN_F1}, {.keys = "g\r"}}, DRIVE_CHOSEN, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new machine and program for each case keep beeps and unused script from carrying over;
        // the fixture's program only supplies the drive count and table.
        ScriptedMachine fresh;
        DialogScreen s(fresh);
        s.program.drive_count = program.drive_count;
        s.program.drive_table = program.drive_table;
        for (const Input& input : c.inputs) fresh.when_waiting(input);
        DriveCode drive = DRIVE_NONE;
        EXPECT_EQ(select_drive_letter(s.program, drive), c.result);
        if (c.result == DRIVE_CHOSEN) {
            EXPECT_EQ(drive, c.drive);
        }
        EXPECT_EQ(s.beeps(), c.beeps);
        // Input left over would mean that the dialog closed earlier than the case expects.
        EXPECT_EQ(fresh.script_left(), 0u);
    }
}

TEST_F(DriveDialog, TypedCharactersAreEchoedAndBackspaceBlanksThem) {
    std::string typed, after_one, after_two;
    m.when_waiting("c:");
    // Queued as a wait of its own, the look happens after the keys before it were handled and
    // while the dialog is still open. Column 37 is the first after the prompt, which ends at 36.
    m.when_waiting(Input{.meanwhile = [&] { typed = m.rect_text(37, 12, 39, 12); }});
    m.when_waiting("\b");
    m.when_waiting(Input{.meanwhile = [&] { after_one = m.rect_text(37, 12, 39, 12); }});
    m.when_waiting("\b");
    m.when_waiting(Input{.meanwhile = [&] { after_two = m.rect_text(37, 12, 39, 12); }});
    m.when_waiting("\x1b");
    run();
    EXPECT_EQ(typed, "C: ") << "upper-cased";
    EXPECT_EQ(after_one, "C  ");
    EXPECT_EQ(after_two, "   ");
    EXPECT_EQ(m.attr_at(37, 12), 0x78);
}

TEST_F(DriveDialog, CellsUnderTheMouse) {
    struct Case {
        int row, column;
        DriveCode drive;
    };
    // Row comes first here, unlike the machine's column-first reads. Column 33 on row 14 starts
    // the fourth cell, which is E:, code 5, as D: has none. Column 25 on row 15 would be a tenth
    // cell, but there are only nine.
    const Case cases[] = {
        {14, 21, 1},  {14, 24, 1}, {14, 25, 2},  {14, 32, 3},  {14, 33, 5},  {14, 52, 9},  {15, 21, 10}, {15, 24, 10},
        {15, 25, -1}, {14, 20, -1}, {14, 53, -1}, {13, 22, -1}, {16, 22, -1}, {1, 22, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drive_cell_at(program, c.row, c.column), c.drive) << "row " << c.row << ", column " << c.column;
}

TEST_F(DriveDialog, ClicksChooseAtOnceOrCancel) {
    struct Case {
        const char* what;
        std::vector<Input> inputs;  // each at a later tick, so no two clicks make a double click
        int result;
        DriveCode drive;
    };
    // In the case of clicks beside the cells, the first three hit the prompt row, the blank after
    // J: and the column right of the grid. Only the fourth, in E:'s columns 33 to 36, closes the
    // dialog.
    const Case cases[] = {
        {"a click on C:", {left_click(29, 14)}, DRIVE_CHOSEN, 3},
        {"a click on the cell's edge column", {left_click(24, 15)}, DRIVE_CHOSEN, 10},
        {"clicks beside the cells do nothing",
         {left_click(30, 12), left_click(26, 15), left_click(53, 14), left_click(36, 14)}, DRIVE_CHOSEN, 5},
        {"a right click cancels", {right_click(29, 14)}, DRIVE_CANCELLED, DRIVE_NONE},
        {"a right click after a typed letter", {{.keys = "c"}, right_click(1, 1)}, DRIVE_CANCELLED, DRIVE_NONE},
        {"a click wins over a typed letter", {{.keys = "c"}, left_click(21, 14)}, DRIVE_CHOSEN, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedMachine fresh;
        DialogScreen s(fresh);
        s.program.drive_count = program.drive_count;
        s.program.drive_table = program.drive_table;
        int32_t tick = 200;
        // The first input comes at tick 210, past the 100 set by DialogScreen, and each later one
        // 10 ticks on.
        for (const Input& input : c.inputs) fresh.at_tick(tick += 10, input);
        DriveCode drive = DRIVE_NONE;
        EXPECT_EQ(select_drive_letter(s.program, drive), c.result);
        if (c.result == DRIVE_CHOSEN) {
            EXPECT_EQ(drive, c.drive);
        }
        EXPECT_EQ(fresh.script_left(), 0u);
    }
}

TEST_F(DriveDialog, HoldingTheLeftButtonHighlightsTheDriveUnderThePointer) {
    std::string first, second, after_release;
    uint8_t held_attr = 0, a_attr = 0, b_attr = 0, c_attr = 0;
    // A press without its release, so the button stays down through the looks and moves that
    // follow until tick 300.
    m.at_tick(200, {.mouse = {mouse_press(MouseButton::left, 22, 14)}});
    m.when_waiting(Input{.meanwhile = [&] { first = m.rect_text(21, 14, 28, 14); held_attr = m.attr_at(21, 14); }});
    m.when_waiting(Input{.mouse = {mouse_move(27, 14)}});
    m.when_waiting(Input{.meanwhile = [&] {
        second = m.rect_text(21, 14, 28, 14);
        // Columns 24 and 25 are the last of A: and the first of B:, so the two reads check the
        // highlight on both sides of the border.
        a_attr = m.attr_at(24, 14);
        b_attr = m.attr_at(25, 14);
    }});
    m.when_waiting(Input{.mouse = {mouse_move(40, 12)}});  // off the grid: B: stays highlighted
    m.when_waiting(Input{.meanwhile = [&] { c_attr = m.attr_at(28, 14); }});
    // B: is still highlighted, yet letting go off the grid must not choose it; the dialog stays
    // open until the Esc below.
    m.at_tick(300, {.mouse = {mouse_release(MouseButton::left, 40, 12)}});  // outside: nothing
    m.when_waiting(Input{.meanwhile = [&] { after_release = m.rect_text(25, 14, 28, 14); }});
    m.when_waiting("\x1b");
    EXPECT_EQ(run().result, DRIVE_CANCELLED);
    EXPECT_EQ(first, " A:  B: ");
    EXPECT_EQ(held_attr, 0x3F) << "A: under the held button";
    EXPECT_EQ(second, " A:  B: ");
    EXPECT_EQ(a_attr, 0x78) << "A: drawn normal again";
    EXPECT_EQ(b_attr, 0x3F) << "B: highlighted, bright white on cyan";
    EXPECT_EQ(c_attr, 0x3F);
    EXPECT_EQ(after_release, " B: ");
}

TEST_F(DriveDialog, DrawingACellNormalHighlightedAndInMonochrome) {
    // The cell is drawn directly, without opening the dialog; its place follows from the drive
    // table alone.
    draw_drive_cell(program, true, 10);
    EXPECT_EQ(m.rect_text(21, 15, 24, 15), " J: ");
    EXPECT_EQ(m.attr_at(21, 15), 0x3F);
    draw_drive_cell(program, false, 10);
    EXPECT_EQ(m.attr_at(24, 15), 0x78);
    program.options.display_mode = DISPLAY_MONO;
    program.screen.colours = MONO_SCHEME;
    draw_drive_cell(program, true, 3);
    EXPECT_EQ(m.attr_at(29, 14), 0x70);
    const std::string before = m.rect_text(1, 1, 80, 25);
    // Code 4 is the CD-ROM D:, 11 the network drive K:, and 27 lies past Z:.
    for (DriveCode nothing : {0, -1, 4, 11, 27}) draw_drive_cell(program, true, nothing);
    EXPECT_EQ(m.rect_text(1, 1, 80, 25), before) << "no cell for a code <= 0 or a drive not offered";
}

}  // namespace
}  // namespace vask::test
