// Drives on the partitions of disks, as the host options map them: DISK:N
// read as a partition only when it is no path of its own, --disk giving
// letters in DOS's order, --create naming a new file only, and the
// listings, on disk images made by hand and a machine's tree made in a
// scratch directory.
#include <sstream>

#include <gtest/gtest.h>

#include "host/disks/disk_drives.h"
#include "host/disks/disk_listing.h"
#include "host/options/host_options.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

// Disk 1: FAT16 primary 1, Linux 2, extended 3 with logical 5 (FAT16),
// 6 (FAT32 type) and 7 (FAT16); FAT16 primary 4.
std::vector<uint8_t> first_disk() {
    // Sectors are 512 bytes, so 40000 of them make 20480000 bytes, which the listing test expects
    // to see as 19.5 MB.
    std::vector<uint8_t> disk(40000 * 512, 0);
    // Each slot is type, first sector and sector count. The extended partition covers sectors 6100
    // to 36099, so slot 4 can start at 36100 without an overlap, which would get the whole table
    // refused.
    put_record(disk, 0, {{0x06, 100, 5000}, {0x83, 5100, 1000}, {0x05, 6100, 30000}, {0x0E, 36100, 3000}});
    // The two entries of a chain record count from different places: the logical drive from the
    // record's own sector (6100 + 100 = 6200), the link from the start of the extended partition
    // (6100 + 6000 = 12100, where the next record is put).
    put_record(disk, 6100, {{0x06, 100, 5000}, {0x05, 6000, 6000}});
    // Here the two bases differ: the drive is at 12100 + 100 = 12200, while the link is 6100 +
    // 12000 = 18100.
    put_record(disk, 12100, {{0x0C, 100, 5000}, {0x05, 12000, 6000}});
    // A record without a second entry ends the chain, so 7 is the last number on this disk.
    put_record(disk, 18100, {{0x04, 100, 5000}});
    // Only partitions 1, 5 and 7 get a boot sector. Partitions 4 and 6 stay zeros, which lets the
    // tests show that a letter depends on the type in the table, while the file system and label
    // columns need a boot sector.
    put_fat12_boot(disk, 100, 5000, "FIRST");
    put_fat12_boot(disk, 6200, 5000, "LOGICAL5");
    put_fat12_boot(disk, 18200, 5000, "LOGICAL7");
    return disk;
}

// Gives each test a scratch directory with three disks: one.img with primaries and a chain,
// two.img whose first slot is no DOS partition, and bad.img whose table must be refused.
// GoogleTest builds a new fixture for each test, so files a test adds are not seen by the others.
class DiskDrivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_bytes(scratch / "one.img", first_disk());
        std::vector<uint8_t> second(20000 * 512, 0);
        // Slot 1 is a Linux type, so the first primary DOS sees here is partition 2. The extended
        // partition has the LBA type 0x0F where one.img has 0x05, so both kinds of chain are
        // walked.
        put_record(second, 0, {{0x83, 100, 1000}, {0x06, 2000, 5000}, {0x0F, 8000, 6000}});
        // The logical drive starts at 8000 + 63 = 8063 and gets the number 5, although slot 4 is
        // empty.
        put_record(second, 8000, {{0x01, 63, 2000}});
        put_fat12_boot(second, 2000, 5000, "SECOND");
        write_bytes(scratch / "two.img", second);
        std::vector<uint8_t> overlapping(20000 * 512, 0);
        // Partition 1 ends at 100 + 5000 - 1 = 5099 and partition 2 begins at 4000, so they share
        // sectors 4000 to 5099.
        put_record(overlapping, 0, {{0x06, 100, 5000}, {0x06, 4000, 5000}});
        write_bytes(scratch / "bad.img", overlapping);
    }
    // Relative names in the arguments are resolved against the scratch directory, which stands for
    // the current directory. The nullptr leaves out the variable that can also hold drive entries,
    // so a case depends on its arguments alone. A refusal leaves here as a HostOptionError.
    HostOptions parse(const std::vector<std::string>& args) {
        return parse_host_options(args, nullptr, scratch.path().string());
    }
    // Shortens a mapping to the last part of its path plus the partition number: D: on partition 5
    // of one.img gives "one.img:5", a whole file gives "one.img", an unmapped letter "-". The
    // letter must be an upper case A to Z, since it is turned into an index by subtracting 'A'.
    std::string mapped(const HostOptions& options, char letter) {
        const auto& drive = options.map.drives[static_cast<std::size_t>(letter - 'A')];
        if (!drive) return "-";
        std::string text = fs::path(drive->path).filename().string();
        if (drive->partition) text += ":" + std::to_string(drive->partition->number);
        return text;
    }
    ScratchDir scratch;
};

// D: is index 3 and E: index 4 in the map. The same disk is given once with a suffix and once
// without, and only the first may carry a partition.
TEST_F(DiskDrivesTest, APartitionSuffixIsReadOnlyWhenThePathItselfDoesNotExist) {
    const HostOptions options = parse({"--drive", "D=one.img:5", "--drive", "E=one.img"});
    // An ASSERT, because the next lines dereference the partition and must not run without one.
    ASSERT_TRUE(options.map.drives[3]->partition);
    // The sector is counted from the start of the disk: 6100 for the chain record plus the 100 in
    // its entry.
    EXPECT_EQ(options.map.drives[3]->partition->first_sector, 6200u);
    EXPECT_EQ(options.map.drives[3]->partition->sector_count, 5000u);
    // The suffix is taken off the path; the number lives only in the partition.
    EXPECT_EQ(options.map.drives[3]->path, scratch / "one.img");
    EXPECT_FALSE(options.map.drives[4]->partition);
    // A file whose own name ends in :2 is that file.
    write_text(scratch / "odd.img:2", "x");
    // There is no odd.img in the directory, so reading the suffix as partition 2 would fail
    // instead of mapping something else.
    const HostOptions odd = parse({"--drive", "D=odd.img:2"});
    EXPECT_EQ(odd.map.drives[3]->path, scratch / "odd.img:2");
    EXPECT_FALSE(odd.map.drives[3]->partition);
    // The description has to show the disk, the kind and the resolved place of the partition
    // together on D:'s entry.
    EXPECT_NE(describe_drive_map(options.map).find(
                  "D: " + (scratch / "one.img") + " (volume file) partition 5: start 6200, 5000 sectors"),
              std::string::npos)
        << describe_drive_map(options.map);
}

// Each case is a command line that must be refused, with a part of the message that tells the user
// the reason.
TEST_F(DiskDrivesTest, APartitionThatCannotBeADriveIsRefusedSayingWhy) {
    struct Case {
        std::vector<std::string> args;
        // A substring of the message, not all of it, so the wording around it may change.
        std::string said;
    };
    // bad.img:1 is refused although partition 1 alone is well formed: an overlap condemns the
    // whole table. Partition 3 exists but is only the container of the logical drives. A disk
    // given twice is found by the file it names and not by the spelling, so ./one.img collides
    // with one.img, also when another disk stands between the two.
    const Case cases[] = {
        {{"--drive", "D=one.img:9"}, "has no partition 9"},
        {{"--drive", "D=one.img:3"}, "partition 3 of " + (scratch / "one.img") + " is an extended partition"},
        {{"--drive", "D=bad.img:1"}, "is refused: partition 1 (sectors 100-5099) and partition 2 (sectors 4000-8999) overlap"},
        {{"--drive", "D=missing.img:1"}, "no such file or directory"},
        {{"--drive", "D=.:1"}, "is a directory, not a disk"},
        {{"--disk", "bad.img"}, "--disk bad.img: the partition table of " + (scratch / "bad.img") + " is refused"},
        {{"--disk", "missing.img"}, "--disk missing.img: no such file"},
        {{"--create"}, "--create follows the --drive of the new volume file"},
        {{"--drive", "B=one.img", "--create"}, "--create makes a new file, and this path exists"},
        {{"--drive", "B=nowhere/new.img", "--create"}, "no such directory"},
        {{"--drive", "A=a.img", "--create", "--drive", "B=b.img", "--create"}, "--create is given once"},
        {{"--drive", "B=new.img", "--create", "--compare"}, "--create and --compare exclude each other"},
        // A partition exists already; its disk is not a new file of that name.
        {{"--drive", "D=one.img:1", "--create"}, "--create makes a new volume file, not a partition (DISK:N is partition N of DISK)"},
        {{"--drive", "D=new.img:5", "--create"}, "--create makes a new volume file, not a partition"},
        {{"--drive", "D=one.img:0"}, "partitions are numbered from 1, as fdisk numbers them: 1-4 the slots of the MBR, 5 and up the logical drives"},
        {{"--drive", "D=one.img:100"}, "has no partition 100: its partitions are 1, 2, 3, 4, 5, 6, 7"},
        {{"--disk", "one.img", "--disk", "./one.img"}, "--disk ./one.img: the disk is given twice (as one.img too)"},
        {{"--disk", "one.img", "--disk", "two.img", "--disk=one.img"}, "--disk one.img: the disk is given twice (as one.img too)"},
    };
    // The trace prints the arguments, so a failure names its case and the loop goes on to the next
    // one.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        try {
            parse(c.args);
            // Reached only when parse returned, which means that the arguments were wrongly taken.
            ADD_FAILURE() << "accepted";
        } catch (const HostOptionError& error) {
            EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
        }
    }
    // The counterpart to the refusals: a name that does not exist yet, in a directory that does.
    // Parsing only records the intent as new_volume_file on B:, index 1, and must leave the
    // directory as it was.
    const HostOptions created = parse({"--drive", "B=new.img", "--create"});
    EXPECT_EQ(created.map.drives[1]->kind, DriveKind::new_volume_file);
    EXPECT_FALSE(fs::exists(scratch / "new.img")) << "nothing is made by the map";
}

// Checks the order in which --disk hands out letters, over one disk, two disks, and letters
// already held by --drive.
TEST_F(DiskDrivesTest, DiskLettersFollowDosOrderAndSkipMappedLetters) {
    struct Case {
        std::vector<std::string> args;
        std::string letters;  // C: to J:
    };
    // With two disks, C: and D: are the first primaries (partition 2 on two.img, as its slot 1 is
    // Linux), E: to G: the chain of one.img, H: the chain of two.img, and I: the primary left
    // over. In the last case D: and F: are taken, so the logical drive of two.img moves on from D:
    // to E:.
    const Case cases[] = {
        // First primaries of each disk, then the logical drives of each, then
        // the other primaries; the FAT32 logical drive 6 takes its letter.
        {{"--disk", "one.img"}, "one.img:1 one.img:5 one.img:6 one.img:7 one.img:4 - - -"},
        {{"--disk", "one.img", "--disk", "two.img"},
         "one.img:1 two.img:2 one.img:5 one.img:6 one.img:7 two.img:5 one.img:4 -"},
        {{"--drive", "D=.", "--drive", "F=one.img", "--disk=two.img"}, "two.img:2 . two.img:5 one.img - - - -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const HostOptions options = parse(c.args);
        std::string letters;
        // Eight letters are read, so every expected string has eight words, with "-" for a letter
        // that has no drive.
        for (char letter = 'C'; letter <= 'J'; ++letter) {
            std::string text = mapped(options, letter);
            // A drive on the scratch directory comes back under that directory's own name; it is
            // written as "." so that the expected strings need not know it.
            if (text == scratch.path().filename().string()) text = ".";
            letters += (letters.empty() ? "" : " ") + text;
        }
        EXPECT_EQ(letters, c.letters);
    }
}

// A disk of primary partitions of the given types in slots 1 on, then an
// extended partition (when its type is not 0) whose chain holds logical
// drives of the given types; 1000 sectors each.
struct HandMadeTable {
    // Slot numbers follow the order here. An MBR has four slots, so there can be four primaries,
    // or three beside an extended partition.
    std::vector<uint8_t> primaries;
    uint8_t extended = 0;
    // Numbered from 5 in this order. They are written only when the extended type is not 0.
    std::vector<uint8_t> logicals{};
};

// Lays the partitions end to end from sector 100. With one primary and four logical drives the
// primary is at 100, the extended partition at 1100 with 4 * 1100 = 4400 sectors, its records at
// 1100, 2200, 3300 and 4400, and the drives 100 sectors after each. No boot sector is written, so
// any letter given rests on the type bytes.
std::vector<uint8_t> hand_made_disk(const HandMadeTable& table) {
    constexpr uint32_t SIZE = 1000;
    constexpr uint32_t LINK = SIZE + 100;  // a logical drive and the gap before it that holds its record
    std::vector<uint8_t> disk(20000 * 512, 0);
    std::vector<Slot> slots;
    uint32_t at = 100;
    for (const uint8_t type : table.primaries) {
        slots.push_back({type, at, SIZE});
        at += SIZE;
    }
    if (table.extended != 0) {
        const auto count = static_cast<uint32_t>(table.logicals.size());
        // The container is sized from the number of drives, so that the last one ends exactly at
        // its end: 1100 + 4400 = 5500 is also 4400 + 100 + 1000.
        slots.push_back({table.extended, at, count * LINK});
        for (uint32_t i = 0; i < count; ++i) {
            // This entry counts from its own record, so the start is 100 in every record.
            std::vector<Slot> record{{table.logicals[i], 100, SIZE}};
            // The link counts from the start of the extended partition and not from this record,
            // hence (i + 1) * LINK without at. The last record gets no link, which ends the chain.
            if (i + 1 < count) record.push_back({0x05, (i + 1) * LINK, LINK});
            put_record(disk, at + i * LINK, record);
        }
    }
    // The MBR comes last because the slot of the extended partition is only known after the
    // primaries have been laid out.
    put_record(disk, 0, slots);
    return disk;
}

// Checks which type bytes earn a letter, with disks that differ in nothing else.
TEST_F(DiskDrivesTest, DiskLettersAreThoseOfDos71HiddenTypesAndLinuxChainsNoneFat32Its) {
    struct Case {
        const char* what;
        std::vector<HandMadeTable> disks;  // a.img, b.img, ...
        std::string letters;               // C: to G:, "." the current directory
    };
    // A partition without a letter still keeps its number: with hidden type 0x16 as the second
    // logical drive, the letters go to 5, 7 and 8. In the last case disk a gives partition 2 as
    // its first visible primary and nothing from its 0x85 chain, disk b gives 1 and then 6 because
    // 5 is hidden, and a:3 comes last as the remaining primary.
    const Case cases[] = {
        {"hidden FAT types get no letter", {{{0x11, 0x14, 0x16, 0x1E}}}, ". - - - -"},
        {"the first primary DOS sees is C:", {{{0x16, 0x06, 0x1E, 0x04}}}, "a:2 a:4 - - -"},
        {"hidden FAT32 gets none either", {{{0x1B, 0x1C, 0x01}}}, "a:3 - - - -"},
        {"FAT32 primaries take their letters", {{{0x0B, 0x06, 0x0C}}}, "a:1 a:2 a:3 - -"},
        {"a Linux extended chain is not followed", {{{0x06}, 0x85, {0x06, 0x01}}}, "a:1 - - - -"},
        {"logical drives of DOS's chains: hidden none, FAT32 its own",
         {{{0x06}, 0x05, {0x06, 0x16, 0x0C, 0x04}}}, "a:1 a:5 a:7 a:8 -"},
        {"an LBA chain with FAT32 logical drives", {{{0x0C}, 0x0F, {0x0B, 0x01}}}, "a:1 a:5 a:6 - -"},
        {"two disks: first primaries, logical drives, then the rest",
         {{{0x16, 0x0C, 0x06}, 0x85, {0x06}}, {{0x06}, 0x05, {0x1E, 0x0E}}}, "a:2 b:1 b:6 a:3 -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        for (std::size_t d = 0; d < c.disks.size(); ++d) {
            const std::string name = std::string(1, static_cast<char>('a' + d)) + ".img";
            // Each case writes its disks anew from a.img on. A b.img left by an earlier case does
            // no harm, since only the names put into args are read.
            write_bytes(scratch / name, hand_made_disk(c.disks[d]));
            args.insert(args.end(), {"--disk", name});
        }
        const HostOptions options = parse(args);
        std::string letters;
        for (char letter = 'C'; letter <= 'G'; ++letter) {
            // The file extension is dropped below, so "a.img:2" is compared as "a:2". A mapping
            // without a colon can only be the directory on C:.
            std::string text = mapped(options, letter);
            // C: is the current directory when no partition takes it.
            if (text != "-") text = text.find(':') == std::string::npos ? "." : text.substr(0, 1) + text.substr(text.find(':'));
            letters += (letters.empty() ? "" : " ") + text;
        }
        EXPECT_EQ(letters, c.letters);
    }
}

// Lists a good disk, a refused one and a missing one in a single call, to show that one bad path
// does not stop the others.
TEST_F(DiskDrivesTest, TheListingShowsEveryEntryAndTheLettersDiskWouldGive) {
    // One flag for each letter from A:, so index 3 is D:. Letters marked here are passed over when
    // the listing works out what --disk would give.
    std::array<bool, 26> taken{};
    taken[3] = true;  // D: mapped already
    const DiskListing listing =
        list_disks({(scratch / "one.img"), (scratch / "bad.img"), (scratch / "nothing.img")}, taken);
    // Only the missing file is an error. The refused table of bad.img is reported in the text
    // instead, as the last row checked here shows.
    ASSERT_EQ(listing.errors.size(), 1u);
    EXPECT_NE(listing.errors[0].find("nothing.img"), std::string::npos);
    const std::string& text = listing.text;
    // Looks for the row with its exact spacing, so the column widths are checked along with the
    // values. On a miss the whole listing is printed.
    const auto has_row = [&](const std::string& row) {
        EXPECT_NE(text.find(row), std::string::npos) << "no row '" << row << "' in:\n" << text;
    };
    has_row("Disk " + (scratch / "one.img") + ": 40000 sectors (19.5 MB), partition table (MBR)");
    // The type column comes from the table and the next two from the boot sector, which is why a
    // partition of type FAT16 can show a FAT12 volume. 5000 sectors of 512 bytes are 2500 KB.
    has_row("    1        100       5000    2500 KB        06 FAT16              FAT12   FIRST        C:");
    has_row("    2       5100       1000     500 KB        83 Linux              -       -            -");
    has_row("    3       6100      30000    14.6 MB        05 extended           -       -            -");
    // Rows follow the partition numbers, letters do not: C: goes to 1, D: is skipped, E: to G: go
    // to 5, 6 and 7, and only then does 4 get H:. Without a boot sector its file system and label
    // stay "-".
    has_row("    4      36100       3000    1500 KB        0E FAT16 LBA          -       -            H:");
    has_row("    5       6200       5000    2500 KB        06 FAT16              FAT12   LOGICAL5     E:");
    has_row("    6      12200       5000    2500 KB        0C FAT32 LBA          -       -            F:");
    has_row("    7      18200       5000    2500 KB        04 FAT16 <32M         FAT12   LOGICAL7     G:");
    has_row("  Refused: partition 1 (sectors 100-5099) and partition 2 (sectors 4000-8999) overlap; no partition "
            "of this disk is mapped.");
}

// Files that are no disk to map: an image (its trailer, as the program's
// reader finds it, here a stand-in that knows the files by name) and a
// volume file cut short of the size its boot sector gives.
TEST_F(DiskDrivesTest, TheListingTellsImagesAndVolumesCutShortFromVolumes) {
    // The file holds 34 sectors while its boot sector claims 2880. The same bytes serve as an
    // image and as a volume cut short, so only the trailer reader can tell them apart.
    std::vector<uint8_t> image(34 * 512, 0);
    put_fat12_boot(image, 0, 2880, "FLOPPY");
    for (const char* name : {"a.img", "my backup.img", "grown.img"}) write_bytes(scratch / name, image);
    write_bytes(scratch / "short.vol", image);
    std::vector<uint8_t> whole(2880 * 512, 0);
    put_fat12_boot(whole, 0, 2880, "WHOLE");
    write_bytes(scratch / "whole.vol", whole);
    // Returns the file system and whether the length agrees with the trailer, or nothing for a
    // file that is no image. grown.img has to be tested first, because it ends in .img too and
    // would otherwise be reported as whole.
    const ImageTrailerReader read_trailer = [](const std::string& path) -> std::optional<ImageTrailer> {
        const std::string name = fs::path(path).filename().string();
        if (name == "grown.img") return ImageTrailer{"FAT12", false};
        if (name.ends_with(".img")) return ImageTrailer{"FAT12", true};
        return std::nullopt;
    };
    const std::string dir = scratch.path().string();
    // The empty braces mean that no letter is taken yet, so the first volume to get one gets C:.
    const DiskListing listing =
        list_disks({scratch / "a.img", scratch / "my backup.img", scratch / "grown.img", scratch / "short.vol",
                    scratch / "whole.vol"},
                   {}, read_trailer);
    const auto has = [&](const std::string& text) {
        EXPECT_NE(listing.text.find(text), std::string::npos) << "no '" << text << "' in:\n" << listing.text;
    };
    // An image is not mapped itself: its directory is mapped as C: and the image is named by its
    // DOS name in there. 34 sectors are 17 KB.
    has("Disk " + dir + "/a.img: 34 sectors (17 KB): a VASK image of a FAT12 volume: use it as C:\\A.IMG with --drive C=" +
        dir + "\n");
    // A name that does not fit 8.3 is shown by its short form: the blank is dropped, six
    // characters are kept and ~1 is added.
    has("/my backup.img: 34 sectors (17 KB): a VASK image of a FAT12 volume: use it as C:\\MYBACK~1.IMG with --drive C=" +
        dir + "\n");
    has("/grown.img: 34 sectors (17 KB): a VASK image of a FAT12 volume, but not as long as its trailer says (cut short "
        "or grown): vask --verify " + dir + "/grown.img tells more\n");
    // Still given a letter in spite of its length. It is C: because the three images listed before
    // it took none, which leaves D: for whole.vol.
    has("/short.vol: 34 sectors (17 KB), no partition table: a FAT12 volume, label FLOPPY, letter C: with --disk, cut "
        "short: its boot sector says 1440 KB (2880 sectors), the file holds 34\n");
    has("/whole.vol: 2880 sectors (1440 KB), no partition table: a FAT12 volume, label WHOLE, letter D: with --disk\n"
        "  Map it with --drive X=" + dir + "/whole.vol\n");
    EXPECT_EQ(listing.text.find("Map it with --drive X=" + dir + "/a.img"), std::string::npos) << "an image is no drive";
}

// A machine's block devices as sysfs and /dev show them, in a scratch tree:
// a removable card with a FAT16 partition, a fixed disk that holds the
// system, a loop device of an image with a table, and devices that are
// empty or hold no FAT volume.
TEST_F(DiskDrivesTest, TheMachineListingShowsFatDevicesRemovableFirst) {
    const fs::path sys = scratch.path() / "sys";
    const fs::path dev = scratch.path() / "dev";
    fs::create_directories(dev);
    // Makes one device: its sysfs directory, below that of the disk when part is given, and its
    // contents under dev. The partition number is the last character of the name, so only 1 to 9
    // work. The size in sysfs and the bytes are set apart from each other, so a case can let them
    // disagree. The holders directory starts empty, meaning that nothing uses the device.
    const auto node = [&](const std::string& disk, const std::string& part, const std::string& numbers,
                          uint64_t sectors, const std::vector<uint8_t>& bytes) {
        const fs::path dir = part.empty() ? sys / disk : sys / disk / part;
        fs::create_directories(dir / "holders");
        write_text(dir / "dev", numbers + "\n");
        write_text(dir / "size", std::to_string(sectors) + "\n");
        if (!part.empty()) write_text(dir / "partition", part.substr(part.size() - 1) + "\n");
        write_bytes(dev / (part.empty() ? disk : part), bytes);
    };
    std::vector<uint8_t> card_part(5000 * 512, 0);
    put_fat12_boot(card_part, 0, 5000, "CARD");
    std::vector<uint8_t> card(6000 * 512, 0);
    // The card itself has just the table. Its volume, with the label CARD, exists only in the
    // contents given to sdb1.
    put_record(card, 0, {{0x06, 100, 5000}});
    node("sdb", "", "8:16", 6000, card);
    node("sdb", "sdb1", "8:17", 5000, card_part);
    // The flag belongs to the disk, yet the row of sdb1 must say removable, so it has to be looked
    // up in the parent.
    write_text(sys / "sdb" / "removable", "1\n");
    fs::create_directories(sys / "sdb" / "device");
    // Both strings end in blanks; the row must join them with a single one.
    write_text(sys / "sdb" / "device" / "vendor", "SanDisk \n");
    write_text(sys / "sdb" / "device" / "model", "Cruzer Blade    \n");

    std::vector<uint8_t> system_part(5000 * 512, 0);
    put_fat12_boot(system_part, 0, 5000, "BOOT");
    // One sector of zeros is no partition table, though sysfs gives the disk 40000 sectors.
    node("vda", "", "254:0", 40000, std::vector<uint8_t>(512, 0));
    node("vda", "vda1", "254:1", 5000, system_part);
    node("vda", "vda2", "254:2", 30000, std::vector<uint8_t>(512, 0));
    write_text(sys / "vda" / "removable", "0\n");

    // The first disk again, now as a device. Its row must name FAT partitions 1, 4, 5 and 7:
    // partition 4 counts without a boot sector, while 6, of a FAT32 type, is left out.
    node("loop0", "", "7:0", 40000, first_disk());
    fs::create_directories(sys / "loop0" / "loop");
    write_text(sys / "loop0" / "loop" / "backing_file", "/srv/images/of-the-old-machines/one.img\n");
    write_text(sys / "sdb" / "sdb1" / "holders" / "dm-0", "");  // a device mapped over the partition
    node("loop1", "", "7:1", 0, {});  // no file attached
    node("sr0", "", "11:0", 100, std::vector<uint8_t>(512, 0));
    // Floppy drives, whose size sysfs gives as 0 until the device is opened:
    // one with a DMF disk, one empty; an empty card reader; an empty CD-ROM
    // drive, which holds no FAT volume to copy.
    std::vector<uint8_t> dmf(3360 * 512, 0);
    put_fat12_boot(dmf, 0, 3360, "DMFDISK");
    // sysfs says 0 sectors, so the 1680 KB expected below (3360 sectors) can only come from the
    // device's contents.
    node("fd0", "", "2:0", 0, dmf);
    node("fd1", "", "2:1", 0, {});
    node("sdc", "", "8:32", 0, {});
    node("sr1", "", "11:1", 0, {});
    for (const char* drive : {"fd0", "fd1", "sdc", "sr1"}) write_text(sys / drive / "removable", "1\n");

    // The third field is the device number that ties a mount to the dev file of a node: 254:2 is
    // vda2, mounted as root, which makes vda the system disk and marks vda1 as on it. \040 is the
    // octal escape for a blank, so the mount point must be shown as "/boot efi".
    write_text(scratch / "mountinfo", "20 1 254:2 / / rw - ext4 /dev/vda2 rw\n"
                                      "21 20 254:1 / /boot\\040efi rw - vfat /dev/vda1 rw\n"
                                      "22 20 8:17 / /media/card rw - vfat /dev/sdb1 rw\n");
    // Just the heading line: no device is in use as swap.
    write_text(scratch / "swaps", "Filename Type Size Used Priority\n");
    const std::string text = list_machine_devices(
        {sys.string(), dev.string(), (scratch / "mountinfo"), (scratch / "swaps")});
    // Gives the offset of a text in the listing, so comparing two offsets compares the order of
    // their rows.
    const auto at = [&](const std::string& what) { return text.find(what); };
    ASSERT_NE(at(dev.string() + "/sdb1"), std::string::npos) << text;
    EXPECT_LT(at(dev.string() + "/sdb1"), at(dev.string() + "/vda1")) << "removable first:\n" << text;
    EXPECT_NE(text.find("2500 KB  removable  FAT12   CARD         SanDisk Cruzer Blade"), std::string::npos) << text;
    EXPECT_NE(text.find("mounted on /media/card"), std::string::npos) << text;
    EXPECT_NE(text.find("fixed      FAT12   BOOT         -    "), std::string::npos) << text;
    EXPECT_NE(text.find("  on the system disk, mounted on /boot efi\n"), std::string::npos) << text;
    // The two blanks keep this from matching the row of sdb1.
    EXPECT_NE(text.find(dev.string() + "/sdb  "), std::string::npos) << "a disk with FAT partitions:\n" << text;
    EXPECT_NE(text.find("MBR     FAT 1,4,5,7  loop of /srv/images/of-the-old-machines/one.img"), std::string::npos)
        << text;
    // A disk whose partition is mounted or held is in use: its row says so.
    EXPECT_NE(text.find("mounted on /media/card, held\n"), std::string::npos) << text;
    // The row of the whole disk has to name the partition that is in use, since sdb itself is
    // neither mounted nor held.
    EXPECT_NE(text.find("sdb1 mounted on /media/card, sdb1 held\n"), std::string::npos) << text;
    // A model longer than its column widens it: every State stays in line.
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the title
    std::getline(lines, line);
    // The heading's offset is the measure for all rows; each must have two blanks before it and
    // its text starting right there.
    const std::size_t state_column = line.find("State");
    ASSERT_NE(state_column, std::string::npos) << text;
    // Device rows start with two blanks and a slash; the first line of another kind ends the
    // check.
    while (std::getline(lines, line) && line.rfind("  /", 0) == 0) {
        SCOPED_TRACE(line);
        // Guards the indexing below against a row that ends before the State column.
        ASSERT_GT(line.size(), state_column);
        EXPECT_EQ(line[state_column - 1], ' ');
        EXPECT_NE(line[state_column], ' ');
        EXPECT_EQ(line.substr(state_column - 2, 2), "  ");
    }
    EXPECT_EQ(text.find("/loop1"), std::string::npos) << text;
    EXPECT_EQ(text.find("/sr0"), std::string::npos) << text;
    EXPECT_NE(text.find("1680 KB  removable  FAT12   DMFDISK"), std::string::npos) << "the disk's own size:\n" << text;
    EXPECT_LT(at(dev.string() + "/fd0"), at(dev.string() + "/vda1")) << text;
    // The blank after the name ends the match at the whole device name.
    for (const char* empty : {"/fd1 ", "/sdc "}) {
        const std::size_t row = at(dev.string() + empty);
        ASSERT_NE(row, std::string::npos) << empty << " is not listed:\n" << text;
        // The row is cut at its line end, so the dashes for size, file system and label cannot be
        // found in a later row.
        EXPECT_NE(text.substr(row, text.find('\n', row) - row).find("-  removable  -       -"), std::string::npos)
            << text;
        EXPECT_LT(text.find("empty drive", row), text.find('\n', row)) << text;
    }
    // Removable and empty like fd1 and sdc, but a CD-ROM drive, so it gets no row.
    EXPECT_EQ(text.find("/sr1"), std::string::npos) << text;
    EXPECT_EQ(text.find(dev.string() + "/vda2"), std::string::npos) << text;
}

}  // namespace
}  // namespace vask::host::test
