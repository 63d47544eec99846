// Start-up order, the DOS version check, the run modes and Ctrl-Break.
#include <gtest/gtest.h>

#include "startup/start_up.h"
#include "support/scripted_machine.h"
#include "ui/exit.h"

namespace vask {
namespace {

using test::DriveKind;
using test::ScriptedMachine;

void put16(std::vector<uint8_t>& bytes, std::size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// An empty FAT12 volume of 64 sectors: one reserved sector, two one-sector
// FATs, one root-directory sector, one sector per cluster.
std::vector<uint8_t> small_fat12_volume() {
    std::vector<uint8_t> volume(64 * 512, 0);
    volume[0] = 0xEB;
    volume[1] = 0x3C;
    volume[2] = 0x90;
    put16(volume, 11, 512);  // bytes per sector
    volume[13] = 1;          // sectors per cluster
    put16(volume, 14, 1);    // reserved sectors
    volume[16] = 2;          // FATs
    put16(volume, 17, 16);   // root entries
    put16(volume, 19, 64);   // total sectors
    volume[21] = 0xF8;       // media byte
    put16(volume, 22, 1);    // sectors per FAT
    volume[510] = 0x55;
    volume[511] = 0xAA;
    for (const std::size_t fat : {512u, 1024u}) {
        volume[fat] = 0xF8;
        volume[fat + 1] = 0xFF;
        volume[fat + 2] = 0xFF;
    }
    return volume;
}

TEST(StartUp, RefusesDosOlderThan320WithCodeOne) {
    ScriptedMachine m({3, 10});
    m.add_directory_drive('C');
    EXPECT_EQ(run_program(m, {"/i-", "c:", "d:"}), 1);
    EXPECT_EQ(m.console_output(), "\nNeed DOS v3.20 or later version.\nError code : 1\n\a");
    EXPECT_FALSE(m.break_handler_installed());
}

TEST(StartUp, AcceptsDos320AndLater) {
    for (const dos::Version version : {dos::Version{3, 20}, dos::Version{4, 0}, dos::Version{7, 0}}) {
        SCOPED_TRACE(testing::Message() << int{version.major} << "." << int{version.minor});
        ScriptedMachine m(version);
        m.add_directory_drive('C');
        // The usage text comes from the parser, after the version check.
        EXPECT_EQ(run_program(m, {"?"}), 2);
        EXPECT_EQ(m.console_output().rfind("Usage:", 0), 0u);
    }
}

TEST(StartUp, UnreadableCurrentDirectoryEndsSilentlyWithStatusTwo) {
    ScriptedMachine m;
    m.add_directory_drive('C');
    m.fail_current_directory(true);
    EXPECT_EQ(run_program(m, {"/i-", "c:", "d:"}), 2);
    EXPECT_EQ(m.console_output(), "");
}

TEST(StartUp, InteractiveStartReturnsWithTheStateBuilt) {
    ScriptedMachine m;
    m.add_directory_drive('C');
    m.set_current_directory('C', "WORK");
    m.make_directory("C:\\WORK");
    m.make_directory("C:\\WORK\\IMG");
    m.put_file("C:\\WORK\\IMG\\OLD.IMG", {1, 2, 3});
    m.set_drive('D', {.kind = DriveKind::cdrom});

    Program program(m);
    start_up(program, {"/f-", "img\\old.img", "new.img"});

    EXPECT_EQ(program.startup_dir, "C:\\WORK");
    EXPECT_EQ(program.drive_count, 5);
    EXPECT_EQ(program.drive_table[2], DRIVE_NO_IOCTL);  // a directory drive
    EXPECT_EQ(program.drive_table[3], DRIVE_CDROM_ENTRY);
    EXPECT_FALSE(program.options.fast);
    EXPECT_EQ(program.sides.source_drive, DRIVE_IMAGE);
    EXPECT_EQ(program.sides.source_image_path, "C:\\WORK\\IMG\\OLD.IMG");
    EXPECT_EQ(program.sides.target_drive, DRIVE_IMAGE);
    EXPECT_EQ(program.sides.target_image_path, "C:\\WORK\\NEW.IMG");
    EXPECT_TRUE(program.critical_handler_installed);
    EXPECT_TRUE(program.screen.screen_active) << "the interface owns the screen";
    EXPECT_EQ(m.cursor_shape(), dos::CursorShape::hidden);
    EXPECT_FALSE(program.menu.menus_always_open) << "without a mouse only the highlighted drop-down shows";
    EXPECT_TRUE(m.break_handler_installed());
    EXPECT_EQ(m.console_output(), "");
}

TEST(StartUp, InteractiveModeWithoutAFullScreenSaysSo) {
    ScriptedMachine m;
    m.add_directory_drive('C');
    m.full_screen_possible = false;
    EXPECT_EQ(run_program(m, {"c:", "d:"}), EXIT_NO_INTERFACE);
    EXPECT_EQ(m.console_output(),
              "The full-screen interface needs a terminal on standard input and output; use /i- for batch "
              "mode.\n");
}

TEST(StartUp, SurveyBufferAllocationFailureEndsWith251) {
    ScriptedMachine m;
    m.add_directory_drive('C');
    m.fail_allocation_of_size(0x9000);
    EXPECT_EQ(run_program(m, {"/i-", "c:", "d:"}), 251);
    EXPECT_EQ(m.console_output(), "\nMemory allocation error.\nError code : 251\n\a");
}

TEST(StartUp, BatchModeNamesBothSidesRunsAndWaitsForAKey) {
    ScriptedMachine m;
    m.add_volume('C', small_fat12_volume());
    m.add_directory_drive('D');
    m.when_waiting("x");

    EXPECT_EQ(run_program(m, {"/i-", "c:", "d:\\backup.img"}), 0);
    const std::string& console = m.console_output();
    EXPECT_NE(console.find("\nCopy from drive C: to file D:\\BACKUP.IMG\n"), std::string::npos) << console;
    const std::string last_prompt = "Press any key to continue : \n";
    ASSERT_GE(console.size(), last_prompt.size());
    EXPECT_EQ(console.substr(console.size() - last_prompt.size()), last_prompt) << console;
    EXPECT_EQ(m.script_left(), 0u);
    EXPECT_TRUE(m.has_file("D:\\BACKUP.IMG"));
}

// A zero-length or short volume file on A: is a floppy drive without a
// disk. Whatever the answer at the insert-disk prompt, a batch run names the
// drive that could not be used and ends; it never goes on to a header with
// "@:" and a missing side.
TEST(StartUp, ABatchSideWhoseDiskCannotBeReadIsReportedByItsLetter) {
    struct Case {
        const char* what;
        std::size_t volume_bytes;
        std::vector<std::string> args;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"zero-length source, Esc", 0, {"/i-", "a:", "c:\\o1.img"}, "\x1b"},
        {"zero-length source, another key", 0, {"/i-", "a:", "c:\\o1.img"}, "x"},
        {"short source, Esc", 100, {"/i-", "a:", "c:\\o1.img"}, "\x1b"},
        {"zero-length target, Esc", 0, {"/i-", "b:", "a:"}, "\x1b"},
        {"short target, another key", 100, {"/i-", "b:", "a:"}, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedMachine m;
        m.add_directory_drive('C');
        m.add_volume('A', std::vector<uint8_t>(c.volume_bytes), {.kind = DriveKind::floppy});
        m.add_volume('B', small_fat12_volume());
        m.when_waiting(c.key);
        EXPECT_EQ(run_program(m, c.args), 201);
        EXPECT_EQ(m.console_output(),
                  "Insert disk in drive A:, Press any key to continue : \nFail to access drive A:\nError code : 201\n\a");
        EXPECT_FALSE(m.has_file("C:\\O1.IMG"));
    }
}

// Ctrl-C while the batch run waits at the insert-disk prompt: the break
// handler ends the program on the spot with status 130 (a script must not
// take the stopped command for a done one) and the normal cursor.
TEST(StartUp, CtrlCInBatchModeEndsWithStatus130) {
    ScriptedMachine m;
    m.add_directory_drive('C');
    m.set_drive('A', {.kind = DriveKind::floppy});  // no disk in it
    m.when_waiting({.ctrl_c = true});

    EXPECT_EQ(run_program(m, {"/i-", "a:", "c:\\a.img"}), 130);
    EXPECT_EQ(m.script_left(), 0u);
    EXPECT_EQ(m.console_output(), "Insert disk in drive A:, Press any key to continue : ");
    EXPECT_EQ(m.cursor_shape(), dos::CursorShape::normal);
    EXPECT_FALSE(m.has_file("C:\\A.IMG"));
}

// Ctrl-C at the interface's menu, where nothing was started: status 0, and
// the screen given back.
TEST(StartUp, CtrlCAtTheIdleMenuEndsWithStatusZero) {
    ScriptedMachine m;
    m.add_directory_drive('C');
    m.when_waiting({.ctrl_c = true});

    EXPECT_EQ(run_program(m, {}), 0);
    EXPECT_EQ(m.script_left(), 0u);
    EXPECT_EQ(m.cursor_shape(), dos::CursorShape::normal);
}

}  // namespace
}  // namespace vask
