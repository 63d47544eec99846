// The run inside the full-screen interface: its windows, and the branches
// where the user is asked (the lock, an interrupt by Esc or a right click,
// a compare difference, a changed removable source) answered both ways.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/run.h"
#include "support/engine_bench.h"
#include "support/interface_program.h"
#include "ui/screen.h"
#include "volume/drive_table.h"
#include "volume/identify.h"

namespace vask::test {
namespace {

using dos::MouseButton;

const FatLayout FLOPPY{};

// A bench whose program owns the screen, with a mouse, as GO runs it.
struct ScreenBench : Bench {
    ScreenBench() {
        machine.set_ticks(100);  // past the first debounce window
        own_the_screen(program, machine);
        program.screen.dialog_shadow_attr = 0x90;
    }
    void answer_when_waiting(Input answer, std::string* shown = nullptr) {
        test::answer_when_waiting(machine, std::move(answer), shown);
    }
    // A backup of a floppy on C: into E:\X.IMG, both sides identified.
    void back_up_floppy() {
        add_drive('C', FLOPPY, 1);
        source_drive('C');
        target_image("E:\\X.IMG");
        identify();
    }
};

std::size_t writes_to(const RamDisk& disk) {
    return static_cast<std::size_t>(
        std::count_if(disk.transfers.begin(), disk.transfers.end(), [](const Transfer& t) { return t.write; }));
}

TEST(InteractiveRun, BackupShowsTheProgressAndReportWindows) {
    ScreenBench bench;
    bench.back_up_floppy();
    std::string progress;
    bench.machine.after_transfers(4, {.meanwhile = [&] { progress = bench.machine.rect_text(5, 16, 43, 21); }});
    std::string report;
    bench.answer_when_waiting({.keys = " "}, &report);

    ASSERT_EQ(bench.run(), std::nullopt) << report;
    EXPECT_NE(report.find("Progress (sector 0 to "), std::string::npos) << report;
    EXPECT_NE(bench.machine.row_text(18).find("KB copied in"), std::string::npos) << report;
    EXPECT_NE(progress.find("Progress (sector 0 to "), std::string::npos) << progress;
    EXPECT_NE(progress.find("          Sector 192"), std::string::npos) << progress;
    EXPECT_EQ(bench.machine.row_text(21).substr(5, 28), "Press any key to continue : ");
    EXPECT_EQ(bench.machine.attr_at(6, 16), 0xCF) << "a writing action's title is red";
    EXPECT_TRUE(bench.machine.has_file("E:\\X.IMG"));
    EXPECT_EQ(bench.out(), "") << "nothing goes to the console while the interface owns the screen";
}

// The confirmation is the red window over the screen, which it restores;
// N (or Esc, or a right click) declines and nothing is written.
TEST(InteractiveRun, TheConfirmationWindowAsksAndRestoresTheScreen) {
    for (const char* answer : {"n", "\x1b"}) {
        SCOPED_TRACE(answer[0] == 'n' ? "N" : "Esc");
        ScreenBench bench;
        bench.add_drive('C', FLOPPY, 1);
        bench.add_drive('D', FLOPPY, 2);
        bench.source_drive('C');
        bench.target_drive('D');
        bench.identify();
        const std::string before = bench.machine.rect_text(1, 1, 80, 25);
        std::string asked;
        bench.answer_when_waiting({.keys = answer}, &asked);

        ASSERT_EQ(bench.run(), std::nullopt);
        EXPECT_NE(asked.find("ALL DATA ON DRIVE D: WILL BE LOST!"), std::string::npos) << asked;
        EXPECT_NE(asked.find("OK to proceed [Y/N] ? "), std::string::npos) << asked;
        EXPECT_EQ(bench.machine.rect_text(1, 1, 80, 25), before) << "the window's rectangle is restored";
        EXPECT_EQ(writes_to(bench.machine.disk('D')), 0u);
        EXPECT_EQ(bench.out(), "") << "nothing on the console";
    }
}

TEST(InteractiveRun, TheLockDialogAbortsOrGoesOnWithoutTheLock) {
    for (const char* key : {"a", "i"}) {
        SCOPED_TRACE(key);
        ScreenBench bench;
        bench.add_drive('C', FLOPPY, 1);
        bench.add_drive('D', FLOPPY, 2);
        bench.source_drive('C');
        bench.target_drive('D');
        bench.identify();
        bench.machine.set_lock_fails('D', true);
        std::string dialog;
        bench.answer_when_waiting({.keys = "y"});           // the confirmation
        bench.answer_when_waiting({.keys = key}, &dialog);  // the lock dialog
        if (key[0] == 'i') bench.answer_when_waiting({.keys = " "});  // the report

        ASSERT_EQ(bench.run(), std::nullopt);
        EXPECT_NE(dialog.find("Can't lock drive D:. Reboot with"), std::string::npos) << dialog;
        EXPECT_NE(dialog.find("Abort / Ignore ? "), std::string::npos) << dialog;
        const RamDisk& target = bench.machine.disk('D');
        if (key[0] == 'a') {
            EXPECT_EQ(writes_to(target), 0u) << "Abort: the target is not written";
        } else {
            EXPECT_GT(writes_to(target), 0u) << "Ignore: the run goes on";
            EXPECT_NE(bench.machine.rect_text(5, 16, 43, 21).find("KB copied"), std::string::npos);
        }
        EXPECT_EQ(bench.machine.unlock_calls, 0) << "no lock was taken, so none is released";
        EXPECT_EQ(bench.machine.script_left(), 0u);
    }
}

// A target the machine names as held is never written, whatever is
// answered: known before the question, the refusal comes instead of it;
// found only by the lock, the lock window says what holds the drive and
// offers Abort alone. Ignore's key closes either window, and the run ends as
// Abort ends it.
TEST(InteractiveRun, AHeldTargetsWindowSaysWhyAndOffersNoIgnore) {
    for (const bool known_before : {true, false}) {
        SCOPED_TRACE(known_before ? "known before the question" : "found by the lock");
        ScreenBench bench;
        bench.add_drive('C', FLOPPY, 1);
        bench.add_drive('D', FLOPPY, 2);
        bench.source_drive('C');
        bench.target_drive('D');
        bench.identify();
        RamDisk& target = bench.machine.disk('D');
        const std::string holder = "D: is mounted on /media/someone/FLOPPY";
        std::string dialog;
        if (known_before) {
            target.holder = holder;
        } else {
            bench.machine.set_lock_fails('D', true);
            bench.answer_when_waiting({.keys = "y", .meanwhile = [&] { target.holder = holder; }});
        }
        bench.answer_when_waiting({.keys = "i"}, &dialog);

        ASSERT_EQ(bench.run(), std::nullopt);
        EXPECT_NE(dialog.find("Can't lock drive D:. Reboot with"), std::string::npos) << dialog;
        EXPECT_NE(dialog.find("D: is mounted on"), std::string::npos) << dialog;
        EXPECT_EQ(dialog.find("Ignore"), std::string::npos) << dialog;
        EXPECT_EQ(dialog.find("ALL DATA"), std::string::npos) << dialog;
        EXPECT_EQ(writes_to(target), 0u) << "the held target was written";
        EXPECT_EQ(bench.machine.script_left(), 0u);
    }
}

// Esc or a right click between chunks asks "Interrupt by user"; Abort stops
// the run and the recovery deals with the target, Ignore goes on.
TEST(InteractiveRun, AnInterruptedBackupIsAbortedOrContinued) {
    struct Case {
        const char* name;
        Input interrupt;
        const char* answer;
        bool completes;
    };
    const Case cases[] = {
        {"Esc, Abort", {.keys = "\x1b"}, "a", false},
        {"right click, Abort", right_click(40, 10), "a", false},
        {"Esc, Esc (Abort)", {.keys = "\x1b"}, "\x1b", false},
        {"Esc, Ignore", {.keys = "\x1b"}, "i", true},
        {"right click, Ignore", right_click(40, 10), "i", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenBench bench;
        bench.back_up_floppy();
        bench.machine.after_transfers(3, c.interrupt);
        std::string dialog;
        bench.answer_when_waiting({.keys = c.answer}, &dialog);
        if (c.completes) bench.answer_when_waiting({.keys = " "});

        ASSERT_EQ(bench.run(), std::nullopt);
        EXPECT_NE(dialog.find("Interrupt by user"), std::string::npos) << dialog;
        EXPECT_EQ(bench.machine.has_file("E:\\X.IMG"), c.completes) << "an aborted backup leaves no image";
        EXPECT_EQ(bench.machine.script_left(), 0u);
    }
}

// A backup whose write fails shows the error; the image is gone once the
// run has closed, whether the error window was answered or Ctrl-C there
// ended the program. The recovery deletes it, once.
TEST(InteractiveRun, AFailedWriteLeavesNoImage) {
    struct Case {
        const char* name;
        Input answer;
        std::optional<uint16_t> status;
    };
    const Case cases[] = {
        {"Esc", {.keys = "\x1b"}, std::nullopt},
        {"Ctrl-C", {.ctrl_c = true}, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenBench bench;
        bench.back_up_floppy();
        ScriptedMachine& m = bench.machine;
        m.tick_source = [&m] {  // another program fills E: once the run has started
            m.set_free_bytes('E', 300 * SECTOR);
            return 0;
        };
        std::string dialog;
        bench.answer_when_waiting(c.answer, &dialog);

        EXPECT_EQ(bench.run(), c.status);
        EXPECT_NE(dialog.find("Target file write error"), std::string::npos) << dialog;
        EXPECT_FALSE(m.has_file("E:\\X.IMG"));
        EXPECT_EQ(m.delete_calls, std::vector<std::string>{"E:\\X.IMG"});
        EXPECT_EQ(m.script_left(), 0u);
    }
}

// A trailer that does not fit on the image's drive stops the backup: the
// error window, then no image and no "copied" report (the run went on to
// report a copy that left a file without its trailer).
TEST(InteractiveRun, NoRoomForTheTrailerStopsTheBackup) {
    std::size_t image_bytes = 0;
    {
        ScreenBench sizing;
        sizing.back_up_floppy();
        sizing.answer_when_waiting({.keys = " "});
        ASSERT_EQ(sizing.run(), std::nullopt);
        image_bytes = sizing.machine.file("E:\\X.IMG").size();
    }
    ScreenBench bench;
    bench.back_up_floppy();
    ScriptedMachine& m = bench.machine;
    m.set_free_bytes('E', image_bytes - 512 + 100);  // the sectors fit, the trailer does not
    std::string dialog;
    bench.answer_when_waiting({.keys = "\x1b"}, &dialog);

    EXPECT_EQ(bench.run(), std::nullopt);
    EXPECT_NE(dialog.find("Target file write error"), std::string::npos) << dialog;
    EXPECT_FALSE(m.has_file("E:\\X.IMG"));
    EXPECT_EQ(m.script_left(), 0u) << "no report waits for a key after the failed trailer";
}

// Ctrl-C in the interface ends with 130 when it stops a run under way, and
// with 0 where nothing started is cut short: at the confirmation and at the
// report of a run that completed.
TEST(InteractiveRun, CtrlCEndsWith130OnlyWhenItStopsARunUnderWay) {
    struct Case {
        const char* name;
        bool confirmed;  // an existing image is overwritten after a question
        void (*arrange)(ScreenBench& bench);
        uint16_t status;
        bool image_left;
    };
    const Case cases[] = {
        {"at the confirmation", true, [](ScreenBench& b) { b.machine.when_waiting({.ctrl_c = true}); }, 0, true},
        {"in the middle of the run", false,
         [](ScreenBench& b) { b.machine.after_transfers(3, {.ctrl_c = true}); }, 130, false},
        {"at the report", false, [](ScreenBench& b) { b.machine.when_waiting({.ctrl_c = true}); }, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenBench bench;
        if (c.confirmed) bench.machine.put_file("E:\\X.IMG", std::vector<uint8_t>(1024, 0xEE));
        bench.back_up_floppy();
        c.arrange(bench);

        EXPECT_EQ(bench.run(), c.status);
        EXPECT_EQ(bench.machine.has_file("E:\\X.IMG"), c.image_left);
        if (c.confirmed) {
            EXPECT_EQ(bench.machine.file("E:\\X.IMG"), std::vector<uint8_t>(1024, 0xEE));
        }
        EXPECT_FALSE(bench.program.run_under_way);
    }
}

TEST(InteractiveRun, AnAbortedDriveCopyPastTheSystemAreaIsQuickFormattedAndSaysSo) {
    ScreenBench bench;
    bench.add_drive('C', FLOPPY, 1);
    bench.add_drive('D', FLOPPY, 2);
    bench.source_drive('C');
    bench.target_drive('D');
    bench.identify();
    bench.answer_when_waiting({.keys = "y"});
    bench.machine.after_transfers(12, {.keys = "\x1b"});  // a few chunks in
    bench.answer_when_waiting({.keys = "a"});
    std::string message;
    bench.answer_when_waiting({.keys = " "}, &message);

    ASSERT_EQ(bench.run(), std::nullopt);
    EXPECT_NE(message.find("quick fortmatted."), std::string::npos) << message;
    EXPECT_EQ(message.find("Danger"), std::string::npos) << message;
    const FsckVerdict verdict = fsck_volume(bench.machine.disk('D').bytes);
    EXPECT_TRUE(verdict.clean) << verdict.output;
    EXPECT_EQ(bench.machine.unlock_calls, 1);
}

// An interactive compare shows each difference with Abort and Ignore: Ignore
// steps to the next difference of the chunk, and the run stops after it.
TEST(InteractiveRun, CompareDifferencesAreSteppedThroughOrAborted) {
    for (const char* answer : {"a", "i"}) {
        SCOPED_TRACE(answer);
        ScreenBench bench;
        bench.add_drive('C', FLOPPY, 1);
        RamDisk& other = bench.add_drive('D', FLOPPY, 1);
        other.sector(40)[6] ^= 0xFF;
        other.sector(40)[300] ^= 0xFF;
        bench.source_drive('C');
        bench.target_drive('D');
        bench.identify();
        bench.program.action = ACTION_COMPARE;
        std::string first;
        std::string second;
        bench.answer_when_waiting({.keys = answer}, &first);
        if (answer[0] == 'i') bench.answer_when_waiting({.keys = "i"}, &second);

        ASSERT_EQ(bench.run(), std::nullopt);
        EXPECT_NE(first.find("Compare error at offset 6h to 6h of"), std::string::npos) << first;
        EXPECT_NE(first.find("Error code : 03EFh"), std::string::npos) << first;
        if (answer[0] == 'i') {
            EXPECT_NE(second.find("offset 12Ch to"), std::string::npos) << first << "\n----\n" << second;
        }
        EXPECT_EQ(bench.machine.script_left(), 0u);
        EXPECT_EQ(writes_to(other), 0u) << "a compare writes nothing";
    }
}

// A copy from a removable source whose disk was changed since it was
// identified, onto a drive or into an image file (one floppy imaged after
// another): Abort refuses the run, Ignore runs it with the layout just read.
TEST(InteractiveRun, AChangedRemovableSourceIsRefusedOrAccepted) {
    struct Case {
        bool image;
        char answer;
    };
    for (const Case c : {Case{false, 'a'}, Case{false, 'i'}, Case{true, 'a'}, Case{true, 'i'}}) {
        SCOPED_TRACE(std::string(1, c.answer) + (c.image ? " into an image" : " onto a drive"));
        ScreenBench bench;
        DriveSetup floppy;
        floppy.kind = DriveKind::floppy;
        RamDisk& source = bench.machine.add_volume('A', make_volume(FLOPPY, 1), floppy);
        const RamDisk& target = bench.add_drive('D', FLOPPY, 2);
        bench.source_drive('A');
        if (c.image) {
            bench.target_image("E:\\X.IMG");
        } else {
            bench.target_drive('D');
        }
        bench.identify();
        // Another disk: one more cluster in use at the end of the chain.
        const uint32_t cluster = FLOPPY.used_clusters + 2;
        uint8_t* fat = source.sector(FLOPPY.first_fat_sector());
        const std::size_t at = cluster * 3 / 2;
        if (cluster % 2 == 0) {
            fat[at] = 0xFF;
            fat[at + 1] = static_cast<uint8_t>(fat[at + 1] | 0x0F);
        } else {
            fat[at] = static_cast<uint8_t>(fat[at] | 0xF0);
            fat[at + 1] = 0xFF;
        }
        std::string dialog;
        bench.answer_when_waiting({.keys = std::string(1, c.answer)}, &dialog);
        if (c.answer == 'i') {
            if (!c.image) bench.answer_when_waiting({.keys = "y"});  // the confirmation (a new image asks none)
            bench.answer_when_waiting({.keys = " "});                // the report
        }

        ASSERT_EQ(bench.run(), std::nullopt);
        EXPECT_NE(dialog.find("Removable disk has been changed"), std::string::npos) << dialog;
        EXPECT_NE(dialog.find("Error code : 0136h"), std::string::npos) << dialog;
        const bool written = c.image ? bench.machine.has_file("E:\\X.IMG") : writes_to(target) > 0;
        EXPECT_EQ(written, c.answer == 'i') << "Abort refuses the run; Ignore runs it";
        EXPECT_EQ(bench.program.sides.source.max_active_cluster, FLOPPY.used_clusters + 2)
            << "the source is described by the disk now in the drive";
        EXPECT_EQ(bench.machine.script_left(), 0u);
    }
}

}  // namespace
}  // namespace vask::test
