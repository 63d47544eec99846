// Start-up order, the DOS version check, the run modes and Ctrl-Break.
#include <gtest/gtest.h>

#include "startup/exit.h"
#include "startup/start_up.h"
#include "support/scripted_machine.h"
#include "typing_machine.h"

namespace vask {
namespace {

using test::DriveKind;
using test::ScriptedMachine;
using test::TypingMachine;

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
    EXPECT_EQ(program.source_drive, DRIVE_IMAGE);
    EXPECT_EQ(program.source_image_path, "C:\\WORK\\IMG\\OLD.IMG");
    EXPECT_EQ(program.target_drive, DRIVE_IMAGE);
    EXPECT_EQ(program.target_image_path, "C:\\WORK\\NEW.IMG");
    EXPECT_TRUE(program.critical_handler_installed);
    EXPECT_FALSE(program.screen_active);
    EXPECT_TRUE(m.break_handler_installed());
    EXPECT_EQ(m.console_output(), "");
}

TEST(StartUp, InteractiveModeSaysTheInterfaceIsMissing) {
    ScriptedMachine m;
    m.add_directory_drive('C');
    EXPECT_EQ(run_program(m, {"c:", "d:"}), EXIT_NO_INTERFACE);
    EXPECT_EQ(m.console_output(),
              "The full-screen interface is not available in this version; use /i- for batch mode.\n");
}

TEST(StartUp, SurveyBufferAllocationFailureEndsWith251) {
    ScriptedMachine m;
    m.add_directory_drive('C');
    m.fail_allocation_of_size(0x9000);
    EXPECT_EQ(run_program(m, {"/i-", "c:", "d:"}), 251);
    EXPECT_EQ(m.console_output(), "\nMemory allocation error.\nError code : 251\n\a");
}

// Ctrl-C while the batch run waits at the insert-disk prompt: the break
// handler ends the program on the spot with status 0 and the normal cursor.
TEST(StartUp, CtrlCDuringAWaitEndsWithStatusZero) {
    TypingMachine m;
    m.add_directory_drive('C');
    m.set_drive('A', {.kind = DriveKind::floppy});  // no disk in it
    m.type_while_waiting({.ctrl_c = true});

    EXPECT_EQ(run_program(m, {"/i-", "a:", "c:\\a.img"}), 0);
    EXPECT_EQ(m.typings_left(), 0u);
    EXPECT_EQ(m.console_output(), "Insert disk in drive A:, Press any key to continue : ");
    EXPECT_EQ(m.cursor_shape(), dos::CursorShape::normal);
    EXPECT_FALSE(m.has_file("C:\\A.IMG"));
}

}  // namespace
}  // namespace vask
