// On-line help read back from the video buffer: the menu, the five pages and
// their windows, and the keys and clicks that choose, are ignored or leave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dialogs/dialog_fixture.h"
#include "dialogs/help.h"
#include "dos/keys.h"

namespace vask::test {
namespace {

constexpr int MENU_LEFT = 24;

// One help screen on a machine of its own. It stands apart from the fixture below so that a loop
// can make a new one for each case. s is built on m, so m must stay declared before it.
struct HelpSession {
    ScriptedMachine m;
    DialogScreen s{m};

    // show_help with the given inputs, one at each wait (clicks at ticks far
    // enough apart that none makes a double click); false when help waited
    // for more than them.
    bool run(const std::vector<Input>& inputs) {
        int32_t tick = 200;
        for (const Input& input : inputs) {
            // Inputs with mouse events go by the clock, 10 ticks apart from tick 210; the others,
            // keys and bare callbacks, are handed over one at each wait.
            if (input.mouse.empty())
                m.when_waiting(input);
            else
                m.at_tick(tick += 10, input);
        }
        try {
            show_help(s.program);
        } catch (const ScriptExhausted&) {
            return false;
        }
        // True takes both ends: help asked for no more input than it was given, and left none
        // over. A choice that closes help too early is thus seen as well as one that keeps it
        // waiting.
        return m.script_left() == 0;
    }
    // An input without a key or click: it only copies the screen while help waits. shown is held
    // by reference and must outlive run().
    Input capture(std::string& shown) {
        return Input{.meanwhile = [this, &shown] { shown = m.rect_text(1, 1, 80, 25); }};
    }
};

struct Help : ::testing::Test, HelpSession {};

// Row row of a screen read as rect_text(1, 1, 80, 25).
std::string row_of(const std::string& screen, int row) {
    // rect_text puts a line feed between rows of 80 characters, so a row takes 81: row 8 starts at
    // 7 * 81 = 567.
    return screen.substr(static_cast<std::size_t>(row - 1) * 81, 80);
}

TEST_F(Help, TheMenuListsTheEntriesFromColumn24Row8AndThePrompt) {
    // The menu is still in the video buffer after f has left help, so the checks can follow the
    // run and need no callback.
    ASSERT_TRUE(run({{.keys = "f"}}));
    EXPECT_EQ(m.rect_text(24, 1, 42, 1), "VASK   on-line help");
    EXPECT_EQ(m.attr_at(24, 1), 0x9E);
    EXPECT_EQ(m.attr_at(1, 1), 0x90) << "the title row in the title's background";
    EXPECT_EQ(m.rect_text(77, 1, 79, 1), "3.1");
    EXPECT_EQ(m.attr_at(77, 1), 0x9F);
    const char* entries[] = {"(A)  Requirements", "(B)  System transfer", "(C)  Backup and restore",
                             "(D)  Physical vs logical drives", "(E)  How to improve copying speed", "(F)  Quit"};
    for (int i = 0; i < 6; ++i) {
        const std::string entry = entries[i];
        SCOPED_TRACE(entry);
        const int row = 8 + i;
        EXPECT_EQ(m.rect_text(MENU_LEFT, row, MENU_LEFT + static_cast<int>(entry.size()) - 1, row), entry);
        EXPECT_EQ(m.rect_text(1, row, MENU_LEFT - 1, row), std::string(MENU_LEFT - 1, ' '));
        EXPECT_EQ(m.attr_at(MENU_LEFT, row), 0x17) << "the mark";
        // The mark takes columns 24 to 26 and two blanks follow, so the letter is at MENU_LEFT + 1
        // and the title begins at MENU_LEFT + 5 = 29.
        EXPECT_EQ(m.attr_at(MENU_LEFT + 1, row), 0x1F) << "the letter";
        EXPECT_EQ(m.attr_at(MENU_LEFT + 2, row), 0x17);
        EXPECT_EQ(m.attr_at(MENU_LEFT + 5, row), 0x1F) << "the title";
    }
    EXPECT_EQ(m.rect_text(24, 17, 49, 17), "Enter your option [A-F] : ");
    EXPECT_EQ(m.attr_at(24, 17), 0x17);
    // How drives are mapped on Linux, and where the rest is told.
    EXPECT_EQ(m.rect_text(24, 20, 80, 22),
              "Drives are host paths, mapped by host options:           \n"
              "  vask --drive A=floppy.img --drive D=/dev/sdb1          \n"
              "vask --help lists the host options; man vask tells all.  ");
    EXPECT_EQ(m.attr_at(24, 22), 0x17);
    EXPECT_EQ(m.attr_at(1, 25), 0x10) << "rows 2 to 25 in the menu's background";
    EXPECT_EQ(m.attr_at(80, 2), 0x10);
}

TEST_F(Help, TheMenuInMonochrome) {
    s.program.options.display_mode = DISPLAY_MONO;
    s.program.screen.colours = MONO_SCHEME;
    ASSERT_TRUE(run({{.keys = "f"}}));
    EXPECT_EQ(m.attr_at(24, 1), 0x70);
    EXPECT_EQ(m.attr_at(77, 1), 0x70);
    EXPECT_EQ(m.attr_at(24, 8), 0x07);
    EXPECT_EQ(m.attr_at(25, 8), 0x0F);
    EXPECT_EQ(m.attr_at(1, 20), 0x07);
}

// Each page, chosen by its letter in either case, in its window on a cyan
// screen; any key returns to the menu.
TEST_F(Help, EachTopicPageHasItsTextInItsWindow) {
    struct Case {
        const char* key;
        int topic;
        int left, top, right, bottom;
    };
    // A window is as wide as its longest line plus two columns on either side: C's runs from 10 to
    // 68, which leaves 12 to 66 for the text. The title is on its top row and the text starts two
    // rows below.
    const Case cases[] = {
        {"a", 0, 17, 10, 61, 15}, {"B", 1, 16, 7, 62, 18}, {"c", 2, 10, 6, 68, 19},
        {"D", 3, 15, 8, 63, 17},  {"e", 4, 17, 10, 62, 16},
    };
    for (const Case& c : cases) {
        const HelpTopic& topic = help_topics()[static_cast<std::size_t>(c.topic)];
        SCOPED_TRACE(std::string(topic.title));
        ScriptedMachine fresh;
        DialogScreen screen(fresh);
        std::string page, menu;
        fresh.when_waiting(c.key);
        fresh.when_waiting(Input{.meanwhile = [&] { page = fresh.rect_text(1, 1, 80, 25); }});
        fresh.when_waiting(" ");
        fresh.when_waiting(Input{.meanwhile = [&] { menu = fresh.rect_text(1, 1, 80, 25); }});
        fresh.when_waiting("F");
        show_help(screen.program);
        // Nothing left over means that both callbacks ran; with page or menu still empty, row_of
        // would throw instead of failing a check.
        ASSERT_EQ(fresh.script_left(), 0u);

        const int text_left = c.left + 2;
        EXPECT_EQ(row_of(page, c.top).substr(static_cast<std::size_t>(text_left - 1), topic.title.size()), topic.title);
        for (std::size_t j = 0; j < topic.lines.size(); ++j) {
            const std::string row = row_of(page, c.top + 2 + static_cast<int>(j));
            const std::string inside = row.substr(static_cast<std::size_t>(c.left - 1),
                                                  static_cast<std::size_t>(c.right - c.left + 1));
            // The two blanks are the window's margin. Padding to the full width makes the
            // comparison cover the cells after the text as well, not just the text.
            std::string want = "  " + std::string(topic.lines[j]);
            want.resize(inside.size(), ' ');
            EXPECT_EQ(inside, want) << "line " << j + 1;
        }
        // The window and what lies round it, read from the page as it stood.
        ScriptedMachine probe;
        DialogScreen again(probe);
        // page holds characters without attributes, so the same topic is drawn once more on
        // another machine. Being equal to page, that screen can stand for it in the colour checks.
        show_help_topic(again.program, topic.title, topic.lines);
        EXPECT_EQ(probe.rect_text(1, 1, 80, 25), page);
        EXPECT_EQ(probe.attr_at(c.left, c.top), 0x20) << "title row, green";
        EXPECT_EQ(probe.attr_at(c.right, c.top), 0x20);
        EXPECT_EQ(probe.attr_at(text_left, c.top), 0x2F) << "the title";
        EXPECT_EQ(probe.attr_at(c.left, c.top + 1), 0xF0) << "body, bright white";
        EXPECT_EQ(probe.attr_at(c.right, c.bottom), 0xF0);
        EXPECT_EQ(probe.attr_at(text_left, c.top + 2), 0xF9) << "the text";
        EXPECT_EQ(probe.attr_at(c.left - 1, c.top), 0x30) << "left of the window: cyan";
        EXPECT_EQ(probe.attr_at(c.left, c.top - 1), 0x30) << "above it";
        // The shadow is drawn with half blocks: 0xDC is the lower half, 0xDB the full cell, 0xDF
        // the upper half. It begins half a row below the window's top and one column in from its
        // left, and ends half a row below the bottom.
        EXPECT_EQ(probe.char_at(c.right + 1, c.top), 0xDC) << "the shadow starts beside the title row";
        EXPECT_EQ(probe.char_at(c.right + 1, c.bottom), 0xDB);
        EXPECT_EQ(probe.char_at(c.left + 1, c.bottom + 1), 0xDF);
        EXPECT_EQ(probe.char_at(c.left, c.bottom + 1), ' ') << "one column in";
        EXPECT_EQ(probe.attr_at(c.right + 2, c.top + 1), 0x30);
        EXPECT_EQ(probe.attr_at(c.left, c.bottom + 2), 0x30);

        EXPECT_EQ(row_of(menu, 10).substr(23, 23), "(C)  Backup and restore") << "back in the menu";
    }
}

TEST_F(Help, TheGoLinesKeepTheirQuotesAndLinesTheirLeadingBlanks) {
    const HelpTopic& backup = help_topics()[2];
    EXPECT_EQ(backup.lines[6], "new file on another drive as target, click on the \"GO\"");
    EXPECT_EQ(backup.lines[2], "");
    EXPECT_EQ(help_topics()[0].lines[2], "   only.");
    // 55 characters is the width of the text in C's window, the widest of the five.
    for (const HelpTopic& topic : help_topics())
        for (std::string_view line : topic.lines) EXPECT_LE(line.size(), 55u) << line;
    EXPECT_TRUE(help_topics()[5].lines.empty()) << "Quit has no page";
}

TEST_F(Help, TheWaysOut) {
    struct Case {
        const char* what;
        std::vector<Input> inputs;
    };
    // run() is true only when each input was used, and that tells the cases apart: Esc on a page
    // must leave one more input to be taken by the menu. "(F)  Quit" covers columns 24 to 32 of
    // row 13, so both its ends are clicked.
    const Case cases[] = {
        {"f", {{.keys = "f"}}},
        {"F", {{.keys = "F"}}},
        {"Esc", {{.keys = "\x1b"}}},
        {"a right click anywhere", {right_click(60, 3)}},
        {"a click on Quit's last letter", {left_click(32, 13)}},
        {"a click on Quit's mark", {left_click(24, 13)}},
        {"Esc on a page returns to the menu only", {{.keys = "a"}, {.keys = "\x1b"}, {.keys = "\x1b"}}},
        {"a right click on a page too", {{.keys = "b"}, right_click(5, 5), {.keys = "f"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HelpSession h;
        EXPECT_TRUE(h.run(c.inputs));
        EXPECT_FALSE(h.m.mouse().pointer_visible());
        EXPECT_EQ(h.m.cursor_shape(), dos::CursorShape::hidden);
    }
}

// What help must not take as a choice: the menu stays, and the final f leaves
// at once (a page opened by mistake would have eaten it).
TEST_F(Help, LettersOutsideAToFAndClicksOffTheEntriesAreIgnored) {
    struct Case {
        const char* what;
        Input input;
    };
    // Four of the clicks lie one cell outside the entries: these take rows 8 to 13, and "(A)
    // Requirements" is 17 characters from column 24, so 40 is its last column and 41 is outside.
    const Case cases[] = {
        {"g", {.keys = "g"}},
        {"z", {.keys = "Z"}},
        {"a digit", {.keys = "1"}},
        {"Enter", {.keys = "\r"}},
        {"an extended key", {.extended_scan_code = dos::SCAN_DOWN}},
        {"below the last entry", left_click(26, 14)},
        {"above the first", left_click(30, 7)},
        {"beside a title's last character", left_click(41, 8)},
        {"left of a mark", left_click(23, 9)},
        {"on the prompt", left_click(30, 17)},
        {"the wheel", {.mouse = {mouse_wheel_down(30, 10), mouse_wheel_up(30, 11)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HelpSession h;
        std::string before, after;
        EXPECT_TRUE(h.run({h.capture(before), c.input, h.capture(after), {.keys = "f"}}));
        EXPECT_EQ(after, before);
    }
}

// Every page fits its window: the wheel neither scrolls it nor leaves it.
TEST_F(Help, TheWheelOnAPageThatFitsChangesNothing) {
    std::string before, after, menu;
    // The notches down and up are unequal in number, so that a page which did scroll would not
    // simply be brought back.
    EXPECT_TRUE(run({{.keys = "c"}, capture(before), {.mouse = {mouse_wheel_down(30, 10), mouse_wheel_down(30, 10)}},
                     {.mouse = {mouse_wheel_up(40, 12)}}, capture(after), {.keys = " "}, capture(menu),
                     {.keys = "f"}}));
    EXPECT_EQ(after, before);
    EXPECT_NE(menu.find("Enter your option"), std::string::npos) << "a key still returns to the menu";
}

// A page longer than its window shows 21 lines at a time (rows 3 to 23, the
// window from row 1 to 24) with arrows where more lie, and the wheel scrolls
// it three lines a notch, as far as it goes; a key or a click still returns.
TEST_F(Help, TheWheelScrollsAPageLongerThanItsWindow) {
    std::vector<std::string> texts;
    for (int i = 1; i <= 30; ++i) texts.push_back("Line " + std::to_string(100 + i));
    // These views point into texts, which must neither grow nor go away while the page is read.
    const std::vector<std::string_view> lines(texts.begin(), texts.end());
    constexpr int LEFT = 36;   // (80 - 8) / 2: the text's first column
    constexpr int RIGHT = 45;  // the window's right column
    struct Step {
        int notches;
        const char* first_shown;  // on row 3
        const char* last_shown;   // on row 23
        bool more_above;
        bool more_below;
    };
    const Step steps[] = {
        {0, "Line 101", "Line 121", false, true},  {1, "Line 104", "Line 124", true, true},
        {5, "Line 110", "Line 130", true, false},  {-1, "Line 107", "Line 127", true, true},
        {-20, "Line 101", "Line 121", false, true},
    };
    int32_t tick = 200;
    for (const Step& step : steps) {
        if (step.notches != 0) {
            Input wheel;
            for (int i = 0; i < std::abs(step.notches); ++i)
                wheel.mouse.push_back(step.notches > 0 ? mouse_wheel_down(40, 12) : mouse_wheel_up(40, 12));
            m.at_tick(tick += 10, wheel);
        }
        // step is copied because the callback runs in read_help_page, after this loop has ended.
        m.when_waiting(Input{.meanwhile = [this, step] {
            SCOPED_TRACE(step.first_shown);
            EXPECT_EQ(m.rect_text(LEFT, 1, LEFT + 7, 1), "Long one");
            EXPECT_EQ(m.rect_text(LEFT, 3, LEFT + 7, 3), step.first_shown);
            EXPECT_EQ(m.rect_text(LEFT, 23, LEFT + 7, 23), step.last_shown);
            EXPECT_EQ(m.char_at(RIGHT, 3), step.more_above ? 0x18 : ' ');
            EXPECT_EQ(m.char_at(RIGHT, 23), step.more_below ? 0x19 : ' ');
            // The window is as tall as the screen allows: 21 lines take rows 3 to 23, one more row
            // closes it at 24, and the shadow needs row 25, the last one.
            EXPECT_EQ(m.attr_at(RIGHT, 24), 0xF0) << "the window's last row";
            EXPECT_EQ(m.char_at(RIGHT + 1, 24), 0xDB) << "and its shadow";
            EXPECT_EQ(m.char_at(LEFT, 25), 0xDF);
        }});
    }
    m.at_tick(tick += 10, left_click(5, 5));
    read_help_page(s.program, "Long one", lines);
    EXPECT_EQ(m.script_left(), 0u);
}

TEST_F(Help, AClickOnAnEntryOrItsMarkOpensItsPageAndAClickReturns) {
    struct Case {
        const char* what;
        int column, row;
        std::string_view title;
    };
    // An entry answers from its mark to its title's last character, the gap at columns 27 and 28
    // included; its row gives the letter, so row 11 is D.
    const Case cases[] = {
        {"the mark of C", 24, 10, "Backup and restore"},
        {"the gap after the mark", 28, 11, "Physical vs logical drives"},
        {"a title's last character", 40, 8, "Requirements"},
        {"the first letter of E's title", 29, 12, "How to improve copying speed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HelpSession h;
        std::string page;
        EXPECT_TRUE(h.run({left_click(c.column, c.row), h.capture(page), left_click(1, 1), {.keys = "f"}}));
        EXPECT_NE(page.find(std::string(c.title)), std::string::npos) << page;
        EXPECT_EQ(page.find("Enter your option"), std::string::npos) << "a page, not the menu";
    }
}

}  // namespace
}  // namespace vask::test
