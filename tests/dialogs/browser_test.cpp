// The three browser lists of the file dialog, read back from the video
// buffer: building and sorting, one page or a scroll bar, the selection
// moves and how a position settles, and what the mouse hits.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "dialog_bench.h"

namespace vask::test {
namespace {

using dos::SCAN_DOWN;
using dos::SCAN_LEFT;
using dos::SCAN_PAGE_DOWN;
using dos::SCAN_PAGE_UP;
using dos::SCAN_RIGHT;
using dos::SCAN_UP;

// The scroll bar shares its column with the list's right frame line, which is why the tests expect
// 0xB3 there when no bar is drawn.
constexpr int SCROLL_COLUMN_FILES = 49;
constexpr int SCROLL_COLUMN_DRIVES = 76;

// The page holds 14 * 3 = 42 entries, filled row by row. Both sides of that limit are tried, and
// the first page must look the same with and without the bar.
TEST(BrowserLists, FortyTwoFilesFitOnePageAndTheFortyThirdBringsTheScrollBar) {
    for (int count : {42, 43}) {
        SCOPED_TRACE(count);
        DialogBench bench;
        bench.files("C:", count);
        bench.start();
        bench.look([&] {
            const std::vector<std::string> shown = bench.shown(LIST_FILES);
            // ASSERT_EQ leaves just this lambda when it fails, which keeps front() from being
            // called on an empty list.
            ASSERT_EQ(shown.size(), 42u) << "one page of 14 rows in three columns";
            EXPECT_EQ(shown.front(), "F0000.IMG");
            EXPECT_EQ(bench.text(6, 9, 17, 9), "F0000.IMG   ");
            EXPECT_EQ(bench.text(21, 9, 32, 9), "F0001.IMG   ") << "the second column starts at 21";
            // The last cell of the page: row 22 is the fourteenth, so its third column holds entry
            // 13 * 3 + 2 = 41. Names are padded to 12 cells, the length of a full 8.3 name.
            EXPECT_EQ(bench.text(36, 22, 47, 22), "F0041.IMG   ");
            if (count == 42) {
                for (int row = 9; row <= 22; ++row) EXPECT_EQ(bench.m.char_at(SCROLL_COLUMN_FILES, row), 0xB3) << row;
            } else {
                EXPECT_EQ(bench.m.char_at(SCROLL_COLUMN_FILES, 9), 0x18);
                EXPECT_EQ(bench.m.char_at(SCROLL_COLUMN_FILES, 10), 0xDB) << "the thumb starts on row 10";
                // The bar has an arrow on rows 9 and 21, which leaves rows 10 to 20 for the thumb
                // and its track.
                for (int row = 11; row <= 20; ++row) EXPECT_EQ(bench.m.char_at(SCROLL_COLUMN_FILES, row), 0xB0) << row;
                EXPECT_EQ(bench.m.char_at(SCROLL_COLUMN_FILES, 21), 0x19);
                EXPECT_EQ(bench.m.char_at(SCROLL_COLUMN_FILES, 22), 0xB3) << "row 22 keeps the frame line";
                EXPECT_EQ(bench.program.browser.lists[LIST_FILES].thumb_row, 10);
            }
        });
        EXPECT_EQ(bench.open(), 1);
    }
}

TEST(BrowserLists, BoxesTitlesAndSeparatorsJoinTheFrame) {
    DialogBench bench;
    bench.files("C:", 3);
    bench.start();
    bench.look([&] {
        EXPECT_EQ(bench.text(6, 8, 11, 8), " File ");
        EXPECT_EQ(bench.m.attr_at(6, 8), 0x70);
        EXPECT_EQ(bench.text(54, 8, 58, 8), " Dir ");
        EXPECT_EQ(bench.text(71, 8, 75, 8), " Drv ");
        // The separators stand between the columns of names: text on 6 to 17, a blank on 18, the
        // line on 19, a blank on 20, then text again from 21. Row 15 stands for the rows between
        // the two junctions.
        for (int column : {19, 34}) {
            EXPECT_EQ(bench.m.char_at(column, 8), 0xC2) << column;
            EXPECT_EQ(bench.m.char_at(column, 15), 0xB3) << column;
            EXPECT_EQ(bench.m.char_at(column, 23), 0xC1) << column;
        }
        EXPECT_EQ(bench.m.char_at(4, 8), 0xDA) << "the file list's frame lies on columns 4 and 49";
        EXPECT_EQ(bench.m.char_at(49, 23), 0xD9);
        EXPECT_EQ(bench.m.char_at(52, 8), 0xDA);
        EXPECT_EQ(bench.m.char_at(76, 23), 0xD9);
        // The attribute of an entry that is not highlighted; the redraw test looks for the same
        // value after the highlight has moved on.
        EXPECT_EQ(bench.m.attr_at(6, 9), 0x78);
    });
    bench.open();
}

// The entries are made out of order, so a list shown in the order of creation would fail. The
// names start with digits, letters and an underscore, whose byte values rise in that order.
TEST(BrowserLists, NamesAreSortedByTheirBytesAndDotDotLeadsOnlyInASubdirectory) {
    DialogBench bench;
    bench.m.make_directory("C:\\WORK");
    bench.m.make_directory("C:\\WORK\\ZED");
    bench.m.make_directory("C:\\WORK\\1ST");
    bench.m.make_directory("C:\\WORK\\ALPHA");
    bench.m.make_directory("C:\\OTHER");
    for (const char* name : {"C:\\WORK\\B.IMG", "C:\\WORK\\A.IMG", "C:\\WORK\\_X.IMG", "C:\\WORK\\0.IMG"})
        bench.m.put_file(name, {});
    bench.start();
    bench.look([&] {
        EXPECT_EQ(bench.shown(LIST_DIRS), (std::vector<std::string>{"OTHER", "WORK"})) << "no \"..\" in the root";
    });
    // Typing a directory's name, here in lower case, and pressing Enter goes into it.
    bench.keys("work\r");
    bench.look([&] {
        EXPECT_EQ(bench.shown(LIST_DIRS), (std::vector<std::string>{"..", "1ST", "ALPHA", "ZED"}));
        EXPECT_EQ(bench.shown(LIST_FILES), (std::vector<std::string>{"0.IMG", "A.IMG", "B.IMG", "_X.IMG"}))
            << "byte order: digits, letters, then '_'";
        EXPECT_EQ(bench.text(4, 6, 30, 6), "C:\\WORK                    ");
    });
    bench.open();
}

// The drive list has one column, so its page holds 14 entries. N is the fourteenth letter and
// still fits; P is the sixteenth and needs the bar. The first page runs from A: to N: in both
// cases.
TEST(BrowserLists, MoreThanFourteenDrivesGiveTheDriveListItsScrollBar) {
    for (char last : {'N', 'P'}) {  // 14 and 16 drives
        SCOPED_TRACE(last);
        DialogBench bench;
        for (char letter = 'A'; letter <= last; ++letter)
            if (letter != 'C') bench.m.add_directory_drive(letter);
        bench.start();
        bench.look([&] {
            const std::vector<std::string> drives = bench.shown(LIST_DRIVES);
            ASSERT_EQ(drives.size(), 14u);
            EXPECT_EQ(drives.front(), "A:");
            EXPECT_EQ(drives.back(), "N:");
            EXPECT_EQ(bench.m.char_at(SCROLL_COLUMN_DRIVES, 10), last == 'N' ? 0xB3 : 0xDB);
            EXPECT_EQ(bench.m.char_at(SCROLL_COLUMN_DRIVES, 21), last == 'N' ? 0xB3 : 0x19);
        });
        bench.open();
    }
}

// E: lies beyond the absent D:, so the test also shows that a gap does not end the list.
TEST(BrowserLists, DrivesWithoutAnEntryInTheDriveTableAreNotListed) {
    DialogBench bench;
    bench.m.add_directory_drive('E');
    bench.m.set_drive('D', {.kind = DriveKind::absent});
    bench.start();
    bench.look([&] { EXPECT_EQ(bench.shown(LIST_DRIVES), (std::vector<std::string>{"C:", "E:"})); });
    bench.open();
}

// The selection moves of the arrow and page keys in the file list, and where
// each settles: the highlighted entry and the list's top afterwards.
TEST(BrowserLists, SelectionMovesSettleAsTheListAllows) {
    // One run of moves on a fresh dialog. The entry number in highlighted counts from 0, and top
    // is the number of the first entry shown, so it is a multiple of three.
    struct Case {
        const char* what;
        int files;
        std::vector<uint8_t> moves;  // after Tab has put the focus on the first file
        std::string highlighted;
        int top;
    };
    // A move first asks for a position and then settles on one that exists. Left from entry 3 of
    // five files wraps to 5, which is past the end, so it settles on 4. PgDn from entry 4 of fifty
    // asks for 46, on row 15 counted from 0; the list scrolls two rows to top 6, just far enough
    // to show it.
    const Case cases[] = {
        {"Up on the first entry of an unscrolled list", 50, {SCAN_UP}, "F0000.IMG", 0},
        {"Left on the first entry wraps to the row's last column", 50, {SCAN_LEFT}, "F0002.IMG", 0},
        {"Right on the last column wraps to the row's first", 50, {SCAN_RIGHT, SCAN_RIGHT, SCAN_RIGHT}, "F0000.IMG", 0},
        {"Down on the last entry", 5, {SCAN_RIGHT, SCAN_DOWN, SCAN_DOWN}, "F0004.IMG", 0},
        {"Right on the fifth of five entries stays", 5, {SCAN_DOWN, SCAN_RIGHT, SCAN_RIGHT}, "F0004.IMG", 0},
        {"Left on the fourth of five settles on the fifth", 5, {SCAN_DOWN, SCAN_LEFT}, "F0004.IMG", 0},
        {"Down on the last row of a full single page does not scroll", 42, std::vector<uint8_t>(14, SCAN_DOWN),
         "F0039.IMG", 0},
        {"Down below the page scrolls one row and keeps the highlight's row", 50,
         std::vector<uint8_t>(14, SCAN_DOWN), "F0042.IMG", 3},
        {"Up on the first visible row scrolls back one row", 50,
         [] { auto v = std::vector<uint8_t>(14, SCAN_DOWN); v.push_back(SCAN_UP); v.insert(v.end(), 13, SCAN_UP); v.push_back(SCAN_UP); return v; }(),
         "F0000.IMG", 0},
        {"PgUp near the start ends on the first row in the same column", 50, {SCAN_RIGHT, SCAN_DOWN, SCAN_PAGE_UP},
         "F0001.IMG", 0},
        {"PgDn near the end: the last page, same row", 50, {SCAN_RIGHT, SCAN_DOWN, SCAN_PAGE_DOWN}, "F0046.IMG", 6},
        {"PgDn onto a short last row ends on the last entry", 44, {SCAN_RIGHT, SCAN_RIGHT, SCAN_PAGE_DOWN}, "F0043.IMG", 3},
        {"PgDn on one page past the last row ends on the last entry", 40, {SCAN_RIGHT, SCAN_PAGE_DOWN}, "F0039.IMG", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogBench bench;
        bench.files("C:", c.files);
        bench.start();
        // The name field has the focus at first; Tab passes it to the file list, which highlights
        // its first entry.
        bench.keys("\t");
        for (uint8_t move : c.moves) bench.key(move);
        bench.look([&] {
            EXPECT_EQ(bench.highlighted(LIST_FILES), c.highlighted);
            EXPECT_EQ(bench.program.browser.lists[LIST_FILES].top, c.top);
            EXPECT_EQ(bench.m.cursor_shape(), dos::CursorShape::hidden) << "a list has the focus";
        });
        bench.open();
    }
}

// The thumb's row comes from the entry's number scaled to ten steps, with 49 added for rounding.
// The last of 100 entries gives 10 + (990 + 49) / 99 = 20, the lowest row of the track.
TEST(BrowserLists, TheThumbMovesOnlyWhenTheListScrolls) {
    DialogBench bench;
    bench.files("C:", 100);
    bench.start();
    bench.keys("\t");
    bench.key(SCAN_DOWN);
    bench.look([&] { EXPECT_EQ(bench.m.char_at(SCROLL_COLUMN_FILES, 10), 0xDB) << "no scroll: the thumb stays"; });
    bench.key(SCAN_PAGE_DOWN);  // scrolls two rows: top 6, entry 45, thumb row 10 + (450 + 49) / 99 = 15
    bench.look([&] {
        EXPECT_EQ(bench.program.browser.lists[LIST_FILES].top, 6);
        EXPECT_EQ(bench.highlighted(LIST_FILES), "F0045.IMG");
        EXPECT_EQ(bench.m.char_at(SCROLL_COLUMN_FILES, 10), 0xB0);
        EXPECT_EQ(bench.m.char_at(SCROLL_COLUMN_FILES, 15), 0xDB);
        EXPECT_EQ(bench.program.browser.lists[LIST_FILES].thumb_row, 15);
    });
    bench.open();
}

TEST(BrowserLists, AMoveWithinThePageRedrawsOnlyTheTwoCellsThatChange) {
    DialogBench bench;
    bench.files("C:", 30);
    bench.start();
    bench.keys("\t");
    // A mark on a cell no move touches shows whether the list was redrawn.
    bench.look([&] {
        // The mark overwrites the first letter of entry (15 - 9) * 3 + 1 = 19, which is on the
        // page with 30 files. Redrawing the list would put the F back.
        bench.m.screen_goto(21, 15);
        bench.m.screen_write("#");
    });
    bench.key(SCAN_RIGHT);
    bench.look([&] {
        EXPECT_EQ(bench.highlighted(LIST_FILES), "F0001.IMG");
        // Right moves the highlight from column 6 to column 21 of row 9, so the first cell has to
        // lose its highlight attribute.
        EXPECT_EQ(bench.m.attr_at(6, 9), 0x78) << "the old cell back to normal";
        EXPECT_EQ(bench.m.char_at(21, 15), '#') << "the rest of the list was not redrawn";
    });
    bench.open();
}

// Four files fill row 9 and the first cell of row 10, so the cell at column 21, row 10 is the
// first one without an entry. With no subdirectories and a single drive, the other two lists have
// blank cells to click as well.
TEST(BrowserLists, ClicksOnBlankCellsSeparatorsFramesAndEmptyListsDoNothing) {
    struct Case {
        const char* what;
        int column;
        int row;
    };
    const Case cases[] = {
        {"a blank cell after the last entry", 21, 10},
        {"a separator", 19, 9},
        {"the blank column before a separator", 18, 9},
        {"the file list's frame", 4, 12},
        {"the scroll-bar column of a list without one", 49, 12},
        {"the empty directory list", 54, 9},
        {"the drive list past its entries", 72, 12},
        {"row 7 above the lists", 30, 7},
        {"row 23, the lists' bottom frame", 30, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogBench bench;
        bench.files("C:", 4);
        bench.start();
        // Declared outside both lambdas, so that the second can compare the screen with what the
        // first one saw.
        std::string before;
        bench.look([&] { before = bench.text(1, 1, 80, 25); });
        bench.click(c.column, c.row);
        bench.look([&] {
            // This compares characters and not attributes, so a highlight that appeared is looked
            // for separately.
            EXPECT_EQ(bench.text(1, 1, 80, 25), before);
            EXPECT_EQ(bench.highlighted(LIST_FILES), "");
        });
        EXPECT_EQ(bench.open(), 1);
    }
}

// What a release does depends on where the thumb is at that moment. A page down to entry 42 moves
// it to 10 + (420 + 49) / 99 = 14, so row 11 is then above it and pages back to entry 0.
TEST(BrowserLists, ScrollBarReleasesStepByRowOrPage) {
    struct Case {
        const char* what;
        std::vector<int> rows;  // releases on the file list's scroll bar
        std::string highlighted;
        int top;
    };
    // Paging to entry 42 needs one more row than the page has, hence top 3. The up arrow then goes
    // to entry 39, which is still shown, so the top stays. Where a release does nothing the list
    // does not take the focus either, and no entry is highlighted.
    const Case cases[] = {
        {"the down arrow moves one row", {21}, "F0003.IMG", 0},
        {"below the thumb: a page down, scrolled as far as needed", {15}, "F0042.IMG", 3},
        {"then above the thumb: one page back", {15, 11}, "F0000.IMG", 0},
        {"the up arrow moves one row up", {15, 9}, "F0039.IMG", 3},
        {"the thumb itself does nothing", {10}, "", 0},
        {"row 22 does nothing", {22}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogBench bench;
        bench.files("C:", 100);
        bench.start();
        for (int row : c.rows) bench.click(SCROLL_COLUMN_FILES, row);
        bench.look([&] {
            EXPECT_EQ(bench.highlighted(LIST_FILES), c.highlighted);
            EXPECT_EQ(bench.program.browser.lists[LIST_FILES].top, c.top);
        });
        bench.open();
    }
}

// The wheel scrolls the list under the pointer three rows a notch (nine
// files, three directories or drives), as far as the list goes; the focus
// stays where it is, and in the focused list the highlight stays on its entry
// while that is on the page. C: holds 100 files (34 rows, the last top 60),
// 20 directories (the last top 6) and 16 drives (the last top 2).
TEST(BrowserLists, TheWheelScrollsTheListUnderThePointer) {
    struct Wheel {
        int column;
        int row;
        // Positive notches scroll towards the end of the list, negative ones back to its start.
        int notches;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> moves;  // after Tab, when not empty: the file list has the focus
        std::vector<Wheel> wheel;
        std::array<int, 3> tops;     // files, directories, drives
        std::string highlighted;     // in the file list
    };
    // Off the bottom, in numbers: two page downs reach entry 84 with top 45, and two notches back
    // give 45 - 18 = 27. That page ends with entry 68, so the highlight moves to the last row in
    // its own column, entry 66. Off the top, entry 1 goes to entry 10 when the top becomes 9.
    const Case cases[] = {
        {"down over the file list, the name field keeping the focus", {}, {{20, 15, 1}}, {9, 0, 0}, ""},
        {"over its frame and its scroll bar too", {}, {{4, 8, 1}, {49, 21, 1}}, {18, 0, 0}, ""},
        {"up at the top: nothing", {}, {{20, 15, -1}}, {0, 0, 0}, ""},
        {"past the end: the last page", {}, {{20, 15, 30}}, {60, 0, 0}, ""},
        {"down and back up", {}, {{20, 15, 4}, {20, 15, -3}}, {9, 0, 0}, ""},
        {"over the directory list", {}, {{60, 12, 1}}, {0, 3, 0}, ""},
        {"the directory list's end", {}, {{53, 23, 5}}, {0, 6, 0}, ""},
        {"over the drive list", {}, {{73, 10, 1}}, {0, 0, 2}, ""},
        {"between the lists: nothing", {}, {{50, 12, 1}, {69, 12, 1}}, {0, 0, 0}, ""},
        {"above them: nothing", {}, {{30, 4, 1}, {30, 7, 1}}, {0, 0, 0}, ""},
        {"the highlight stays on its entry", {SCAN_DOWN, SCAN_DOWN, SCAN_DOWN, SCAN_DOWN, SCAN_DOWN}, {{20, 15, 1}},
         {9, 0, 0}, "F0015.IMG"},
        {"a highlight scrolled off the top goes to the page's first row", {SCAN_RIGHT}, {{20, 15, 1}}, {9, 0, 0},
         "F0010.IMG"},
        {"off the bottom, to its last row", {SCAN_PAGE_DOWN, SCAN_PAGE_DOWN}, {{20, 15, -2}}, {27, 0, 0},
         "F0066.IMG"},
        {"over another list the focused one keeps its highlight", {SCAN_DOWN}, {{60, 12, 1}}, {0, 3, 0},
         "F0003.IMG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogBench bench;
        bench.files("C:", 100);
        // The names run from D10 to D29. Equal lengths make the byte order the same as the numeric
        // order, so the directory at a given top can be worked out below.
        for (int i = 0; i < 20; ++i) bench.m.make_directory("C:\\D" + std::to_string(10 + i));
        // C: is on the bench already, so fifteen more letters make sixteen drives.
        for (char letter = 'A'; letter <= 'P'; ++letter)
            if (letter != 'C') bench.m.add_directory_drive(letter);
        bench.start();
        if (!c.moves.empty()) bench.keys("\t");
        for (uint8_t move : c.moves) bench.key(move);
        for (const Wheel& w : c.wheel) bench.wheel(w.column, w.row, w.notches);
        bench.look([&] {
            const BrowserState& browser = bench.program.browser;
            EXPECT_EQ(browser.lists[LIST_FILES].top, c.tops[0]);
            EXPECT_EQ(browser.lists[LIST_DIRS].top, c.tops[1]);
            EXPECT_EQ(browser.lists[LIST_DRIVES].top, c.tops[2]);
            // Builds the four-digit file name of the top entry; the tops in the table have one or
            // two digits, which take three or two leading zeros.
            EXPECT_EQ(bench.shown(LIST_FILES).front(), "F" + std::string(c.tops[0] < 10 ? "000" : "00") +
                                                            std::to_string(c.tops[0]) + ".IMG")
                << "the list shows its new top";
            EXPECT_EQ(bench.shown(LIST_DIRS).front(), "D" + std::to_string(10 + c.tops[1]));
            EXPECT_EQ(bench.shown(LIST_DRIVES).front(), std::string(1, static_cast<char>('A' + c.tops[2])) + ":");
            EXPECT_EQ(bench.highlighted(LIST_FILES), c.highlighted);
            EXPECT_EQ(bench.highlighted(LIST_DIRS), "") << "the wheel moves no focus";
            // A list with the focus hides the cursor, and the name field shows it, so the shape
            // tells which of them has the focus.
            EXPECT_EQ(bench.m.cursor_shape(),
                      c.moves.empty() ? dos::CursorShape::normal : dos::CursorShape::hidden);
            if (c.moves.empty()) {
                // Typing still goes to the name field: its cursor stays after "*.*".
                EXPECT_EQ(bench.m.screen().text_info().cursor_x, 19);
                EXPECT_EQ(bench.m.screen().text_info().cursor_y, 4);
            }
        });
        EXPECT_EQ(bench.open(), 1) << "the wheel chooses nothing";
    }
}

// Thirty notches ask for far more than the list has, and it stops at top 60 with the last 40 files
// on the page. The selection has to follow the page, or Tab would highlight an entry that is not
// shown.
TEST(BrowserLists, TheWheelMovesTheThumbAndTabFindsTheSelectionOnThePage) {
    DialogBench bench;
    bench.files("C:", 100);
    bench.start();
    bench.wheel(20, 15, 30);
    bench.look([&] {
        EXPECT_EQ(bench.program.browser.lists[LIST_FILES].top, 60);
        EXPECT_EQ(bench.shown(LIST_FILES).back(), "F0099.IMG");
        EXPECT_EQ(bench.m.char_at(SCROLL_COLUMN_FILES, 10), 0xB0);
        EXPECT_EQ(bench.m.char_at(SCROLL_COLUMN_FILES, 16), 0xDB) << "row 10 + (600 + 49) / 99";
    });
    bench.keys("\t");
    bench.look([&] { EXPECT_EQ(bench.highlighted(LIST_FILES), "F0060.IMG") << "the first entry shown"; });
    bench.keys("\r");
    // A result of 0 goes with a chosen file; the tests that choose nothing expect 1.
    EXPECT_EQ(bench.open(false), 0);
    EXPECT_EQ(bench.program.sides.target_image_path, "C:\\F0060.IMG");
}

// The lists share one store of fixed size. The drives' room is set aside in the limit, the
// directories come next, and the files are cut to what remains.
TEST(BrowserLists, AtTheStoresLimitTheFileListIsCutAndTheDirectoriesStay) {
    DialogBench bench;
    bench.m.make_directory("C:\\BIG");
    bench.m.make_directory("C:\\BIG\\SUB");
    bench.m.make_directory("C:\\BIG\\ZZZ");
    bench.files("C:\\BIG", 3100);
    bench.start();
    bench.keys("big\r");
    bench.look([&] {
        const BrowserState& browser = bench.program.browser;
        const uint16_t limit = browser_list_limit(bench.program);
        EXPECT_EQ(limit, LIST_STORE_ENTRIES - bench.program.drive_count - 4);
        EXPECT_EQ(browser.lists[LIST_DIRS].count, 3);
        EXPECT_EQ(bench.shown(LIST_DIRS), (std::vector<std::string>{"..", "SUB", "ZZZ"}));
        // The three entries taken off are "..", SUB and ZZZ, the whole directory list.
        EXPECT_EQ(browser.lists[LIST_FILES].count, limit - 3) << "the files take the room the directories leave";
        EXPECT_EQ(bench.shown(LIST_FILES).front(), "F0000.IMG");
        EXPECT_EQ(browser.lists[LIST_DRIVES].count, 1) << "the drives always fit";
        EXPECT_EQ(bench.shown(LIST_DRIVES), std::vector<std::string>{"C:"});
        EXPECT_EQ(bench.text(4, 6, 10, 6), "C:\\BIG ");
    });
    bench.open();
    // Cutting the list is not signalled as an error.
    EXPECT_EQ(bench.beeps(), 0);
}

// Far more files than the store holds: ".." and the subdirectories are still
// listed, and lead out by keys and by a click.
TEST(BrowserLists, ADirectoryOfTwentyThousandFilesStillLeadsOut) {
    DialogBench bench;
    bench.m.make_directory("C:\\BIG");
    bench.m.make_directory("C:\\BIG\\OLDER");
    bench.m.make_directory("C:\\BIG\\ZIP");
    // Numbers up to 19999 need five digits; the names are then 10 characters long and still fit a
    // cell.
    bench.files("C:\\BIG", 20000, "F%05d.IMG");
    bench.start();
    // The two views are kept as lambdas because the test enters and leaves the directory several
    // times, and the screen must come out the same each time.
    const auto in_big = [&] {
        EXPECT_EQ(bench.text(4, 6, 10, 6), "C:\\BIG ");
        EXPECT_EQ(bench.shown(LIST_DIRS), (std::vector<std::string>{"..", "OLDER", "ZIP"}));
        EXPECT_EQ(bench.shown(LIST_FILES).size(), 42u) << "a full page of files, and a scroll bar";
    };
    const auto in_root = [&] {
        EXPECT_EQ(bench.text(4, 6, 10, 6), "C:\\    ");
        EXPECT_EQ(bench.shown(LIST_DIRS), std::vector<std::string>{"BIG"});
    };
    bench.keys("big\r");
    bench.look(in_big);
    bench.keys("\t\t");  // the file list, then the directory list, on ".."
    bench.look([&] { EXPECT_EQ(bench.highlighted(LIST_DIRS), ".."); });
    bench.keys("\r");
    bench.look(in_root);
    bench.keys("big\r");
    bench.look(in_big);
    // The same cell holds ".." inside BIG and BIG in the root, so two clicks on it lead out and
    // back in.
    bench.click(54, 9);  // ".."
    bench.look(in_root);
    bench.click(54, 9);  // "BIG"
    bench.look(in_big);
    bench.click(54, 10);  // "OLDER"
    bench.look([&] {
        EXPECT_EQ(bench.text(4, 6, 16, 6), "C:\\BIG\\OLDER ");
        // A subdirectory with nothing in it still offers the way back.
        EXPECT_EQ(bench.shown(LIST_DIRS), std::vector<std::string>{".."});
    });
    bench.open();
    EXPECT_EQ(bench.beeps(), 0);
}

// Checks the arithmetic alone, before a position is settled: the answers may lie outside the list.
// PgUp from 4 asks for 4 - 42 = -38, and PgDn for 46. In the one-column directory list a page is
// 14 entries, so 2 becomes 16, while Left and Right stay put.
TEST(BrowserLists, RequestedPositionsOfTheMoveKeys) {
    const BrowserList files{"File", 3, 5, 48};
    const BrowserList dirs{"Dir", 1, 53, 66};
    struct Case {
        // A reference to one of the two lists above, which outlive the table.
        const BrowserList& list;
        int position;
        uint8_t scan_code;
        int requested;
    };
    const Case cases[] = {
        {files, 4, SCAN_UP, 1},     {files, 4, SCAN_DOWN, 7},       {files, 3, SCAN_LEFT, 5},
        {files, 4, SCAN_LEFT, 3},   {files, 5, SCAN_RIGHT, 3},      {files, 4, SCAN_RIGHT, 5},
        {files, 4, SCAN_PAGE_UP, -38}, {files, 4, SCAN_PAGE_DOWN, 46}, {dirs, 2, SCAN_LEFT, 2},
        {dirs, 2, SCAN_RIGHT, 2},   {dirs, 2, SCAN_PAGE_DOWN, 16},
    };
    for (const Case& c : cases) {
        // The cast prints the scan code as a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << c.list.title << " " << c.position << " scan " << int(c.scan_code));
        EXPECT_EQ(requested_position(c.list, c.position, c.scan_code), c.requested);
    }
    // Home asks for no position here, and an empty result keeps that apart from a request for
    // entry 0.
    EXPECT_EQ(requested_position(files, 4, dos::SCAN_HOME), std::nullopt);
}

}  // namespace
}  // namespace vask::test
