// The interface kit read back from the video buffer: boxes, frames, shadows,
// wrapped text, menu items, the error dialog and the key prompt.
#include <gtest/gtest.h>

#include <string>

#include "support/interface_program.h"
#include "support/scripted_machine.h"
#include "ui/draw.h"
#include "ui/error_dialog.h"
#include "ui/screen.h"

namespace vask::test {
namespace {

using dos::MouseButton;

// The fixture of these tests: a scripted machine and a program that owns its screen, new for each
// test. The machine is declared first because the program is built on a reference to it.
struct Screen : ::testing::Test {
    ScriptedMachine m;
    Program program{m};

    void SetUp() override {
        program.options.sound = false;
        own_the_screen(program, m);
    }
    // Sets the mode and the colour scheme together. Call it before drawing: cells already in the
    // video buffer keep the attributes they were drawn with.
    void mono() {
        program.options.display_mode = DISPLAY_MONO;
        program.screen.colours = MONO_SCHEME;
    }
    // Columns and rows count from 1 and both ends are included, so 3 to 11 gives 9 characters.
    std::string text(int left, int top, int right, int bottom) const { return m.rect_text(left, top, right, bottom); }
};

// A background goes into the high half of the attribute, so 9 gives 0x90, but 0 gives 0x07 and not
// 0x00, which would hide any text. Had writing the last cell scrolled the screen by a row, row 24
// would now hold the 0x07 of row 25.
TEST_F(Screen, FillBoxWithBackgroundZeroPaintsGreyOnBlackAndRow25NeverScrolls) {
    fill_box(program, 1, 1, 80, 25, 9);
    fill_box(program, 1, 25, 80, 25, 0);
    EXPECT_EQ(m.attr_at(1, 25), 0x07);
    EXPECT_EQ(m.attr_at(80, 25), 0x07);
    EXPECT_EQ(m.attr_at(1, 1), 0x90) << "the rows above are where they were: nothing scrolled";
    EXPECT_EQ(m.attr_at(80, 24), 0x90);
}

TEST_F(Screen, ShadowOverLightBlueKeepsItsBackgroundInTheHalfBlocks) {
    fill_box(program, 1, 1, 80, 25, 9);
    // The window covers columns 10 to 20 and rows 5 to 8, so its shadow falls on column 21 and row
    // 9. Backgrounds 1 and 15 become the attributes 0x10 for the title and 0xF0 for the body; the
    // last argument colours the half blocks.
    draw_window(program, 10, 5, 20, 8, 1, 15, 0x90);
    EXPECT_EQ(m.char_at(21, 5), 0xDC);
    EXPECT_EQ(m.attr_at(21, 5), 0x90) << "lower half block: black on the light blue that was there";
    // Beside the body the shadow is a full block, which covers its cell, so no background has to
    // be kept and the attribute is plain 0x00.
    for (int y = 6; y <= 8; ++y) {
        EXPECT_EQ(m.char_at(21, y), 0xDB);
        EXPECT_EQ(m.attr_at(21, y), 0x00);
    }
    // Upper half blocks below the window. The range runs to 21 to include the corner where the two
    // arms of the shadow meet.
    for (int x = 11; x <= 21; ++x) {
        EXPECT_EQ(m.char_at(x, 9), 0xDF) << x;
        EXPECT_EQ(m.attr_at(x, 9), 0x90) << x;
    }
    EXPECT_EQ(m.char_at(10, 9), ' ') << "the shadow starts one column in";
    EXPECT_EQ(m.attr_at(10, 5), 0x10) << "title row in blue";
    EXPECT_EQ(m.attr_at(10, 6), 0xF0) << "body in bright white";
}

TEST_F(Screen, MonochromeWindowIsFramedOneCellOutsideBelowTheTitleRow) {
    mono();
    fill_box(program, 1, 1, 80, 25, 0);
    // For a window of columns 18 to 58 and rows 13 to 18 the frame takes columns 17 and 59 and
    // rows 13 and 19. Callers must leave those cells free on the left, right and bottom. The cells
    // beyond stay blank, so there is no shadow either.
    draw_window(program, 18, 13, 58, 18, 12, 12, 0x90);
    EXPECT_EQ(m.char_at(17, 13), 0xC9);
    EXPECT_EQ(m.char_at(59, 13), 0xBB);
    EXPECT_EQ(m.char_at(17, 19), 0xC8);
    EXPECT_EQ(m.char_at(59, 19), 0xBC);
    EXPECT_EQ(m.char_at(30, 13), 0xCD) << "the top edge lies on the title row";
    EXPECT_EQ(m.char_at(17, 16), 0xBA);
    EXPECT_EQ(m.char_at(16, 16), ' ');
    EXPECT_EQ(m.char_at(60, 16), ' ');
    EXPECT_EQ(m.char_at(30, 20), ' ') << "nothing below row 19";
    // The colour 12 passed for the body is not used in monochrome: as a background it would give
    // 0xC0.
    EXPECT_EQ(m.attr_at(30, 15), 0x07);
}

TEST_F(Screen, WriteWrappedBreaksAfterTheLastBlankWithinTheWidth) {
    struct Case {
        std::string text;
        int width;
        std::vector<std::string> rows;
    };
    // The blank at a break stays on the upper row and may stand one past the width: the first text
    // has 35 characters up to "write" and its blank is the 36th. A text without a blank is not
    // cut: 40 letters go out whole at width 35, and the empty row after them is counted too,
    // giving 2. A percent sign is plain text.
    const Case cases[] = {
        {"Not enough free disk space to write image file", 35,
         {"Not enough free disk space to write ", "image file"}},
        {std::string(35, 'x') + " ", 35, {std::string(35, 'x') + " ", ""}},
        {std::string(40, 'w'), 35, {std::string(40, 'w'), ""}},
        {"short", 35, {"short"}},
        {"100% sure", 35, {"100% sure"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared for each case, or the check for an otherwise blank row would meet the text of
        // the case before.
        fill_box(program, 1, 1, 80, 25, 0);
        EXPECT_EQ(write_wrapped(program, 21, 14, c.width, c.text), static_cast<int>(c.rows.size()));
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const int row = 14 + static_cast<int>(i);
            // row_text counts from 0 and the screen from 1, so column 21 is index 20.
            EXPECT_EQ(m.row_text(row).substr(20, c.rows[i].size()), c.rows[i]);
            EXPECT_EQ(m.row_text(row).find_first_not_of(' ', 20 + c.rows[i].size()), std::string::npos)
                << "row " << row << " holds no more";
        }
    }
}

TEST_F(Screen, MenuItemsAreLaidOutAndDrawnWithTheirHotkey) {
    fill_box(program, 1, 1, 80, 25, 0);
    for (int item : {ITEM_SOURCE, ITEM_QUIT, ITEM_SOURCE_FILE, ITEM_FAST}) draw_menu_item(program, item, false);
    // Highlighting swaps the item's black and bright white, 0xF0 to 0x0F. The hotkey letter keeps
    // its foreground 0x0C and changes only its background, 0xFC to 0x0C.
    draw_menu_item(program, ITEM_TARGET, true);
    EXPECT_EQ(text(3, 2, 11, 2), " Source  ");
    EXPECT_EQ(text(73, 2, 80, 2), " Quit   ");
    EXPECT_EQ(text(3, 5, 11, 5), " File    ");
    EXPECT_EQ(text(53, 4, 61, 4), " Fast +  ");
    EXPECT_EQ(m.attr_at(4, 2), 0xFC) << "the hotkey letter";
    EXPECT_EQ(m.attr_at(5, 2), 0xF0);
    EXPECT_EQ(m.attr_at(14, 2), 0x0C) << "highlighted hotkey";
    EXPECT_EQ(m.attr_at(15, 2), 0x0F);

    const std::string before = text(1, 1, 80, 25);
    draw_menu_item(program, 14, true);
    draw_menu_item(program, -1, true);
    EXPECT_EQ(text(1, 1, 80, 25), before) << "items outside 0-13 draw nothing";
}

// --- The error dialog ------------------------------------------------------

TEST_F(Screen, ErrorDialogShowsMessageAndCodeInHexAndRestoresTheScreen) {
    fill_box(program, 1, 1, 80, 25, 9);
    const std::string before = text(1, 1, 80, 25);
    program.current_message = "Removable disk has been changed";
    std::string shown;
    // Both steps must be queued before the call, which returns only once it is answered. The first
    // types nothing and copies the open dialog; the second presses Esc. A copy taken after the
    // call would show the restored screen.
    m.when_waiting(Input{.meanwhile = [&] { shown = text(18, 13, 58, 18); }});
    m.when_waiting("\x1b");
    EXPECT_EQ(error_dialog(program, CHOICES_ABORT_IGNORE, MSG_CURRENT, 310), ANSWER_ABORT) << "Esc answers Abort";
    EXPECT_NE(shown.find("   Removable disk has been changed"), std::string::npos) << shown;
    // 310 is 256 + 54, or 0136 in hex, padded to four digits.
    EXPECT_NE(shown.find("   Error code : 0136h"), std::string::npos) << shown;
    EXPECT_NE(shown.find("   Abort / Ignore ? "), std::string::npos) << shown;
    EXPECT_EQ(text(1, 1, 80, 25), before);
}

TEST_F(Screen, ErrorDialogWithCodeZeroHasNoCodeRowAndAnyKeyCloses) {
    std::string shown;
    program.current_message = "Drive not recognized.";
    // One step is enough here: the dialog is already drawn when the program waits, so the copy and
    // the key can come together.
    m.when_waiting(Input{.keys = "x", .meanwhile = [&] { shown = text(18, 13, 58, 18); }});
    EXPECT_EQ(error_dialog(program, CHOICES_ACKNOWLEDGE, MSG_CURRENT, 0), 1);
    EXPECT_EQ(shown.find("Error code"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Press any key to continue : "), std::string::npos) << shown;
}

TEST_F(Screen, AbortIgnoreAnswersByKeyAndByClickOnTheWords) {
    struct Case {
        const char* name;
        Input answer;
        int expected;
    };
    const Case cases[] = {
        {"a", {.keys = "a"}, ANSWER_ABORT},
        {"I", {.keys = "I"}, ANSWER_IGNORE},
        {"i", {.keys = "i"}, ANSWER_IGNORE},
        {"right click", {.mouse = {mouse_press(MouseButton::right, 5, 5), mouse_release(MouseButton::right, 5, 5)}},
         ANSWER_ABORT},
        {"click on Abort", {.mouse = {mouse_press(MouseButton::left, 21, 17), mouse_release(MouseButton::left, 21, 17)}},
         ANSWER_ABORT},
        {"click on Ignore's last column",
         {.mouse = {mouse_press(MouseButton::left, 34, 17), mouse_release(MouseButton::left, 34, 17)}}, ANSWER_IGNORE},
    };
    // Kept outside the loop because the cases share one machine and program, whose clock and
    // release times carry over.
    int32_t tick = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 10 ticks apart, so that no two clicks make a double click.
        m.at_tick(tick += 10, c.answer);
        EXPECT_EQ(error_dialog(program, CHOICES_ABORT_IGNORE, MSG_INTERRUPT_BY_USER, 0), c.expected);
        EXPECT_EQ(m.script_left(), 0u);
    }
}

TEST_F(Screen, ClicksBesideTheChoicesAndOtherKeysAreIgnored) {
    // The "/" at column 27, a cell past "Ignore", a key that is no choice;
    // each 10 ticks apart, so none is a double click. Then Ignore by key.
    m.click(10, MouseButton::left, 27, 17);
    m.click(20, MouseButton::left, 35, 17);
    m.at_tick(30, {.keys = "q"});
    m.at_tick(40, {.keys = "i"});
    EXPECT_EQ(error_dialog(program, CHOICES_ABORT_IGNORE, MSG_INTERRUPT_BY_USER, 0), ANSWER_IGNORE);
    // This is what catches a click at column 35 wrongly taken for Ignore: the answer would be the
    // same, but the two keys would be left in the script.
    EXPECT_EQ(m.script_left(), 0u);
}

TEST_F(Screen, KeyPromptOnTheScreenAnswersClicksAnywhere) {
    m.click(10, MouseButton::right, 70, 3);
    EXPECT_EQ(ask_key(program, ""), ANSWER_CANCEL);
    m.click(30, MouseButton::left, 2, 24);
    EXPECT_EQ(ask_key(program, ""), ANSWER_ANY_KEY);
    // Unlike the error dialog, the prompt leaves its text on the screen after the answer: 28
    // characters from column 21 to 48.
    EXPECT_EQ(m.row_text(17).substr(20, 28), "Press any key to continue : ");
    EXPECT_EQ(m.cursor_shape(), dos::CursorShape::hidden) << "hidden again once answered";
}

}  // namespace
}  // namespace vask::test
