// The run in batch mode: refusals, chunk failures and what is left of the
// target after them, the report, the confirmation and Ctrl-C.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "support/engine_bench.h"
#include "engine/chunk.h"
#include "engine/run.h"

namespace vask::test {
namespace {

// Runs the program's batch mode from start to end on a scripted machine and checks the returned
// status, the console text and the bytes left on the disks. A test sets up a Bench with drives or
// image files, lets it identify both sides, injects a fault or changes the action, and then calls
// run(). An empty status means that the run ended without an error code. The sector numbers
// expected below follow from this layout and from how a copy splits it: sector 0 alone, then
// chunks of 96 sectors, 1..96, 97..192, 193..288. A stop before sector 33 falls inside the system
// area.
const FatLayout FLOPPY;  // 2,880 sectors; system area 0..32

// Two floppies C: and D:, E: the image drive.
void two_floppies(Bench& bench, uint8_t target_seed = 2) {
    // The seeds decide the contents. With 1 against the default 2 the drives share a layout but
    // not their data, so a compare of them fails and a copy visibly changes D:.
    bench.add_drive('C', FLOPPY, 1);
    bench.add_drive('D', FLOPPY, target_seed);
}

// Leaves a copy from C: to D: ready to run, with the answer to its question already queued. Faults
// meant for the run itself are injected after this call, because identify() reads the disks here
// and would meet them first.
void drive_copy(Bench& bench) {
    two_floppies(bench);
    bench.source_drive('C');
    bench.target_drive('D');
    bench.identify();
    bench.machine.push_keys("y");
}

// Queues no key, since a new image file is written without a question. A test whose image already
// exists and is to be overwritten has to push the "y" itself.
void backup_to(Bench& bench, const std::string& path) {
    bench.add_drive('C', FLOPPY, 1);
    bench.source_drive('C');
    bench.target_image(path);
    bench.identify();
}

// Counts write transfers, not sectors: a chunk of 96 sectors written in one call adds one.
std::size_t writes_to(const RamDisk& disk) {
    return static_cast<std::size_t>(
        std::count_if(disk.transfers.begin(), disk.transfers.end(), [](const Transfer& t) { return t.write; }));
}

// The newlines at both ends pin whole lines. Without the last one, code 1 would also be found in a
// report of code 1001.
std::string console_report(const std::string& message, uint16_t code) {
    return "\n" + message + "\nError code : " + std::to_string(code) + "\n";
}

struct RefusalCase {
    const char* name;
    // Prepares everything up to the run, including identify() where the refusal comes after
    // identification. Cases refused for their choice of sides alone leave identify() out.
    std::function<void(Bench&)> set_up;
    std::string message;
    uint16_t code;
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

// Expects both the status and the console report, then compares the state around the run: the
// image file is as it was, present or absent, and no drive received a write.
TEST_P(Refusal, IsReportedWithItsCodeAndTouchesNoTarget) {
    const RefusalCase& c = GetParam();
    Bench bench;
    c.set_up(bench);
    // Drops whatever the preparation printed, so that the report found below comes from the run.
    bench.machine.clear_console();
    // Gives no value for a missing file, so one comparison covers both an image that must stay
    // unchanged and one that must not be created.
    const auto image = [&bench]() -> std::optional<std::vector<uint8_t>> {
        if (!bench.machine.has_file("E:\\X.IMG")) return std::nullopt;
        return bench.machine.file("E:\\X.IMG");
    };
    const auto image_before = image();

    EXPECT_EQ(bench.run(), std::optional<uint16_t>(c.code));
    EXPECT_NE(bench.out().find(console_report(c.message, c.code)), std::string::npos) << bench.out();
    EXPECT_EQ(image(), image_before);
    for (char letter : {'C', 'D'}) {
        // Not every case sets up both drives. A zero entry in the drive table marks a letter
        // without a drive, which has no disk to ask for.
        if (bench.program.drive_table[static_cast<std::size_t>(letter - 'A')] != 0) {
            EXPECT_EQ(writes_to(bench.machine.disk(letter)), 0u) << letter;
        }
    }
    // Holds for the refusals that come late as well, such as an unreadable boot sector: no lock
    // may outlive the run.
    EXPECT_FALSE(bench.machine.volume_locked('D'));
}

// Sets a field of the identified target layout one away from the source's.
std::function<void(Bench&)> layout_differs(void (*change)(VolumeInfo&)) {
    // The change is made after drive_copy() has identified both sides, as identification is what
    // fills in the layout. Since a single field differs, the code in the report shows which check
    // refused.
    return [change](Bench& bench) {
        drive_copy(bench);
        change(bench.program.sides.target_volume);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Validation, Refusal,
    testing::Values(
        RefusalCase{"ProgramError",
                    [](Bench& b) {
                        drive_copy(b);
                        // The value is not one of the actions the run knows. Both sides are
                        // otherwise valid, so nothing but the action can cause the refusal.
                        b.program.action = static_cast<ActionCode>(7);
                    },
                    "Program error", 92},
        RefusalCase{"NoSource", [](Bench& b) { two_floppies(b); b.target_drive('D'); }, "Source not yet specified", 301},
        RefusalCase{"NoTarget", [](Bench& b) { two_floppies(b); b.source_drive('C'); }, "Target not yet specified", 302},
        RefusalCase{"CopyFileToFile",
                    [](Bench& b) {
                        // Neither file exists. The refusal has to come from both sides being
                        // images, before either is opened.
                        b.source_image("E:\\A.IMG");
                        b.target_image("E:\\B.IMG");
                    },
                    "Can't copy file to file", 303},
        RefusalCase{"CompareFileToFile",
                    [](Bench& b) {
                        b.source_image("E:\\A.IMG");
                        b.target_image("D:\\B.IMG");
                        // Shares code 303 with the copy, so only the message tells the two apart.
                        // The images lie on different drives here, which makes no difference to
                        // the refusal.
                        b.program.action = ACTION_COMPARE;
                    },
                    "Can't compare file to file", 303},
        RefusalCase{"SameDrive",
                    [](Bench& b) {
                        two_floppies(b);
                        b.source_drive('C');
                        b.target_drive('C');
                    },
                    "Target identical to source", 304},
        RefusalCase{"SourceImageOnTargetDrive",
                    [](Bench& b) {
                        two_floppies(b);
                        // The message is the same as in the next case; the code tells which side
                        // is the image, 305 for the source and 306 for the target. The file is
                        // never created, so its path alone must be enough.
                        b.source_image("D:\\C.IMG");
                        b.target_drive('D');
                    },
                    "Source and target on same drive", 305},
        RefusalCase{"TargetImageOnSourceDrive",
                    [](Bench& b) {
                        two_floppies(b);
                        b.source_drive('C');
                        b.target_image("C:\\C.IMG");
                    },
                    "Source and target on same drive", 306},
        RefusalCase{"CopyCompareIntoImage",
                    [](Bench& b) {
                        backup_to(b, "E:\\X.IMG");
                        b.program.action = ACTION_COPY_COMPARE;
                    },
                    "Can't copy+compare an image file", 307},
        RefusalCase{"CompareWithMissingImage",
                    [](Bench& b) {
                        backup_to(b, "E:\\X.IMG");
                        b.program.action = ACTION_COMPARE;
                    },
                    "Target file not found", 308},
        RefusalCase{"CompareWithForeignFile",
                    [](Bench& b) {
                        // Filled with one repeated byte, the file exists but carries nothing that
                        // marks it as an image. That separates code 309 from the 308 of a missing
                        // file.
                        b.machine.put_file("E:\\X.IMG", std::vector<uint8_t>(4096, 0x41));
                        backup_to(b, "E:\\X.IMG");
                        b.program.action = ACTION_COMPARE;
                    },
                    "Target file not created by VASK", 309},
        RefusalCase{"SectorsPerCluster", layout_differs([](VolumeInfo& v) { ++v.sectors_per_cluster; }),
                    "Source and target layouts differ in sectors per cluster", 1},
        RefusalCase{"RootSectors", layout_differs([](VolumeInfo& v) { ++v.root_dir_sectors; }),
                    "Source and target layouts differ in root directory sectors", 2},
        RefusalCase{"RootEntries", layout_differs([](VolumeInfo& v) { v.root_entries += 16; }),
                    "Source and target layouts differ in root directory entries", 3},
        RefusalCase{"SectorsPerFat", layout_differs([](VolumeInfo& v) { ++v.sectors_per_fat; }),
                    "Source and target layouts differ in sectors per FAT", 4},
        RefusalCase{"FatCount", layout_differs([](VolumeInfo& v) { ++v.fat_count; }),
                    "Source and target layouts differ in number of FATs", 5},
        RefusalCase{"OneMoreCluster",
                    [](Bench& b) {
                        // Builds a real volume with one cluster more instead of changing a field
                        // after identification. Code 6 also shows that the five fields checked
                        // under codes 1 to 5 still agree.
                        FatLayout larger = FLOPPY;
                        ++larger.cluster_count;
                        b.add_drive('C', FLOPPY, 1);
                        b.add_drive('D', larger, 2);
                        b.source_drive('C');
                        b.target_drive('D');
                        b.identify();
                    },
                    "Source and target layouts differ in number of clusters", 6},
        RefusalCase{"NoSpaceForImage",
                    [](Bench& b) {
                        // One byte less than the sectors alone need: 2,880 * 512 - 1 = 1,474,559.
                        // The refusal comes before the file is created.
                        b.machine.set_free_bytes('E', 2880 * SECTOR - 1);
                        backup_to(b, "E:\\X.IMG");
                    },
                    "Not enough free disk space to write image file", 321},
        RefusalCase{"LockRefused",
                    [](Bench& b) {
                        // The queued "y" is needed here too, because the lock is requested only
                        // after the question has been answered.
                        b.machine.set_lock_fails('D', true);
                        drive_copy(b);
                    },
                    "Can't lock drive D:. Reboot with Win95/DOS start-up disk and run VASK again.", 322},
        RefusalCase{"ImageCannotBeCreated", [](Bench& b) { backup_to(b, "E:\\NODIR\\X.IMG"); },
                    "Can not open output file E:\\NODIR\\X.IMG", 250},
        RefusalCase{"SourceImageGone",
                    [](Bench& b) {
                        b.machine.put_file("E:\\C.IMG", backup_image(FLOPPY, 1));
                        b.add_drive('D', FLOPPY, 2);
                        b.source_image("E:\\C.IMG");
                        b.target_drive('D');
                        b.identify();
                        // Identification still found the image, so the run passes its checks and
                        // fails when it opens the file. Code 250 serves input and output files
                        // alike; the message names which.
                        b.machine.delete_file("E:\\C.IMG");
                        b.machine.push_keys("y");
                    },
                    "Can not open input file E:\\C.IMG", 250},
        RefusalCase{"TargetBootSectorUnreadable",
                    [](Bench& b) {
                        drive_copy(b);
                        // Set after identification has read this sector. The run reads the
                        // target's boot sector once more before its first chunk, and that read
                        // fails with 326 instead of the 1005 of a failed read inside the chunk
                        // loop.
                        b.machine.disk('D').bad_read_sectors.insert(0);
                    },
                    "Target disk read error", 326},
        RefusalCase{"TargetImageTooShortForItsIdentity",
                    [](Bench& b) {
                        b.machine.put_file("E:\\X.IMG", backup_image(FLOPPY, 1));
                        backup_to(b, "E:\\X.IMG");
                        b.program.action = ACTION_COMPARE;
                        // Cut to less than one sector after identification, the file fails before
                        // the first chunk with 325. The chunk failure TargetImageShort keeps 1,000
                        // sectors and therefore gets as far as 1006.
                        b.machine.file("E:\\X.IMG").resize(100);
                    },
                    "Target file read error", 325}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A disk D: that loses a bit of one sector whenever it is written.
class WeakSectorMachine : public ScriptedMachine {
public:
    static constexpr uint32_t WEAK_SECTOR = 150;  // in the third chunk, 97..192
    // Reports success although the stored data is damaged, so the write looks good and only
    // reading it back can show the error. The caller's buffer stays intact, which keeps the
    // expected side of the comparison right.
    int write_sectors(uint8_t drive_index, uint16_t count, uint32_t first, const void* buffer) override {
        const int result = ScriptedMachine::write_sectors(drive_index, count, first, buffer);
        // Drive indexes count from A: = 0, so 3 is D:. The range is half open: a write of 96
        // sectors from 97 covers 97..192 and includes 150, one from 193 does not.
        if (result == 0 && drive_index == 3 && first <= WEAK_SECTOR && WEAK_SECTOR < first + count)
            disk('D').sector(WEAK_SECTOR)[100] ^= 0x01;
        return result;
    }
};

struct ChunkFailureCase {
    const char* name;
    // A factory instead of a machine, because a case has to be copyable and a unique_ptr is not.
    // Each test also gets a fresh machine this way, and a fault that needs overridden behaviour
    // can supply a subclass.
    std::function<std::unique_ptr<ScriptedMachine>()> machine;
    std::function<void(Bench&)> set_up;
    std::string message;
    uint16_t code;
};

class ChunkFailure : public testing::TestWithParam<ChunkFailureCase> {};

std::unique_ptr<ScriptedMachine> plain_machine() { return std::make_unique<ScriptedMachine>(); }

// Covers failures after the first checks have passed. The codes from 1001 to 1007 tell which side
// failed and whether it was a read, a write or a comparison.
TEST_P(ChunkFailure, IsReportedWithItsCodeAndReleasesTheLock) {
    const ChunkFailureCase& c = GetParam();
    Bench bench(c.machine());
    c.set_up(bench);

    EXPECT_EQ(bench.run(), std::optional<uint16_t>(c.code));
    EXPECT_NE(bench.out().find(console_report(c.message, c.code)), std::string::npos) << bench.out();
    EXPECT_EQ(bench.out().find(" KB "), std::string::npos) << "no completion report";
    EXPECT_FALSE(bench.machine.volume_locked('D'));
    // Compares the two counts instead of expecting one lock, so it also holds for image targets,
    // where no drive is locked and both are zero.
    EXPECT_EQ(bench.machine.lock_calls, bench.machine.unlock_calls);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ChunkFailure,
    testing::Values(
        ChunkFailureCase{"SourceSectorUnreadable", plain_machine,
                         [](Bench& b) {
                             drive_copy(b);
                             // Lies in the chunk 193..288, so the sectors up to 192 are copied
                             // before the failure.
                             b.machine.disk('C').bad_read_sectors.insert(200);
                         },
                         "Source disk read error", 1001},
        ChunkFailureCase{"SourceImageShort", plain_machine,
                         [](Bench& b) {
                             b.machine.put_file("E:\\C.IMG", backup_image(FLOPPY, 1));
                             b.add_drive('D', FLOPPY, 2);
                             b.source_image("E:\\C.IMG");
                             b.target_drive('D');
                             b.identify();
                             // Shortened after identification accepted the whole image. The first
                             // 1,000 sectors can still be read, so the error comes up in the
                             // middle of the chunk loop.
                             b.machine.file("E:\\C.IMG").resize(1000 * SECTOR);
                             b.machine.push_keys("y");
                         },
                         "Source file read error", 1002},
        ChunkFailureCase{"TargetSectorUnwritable", plain_machine,
                         [](Bench& b) {
                             drive_copy(b);
                             b.machine.disk('D').bad_write_sectors.insert(200);
                         },
                         "Target disk write error", 1003},
        ChunkFailureCase{"ImageDiskFull", plain_machine,
                         [](Bench& b) {
                             backup_to(b, "E:\\X.IMG");
                             // Another program fills E: once the run has started.
                             ScriptedMachine& m = b.machine;
                             // The run reads the clock only after it has checked the free space,
                             // so the check still sees enough room and the shortage strikes during
                             // the writes. With the smaller amount set beforehand the result would
                             // be the refusal 321.
                             m.tick_source = [&m] {
                                 m.set_free_bytes('E', 300 * SECTOR);
                                 return 0;
                             };
                         },
                         "Target file write error", 1004},
        ChunkFailureCase{"TargetReadBackFails", plain_machine,
                         [](Bench& b) {
                             drive_copy(b);
                             b.program.action = ACTION_COPY_COMPARE;
                             // The writes to this sector succeed; only the read-back of the
                             // copy+compare action meets the fault, which makes it 1005 and not
                             // 1003.
                             b.machine.disk('D').bad_read_sectors.insert(200);
                         },
                         "Target disk read error", 1005},
        ChunkFailureCase{"TargetImageShort", plain_machine,
                         [](Bench& b) {
                             b.machine.put_file("E:\\X.IMG", backup_image(FLOPPY, 1));
                             backup_to(b, "E:\\X.IMG");
                             b.program.action = ACTION_COMPARE;
                             b.machine.file("E:\\X.IMG").resize(1000 * SECTOR);
                         },
                         "Target file read error", 1006},
        ChunkFailureCase{"ReadBackDiffers", [] { return std::make_unique<WeakSectorMachine>(); },
                         [](Bench& b) {
                             drive_copy(b);
                             // The damaged byte is number 100 of the sector, 64h in the report. A
                             // single byte differs, so the range starts and ends at the same
                             // offset.
                             b.program.action = ACTION_COPY_COMPARE;
                         },
                         "Compare error at offset 64h to 64h of sector 150", 1007}),
    [](const testing::TestParamInfo<ChunkFailureCase>& info) { return std::string(info.param.name); });

// What a stopped copy leaves of the target.

// A backup that stops leaves no image: the recovery deletes it once, also
// when the batch report of the failure ends the program by throwing.
TEST(StoppedCopy, PartialImageIsGone) {
    struct Case {
        const char* fault;
        std::function<void(Bench&)> set_up;
        uint16_t code;
    };
    const Case cases[] = {
        {"another program fills the disk during the run",
         [](Bench& b) {
             ScriptedMachine& m = b.machine;
             m.tick_source = [&m] {
                 m.set_free_bytes('E', 300 * SECTOR);
                 return 0;
             };
         },
         1004},
        {"a source sector is unreadable", [](Bench& b) { b.machine.disk('C').bad_read_sectors.insert(500); }, 1001},
        {"no room is left for the trailer",
         [](Bench& b) {
             // Without the old file there is no size to count as free. The 2,880 sectors fit and
             // 100 bytes remain, too few for the 512 that follow them, so the free space check
             // passes and the failure comes at the very end of the backup.
             b.machine.delete_file("E:\\X.IMG");
             b.machine.set_free_bytes('E', 2880 * SECTOR + 100);
         },
         1021},
        {"the image does not reach the medium when it is closed",
         [](Bench& b) { b.machine.fail_commit_on_close = true; }, 1021},
        {"no transfer buffer after the file was created", [](Bench& b) { b.machine.fail_allocation_of_size(49152); },
         251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Bench bench;
        // Put in place before identification, so every case starts as an overwrite and needs the
        // "y" below. The old image is not restored: after a failed run there is no file of that
        // name at all.
        bench.machine.put_file("E:\\X.IMG", backup_image(FLOPPY, 3));  // an old image of that name
        backup_to(bench, "E:\\X.IMG");
        bench.machine.push_keys("y");
        c.set_up(bench);
        // A set_up may have deleted the file itself. Clearing the list leaves only the deletions
        // made by the run.
        bench.machine.delete_calls.clear();
        EXPECT_EQ(bench.run(), std::optional<uint16_t>(c.code)) << bench.out();
        EXPECT_FALSE(bench.machine.has_file("E:\\X.IMG"));
        EXPECT_EQ(bench.machine.delete_calls, std::vector<std::string>{"E:\\X.IMG"}) << "deleted once, by the recovery";
    }
}

// The target FATs hold only their heads, the root directory is empty, and
// fsck.fat finds a clean volume with no files.
void expect_quick_formatted(const RamDisk& target_disk) {
    const std::vector<uint8_t>& bytes = target_disk.bytes;
    for (uint32_t copy = 0; copy < FLOPPY.fat_count; ++copy) {
        // The FAT copies follow one another without a gap, so copy 1 starts sectors_per_fat
        // sectors after copy 0.
        const std::size_t fat = std::size_t{FLOPPY.first_fat_sector() + copy * FLOPPY.sectors_per_fat} * SECTOR;
        // In a 12-bit FAT the first two entries fill three bytes: the media byte and two of FFh.
        // They belong to no cluster. All entries after them must be 0, which marks free clusters.
        EXPECT_EQ(bytes[fat], FLOPPY.media);
        EXPECT_EQ(bytes[fat + 1], 0xFF);
        EXPECT_EQ(bytes[fat + 2], 0xFF);
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(fat + 3),
                                bytes.begin() + static_cast<std::ptrdiff_t>(fat + FLOPPY.sectors_per_fat * SECTOR),
                                [](uint8_t b) { return b == 0; }))
            << "FAT copy " << copy;
    }
    EXPECT_TRUE(std::all_of(bytes.begin() + FLOPPY.first_root_sector() * SECTOR,
                            bytes.begin() + FLOPPY.first_data_sector() * SECTOR, [](uint8_t b) { return b == 0; }));
    const FsckVerdict verdict = fsck_volume(bytes);
    EXPECT_TRUE(verdict.clean) << verdict.output;
    // The space in front of the 0 keeps a count such as "10 files" from matching.
    EXPECT_NE(verdict.output.find(" 0 files"), std::string::npos) << verdict.output;
}

// The number in the message is the start of the chunk that failed, 193, and not the bad sector
// 200. It lies past the system area, so the boot sector, FATs and root directory are all the
// source's, and a new format of the FATs and root makes a usable empty volume.
TEST(StoppedCopy, PastTheSystemAreaTheTargetIsQuickFormatted) {
    Bench bench;
    drive_copy(bench);
    bench.machine.disk('C').bad_read_sectors.insert(200);  // the chunk 193..288

    EXPECT_EQ(bench.run(), std::optional<uint16_t>(1001));
    EXPECT_NE(bench.out().find(console_report("Source disk read error", 1001) +
                               "\nSector 0 - 193 overwritten. Target quick fortmatted.\n"),
              std::string::npos)
        << bench.out();
    expect_quick_formatted(bench.machine.disk('D'));
}

TEST(StoppedCopy, ACompareErrorAfterTheCopyQuickFormatsTheTarget) {
    Bench bench(std::make_unique<WeakSectorMachine>());
    drive_copy(bench);
    bench.program.action = ACTION_COPY_COMPARE;

    EXPECT_EQ(bench.run(), std::optional<uint16_t>(1007));
    // Sector 150 was written before the comparison failed, yet the message gives 97, the start of
    // its chunk: a chunk counts as done only after it has been compared. 97 is past sector 32, so
    // the target is formatted.
    EXPECT_NE(bench.out().find("\nSector 0 - 97 overwritten. Target quick fortmatted.\n"), std::string::npos)
        << bench.out();
    expect_quick_formatted(bench.machine.disk('D'));
}

TEST(StoppedCopy, InsideTheSystemAreaTheTargetIsLeftWithTheDangerWarning) {
    Bench bench;
    drive_copy(bench);
    bench.machine.disk('C').bad_read_sectors.insert(10);  // the chunk 1..96, after sector 0
    // The target differs from the source from the start, so any further sector copied would show
    // up in the comparison below.
    const std::vector<uint8_t> before = bench.machine.disk('D').bytes;

    EXPECT_EQ(bench.run(), std::optional<uint16_t>(1001));
    // Only sector 0 was done when the chunk starting at 1 failed. The target then has the source's
    // boot sector in front of its own old FATs, and the run does not format such a mixture.
    EXPECT_NE(bench.out().find("\nDanger! Sector 0 - 1 overwritten. Target has invalid data and needs to be "
                               "formatted under DOS!\n"),
              std::string::npos)
        << bench.out();
    const std::vector<uint8_t>& after = bench.machine.disk('D').bytes;
    EXPECT_TRUE(std::equal(after.begin() + SECTOR, after.end(), before.begin() + SECTOR))
        << "nothing but sector 0 was written";
}

// The different seeds make the comparison fail with 1007, the code that has a copy+compare format
// its target. Here the recovery must stay out, since nothing was written. No key is queued because
// a compare asks no question.
TEST(StoppedCompare, LeavesTheTargetAlone) {
    Bench bench;
    two_floppies(bench);
    bench.source_drive('C');
    bench.target_drive('D');
    bench.identify();
    bench.program.action = ACTION_COMPARE;
    const std::vector<uint8_t> before = bench.machine.disk('D').bytes;

    EXPECT_EQ(bench.run(), std::optional<uint16_t>(1007));
    EXPECT_EQ(bench.out().find("overwritten"), std::string::npos);
    EXPECT_EQ(bench.machine.disk('D').bytes, before);
}

// The report.

TEST(Report, GivesAmountTimeAndRate) {
    const struct {
        int32_t ticks;
        const char* report;
    } cases[] = {
        {182, "19,999\n\n10,000 KB copied in 10.00 seconds, or 1,000 KB per second.\n"},
        // 5.545 seconds and 1,801.98 KB per second, each rounded to the nearest
        {101, "19,999\n\n10,000 KB copied in 5.55 seconds, or 1,802 KB per second.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        Bench bench;
        bench.machine.add_volume('C', make_volume(fat16_20000(), 1));
        bench.source_drive('C');
        bench.target_image("E:\\BIG.IMG");
        bench.identify();
        int readings = 0;
        // The first reading is the start time and all later ones give the same end time. The
        // elapsed ticks are therefore exact however often the run looks at the clock.
        bench.machine.tick_source = [&readings, &c] { return readings++ == 0 ? 5000 : 5000 + c.ticks; };

        ASSERT_EQ(bench.run(), std::nullopt) << bench.out();
        EXPECT_NE(bench.out().find("\nCopying sectors 0 to 19,999\n"), std::string::npos) << bench.out();
        EXPECT_NE(bench.out().find(c.report), std::string::npos) << bench.out();
        // The image holds all the sectors and a trailer of 512 bytes.
        EXPECT_EQ(bench.machine.file("E:\\BIG.IMG").size(), 20000u * SECTOR + 512);
    }
}

// The scripted clock stands still, so the elapsed time is zero. The report then has to leave out
// the rate, which would be a division by zero, but still gives the amount: 2,880 sectors of 512
// bytes are 1,440 KB.
TEST(Report, WithoutMeasurableTimeGivesNoRate) {
    Bench bench;
    backup_to(bench, "E:\\X.IMG");
    ASSERT_EQ(bench.run(), std::nullopt) << bench.out();
    EXPECT_NE(bench.out().find("\n1,440 KB copied in 0.00 seconds.\n"), std::string::npos) << bench.out();
    EXPECT_EQ(bench.out().find("OK to proceed"), std::string::npos) << "a new image file is not confirmed";
}

// The confirmation.

struct AnswerCase {
    const char* keys;
    bool proceeds;
};

class Confirmation : public testing::TestWithParam<AnswerCase> {};

// Other keys, Enter included, neither answer nor fall back to a default: in "x\r q7y" five keys
// are passed over before the "y" counts. A refusal is no error, so the status is empty both ways,
// and what separates them is whether anything was locked or written.
TEST_P(Confirmation, OnlyYGoesOnAndOnlyNOrEscDeclines) {
    const AnswerCase& c = GetParam();
    Bench bench;
    // Spells out the set-up instead of calling drive_copy(), which would queue a "y" ahead of the
    // keys under test.
    two_floppies(bench);
    bench.source_drive('C');
    bench.target_drive('D');
    bench.identify();
    bench.machine.disk('D').transfers.clear();
    bench.machine.push_keys(c.keys);

    EXPECT_EQ(bench.run(), std::nullopt) << bench.out();
    EXPECT_NE(bench.out().find(std::string("\nALL DATA ON DRIVE D: WILL BE LOST!\nOK to proceed [Y/N] ? ") +
                               (c.proceeds ? "y\n" : "n\n")),
              std::string::npos)
        << bench.out();
    EXPECT_EQ(writes_to(bench.machine.disk('D')) != 0, c.proceeds);
    EXPECT_EQ(bench.machine.lock_calls, c.proceeds ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, Confirmation,
                         testing::Values(AnswerCase{"y", true}, AnswerCase{"Y", true}, AnswerCase{"n", false},
                                         AnswerCase{"N", false}, AnswerCase{"\x1b", false},
                                         AnswerCase{"x\r q7y", true}, AnswerCase{"\r\ra n", false}),
                         [](const testing::TestParamInfo<AnswerCase>& info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, so any
                             // other key is written as x and its character code. Esc becomes
                             // "x27", and "x\r q7y" becomes "xx13x32q7y". The cast is needed
                             // because isalnum is undefined for negative values.
                             for (const char* k = info.param.keys; *k != '\0'; ++k)
                                 name += std::isalnum(static_cast<unsigned char>(*k)) ? std::string(1, *k)
                                                                                       : "x" + std::to_string(int{*k});
                             return name;
                         });

// A target drive that refuses writes is reported as the write error before
// anything is asked, saying that it is write-protected; a compare, which only
// reads it, runs as ever.
TEST(Confirmation, AWriteProtectedTargetIsReportedWithoutBeingAskedAbout) {
    for (const ActionCode action : {ACTION_COPY, ACTION_COPY_COMPARE, ACTION_COMPARE}) {
        SCOPED_TRACE(static_cast<int>(action));
        const bool writes = action != ACTION_COMPARE;
        Bench bench;
        drive_copy(bench);
        bench.program.action = action;
        RamDisk& target = bench.machine.disk('D');
        target.write_protected = true;
        // Forgets the transfers made during preparation, so the count below is that of the run.
        target.transfers.clear();

        const std::optional<uint16_t> status = bench.run();
        EXPECT_EQ(bench.out().find("OK to proceed"), std::string::npos) << bench.out();
        EXPECT_EQ(writes_to(target), 0u);
        if (writes) {
            EXPECT_EQ(status, ERR_TARGET_DISK_WRITE);
            // Compares the whole console output, so a question, a progress line or a recovery
            // message would fail the test as well.
            EXPECT_EQ(bench.out(),
                      "\nTarget disk write error\nDrive D: is write-protected: nothing was written.\nError code : 1003\n");
            EXPECT_EQ(bench.machine.lock_calls, 0);
        } else {
            // The status is left unchecked here: the two drives differ, so the comparison itself
            // ends in an error. What matters is that it was started at all.
            EXPECT_NE(bench.out().find("\nComparing sectors "), std::string::npos) << bench.out();
        }
    }
}

TEST(Confirmation, AnExistingImageIsNamedAndItsSizeCountsAsFree) {
    Bench bench;
    bench.machine.put_file("E:\\X.IMG", std::vector<uint8_t>(1024 * 1024, 0));
    // The new image needs 1,440 KB and 512 bytes. The free 600 KB are too few, but with the 1,024
    // KB of the file to be replaced there are 1,624 KB.
    bench.machine.set_free_bytes('E', 600 * 1024);  // enough only with the old file's megabyte
    backup_to(bench, "E:\\X.IMG");
    bench.machine.push_keys("y");

    ASSERT_EQ(bench.run(), std::nullopt) << bench.out();
    EXPECT_NE(bench.out().find("\nFile E:\\X.IMG will be overwritten\nOK to proceed [Y/N] ? y\n"),
              std::string::npos)
        << bench.out();
    EXPECT_EQ(bench.machine.file("E:\\X.IMG").size(), 2880u * SECTOR + 512);
}

// A target that the machine names as held (mounted, a loop device, another
// process; an image file another run writes) is refused with the lock's
// code before the question, the holder's line under the DOS text, and
// nothing is locked, opened or written.
TEST(HeldTargets, AreRefusedBeforeTheQuestionNamingTheHolder) {
    struct Case {
        const char* what;
        std::function<void(Bench&)> set_up;
        // Written out in full because the holder's line stands between the message and the code,
        // where console_report() has no place for it.
        std::string expected;
    };
    const Case cases[] = {
        {"a drive",
         [](Bench& b) {
             drive_copy(b);
             b.machine.disk('D').holder = "D: is mounted on /mnt/d";
         },
         "\nCan't lock drive D:. Reboot with Win95/DOS start-up disk and run VASK again.\nD: is mounted on /mnt/d\n"
         "Error code : 322\n"},
        {"an existing image file",
         [](Bench& b) {
             b.machine.put_file("E:\\X.IMG", std::vector<uint8_t>(1024, 0));
             b.machine.file_holders["E:\\X.IMG"] = "E:\\X.IMG is held by process 12 (vask)";
             backup_to(b, "E:\\X.IMG");
             // A "y" is waiting in both cases, so a run that did ask would go on and write. The
             // checks for no lock and no write would then fail too.
             b.machine.push_keys("y");
         },
         "\nCan't lock file E:\\X.IMG.\nE:\\X.IMG is held by process 12 (vask)\nError code : 322\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench;
        c.set_up(bench);
        // The image case has no drive D:, so the disk may only be asked for where the volume
        // exists.
        if (bench.machine.has_volume('D')) bench.machine.disk('D').transfers.clear();
        EXPECT_EQ(bench.run(), std::optional<uint16_t>(ERR_LOCK));
        EXPECT_EQ(bench.out().find("OK to proceed"), std::string::npos) << bench.out();
        EXPECT_NE(bench.out().find(c.expected), std::string::npos) << bench.out();
        EXPECT_EQ(bench.machine.lock_calls, 0);
        if (bench.machine.has_volume('D')) {
            EXPECT_EQ(writes_to(bench.machine.disk('D')), 0u);
        }
        if (bench.machine.has_file("E:\\X.IMG")) {
            // The file was made with 1,024 bytes, while a finished image of this floppy is far
            // larger. An unchanged size shows that it was neither truncated nor rewritten.
            EXPECT_EQ(bench.machine.file("E:\\X.IMG").size(), 1024u) << "the held image was written";
        }
    }
}

// Where the machine keeps an account of what reached the medium (writes
// held back, failing after their calls), the recovery follows it: a copy
// none of whose writes got there says the drive is unchanged, with no
// Danger line and no quick format; one whose writes reached it warns as
// ever.
TEST(StoppedCopy, TheRecoveryFollowsWhatTheWritesReached) {
    struct Case {
        const char* what;
        bool fail_later;      // every write taken, none reaching the disk
        uint32_t bad_write;   // else a sector whose write fails (0: none)
        uint32_t bad_read;    // a source sector that fails (0: none)
        std::string expected;
        bool unchanged;
    };
    const Case cases[] = {
        {"every write refused after its call", true, 0, 0,
         console_report("Target disk write error", 1003) + "\nDrive D: is unchanged: no write reached it.\n", true},
        {"a write that fails at its call, past the system area", false, 200, 0,
         console_report("Target disk write error", 1003) + "\nSector 0 - 193 overwritten. Target quick fortmatted.\n",
         false},
        {"a source read that fails inside the system area", false, 0, 10,
         console_report("Source disk read error", 1001) +
             "\nDanger! Sector 0 - 1 overwritten. Target has invalid data and needs to be formatted under DOS!\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench;
        drive_copy(bench);
        RamDisk& target = bench.machine.disk('D');
        // Turned on in all three cases, so the last two also show that keeping an account does not
        // by itself silence the usual recovery.
        target.writes_accounted = true;
        target.writes_fail_later = c.fail_later;
        if (c.bad_write != 0) target.bad_write_sectors.insert(c.bad_write);
        if (c.bad_read != 0) bench.machine.disk('C').bad_read_sectors.insert(c.bad_read);
        const std::vector<uint8_t> before = target.bytes;

        // The status is not checked separately, as the expected text already contains the error
        // code.
        bench.run();
        EXPECT_NE(bench.out().find(c.expected), std::string::npos) << bench.out();
        if (c.unchanged) {
            EXPECT_EQ(bench.out().find("Danger"), std::string::npos) << bench.out();
            EXPECT_EQ(bench.out().find("quick fortmatted"), std::string::npos) << bench.out();
            EXPECT_TRUE(target.bytes == before) << "the target changed";
        }
    }
}

// The end of a run with a target drive.

TEST(EndOfRun, TheRunTakesTheLockOnlyWhereDos7LeavesItToTheRunAndReleasesIt) {
    struct Case {
        dos::Version version;
        bool query_succeeds;
        int locks;
    };
    // Only version 7.10 with a failing lock query makes the run take the lock itself. If the query
    // succeeds, or under version 6.22, no lock is requested and none may be released.
    for (const Case c : {Case{{7, 10}, false, 1}, Case{{7, 10}, true, 0}, Case{{6, 22}, false, 0}}) {
        SCOPED_TRACE(std::to_string(c.version.major) + (c.query_succeeds ? ", lock state query succeeds" : ""));
        Bench bench;
        bench.machine.set_version(c.version);
        bench.machine.set_lock_query_succeeds('D', c.query_succeeds);
        // Starts away from the root, so that the check at the end shows the run moved there.
        bench.machine.set_current_directory('D', "OLD");
        drive_copy(bench);

        ASSERT_EQ(bench.run(), std::nullopt) << bench.out();
        EXPECT_EQ(bench.machine.lock_calls, c.locks);
        EXPECT_EQ(bench.machine.unlock_calls, c.locks);
        EXPECT_FALSE(bench.machine.volume_locked('D'));
        // A placeholder that is not the root, so a call that leaves the string untouched cannot
        // pass for an empty path.
        std::string directory = "?";
        // Drives count from A: = 1 in this call, so D: is 4, unlike the zero-based index that
        // write_sectors takes.
        EXPECT_TRUE(bench.machine.current_directory(4, directory));
        EXPECT_EQ(directory, "") << "the target drive's root is current after the run";
    }
}

// A run stopped from outside: Ctrl-C ends the program with status 130, a
// termination signal with 128 + its number. Either way the program writes no
// more to the target: a drive is left with the Danger warning, never
// formatted, the lock is released, and a partial image is deleted.
struct OutsideStop {
    const char* name;
    std::optional<uint16_t> status;
    // Arms the stop to strike after the given number of machine calls, so it can be placed within
    // a run. For a signal the exit status is handed over along with it: 143 is 128 + 15, 129 is
    // 128 + 1.
    void (*arrange)(ScriptedMachine& machine, int calls);
};

const OutsideStop OUTSIDE_STOPS[] = {
    {"Ctrl-C", 130, [](ScriptedMachine& m, int calls) { m.request_break_after_calls(calls); }},
    {"SIGTERM", 143, [](ScriptedMachine& m, int calls) { m.request_termination_after_calls(calls, 143); }},
    {"SIGHUP", 129, [](ScriptedMachine& m, int calls) { m.request_termination_after_calls(calls, 129); }},
};

TEST(OutsideStop, MidCopyToADriveReleasesTheLockAndWarnsWithoutFormatting) {
    for (const OutsideStop& stop : OUTSIDE_STOPS) {
        SCOPED_TRACE(stop.name);
        Bench bench;
        drive_copy(bench);
        const std::vector<uint8_t> source = bench.machine.disk('C').bytes;
        // 60 machine calls reach into the chunk loop. The number depends on how many calls the run
        // makes before and within it, and the assertion on the writes below fails if the stop no
        // longer falls there.
        stop.arrange(bench.machine, 60);

        EXPECT_EQ(bench.run(), stop.status);
        const RamDisk& target = bench.machine.disk('D');
        // The first two writes are sector 0 and the chunk 1..96, which already covers the system
        // area. A third proves that a failure at this point would have led to a quick format.
        ASSERT_GT(writes_to(target), 2u) << "the stop came inside the chunk loop, past the system area";
        EXPECT_EQ(bench.out().find(" KB copied"), std::string::npos);
        EXPECT_EQ(bench.out().find("quick fortmatted"), std::string::npos) << bench.out();
        EXPECT_FALSE(bench.machine.volume_locked('D'));
        EXPECT_EQ(bench.machine.unlock_calls, 1);
        EXPECT_NE(bench.out().find("\nDanger! Sector 0 - "), std::string::npos) << bench.out();
        // The FATs are the source's, as copied: nothing was formatted.
        const std::size_t fat = FLOPPY.first_fat_sector() * SECTOR;
        // A quick format would have zeroed this sector from its fourth byte on, so equality with
        // the source shows that the copied FAT was left alone.
        EXPECT_TRUE(std::equal(target.bytes.begin() + fat, target.bytes.begin() + fat + SECTOR, source.begin() + fat));
    }
}

TEST(OutsideStop, MidBackupDeletesThePartialImage) {
    for (const OutsideStop& stop : OUTSIDE_STOPS) {
        SCOPED_TRACE(stop.name);
        Bench bench;
        backup_to(bench, "E:\\X.IMG");
        // Fewer calls than in the drive copy, and again tied to the calls a run makes. The
        // progress line expected below shows that the file was already being written when the stop
        // came.
        stop.arrange(bench.machine, 40);

        EXPECT_EQ(bench.run(), stop.status);
        EXPECT_NE(bench.out().find("\nSector "), std::string::npos) << "the stop came inside the chunk loop";
        EXPECT_EQ(bench.out().find(" KB copied"), std::string::npos);
        EXPECT_FALSE(bench.machine.has_file("E:\\X.IMG"));
    }
}

}  // namespace
}  // namespace vask::test
