// The drive survey, the table queries and the insert-disk prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/identification.h"
#include "support/scripted_machine.h"
#include "ui/exit.h"
#include "volume/drive_table.h"

namespace vask {
namespace {

using test::DriveKind;
using test::DriveSetup;
using test::ScriptedMachine;

// Sets up machines with scripted drives and checks first the table entries the survey makes of
// them, then whether the ready check asks for a disk. The checks read the table, not the machine,
// to classify a drive, so drives have to be set up before survey() runs. Drive numbers start at 1
// for A:, while the table is indexed from 0. The prompt tests judge by the console text and by the
// number of disk transfers.
DriveSetup floppy(uint8_t device_type, uint8_t bios_unit_type, uint8_t cylinders = 80) {
    return {.kind = DriveKind::floppy, .device_type = device_type, .cylinders = cylinders,
            .bios_unit_type = bios_unit_type};
}

// The count has to be stored before the survey, which fills entries only below it.
void survey(Program& program) {
    program.drive_count = query_drive_count(program);
    EXPECT_FALSE(survey_drives(program).has_value());
}

TEST(DriveSurvey, Entries) {
    struct Case {
        const char* what;
        std::vector<std::pair<char, DriveSetup>> drives;
        std::string expected;  // entries of A: onwards, as "%02X " each
    };
    DriveSetup no_change_line = floppy(7, 4);
    no_change_line.change_line = false;
    // The entries read as bits: network is 03 and removable network 07, so 04 stands for
    // removable, and a recognised floppy adds 08 to 05, giving 0D. Rows with two drives still list
    // five entries, because the table is read up to the drive count and not to the last drive
    // present.
    const std::vector<Case> cases = {
        {"one floppy: DOS invents a B: that the BIOS does not know",
         {{'A', floppy(7, 4)}, {'B', floppy(7, 0)}}, "0D 00 00 00 00 "},
        {"two identical floppy drives", {{'A', floppy(7, 4)}, {'B', floppy(7, 4)}}, "0D 0D 00 00 00 "},
        {"two floppy types: no BIOS comparison", {{'A', floppy(7, 4)}, {'B', floppy(0, 1, 40)}},
         "0D 0D 00 00 00 "},
        {"a floppy is one only with change line and 40 or 80 cylinders",
         {{'A', no_change_line}, {'B', floppy(2, 3, 77)}, {'C', floppy(9, 5)}, {'D', floppy(1, 2)}},
         "05 05 0D 0D 00 "},
        {"fixed, CD-ROM, no IOCTL, directory drive, network, removable network, removable",
         {{'A', {.kind = DriveKind::fixed}},
          {'B', {.kind = DriveKind::cdrom}},
          {'C', {.kind = DriveKind::no_ioctl}},
          {'D', {.kind = DriveKind::directory}},
          {'E', {.kind = DriveKind::network}},
          {'F', {.kind = DriveKind::network, .network_removable = true}},
          {'G', {.kind = DriveKind::removable}},
          {'H', {.kind = DriveKind::absent}}},
         "01 16 20 20 03 07 05 00 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedMachine m;
        for (const auto& [letter, setup] : c.drives) m.set_drive(letter, setup);
        Program program(m);
        survey(program);
        std::string entries;
        for (std::size_t i = 0; i < program.drive_count; ++i) {
            char text[4];
            std::snprintf(text, sizeof text, "%02X ", program.drive_table[i]);
            entries += text;
        }
        EXPECT_EQ(entries, c.expected);
    }
}

TEST(DriveSurvey, OnlyLettersBelowTheDriveCountAreUsable) {
    ScriptedMachine m;
    m.set_drive('C', {.kind = DriveKind::fixed});
    // E: exists but lies past the count of 4, so its entry stays 0.
    m.set_drive('E', {.kind = DriveKind::fixed});
    m.set_drive_count(4);
    Program program(m);
    survey(program);
    EXPECT_EQ(program.drive_count, 4);
    EXPECT_EQ(program.drive_table[4], 0);

    EXPECT_EQ(drive_letter_usable(program, 'C'), 0);
    EXPECT_EQ(drive_letter_usable(program, 'c'), 0);
    EXPECT_EQ(drive_letter_usable(program, 'A'), 1);  // absent
    EXPECT_EQ(drive_letter_usable(program, 'E'), 1);
    // Whatever the table holds beyond the count is never read.
    program.drive_table[5] = DRIVE_BLOCK_DEVICE;
    EXPECT_EQ(drive_letter_usable(program, 'F'), 1);
    // '@' and '[' are the ASCII neighbours of 'A' and 'Z', and C7h is negative where char is
    // signed.
    for (const char letter : {'@', '1', ':', '\\', '[', static_cast<char>(0xC7)})
        EXPECT_EQ(drive_letter_usable(program, letter), 1) << int{letter};
    // '1' - 64 is -15, what a '1' gives when converted like a capital letter ('A' - 64 is 1).
    // Number 5 is E:, the first past the count, and 6 is the F: entry planted above.
    for (const int drive : {0, -1, '1' - 64, 5, 6, 27, 1000}) EXPECT_EQ(drive_entry(program, drive), 0) << drive;
    EXPECT_EQ(drive_entry(program, 3), DRIVE_BLOCK_DEVICE);
}

TEST(DriveSurvey, ADriveCountAbove26IsLimited) {
    ScriptedMachine m;
    m.set_drive_count(32);
    Program program(m);
    survey(program);
    EXPECT_EQ(program.drive_count, 26);
}

// A: a floppy drive whose disk is out; the user answers the prompt.
class InsertDiskPrompt : public testing::Test {
protected:
    InsertDiskPrompt() : disk(m.add_volume('A', std::vector<uint8_t>(512 * 4), floppy(7, 4))) {
        disk.medium_present = false;
        m.add_directory_drive('C');
        m.set_drive('D', {.kind = DriveKind::cdrom});
        m.set_drive('E', {.kind = DriveKind::network, .network_removable = true});
        // Comes after all the drives are added. The missing disk does not matter to the survey: A:
        // is still entered as a floppy drive.
        survey(program);
        program.sides.source_drive = 1;
    }
    void insert_disk() { disk.medium_present = true; }

    const std::string prompt = "Insert disk in drive A:, Press any key to continue : ";
    // The prompt is 53 characters long and is overwritten with as many blanks, so a change to its
    // text needs a new number here.
    const std::string erase = "\r" + std::string(53, ' ') + "\r";
    // The order of these members matters: disk comes from m, program runs on m and asker uses
    // program, so each is built after what it needs.
    ScriptedMachine m;
    test::RamDisk& disk;
    Program program{m};
    // The name has to be qualified, because inside the fixture InsertDiskPrompt alone means the
    // fixture itself.
    vask::InsertDiskPrompt asker{program};
};

TEST_F(InsertDiskPrompt, EscInTheInterfaceCancelsWithoutRetestOrMessage) {
    program.screen.screen_active = true;
    m.when_waiting("\x1b");
    EXPECT_FALSE(ensure_drive_ready(program, SIDE_SOURCE, asker));
    EXPECT_EQ(m.console_output(), "");
    // The one transfer is the first test of the drive; a retest would make it two.
    EXPECT_EQ(disk.transfers.size(), 1u);
    EXPECT_EQ(m.cursor_shape(), dos::CursorShape::hidden);
}

// A batch run cannot go on without the drive: Esc (the end of input, on
// Linux) is reported as a drive that could not be used, without a retest.
TEST_F(InsertDiskPrompt, EscInBatchModeIsReportedWith201) {
    m.when_waiting("\x1b");
    try {
        (void)ensure_drive_ready(program, SIDE_SOURCE, asker);
        FAIL() << "the console report ends the program";
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.status, 201);
    }
    // The prompt is not erased here: the report starts on the line below it.
    EXPECT_EQ(m.console_output(), prompt + "\nFail to access drive A:\nError code : 201\n\a");
    EXPECT_EQ(disk.transfers.size(), 1u);
}

TEST_F(InsertDiskPrompt, AKeyContinuesAndTheLineIsErased) {
    // The disk goes in while the prompt waits, so the first test fails and the retest after the
    // key succeeds, which makes two transfers.
    m.when_waiting({.keys = "y", .meanwhile = [this] { insert_disk(); }});
    EXPECT_TRUE(ensure_drive_ready(program, SIDE_SOURCE, asker));
    EXPECT_EQ(m.console_output(), prompt + erase);
    EXPECT_EQ(disk.transfers.size(), 2u);
}

TEST_F(InsertDiskPrompt, AnExtendedKeyContinuesWithItsSecondByteIgnored) {
    // The scan code 1Bh is not Esc: the second byte of an extended key is never a key.
    m.when_waiting({.extended_scan_code = 0x1B, .meanwhile = [this] { insert_disk(); }});
    EXPECT_TRUE(ensure_drive_ready(program, SIDE_SOURCE, asker));
    EXPECT_EQ(m.console_output(), prompt + erase);
    // The scan code has to be read along with the zero byte before it; left waiting, it would be
    // taken for the next key.
    EXPECT_FALSE(m.key_available());
}

TEST_F(InsertDiskPrompt, AStillMissingMediumIsReportedWith201) {
    m.when_waiting("y");
    try {
        (void)ensure_drive_ready(program, SIDE_SOURCE, asker);
        FAIL() << "the console report ends the program";
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.status, 201);
    }
    EXPECT_EQ(m.console_output(), prompt + "\nFail to access drive A:\nError code : 201\n\a");
}

TEST_F(InsertDiskPrompt, AnImageSideAsksForTheDriveOfItsPath) {
    program.sides.target_drive = DRIVE_IMAGE;
    // DRIVE_IMAGE has no letter of its own, so the drive to test and to name in the prompt comes
    // from this path.
    program.sides.target_image_path = "A:\\BACKUP.IMG";
    m.when_waiting({.keys = "y", .meanwhile = [this] { insert_disk(); }});
    EXPECT_TRUE(ensure_drive_ready(program, SIDE_TARGET, asker));
    EXPECT_EQ(m.console_output(), prompt + erase);
}

TEST_F(InsertDiskPrompt, AReadyMediumNeedsNoPrompt) {
    insert_disk();
    EXPECT_TRUE(ensure_drive_ready(program, SIDE_SOURCE, asker));
    EXPECT_EQ(m.console_output(), "") << "no prompt, so no line to erase";
    EXPECT_EQ(disk.transfers.size(), 1u);
}

TEST_F(InsertDiskPrompt, DrivesThatAreNeverPromptedFor) {
    // A directory drive, a CD-ROM, a removable network drive, no drive at all,
    // and drive numbers outside the table (the command line's "1:" among them).
    program.drive_table[6] = DRIVE_BLOCK_DEVICE | DRIVE_REMOVABLE;  // G:, beyond drive_count
    // Numbers 3 to 5 are C:, D: and E: of the fixture, 7 is the G: entry planted above, and 27 and
    // 200 lie past the 26 letters.
    for (const int drive : {3, 4, 5, 0, -1, '1' - 64, 7, 27, 200}) {
        SCOPED_TRACE(drive);
        m.clear_console();
        program.sides.source_drive = drive;
        EXPECT_TRUE(ensure_drive_ready(program, SIDE_SOURCE, asker));
        EXPECT_EQ(m.console_output(), "");
    }
    // Checked once for all the rounds: none of them read the floppy, so true here means that no
    // disk was needed, not that one was found.
    EXPECT_TRUE(disk.transfers.empty());
}

}  // namespace
}  // namespace vask
