// A copy onto a drive whose volume does not exist yet (--create on Linux):
// the volume is made at the source's full size, gets the source's sectors
// from the boot sector on with nothing of a target identity, takes its name
// only once committed, and is gone after every way out short of that.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/run.h"
#include "support/engine_bench.h"
#include "volume/identify.h"

namespace vask::test {
namespace {

const FatLayout FLOPPY;

// A fast backup of a floppy whose active region ends well before its end.
std::vector<uint8_t> fast_image(uint8_t seed) {
    Bench backup;
    backup.program.options.fast = true;
    backup.add_drive('C', FLOPPY, seed);
    backup.source_drive('C');
    backup.target_image("E:\\C.IMG");
    backup.identify();
    if (backup.run().has_value()) throw std::runtime_error("the backup failed:\n" + backup.out());
    return backup.machine.file("E:\\C.IMG");
}

// Restores E:\C.IMG (a fast image) onto B:, a volume to create.
struct Restore {
    Restore() {
        image = fast_image(1);
        bench.program.options.fast = true;  // a fast image holds up to the active end only
        bench.machine.put_file("E:\\C.IMG", image);
        bench.machine.add_volume_to_create('B');
        bench.source_image("E:\\C.IMG");
        bench.target_drive('B');
    }
    Bench bench;
    std::vector<uint8_t> image;
    // The image's stored sectors (its trailer left off).
    std::size_t stored_bytes() const { return image.size() - 512; }
};

TEST(CreateVolume, ARestoreMakesTheWholeVolumeWithTheImagesSectorsAndNoQuestion) {
    for (const bool boot : {true, false}) {
        SCOPED_TRACE(boot ? "/b+" : "/b-");
        Restore restore;
        Bench& bench = restore.bench;
        bench.program.options.boot = boot;
        bench.identify();
        ASSERT_EQ(bench.program.sides.target_drive, 2) << bench.out();
        EXPECT_EQ(bench.program.sides.target_volume.total_sectors, FLOPPY.total_sectors());
        EXPECT_FALSE(bench.machine.has_volume('B')) << "nothing is made before the run";

        EXPECT_EQ(bench.run(), std::nullopt) << bench.out();
        EXPECT_EQ(bench.out().find("OK to proceed"), std::string::npos) << "a new volume overwrites nothing";
        ASSERT_TRUE(bench.machine.has_volume('B'));
        const std::vector<uint8_t>& made = bench.machine.disk('B').bytes;
        ASSERT_EQ(made.size(), std::size_t{FLOPPY.total_sectors()} * SECTOR);
        // Sector 0 on, whatever /b says: a raw volume needs its boot sector.
        EXPECT_TRUE(std::equal(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(restore.stored_bytes()),
                               restore.image.begin()));
        EXPECT_TRUE(std::all_of(made.begin() + static_cast<std::ptrdiff_t>(restore.stored_bytes()), made.end(),
                                [](uint8_t b) { return b == 0; }));
        EXPECT_FALSE(bench.machine.volume_to_create(2)) << "kept";
        EXPECT_TRUE(fsck_volume(made).clean) << fsck_volume(made).output;
        EXPECT_EQ(bench.program.sides.target_volume.total_sectors, FLOPPY.total_sectors())
            << "identified again from what it holds";
    }
}

// Every way out before the volume is kept leaves nothing, with no
// quick format and no Danger line (there is no old volume to speak of).
TEST(CreateVolume, ARunThatDoesNotCompleteLeavesNothing) {
    struct Case {
        const char* name;
        std::function<void(Restore&)> fault;
        std::optional<uint16_t> status;
        const char* message;
    };
    const Case cases[] = {
        {"the commit fails", [](Restore& r) { r.bench.machine.fail_commit_of_sector_writes = true; }, 1008,
         "Target disk write error"},
        {"the name is taken meanwhile", [](Restore& r) { r.bench.machine.fail_keep_of_created_volume = true; }, 1008,
         "Target disk write error"},
        {"a write fails",
         [](Restore& r) {
             r.bench.machine.after_transfers(2, Input{.meanwhile = [&r] {
                 r.bench.machine.disk('B').bad_write_sectors.insert(40);
             }});
         },
         1003, "Target disk write error"},
        {"Ctrl-C", [](Restore& r) { r.bench.machine.after_transfers(2, Input{.ctrl_c = true}); }, 130, ""},
        {"the lock is refused", [](Restore& r) { r.bench.machine.set_lock_fails('B', true); }, 322, "Can't lock drive B:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restore restore;
        restore.bench.identify();
        c.fault(restore);
        EXPECT_EQ(restore.bench.run(), c.status) << restore.bench.out();
        EXPECT_NE(restore.bench.out().find(c.message), std::string::npos) << restore.bench.out();
        EXPECT_EQ(restore.bench.out().find("Danger!"), std::string::npos) << restore.bench.out();
        EXPECT_EQ(restore.bench.out().find("quick"), std::string::npos) << restore.bench.out();
        EXPECT_FALSE(restore.bench.machine.has_volume('B'));
        EXPECT_TRUE(restore.bench.machine.volume_to_create(2)) << "to be created again";
        EXPECT_FALSE(restore.bench.machine.volume_locked('B'));
    }
}

TEST(CreateVolume, TheLayoutIsTheSourcesSoWithoutASourceThereIsNone) {
    Bench bench;
    bench.machine.add_volume_to_create('B');
    bench.target_drive('B');
    EXPECT_EQ(exit_status([&] { bench.identify(); }), std::optional<uint16_t>(1));
    EXPECT_NE(bench.out().find("Target drive not recognized."), std::string::npos) << bench.out();

    // A drive as source: its sectors as they are, up to the active end, then zeros.
    Bench copy;
    copy.program.options.fast = true;
    copy.add_drive('C', FLOPPY, 3);
    copy.machine.add_volume_to_create('B');
    copy.source_drive('C');
    copy.target_drive('B');
    copy.identify();
    EXPECT_EQ(copy.run(), std::nullopt) << copy.out();
    const std::vector<uint8_t>& source = copy.machine.disk('C').bytes;
    const std::vector<uint8_t>& made = copy.machine.disk('B').bytes;
    ASSERT_EQ(made.size(), source.size());
    const std::size_t active = (std::size_t{copy.program.sides.source.active_end} + 1) * SECTOR;
    EXPECT_TRUE(std::equal(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(active), source.begin()));
}

}  // namespace
}  // namespace vask::test
