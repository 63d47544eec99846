// The image-file dialog on the scripted machine, by keys and by mouse, read
// back from the video buffer: its layout, the name field's editing, the
// focus cycle, accepting files, directories, drives and patterns, the
// numbered proposal, the free-space line and the ways it fails.
#include <gtest/gtest.h>

#include "dialog_bench.h"
#include "ui/draw.h"

namespace vask::test {
namespace {

using dos::SCAN_DELETE;
using dos::SCAN_DOWN;
using dos::SCAN_END;
using dos::SCAN_HOME;
using dos::SCAN_LEFT;
using dos::SCAN_RIGHT;
using dos::SCAN_SHIFT_TAB;
using dos::SCAN_UP;

// The two attributes are each other with foreground and background exchanged: 0x78 is colour 8 on
// 7, 0x87 colour 7 on 8. The tests read the cell at column 16, row 4, where the field's text
// begins, to tell whether the field stands highlighted.
constexpr uint8_t FIELD_NORMAL = 0x78;
constexpr uint8_t FIELD_HIGHLIGHTED = 0x87;

int cursor_column(const DialogBench& bench) { return bench.m.screen().text_info().cursor_x; }

TEST(FileDialog, TargetDialogLayout) {
    DialogBench bench;
    bench.m.put_file("C:\\A.IMG", {});
    bench.start();
    // look() queues its checks instead of making them here: they run while the dialog waits for
    // input inside open(). What a callback refers to must therefore still exist when open() is
    // called, and keys and looks take effect in the order they are written.
    bench.look([&] {
        EXPECT_EQ(bench.text(4, 2, 21, 2), " Target   File    ");
        EXPECT_EQ(bench.m.attr_at(4, 2), 0x6F);
        EXPECT_EQ(bench.text(4, 4, 18, 4), "File name : *.*");
        EXPECT_EQ(bench.m.attr_at(16, 4), FIELD_HIGHLIGHTED) << "the proposal stands highlighted";
        EXPECT_EQ(bench.m.attr_at(19, 4), 0x70) << "only the text itself; the rest is cleared to the background";
        EXPECT_EQ(bench.text(4, 6, 8, 6), "C:\\  ");
        EXPECT_EQ(DialogBench::trimmed(bench.m.row_text(25)), "   Free space on C: 65,536 KB");
        EXPECT_EQ(bench.m.attr_at(1, 25), 0x10) << "the row cleared to the heading's background";
        EXPECT_EQ(bench.m.attr_at(80, 25), 0x10);
        EXPECT_EQ(bench.m.attr_at(4, 25), 0x1F);
        EXPECT_EQ(bench.m.cursor_shape(), dos::CursorShape::normal);
        EXPECT_EQ(cursor_column(bench), 19) << "the text cursor right after the text";
        EXPECT_EQ(bench.m.attr_at(79, 3), 0x00) << "the window's shadow";
    });
    // open() without an argument supplies the key that cancels, hence the 1; a test whose own
    // input ends the dialog, or whose dialog closes by itself, passes false. A chosen file gives
    // 0.
    EXPECT_EQ(bench.open(), 1);
    EXPECT_EQ(bench.m.cursor_shape(), dos::CursorShape::hidden) << "hidden at closing";
}

TEST(FileDialog, SourceDialogHasNoFreeSpaceLine) {
    DialogBench bench(SIDE_SOURCE);
    bench.start();
    bench.look([&] {
        EXPECT_EQ(bench.text(4, 2, 21, 2), " Source   File    ");
        EXPECT_EQ(DialogBench::trimmed(bench.m.row_text(25)), "");
        EXPECT_EQ(bench.m.attr_at(4, 25), 0x10) << "the row is cleared all the same";
    });
    bench.open();
}

TEST(FileDialog, MonochromeTitleAndHighlight) {
    DialogBench bench;
    bench.m.put_file("C:\\A.IMG", {});
    bench.program.options.display_mode = DISPLAY_MONO;
    bench.start();
    bench.keys("\t");
    bench.look([&] {
        EXPECT_EQ(bench.m.attr_at(4, 2), 0x70);
        EXPECT_EQ(bench.m.attr_at(6, 9), 0x70) << "the highlighted entry";
    });
    bench.open();
}

// Keys typed into the name field, which opens with "*.*" highlighted.
TEST(FileDialog, NameFieldEditing) {
    // A step is either text or one extended key: with scan_code left at -1 the text is typed,
    // otherwise the scan code is sent and keys is not looked at. An extended key in mid-text thus
    // needs a step of its own, as in "ab", Left, "X".
    struct Step {
        std::string keys;
        int scan_code = -1;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string field;
        int cursor;  // the text cursor's column
        bool highlighted;
        int beeps;
    };
    // Sixty characters fill the field and put the cursor at 16 + 60 = 76. A 61st is dropped with
    // one beep, so the expected field is this same string.
    const std::string sixty(60, 'x');
    // The cursor column is 16 plus the cursor's place in the text. After "abc" it is 19, two Lefts
    // bring it to 17, Delete then takes the b under it, and "ac" is left with the cursor still at
    // 17.
    const Case cases[] = {
        {"a character replaces the highlighted text", {{"a"}}, "a", 17, false, 0},
        {"Left removes the highlight and moves back", {{"", SCAN_LEFT}}, "*.*", 18, false, 0},
        {"Right at the end only removes the highlight", {{"", SCAN_RIGHT}}, "*.*", 19, false, 0},
        {"another extended key only removes the highlight", {{"", SCAN_UP}}, "*.*", 19, false, 0},
        {"Backspace on the highlight deletes the last character", {{"\b"}}, "*.", 18, false, 0},
        {"insertion at the cursor", {{"ab"}, {"", SCAN_LEFT}, {"X"}}, "aXb", 18, false, 0},
        {"Delete takes the character at the cursor", {{"abc"}, {"", SCAN_LEFT}, {"", SCAN_LEFT}, {"", SCAN_DELETE}},
         "ac", 17, false, 0},
        {"Delete at the end does nothing", {{"ab"}, {"", SCAN_DELETE}}, "ab", 18, false, 0},
        {"Backspace and Left at the start do nothing",
         {{"ab"}, {"", SCAN_LEFT}, {"", SCAN_LEFT}, {"", SCAN_LEFT}, {"\b"}}, "ab", 16, false, 0},
        {"Right moves on within the text", {{"ab"}, {"", SCAN_LEFT}, {"", SCAN_LEFT}, {"", SCAN_RIGHT}}, "ab", 17,
         false, 0},
        {"Home removes the highlight and goes to the start", {{"", SCAN_HOME}}, "*.*", 16, false, 0},
        {"End at the end only removes the highlight", {{"", SCAN_END}}, "*.*", 19, false, 0},
        {"typing after Home inserts at the start", {{"ab"}, {"", SCAN_HOME}, {"X"}}, "Xab", 17, false, 0},
        {"Delete after Home takes the first character", {{"abc"}, {"", SCAN_HOME}, {"", SCAN_DELETE}}, "bc", 16,
         false, 0},
        {"End after Home goes back to the end", {{"abc"}, {"", SCAN_HOME}, {"", SCAN_END}, {"d"}}, "abcd", 20, false,
         0},
        {"End from within the text", {{"abc"}, {"", SCAN_LEFT}, {"", SCAN_LEFT}, {"", SCAN_END}}, "abc", 19, false,
         0},
        {"control characters are not filtered", {{"a\x01"}}, "a\x01", 18, false, 0},
        {"lower case stays as typed", {{"new.img"}}, "new.img", 23, false, 0},
        {"the 61st character beeps and changes nothing", {{sixty + "y"}}, sixty, 76, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogBench bench;
        bench.start();
        for (const Step& step : c.steps) {
            if (step.scan_code >= 0)
                bench.key(static_cast<uint8_t>(step.scan_code));
            else
                bench.keys(step.keys);
        }
        bench.look([&] {
            EXPECT_EQ(bench.name_field(), c.field);
            // The cell after the text shows whether a shorter text was drawn over a longer one
            // without clearing: "a" typed over "*.*" must leave column 17 blank, not the old dot.
            EXPECT_EQ(bench.text(16 + static_cast<int>(c.field.size()), 4, 16 + static_cast<int>(c.field.size()), 4),
                      " ")
                << "nothing is left after the text";
            EXPECT_EQ(cursor_column(bench), c.cursor);
            EXPECT_EQ(bench.m.attr_at(16, 4), c.highlighted ? FIELD_HIGHLIGHTED : FIELD_NORMAL);
            EXPECT_EQ(bench.beeps(), c.beeps);
        });
        bench.open();
    }
}

TEST(FileDialog, TabCyclesThroughTheListsThatHaveEntries) {
    struct Case {
        const char* what;
        int files;
        bool subdirectory;
        std::vector<int> keys;     // '\t' or SCAN_SHIFT_TAB (as its negative)
        // Read with the index of the key, so it needs one entry for each entry of keys.
        std::vector<int> focus;    // the focus after each key
    };
    // An empty list is passed over in both directions. The root has no "..", so without SUB the
    // directory list is empty, and without files too the first Tab goes straight to the drives.
    const Case cases[] = {
        {"every list", 2, true, {'\t', '\t', '\t', '\t'}, {LIST_FILES, LIST_DIRS, LIST_DRIVES, FOCUS_NAME_FIELD}},
        {"no subdirectories", 2, false, {'\t', '\t', '\t'}, {LIST_FILES, LIST_DRIVES, FOCUS_NAME_FIELD}},
        {"no files", 0, false, {'\t', '\t'}, {LIST_DRIVES, FOCUS_NAME_FIELD}},
        {"Shift-Tab backwards", 2, false, {-SCAN_SHIFT_TAB, -SCAN_SHIFT_TAB, -SCAN_SHIFT_TAB},
         {LIST_DRIVES, LIST_FILES, FOCUS_NAME_FIELD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogBench bench;
        bench.files("C:", c.files);
        if (c.subdirectory) bench.m.make_directory("C:\\SUB");
        bench.start();
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            if (c.keys[i] < 0)
                bench.key(static_cast<uint8_t>(-c.keys[i]));
            else
                bench.keys("\t");
            // i is copied because the callback runs later, in open(), when the loop has ended; a
            // reference would no longer be valid by then. c and bench live until after open(), so
            // references to them will do.
            bench.look([&, i] {
                const int focus = c.focus[i];
                SCOPED_TRACE(i);
                // highlighted() gives an empty string for a list without a highlighted entry, so
                // the comparison checks both ways: the focused list has one and the other two have
                // none. With the focus on the name field none of the three has one.
                for (int list : {LIST_FILES, LIST_DIRS, LIST_DRIVES})
                    EXPECT_EQ(bench.highlighted(list) != "", list == focus) << "list " << list;
                EXPECT_EQ(bench.m.attr_at(16, 4), focus == FOCUS_NAME_FIELD ? FIELD_HIGHLIGHTED : FIELD_NORMAL);
                EXPECT_EQ(bench.m.cursor_shape(),
                          focus == FOCUS_NAME_FIELD ? dos::CursorShape::normal : dos::CursorShape::hidden);
            });
        }
        bench.open();
    }
}

TEST(FileDialog, EachListKeepsItsPositionWhileTheFocusIsElsewhere) {
    DialogBench bench;
    bench.files("C:", 10);
    bench.start();
    bench.keys("\t");
    // Entries stand side by side in the file list, so Down moves by a row rather than by an entry
    // and lands on F0003.IMG.
    bench.key(SCAN_DOWN);
    bench.keys("\t\t");  // the drives, then the name field
    bench.keys("\t");
    bench.look([&] { EXPECT_EQ(bench.highlighted(LIST_FILES), "F0003.IMG"); });
    bench.open();
}

TEST(FileDialog, AcceptedNamesBecomeTheSidesImagePath) {
    struct Case {
        const char* what;
        Side side;
        std::string typed;
        std::string path;
    };
    // The typed name is upper-cased and made into a full path. Without a directory it is taken
    // from the drive's current one: E: stands in \IMG, so "e:z.img" gives E:\IMG\Z.IMG. On F: the
    // base is cut to 8 characters and the extension to 3, so "verylongname.image" gives
    // VERYLONG.IMA.
    const Case cases[] = {
        {"a new name in the target dialog", SIDE_TARGET, "new.img", "C:\\NEW.IMG"},
        {"a long name is cut to 8.3 on DOS's own disk", SIDE_TARGET, "f:verylongname.image", "F:\\VERYLONG.IMA"},
        {"a name in a subdirectory", SIDE_TARGET, "work\\x.img", "C:\\WORK\\X.IMG"},
        {"a path from the root", SIDE_TARGET, "\\work\\..\\y.img", "C:\\Y.IMG"},
        {"an existing file in the source dialog", SIDE_SOURCE, "old.img", "C:\\OLD.IMG"},
        {"another drive", SIDE_TARGET, "e:z.img", "E:\\IMG\\Z.IMG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogBench bench(c.side);
        bench.m.make_directory("C:\\WORK");
        // The source dialog accepts an existing file only, so its case needs OLD.IMG; the target
        // cases name files that do not exist yet.
        bench.m.put_file("C:\\OLD.IMG", {});
        bench.m.add_directory_drive('E');
        bench.m.make_directory("E:\\IMG");
        bench.m.set_current_directory('E', "IMG");
        bench.m.set_drive('F', {});
        bench.start();
        bench.keys(c.typed + "\r");
        EXPECT_EQ(bench.open(false), 0);
        const std::string& path =
            c.side == SIDE_TARGET ? bench.program.sides.target_image_path : bench.program.sides.source_image_path;
        EXPECT_EQ(path, c.path);
    }
}

TEST(FileDialog, TheSourceDialogBeepsForAMissingFileAndListsNoFile) {
    DialogBench bench(SIDE_SOURCE);
    bench.m.put_file("C:\\OLD.IMG", {});
    bench.m.make_directory("C:\\SUB");
    bench.start();
    bench.keys("nosuch.img\r");
    bench.look([&] {
        EXPECT_EQ(bench.beeps(), 1);
        EXPECT_TRUE(bench.shown(LIST_FILES).empty());
        EXPECT_EQ(bench.shown(LIST_DIRS), std::vector<std::string>{"SUB"}) << "the other lists are unchanged";
        EXPECT_EQ(bench.name_field(), "NOSUCH.IMG") << "upper-cased";
        EXPECT_EQ(bench.m.attr_at(16, 4), FIELD_HIGHLIGHTED);
    });
    EXPECT_EQ(bench.open(), 1);
    EXPECT_EQ(bench.program.sides.source_image_path, "");
}

TEST(FileDialog, RejectedNamesBeepAndStayInTheField) {
    struct Case {
        const char* what;
        std::string typed;
        std::string field;
    };
    // Only the last part of the path is cut on F: there AVERYLONGNAME.IMAGE becomes AVERYLON.IMA,
    // while NOSUCHDIRECTORY stays as typed but for its case.
    const Case cases[] = {
        {"a missing directory", "gone\\x.img", "GONE\\X.IMG"},
        {"an unusable drive", "q:x.img", "Q:X.IMG"},
        {"a long name on DOS's own disk is cut first", "f:\\nosuchdirectory\\averylongname.image",
         "F:\\NOSUCHDIRECTORY\\AVERYLON.IMA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogBench bench;
        // The root holds a file, so the empty list checked below comes from the refused name and
        // not from an empty directory.
        bench.m.put_file("C:\\A.IMG", {});
        bench.m.set_drive('F', {});
        bench.start();
        bench.keys(c.typed + "\r");
        bench.look([&] {
            EXPECT_EQ(bench.beeps(), 1);
            EXPECT_EQ(bench.name_field(), c.field);
            EXPECT_TRUE(bench.shown(LIST_FILES).empty());
            EXPECT_EQ(bench.text(4, 6, 7, 6), "C:\\ ") << "the directory stays";
        });
        EXPECT_EQ(bench.open(), 1);
    }
}

// The first backup was MYBACKUP.IMG: a name that DOS would cut to it is
// refused in a window, and stays in the field to be mended.
TEST(FileDialog, ANameThatIsNot8_3IsRefusedOnADriveThatKeepsItsNames) {
    struct Case {
        const char* what;
        std::string typed;
        std::string window;  // the message's rows
        std::string field;
    };
    // The message names just the part that breaks the 8.3 form, so LONGDIRECTORY appears without
    // the drive or X.IMG. A part too long for the window is shown as its first 23 characters and
    // three dots, while the field keeps all 29.
    const Case cases[] = {
        {"a base longer than 8", "mybackup2025.img", "Not a DOS 8.3 name (8 characters, '.', 3): MYBACKUP2025.IMG",
         "MYBACKUP2025.IMG"},
        {"an extension longer than 3", "mybackup.image", "Not a DOS 8.3 name (8 characters, '.', 3): MYBACKUP.IMAGE",
         "MYBACKUP.IMAGE"},
        {"a directory on the way", "c:\\longdirectory\\x.img",
         "Not a DOS 8.3 name (8 characters, '.', 3): LONGDIRECTORY", "C:\\LONGDIRECTORY\\X.IMG"},
        {"a character DOS refuses", "my backup.img", "Not a DOS 8.3 name (8 characters, '.', 3): MY BACKUP.IMG",
         "MY BACKUP.IMG"},
        {"a name too long for the window", "backup-of-the-old-machine.img",
         "Not a DOS 8.3 name (8 characters, '.', 3): BACKUP-OF-THE-OLD-MACHI...", "BACKUP-OF-THE-OLD-MACHINE.IMG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogBench bench;
        bench.m.put_file("C:\\MYBACKUP.IMG", {});
        bench.start();
        bench.keys(c.typed + "\r");
        bench.look([&] {
            EXPECT_EQ(DialogBench::trimmed(bench.text(21, 14, 55, 14)) + " " + DialogBench::trimmed(bench.text(21, 15, 55, 15)),
                      c.window);
            EXPECT_EQ(DialogBench::trimmed(bench.text(21, 16, 55, 16)), "Error code : 015Eh");
        });
        // This key closes the message. It must not reach the name field, where it would replace
        // the highlighted text, so the field is read only after it.
        bench.keys(" ");
        bench.look([&] {
            EXPECT_EQ(bench.name_field(), c.field) << "the text stays, to be mended";
            EXPECT_EQ(bench.m.attr_at(16, 4), FIELD_HIGHLIGHTED);
            EXPECT_EQ(bench.text(4, 6, 7, 6), "C:\\ ") << "the directory stays";
        });
        EXPECT_EQ(bench.open(), 1);
        EXPECT_EQ(bench.program.sides.target_image_path, "") << "no file is chosen";
    }
}

TEST(FileDialog, APatternFiltersTheFileListAndStaysInTheField) {
    DialogBench bench;
    for (const char* name : {"C:\\A.IMG", "C:\\B.IMG", "C:\\C.TXT"}) bench.m.put_file(name, {});
    bench.m.make_directory("C:\\SUB");
    bench.start();
    bench.keys("*.img\r");
    bench.look([&] {
        EXPECT_EQ(bench.shown(LIST_FILES), (std::vector<std::string>{"A.IMG", "B.IMG"}));
        EXPECT_EQ(bench.shown(LIST_DIRS), std::vector<std::string>{"SUB"}) << "the pattern filters files only";
        EXPECT_EQ(bench.name_field(), "*.IMG");
        EXPECT_EQ(bench.m.attr_at(16, 4), FIELD_HIGHLIGHTED);
        EXPECT_EQ(bench.beeps(), 0);
    });
    // Backspace on a highlighted text takes only its last character, so "*.IMG" needs five of them
    // before Enter finds the field empty.
    bench.keys("\b\b\b\b\b\r");  // an empty name lists the directory again, with "*.*"
    bench.look([&] {
        EXPECT_EQ(bench.shown(LIST_FILES), (std::vector<std::string>{"A.IMG", "B.IMG", "C.TXT"}));
        EXPECT_EQ(bench.name_field(), "*.*");
    });
    bench.open();
}

TEST(FileDialog, ListEntriesAreChosenByKeys) {
    DialogBench bench;
    bench.m.make_directory("C:\\WORK");
    bench.m.put_file("C:\\WORK\\A.IMG", {});
    bench.m.put_file("C:\\WORK\\B.IMG", {});
    bench.m.add_directory_drive('E');
    bench.m.make_directory("E:\\IMG");
    bench.m.set_current_directory('E', "IMG");
    bench.start();
    // The root holds no files, so the first Tab passes over the file list and lands on the
    // directories. Entering WORK puts the focus back on the name field, which is where the next
    // Tabs count from.
    bench.keys("\t\r");  // the only directory: WORK
    bench.look([&] {
        EXPECT_EQ(bench.text(4, 6, 11, 6), "C:\\WORK ");
        EXPECT_EQ(bench.shown(LIST_DIRS), std::vector<std::string>{".."});
        EXPECT_EQ(bench.name_field(), "*.*");
    });
    bench.keys("\t\t\r");  // the files, then "..": up to the root
    bench.look([&] { EXPECT_EQ(bench.text(4, 6, 8, 6), "C:\\  "); });
    bench.keys("\t\t");  // WORK, then the drives
    bench.key(SCAN_DOWN);
    bench.keys("\r");  // E:, whose current directory is \IMG
    bench.look([&] { EXPECT_EQ(bench.text(4, 6, 11, 6), "E:\\IMG  "); });
    bench.open();
    EXPECT_EQ(bench.program.browser.browser_dir, "E:\\IMG") << "kept for the next opening";
}

TEST(FileDialog, ListEntriesAreChosenByMouse) {
    DialogBench bench;
    bench.m.make_directory("C:\\WORK");
    bench.m.put_file("C:\\WORK\\A.IMG", {});
    bench.m.put_file("C:\\WORK\\B.IMG", {});
    bench.start();
    bench.click(60, 9);  // WORK: a release on a directory enters it at once
    bench.look([&] { EXPECT_EQ(bench.text(4, 6, 11, 6), "C:\\WORK "); });
    // Pressing only highlights; the choice is made on release, by the entry then under the
    // pointer. The drag from B.IMG at column 22 to A.IMG at column 7 therefore ends with A.IMG
    // accepted.
    bench.press(22, 9);  // B.IMG, held
    bench.look([&] {
        EXPECT_EQ(bench.highlighted(LIST_FILES), "B.IMG") << "highlighted while the button is held";
        EXPECT_EQ(bench.m.attr_at(16, 4), FIELD_NORMAL);
    });
    bench.m.at_tick(bench.clock += 10, {.mouse = {mouse_move(7, 9)}});  // dragged onto A.IMG
    bench.look([&] { EXPECT_EQ(bench.highlighted(LIST_FILES), "A.IMG"); });
    bench.release(7, 9);
    EXPECT_EQ(bench.open(false), 0);
    EXPECT_EQ(bench.program.sides.target_image_path, "C:\\WORK\\A.IMG");
}

TEST(FileDialog, ADoubleClickOnADirectoryEntersItOnce) {
    DialogBench bench;
    bench.m.make_directory("C:\\WORK");
    bench.m.make_directory("C:\\WORK\\INNER");
    bench.start();
    bench.click(60, 9);  // WORK
    // Two ticks after the first click, and without moving the bench's clock, so both clicks fall
    // within a double click. If the second release acted, it would choose "..", which row 9 holds
    // now, and lead back to the root.
    bench.m.click(bench.clock + 2, dos::MouseButton::left, 60, 9);  // the second release, on "..", now there
    bench.look([&] { EXPECT_EQ(bench.text(4, 6, 11, 6), "C:\\WORK "); });
    bench.click(60, 10);  // a later single click acts again: INNER
    bench.look([&] { EXPECT_EQ(bench.text(4, 6, 17, 6), "C:\\WORK\\INNER "); });
    bench.open();
}

TEST(FileDialog, ASecondClickOnTheNameFieldAcceptsIt) {
    DialogBench bench;
    bench.m.put_file("C:\\A.IMG", {});
    bench.start();
    bench.keys("new.img\t");
    // Column 70 is far right of the text and column 2, further down, is left of the label: the
    // field takes clicks along its row, and the cursor goes to the end of the text, 16 + 7 = 23,
    // not to the column clicked.
    bench.click(70, 4);
    bench.look([&] {
        EXPECT_EQ(bench.highlighted(LIST_FILES), "");
        EXPECT_EQ(bench.m.attr_at(16, 4), FIELD_HIGHLIGHTED) << "the first click gives the field the focus";
        EXPECT_EQ(cursor_column(bench), 23);
    });
    bench.click(2, 4);
    EXPECT_EQ(bench.open(false), 0);
    EXPECT_EQ(bench.program.sides.target_image_path, "C:\\NEW.IMG");
}

TEST(FileDialog, TheButtonHeldOnTheNameFieldNeitherMovesTheFocusNorAccepts) {
    DialogBench bench;
    bench.m.put_file("C:\\A.IMG", {});
    bench.start();
    bench.keys("new.img\t");
    // The field reacts to the release and not to the press, so A.IMG stays highlighted while the
    // button is down. The release moves the focus, and another press and release, with the focus
    // already there, accepts the name.
    bench.press(30, 4);
    bench.look([&] { EXPECT_EQ(bench.highlighted(LIST_FILES), "A.IMG") << "held: the list keeps the focus"; });
    bench.release(30, 4);
    bench.look([&] {
        EXPECT_EQ(bench.highlighted(LIST_FILES), "");
        EXPECT_EQ(bench.m.attr_at(16, 4), FIELD_HIGHLIGHTED) << "the first click only gives the field the focus";
    });
    bench.press(30, 4);
    bench.release(30, 4);
    EXPECT_EQ(bench.open(false), 0) << "the second click accepts";
    EXPECT_EQ(bench.program.sides.target_image_path, "C:\\NEW.IMG");
}

TEST(FileDialog, EscAndARightClickCancel) {
    for (bool right_click : {false, true}) {
        SCOPED_TRACE(right_click);
        DialogBench bench;
        bench.program.sides.target_image_path = "C:\\KEEP.IMG";
        bench.start();
        bench.keys("x.img");
        if (right_click) bench.click(40, 12, dos::MouseButton::right);
        EXPECT_EQ(bench.open(!right_click), 1);
        EXPECT_EQ(bench.program.sides.target_image_path, "C:\\KEEP.IMG");
    }
}

TEST(FileDialog, TheNextNumberIsProposed) {
    struct Case {
        std::string name;
        std::string next;
        bool incremented;
    };
    // The digits count as one number read from the right, with letters left where they are: in
    // A1B9 the 9 turns to 0 and carries past the B into the 1, giving A2B0. The length stays the
    // same, so A9 wraps to A0. A name without digits is left unchanged and gives false.
    const Case cases[] = {
        {"BACKUP01.IMG", "BACKUP02.IMG", true}, {"DISK.009", "DISK.010", true}, {"A1B9.IMG", "A2B0.IMG", true},
        {"A9.IMG", "A0.IMG", true},             {"BACKUP.IMG", "BACKUP.IMG", false}, {"X99.I9", "X00.I0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // X99.I9: the extension's 9 carries across the dot into the name's
        // digits, and the carry past the first digit is dropped.
        std::string name = c.name;
        EXPECT_EQ(increment_name_number(name), c.incremented);
        EXPECT_EQ(name, c.next);
    }
}

TEST(FileDialog, TheProposalOpensInTheLastImagesDirectory) {
    struct Case {
        const char* what;
        Side side;
        std::string last_image;
        bool next_exists;
        std::string field;
    };
    const Case cases[] = {
        {"target: the next number", SIDE_TARGET, "C:\\IMAGES\\DISK01.IMG", false, "DISK02.IMG"},
        {"source: the next number when it exists", SIDE_SOURCE, "C:\\IMAGES\\DISK01.IMG", true, "DISK02.IMG"},
        {"source: else *.*", SIDE_SOURCE, "C:\\IMAGES\\DISK01.IMG", false, "*.*"},
        {"no digit: *.*, in the image's directory", SIDE_TARGET, "C:\\IMAGES\\BACKUP.IMG", false, "*.*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogBench bench(c.side);
        bench.m.make_directory("C:\\IMAGES");
        bench.m.put_file("C:\\IMAGES\\DISK01.IMG", {});
        bench.m.put_file("C:\\IMAGES\\BACKUP.IMG", {});
        if (c.next_exists) bench.m.put_file("C:\\IMAGES\\DISK02.IMG", {});
        (c.side == SIDE_TARGET ? bench.program.sides.target_image_path : bench.program.sides.source_image_path) =
            c.last_image;
        // The remembered directory differs from the image's, so the path line tells which of the
        // two is used: the last image's directory goes first.
        bench.program.browser.browser_dir = "C:\\";
        bench.start();
        bench.look([&] {
            EXPECT_EQ(bench.text(4, 6, 13, 6), "C:\\IMAGES ");
            EXPECT_EQ(bench.name_field(), c.field);
            EXPECT_EQ(bench.m.attr_at(16, 4), FIELD_HIGHLIGHTED);
            // The proposal is a name and not a filter: with DISK02.IMG in the field, DISK01.IMG
            // and BACKUP.IMG are listed too, which makes two files, or three when DISK02.IMG
            // exists.
            EXPECT_EQ(bench.shown(LIST_FILES).size(), c.next_exists ? 3u : 2u) << "every file is listed";
        });
        if (c.side == SIDE_TARGET && c.field == "DISK02.IMG") {
            bench.keys("\r");
            EXPECT_EQ(bench.open(false), 0);
            EXPECT_EQ(bench.program.sides.target_image_path, "C:\\IMAGES\\DISK02.IMG");
        } else {
            bench.open();
        }
    }
}

TEST(FileDialog, TheDirectoryIsKeptAndTheStartUpDirectoryRestored) {
    DialogBench bench;
    bench.m.make_directory("C:\\WORK");
    bench.start();
    bench.keys("work\r");
    bench.open();
    std::string current;
    // Drives are numbered from A: as 1, so 3 is C:. The directory comes without the drive and the
    // leading backslash, so the root is an empty string.
    ASSERT_TRUE(bench.m.current_directory(3, current));
    EXPECT_EQ(current, "") << "the start-up directory is current again";
    // The second opening uses the same bench with no new start(), so the directory can come only
    // from what the first one left behind.
    bench.look([&] { EXPECT_EQ(bench.text(4, 6, 11, 6), "C:\\WORK "); });
    bench.open();
}

TEST(FileDialog, TheFreeSpaceLineFollowsTheDrive) {
    DialogBench bench;
    bench.m.make_directory("C:\\WORK");
    bench.m.add_directory_drive('E');
    bench.m.set_free_bytes('E', 3ull << 30);  // more than 65,535 clusters of 32 KB: the fields saturate
    bench.start();
    // A mark on row 25 shows whether the line was drawn again.
    bench.look([&] {
        // Column 60 lies beyond the end of the text, and drawing the line clears the whole row:
        // the mark survives only as long as the line is not drawn again.
        bench.m.screen_goto(60, 25);
        bench.m.screen_write("#");
    });
    bench.keys("work\r");
    bench.look([&] { EXPECT_EQ(bench.m.char_at(60, 25), '#') << "the same drive: not recomputed"; });
    bench.keys("e:\r");
    bench.look([&] {
        // 3 GB in clusters of 32 KB is 98,304 clusters, more than a 16-bit count holds. It stops
        // at 65,535, and 65,535 x 32 KB = 2,097,120 KB. The exact match also shows that the mark
        // is gone.
        EXPECT_EQ(DialogBench::trimmed(bench.m.row_text(25)), "   Free space on E: 2,097,120 KB");
    });
    bench.open();
}

TEST(FileDialog, AnUnreachableDirectoryFallsBackToTheCurrentOne) {
    DialogBench bench;
    bench.m.make_directory("C:\\HOME");
    bench.m.set_current_directory('C', "HOME");
    bench.program.browser.browser_dir = "C:\\GONE";
    bench.start();
    bench.look([&] { EXPECT_EQ(bench.text(4, 6, 11, 6), "C:\\HOME "); });
    bench.open();
}

TEST(FileDialog, ClosesWhenNotEvenTheCurrentDirectoryCanBeRead) {
    DialogBench bench;
    bench.program.browser.browser_dir = "C:\\GONE";
    bench.start();
    // With C:\GONE missing and the current directory unreadable there is nothing left to list, and
    // the dialog closes by itself, so open(false) adds no key. The remembered directory is
    // emptied, so C:\GONE is not kept.
    bench.m.fail_current_directory(true);
    EXPECT_EQ(bench.open(false), 1);
    EXPECT_EQ(bench.program.browser.browser_dir, "");
}

TEST(FileDialog, OpeningTwiceIsAProgramError) {
    DialogBench bench;
    bench.start();
    // A list store already held is what marks a dialog as open, so select_image_file reports error
    // 005Bh and returns 1 without touching it.
    bench.program.browser.list_store = bench.m.allocate(LIST_STORE_BYTES);
    std::string shown;
    bench.look([&] { shown = bench.text(1, 1, 80, 25); });
    bench.keys(" ");
    EXPECT_EQ(select_image_file(bench.program), 1);
    EXPECT_NE(shown.find("Program error"), std::string::npos) << shown;
    EXPECT_NE(shown.find("005Bh"), std::string::npos) << shown;
    EXPECT_TRUE(bench.program.browser.list_store) << "the open dialog's store is not touched";
}

TEST(FileDialog, AFailedAllocationIsReportedAndNothingOpens) {
    DialogBench bench;
    bench.start();
    // The failure is tied to the size of the list store, so it is that allocation which fails. The
    // call returns 1 like a cancelled dialog, and the remembered directory stays C:\.
    bench.m.fail_allocation_of_size(LIST_STORE_BYTES);
    std::string shown;
    bench.look([&] { shown = bench.text(1, 1, 80, 25); });
    bench.keys(" ");
    EXPECT_EQ(select_image_file(bench.program), 1);
    EXPECT_NE(shown.find("Memory allocation error."), std::string::npos) << shown;
    EXPECT_NE(shown.find("00FBh"), std::string::npos) << shown;
    EXPECT_EQ(bench.program.browser.browser_dir, "C:\\");
}

}  // namespace
}  // namespace vask::test
