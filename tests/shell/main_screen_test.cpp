// The main screen and the event loop, read back from the video buffer and
// driven by scripted keys and mouse events.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dos/keys.h"
#include "dos/little_endian.h"
#include "shell/event_loop.h"
#include "shell/main_screen.h"
#include "ui/exit.h"
#include "startup/start_up.h"
#include "support/engine_bench.h"
#include "support/interface_program.h"
#include "ui/exit.h"
#include "ui/screen.h"
#include "volume/identify.h"

namespace vask::test {
namespace {

using dos::MouseButton;

// The default layout is the 1440 KB volume whose numbers the panel tests expect: 2880 sectors with
// 12-bit FATs, boot sector 0, FAT 1 in sectors 1 to 9, the root directory in 19 to 32 and data in
// 33 to 2879. Changing the defaults of FatLayout changes those expected texts.
const FatLayout FLOPPY{};

// A program that owns the screen, as interactive start-up leaves it.
struct Interface : Bench {
    // The options are filled in before own_the_screen is called, so a monochrome display mode is
    // already chosen when the screen is taken over.
    explicit Interface(bool mouse = true, bool mono = false) {
        // The clock starts at 100 so that the mouse events scripted for ticks 110 to 170 still lie
        // ahead when the event loop begins.
        machine.set_ticks(100);
        program.options.fast = true;  // the program's default (the engine bench turns it off)
        if (mono) program.options.display_mode = DISPLAY_MONO;
        own_the_screen(program, machine, mouse);
    }
    // Columns and rows count from 1 and both ends are included, so columns 32 to 35 give four
    // characters. Rows are joined by a newline, which is why the tests for an empty area look for
    // anything other than a blank or a newline.
    std::string text(int left, int top, int right, int bottom) const {
        return machine.rect_text(left, top, right, bottom);
    }
    std::string status_line() const {
        const std::string row = machine.row_text(25);
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
        // empty string and not 80 blanks.
        return row.substr(0, row.find_last_not_of(' ') + 1);
    }
    // Runs the event loop until the program ends; its exit status.
    std::optional<uint16_t> menu() {
        // The call comes back only once the program has ended, so inputs have to be queued
        // beforehand, and a look at the screen or menu on the way has to be a meanwhile callback
        // in that queue.
        return exit_status([this] { run_main_menu(program); });
    }
};

TEST(MainScreen, TitleMenuBarAndDropDownsWithAMouse) {
    Interface ui;
    draw_main_screen(ui.program);
    const ScriptedMachine& m = ui.machine;
    EXPECT_EQ(ui.text(32, 1, 35, 1), "VASK");
    EXPECT_EQ(m.attr_at(32, 1), 0x1F);
    EXPECT_EQ(ui.text(77, 1, 79, 1), "3.1");
    EXPECT_EQ(m.attr_at(77, 1), 0x1E);
    // Titles stand ten columns apart, starting at column 4 (Source), 14 (Target), 24 (Action) and
    // so on up to 74 (Quit), and the row fills 80 columns. The mouse test depends on this spacing:
    // column 46 falls on Bench, 56 on Option and 66 on Help.
    EXPECT_EQ(ui.text(1, 2, 80, 2),
              "   Source    Target    Action    GO        Bench     Option    Help      Quit   ");
    // With a mouse the drop-downs of Source, Target and Option are on the screen although nothing
    // is highlighted, so that their items can be clicked directly.
    EXPECT_EQ(ui.text(3, 4, 11, 5), " Drive   \n File    ");
    EXPECT_EQ(ui.text(13, 4, 21, 5), " Drive   \n File    ");
    EXPECT_EQ(ui.text(53, 4, 61, 5), " Fast +  \n Boot +  ");
    EXPECT_EQ(m.char_at(4, 3), 0x19) << "the arrow under Source";
    // The high four bits of an attribute are the background and the low four the text colour: 0x90
    // is black on light blue.
    EXPECT_EQ(m.attr_at(4, 3), 0x90);
    EXPECT_EQ(m.char_at(12, 6), 0xDF) << "the drop-down's shadow";
    EXPECT_EQ(m.attr_at(30, 10), 0x90) << "the background is light blue";
    EXPECT_EQ(ui.text(5, 8, 43, 18).find_first_not_of(" \n"), std::string::npos) << "no Operation panel, no GO";
    EXPECT_EQ(ui.text(48, 8, 75, 22).find_first_not_of(" \n"), std::string::npos) << "no Source panel";
    EXPECT_EQ(ui.status_line(), "");
}

TEST(MainScreen, WithoutAMouseOnlyTheHighlightedDropDownShowsAndIsErasedAfter) {
    Interface ui(false);
    draw_main_screen(ui.program);
    // The area spans both drop-downs, from the arrow row 3 down to the shadow row 6, so a leftover
    // arrow or shadow would fail the check too.
    EXPECT_EQ(ui.text(2, 3, 22, 6).find_first_not_of(" \n"), std::string::npos) << "no drop-down drawn";
    select_item(ui.program, ITEM_SOURCE);
    EXPECT_EQ(ui.text(3, 4, 11, 5), " Drive   \n File    ");
    select_item(ui.program, ITEM_TARGET);
    // The area stops at column 12, just before Target's drop-down at column 13, because that one
    // is now meant to be visible.
    EXPECT_EQ(ui.text(2, 3, 12, 6).find_first_not_of(" \n"), std::string::npos) << "Source's drop-down erased";
    EXPECT_EQ(ui.text(13, 4, 21, 5), " Drive   \n File    ");
    EXPECT_EQ(ui.machine.char_at(14, 3), 0x19);
}

TEST(MainScreen, PanelsOfADriveSourceWithFastOnAndOff) {
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast on" : "fast off");
        Interface ui;
        ui.add_drive('C', FLOPPY, 1);
        ui.source_drive('C');
        ui.target_image("E:\\BACKUP.IMG");
        ui.identify();
        // The option is changed between identification and drawing, so both passes identify the
        // volume with fast on and differ only in how the panel is drawn.
        ui.program.options.fast = fast;
        // The label is replaced after identify(), so the panel has to draw this text. A percent
        // sign would come out wrong if the label were ever used as a format string.
        ui.program.sides.source_volume.volume_label = "100% DATA";
        draw_main_screen(ui.program);

        EXPECT_EQ(ui.text(6, 8, 14, 8), "Operation");
        EXPECT_EQ(ui.text(6, 9, 20, 10), "Source : C:    \n         Volume");
        EXPECT_EQ(ui.text(15, 10, 38, 10), "Volume label : 100% DATA") << "a label with % is shown as it is";
        EXPECT_EQ(ui.text(6, 11, 30, 11), "Target : E:\\BACKUP.IMG   ");
        EXPECT_EQ(ui.text(6, 13, 19, 13), "Action : COPY ");
        EXPECT_EQ(ui.text(24, 17, 25, 17), "GO");
        EXPECT_EQ(ui.machine.attr_at(24, 17), 0xCF) << "GO is red for a writing action";

        EXPECT_EQ(ui.text(49, 8, 66, 8), "Source information");
        EXPECT_EQ(ui.text(49, 9, 75, 9), "Size : 1440 KB             ");
        EXPECT_EQ(ui.text(49, 10, 66, 10), "Boot sector : 0 - ");
        // The rectangle ends at column 62, which cuts the second row short: FAT 2 runs from 10 to
        // 18, but only the first digit of 18 is compared.
        EXPECT_EQ(ui.text(49, 11, 62, 12), "FAT 1 : 1 - 9 \nFAT 2 : 10 - 1");
        EXPECT_EQ(ui.text(49, 13, 66, 13), "Root Dir : 19 - 32");
        EXPECT_EQ(ui.text(49, 14, 72, 14), "DATA Total  : 33 - 2879 ");
        // Fast adds two rows, Active at row 15 and Max active cluster at row 21. The first pushes
        // FAT type from row 19 to 20, and together they move the panel's last row from 19 to 21.
        const int bottom = fast ? 21 : 19;
        if (fast) {
            EXPECT_EQ(ui.text(54, 15, 70, 15), "Active : 33 - 42 ");
            EXPECT_EQ(ui.text(49, 21, 70, 21), "Max active cluster : 1");
        } else {
            EXPECT_EQ(ui.text(49, 15, 60, 15), "            ") << "no Active row";
        }
        EXPECT_EQ(ui.text(49, fast ? 20 : 19, 66, fast ? 20 : 19), "FAT type : 12 bits");
        EXPECT_EQ(ui.machine.char_at(76, bottom), 0xDB) << "the panel's shadow reaches its last row";
        EXPECT_EQ(ui.machine.char_at(76, bottom + 1), 0xDF);
        EXPECT_EQ(ui.machine.char_at(60, bottom + 2), ' ') << "nothing below the shadow";
    }
}

TEST(MainScreen, AnImageSourceHasItsDateAndDriveRows) {
    Interface ui;
    ui.machine.set_posix_time(1'000'000'000);  // 2001-09-09 01:46:40 UTC
    ui.machine.put_file("E:\\C.IMG", backup_image(FLOPPY, 1));
    ui.source_image("E:\\C.IMG");
    ui.identify();
    draw_main_screen(ui.program);
    // An image source makes the panel two rows longer than a drive source: row 22 for the time and
    // row 23 for the drive the image was made from. Only the labels and the drive are checked
    // here; the time has its own test below.
    EXPECT_EQ(ui.text(49, 22, 54, 22), "Source") << "two rows below Max active cluster";
    EXPECT_EQ(ui.text(58, 23, 71, 23), "from drive C: ");
    EXPECT_EQ(ui.text(49, 21, 66, 21), "Max active cluster");
}

// The creation time on the Source information panel, in the machine's local
// time (UTC on the scripted machine): the year in two digits in every century.
TEST(MainScreen, AnImageSourceShowsItsCreationTimeWithATwoDigitYear) {
    struct Case {
        uint32_t created;  // POSIX time in the image's trailer
        const char* shown;
    };
    // The first two cases are one second apart and cross from 1999 to 2000, so the year must go
    // from 99 to 00. The year 2100 must show 00 as well, not 100. The value 2'147'483'648 is 2^31,
    // one more than a signed 32-bit integer can hold.
    const Case cases[] = {
        {946'684'799u, "Source : 99/12/31 23:59:59"},
        {946'684'800u, "Source : 00/01/01 00:00:00"},
        {1'798'139'651u, "Source : 26/12/24 19:14:11"},
        {2'147'483'648u, "Source : 38/01/19 03:14:08"},  // past a signed 32-bit time
        {4'102'444'800u, "Source : 00/01/01 00:00:00"},  // 2100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Interface ui;
        std::vector<uint8_t> image = backup_image(FLOPPY, 1);
        // The trailer is the image's last 512 bytes and keeps the time at offset 20, low byte
        // first. The patch has to come before put_file, since the image is moved away there.
        write_le32(image.data(), image.size() - 512 + 20, c.created);  // the trailer's creation time
        ui.machine.put_file("E:\\C.IMG", std::move(image));
        ui.source_image("E:\\C.IMG");
        ui.identify();
        draw_main_screen(ui.program);
        // The time row is 26 characters long and columns 49 to 75 are 27 wide, hence the one blank
        // added.
        EXPECT_EQ(ui.text(49, 22, 75, 22), std::string(c.shown) + " ");
        EXPECT_EQ(ui.text(58, 23, 71, 23), "from drive C: ");
    }
}

TEST(MainScreen, MonochromeUsesTheMonoSchemeAndFrames) {
    Interface ui(true, true);
    ui.add_drive('C', FLOPPY, 1);
    ui.source_drive('C');
    ui.identify();
    draw_main_screen(ui.program);
    EXPECT_EQ(ui.machine.attr_at(32, 1), 0x0F);
    EXPECT_EQ(ui.machine.attr_at(77, 1), 0x07);
    EXPECT_EQ(ui.machine.attr_at(5, 2), 0x70) << "menu bar";
    EXPECT_EQ(ui.machine.attr_at(30, 10), 0x07) << "black background";
    // The text of the panel starts at column 49, so column 47 is its left edge.
    EXPECT_EQ(ui.machine.char_at(47, 9), 0xBA) << "the panel's double frame";
    EXPECT_EQ(ui.machine.attr_at(49, 9), 0x07);
}

// --- The event loop ---------------------------------------------------------

TEST(EventLoop, KeysMoveTheHighlightAndTheStatusLine) {
    struct Step {
        Input input;
        int top;
        int sub;
        std::string status;
    };
    const auto key = [](std::string k) { return Input{.keys = std::move(k)}; };
    const auto extended = [](uint8_t scan) { return Input{.extended_scan_code = scan}; };
    // Steps build on one another, so their order matters. The letter t does nothing while Source
    // is open, as neither of its items answers to it, and does not jump to Target. Down on File
    // wraps to Drive, Up on Drive wraps to File, and Left on Source wraps to Quit. GO has no items
    // below it, so Down leaves it as it is.
    const Step steps[] = {
        {key("g"), ITEM_GO, ITEM_NONE, "   Start copy/compare"},
        {extended(dos::SCAN_DOWN), ITEM_GO, ITEM_NONE, "   Start copy/compare"},
        {key("s"), ITEM_SOURCE, ITEM_SOURCE_DRIVE, "   Specify source to be a drive"},
        {key("f"), ITEM_SOURCE, ITEM_SOURCE_FILE, "   Specify source to be an image file"},
        {key("t"), ITEM_SOURCE, ITEM_SOURCE_FILE, "   Specify source to be an image file"},
        {extended(dos::SCAN_DOWN), ITEM_SOURCE, ITEM_SOURCE_DRIVE, "   Specify source to be a drive"},
        {extended(dos::SCAN_LEFT), ITEM_QUIT, ITEM_NONE, "   Quit to DOS"},
        {extended(dos::SCAN_RIGHT), ITEM_SOURCE, ITEM_SOURCE_DRIVE, "   Specify source to be a drive"},
        {key("\x1b"), ITEM_NONE, ITEM_NONE, ""},
        {extended(dos::SCAN_RIGHT), ITEM_SOURCE, ITEM_SOURCE_DRIVE, "   Specify source to be a drive"},
        {extended(dos::SCAN_UP), ITEM_SOURCE, ITEM_SOURCE_FILE, "   Specify source to be an image file"},
        {key("\x1b"), ITEM_NONE, ITEM_NONE, ""},
    };
    Interface ui(false);
    draw_main_screen(ui.program);
    for (const Step& step : steps) {
        ui.machine.when_waiting(Input{step.input});
        // This runs when the loop waits again, after the step's key has been handled. It happens
        // inside menu(), when the for loop is long over, so the trace is set here and steps must
        // outlive the call.
        ui.machine.when_waiting(Input{.meanwhile = [&ui, &step] {
            SCOPED_TRACE(step.status);
            EXPECT_EQ(ui.program.menu.current_top, step.top);
            EXPECT_EQ(ui.program.menu.current_sub, step.sub);
            EXPECT_EQ(ui.status_line(), step.status);
        }});
    }
    ui.machine.when_waiting("\x1b");  // Esc with nothing highlighted ends the program
    EXPECT_EQ(ui.menu(), std::optional<uint16_t>(0));
    EXPECT_EQ(ui.machine.script_left(), 0u);
}

TEST(EventLoop, OptionItemsToggleTheirLabelsAndTheActiveRows) {
    Interface ui;
    ui.add_drive('C', FLOPPY, 1);
    ui.source_drive('C');
    ui.identify();
    draw_main_screen(ui.program);
    std::string after_one;
    ui.machine.when_waiting("o");
    ui.machine.when_waiting("\r");  // Option > Fast
    // The screen is copied while the loop still runs, because the exit blanks it. The rectangle
    // takes in both the Option drop-down and the Source panel.
    ui.machine.when_waiting(Input{.meanwhile = [&] { after_one = ui.text(49, 4, 80, 21); }});
    ui.machine.when_waiting("o\r");
    ui.machine.when_waiting("q\r");
    EXPECT_EQ(ui.menu(), std::optional<uint16_t>(0));
    EXPECT_NE(after_one.find("Fast -"), std::string::npos) << after_one;
    EXPECT_EQ(after_one.find("Active :"), std::string::npos) << after_one;
    // The second toggle is read from the menu item and the option, as the screen is gone by now.
    EXPECT_EQ(ui.program.menu.items[ITEM_FAST].label, "Fast + ");
    EXPECT_TRUE(ui.program.options.fast);
}

TEST(EventLoop, ActionStepsThroughTheThreeActionsOnTheOperationPanel) {
    Interface ui;
    ui.add_drive('C', FLOPPY, 1);
    ui.source_drive('C');
    ui.identify();
    std::vector<std::string> shown;
    const auto record = [&] { shown.push_back(ui.text(15, 13, 28, 13)); };
    draw_main_screen(ui.program);
    for (int i = 0; i < 3; ++i) {
        ui.machine.when_waiting("a\r");
        ui.machine.when_waiting(Input{.meanwhile = record});
    }
    ui.machine.when_waiting("\x1b");
    EXPECT_EQ(ui.menu(), std::optional<uint16_t>(0));
    // The start is COPY, so three steps go round once and end there. Columns 15 to 28 hold exactly
    // the 14 characters of the longest name, and the blanks after COPY prove that the longer name
    // before it was wiped.
    EXPECT_EQ(shown, (std::vector<std::string>{"COMPARE       ", "COPY & COMPARE", "COPY          "}));
}

TEST(EventLoop, MouseClicksHoldsAndTheRightButton) {
    struct Case {
        const char* name;
        std::vector<Input> inputs;
        std::optional<uint16_t> status;  // nullopt: ends by Quit from the script's end
        int top;
        int sub;
    };
    // Press and release at the same spot arrive in one input; the drag below needs them as
    // separate events.
    const auto click = [](MouseButton b, int x, int y) {
        return Input{.mouse = {mouse_press(b, x, y), mouse_release(b, x, y)}};
    };
    Interface ui;
    draw_main_screen(ui.program);
    // Click on Source in the menu bar: highlighted, nothing else.
    ui.machine.at_tick(110, click(MouseButton::left, 6, 2));
    ui.machine.when_waiting(Input{.meanwhile = [&] {
        EXPECT_EQ(ui.program.menu.current_top, ITEM_SOURCE);
        // A click on a title selects no item below it, whereas the key s highlights Drive at once.
        EXPECT_EQ(ui.program.menu.current_sub, ITEM_NONE);
    }});
    // Click on GO's button while no side is chosen: outside every item.
    ui.machine.at_tick(120, click(MouseButton::left, 24, 17));
    ui.machine.when_waiting(Input{.meanwhile = [&] { EXPECT_EQ(ui.program.menu.current_top, ITEM_NONE); }});
    // Press on Bench, drag to Help: the highlight follows the held button.
    ui.machine.at_tick(130, {.mouse = {mouse_press(MouseButton::left, 46, 2)}});
    // The button pressed at tick 130 stays down until tick 150, so this move counts as a drag.
    ui.machine.at_tick(140, {.mouse = {mouse_move(66, 2)}});
    ui.machine.when_waiting(Input{.meanwhile = [&] { EXPECT_EQ(ui.program.menu.current_top, ITEM_HELP); }});
    // Release on an empty part of the screen: the highlight goes.
    ui.machine.at_tick(150, {.mouse = {mouse_release(MouseButton::left, 40, 20)}});
    ui.machine.when_waiting(Input{.meanwhile = [&] { EXPECT_EQ(ui.program.menu.current_top, ITEM_NONE); }});
    // Click Option > Fast: carried out at once.
    ui.machine.at_tick(160, click(MouseButton::left, 56, 4));
    ui.machine.when_waiting(Input{.meanwhile = [&] { EXPECT_FALSE(ui.program.options.fast); }});
    // A right click while idle ends the program.
    ui.machine.at_tick(170, click(MouseButton::right, 40, 20));
    EXPECT_EQ(ui.menu(), std::optional<uint16_t>(0));
    EXPECT_EQ(ui.machine.script_left(), 0u);
}

TEST(EventLoop, GoRunsABackupAndRedrawsTheMainScreen) {
    Interface ui;
    ui.add_drive('C', FLOPPY, 1);
    ui.source_drive('C');
    ui.target_image("E:\\X.IMG");
    ui.identify();
    draw_main_screen(ui.program);
    std::string report;
    ui.machine.when_waiting("g\r");
    // The order of the script matters: the report is copied while it waits for its key, and the
    // blank queued next dismisses it.
    ui.machine.when_waiting(Input{.meanwhile = [&] { report = ui.text(5, 16, 43, 21); }});
    ui.machine.when_waiting(" ");  // the report's key
    std::string redrawn;
    ui.machine.when_waiting(Input{.meanwhile = [&] { redrawn = ui.text(6, 11, 20, 11); }});
    ui.machine.when_waiting("q\r");
    EXPECT_EQ(ui.menu(), std::optional<uint16_t>(0));
    EXPECT_NE(report.find("KB copied in"), std::string::npos) << report;
    EXPECT_TRUE(ui.machine.has_file("E:\\X.IMG"));
    // Fifteen columns are compared, so the file name is cut after its first extension letter.
    EXPECT_EQ(redrawn, "Target : E:\\X.I") << "the main screen is redrawn after the run";
    EXPECT_EQ(ui.machine.row_text(12).find_first_not_of(' '), std::string::npos)
        << "the exit blanks the screen in the start-up attribute";
}

// Interactive start with both sides named: they are identified over the empty
// main screen, then shown; Esc on the idle screen ends with status 0.
TEST(InteractiveStart, IdentifiesTheNamedSidesAndEndsOnEsc) {
    // The bare machine is used here, not Interface, because run_program has to take the screen
    // over and give it back itself.
    ScriptedMachine m;
    m.add_volume('C', make_volume(FLOPPY, 1));
    m.add_directory_drive('E');
    m.set_current_drive('E');
    std::string shown;
    // Esc and the copy of the screen share one input; the copy holds the panels, so it is taken
    // before Esc ends the program.
    m.when_waiting(Input{.keys = "\x1b", .meanwhile = [&] { shown = m.rect_text(1, 1, 80, 25); }});
    EXPECT_EQ(run_program(m, {"/s-", "c:", "e:\\new.img"}), 0);
    EXPECT_NE(shown.find("Source : C:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Target : E:\\NEW.IMG"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Source information"), std::string::npos) << shown;
    EXPECT_NE(shown.find("GO"), std::string::npos) << shown;
    EXPECT_EQ(m.console_output(), "") << "nothing on the console in interactive mode";
    EXPECT_FALSE(m.screen().full_screen()) << "the full screen is given back";
    EXPECT_EQ(m.cursor_shape(), dos::CursorShape::normal);
}

}  // namespace
}  // namespace vask::test
