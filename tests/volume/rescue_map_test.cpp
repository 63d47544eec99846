// The rescue map: its ranges, its text in ddrescue's format (judged by
// ddrescuelog), and the maps it refuses to read.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/scratch.h"
#include "volume/rescue_map.h"

namespace vask::test {
namespace {

using S = BlockStatus;

// Changes a RescueMap through set() and checks that its blocks still cover the domain without
// gaps, then passes maps through encode_rescue_map and decode_rescue_map and compares what comes
// back. The text lists those same blocks, one to a line, while layout, target and times travel
// beside the map in a MapFileInfo that floppy_info supplies. A round trip cannot notice an error
// that writer and reader share, so fixed texts and ddrescuelog check each of them separately.
struct SetCase {
    const char* name;
    std::vector<std::tuple<uint64_t, uint64_t, S>> steps;  // pos, size, status
    std::vector<MapBlock> expected;
};

TEST(RescueMapRanges, SplitAndJoinAsTheRescueGoes) {
    // Steps are applied in order to a domain of 4096 bytes that starts as one non-tried block. In
    // the case across three blocks, the range 512 to 2560 cuts the first block down to 512 bytes,
    // swallows the bad sector and leaves 4096 - 2560 = 1536 bytes of the last. In the final case
    // the range at 4096 changes nothing, and the one from 3584 is clipped from 1024 bytes to the
    // 512 inside the domain.
    const SetCase cases[] = {
        {"the first chunk rescued", {{0, 512, S::finished}}, {{0, 512, S::finished}, {512, 3584, S::non_tried}}},
        {"chunks that follow join", {{0, 512, S::finished}, {512, 1024, S::finished}},
         {{0, 1536, S::finished}, {1536, 2560, S::non_tried}}},
        {"a bad sector in the middle",
         {{0, 1024, S::finished}, {1024, 512, S::bad_sector}, {1536, 2560, S::finished}},
         {{0, 1024, S::finished}, {1024, 512, S::bad_sector}, {1536, 2560, S::finished}}},
        {"a retried bad sector rescued joins both sides",
         {{0, 1024, S::finished}, {1024, 512, S::bad_sector}, {1536, 2560, S::finished}, {1024, 512, S::finished}},
         {{0, 4096, S::finished}}},
        {"a range across three blocks",
         {{0, 1024, S::finished}, {1024, 512, S::bad_sector}, {1536, 2560, S::finished}, {512, 2048, S::non_scraped}},
         {{0, 512, S::finished}, {512, 2048, S::non_scraped}, {2560, 1536, S::finished}}},
        {"the last sector", {{3584, 512, S::bad_sector}}, {{0, 3584, S::non_tried}, {3584, 512, S::bad_sector}}},
        {"outside the domain is ignored", {{4096, 512, S::finished}, {3584, 1024, S::finished}},
         {{0, 3584, S::non_tried}, {3584, 512, S::finished}}},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        RescueMap map(0, 4096);
        for (const auto& [pos, size, status] : c.steps) map.set(pos, size, status);
        // Comparing the whole list also catches neighbours of one status that were not joined,
        // which a lookup by position would miss.
        EXPECT_EQ(map.blocks(), c.expected);
    }
}

TEST(RescueMapRanges, CountsAndFindsWhatIsLeft) {
    // The second argument is the end of the domain, not its size: it covers 512 up to 4608, which
    // is 4096 bytes. The three sums below, 2048 + 512 + 1536, add up to that.
    RescueMap map(512, 4608);
    map.set(512, 1024, S::finished);
    map.set(1536, 512, S::bad_sector);
    map.set(2048, 1024, S::finished);
    EXPECT_EQ(map.bytes_with(S::finished), 2048u);
    EXPECT_EQ(map.bytes_with(S::bad_sector), 512u);
    EXPECT_EQ(map.bytes_with(S::non_tried), 1536u);
    EXPECT_EQ(map.status_at(1600), S::bad_sector);
    // The search passes over finished blocks and returns the first other one, whatever its status.
    EXPECT_EQ(map.next_unfinished(512), (MapBlock{1536, 512, S::bad_sector}));
    EXPECT_EQ(map.next_unfinished(2048), (MapBlock{3072, 1536, S::non_tried}));
    // A position inside a block gives only the rest of it: from 3584 to the end at 4608 are 1024
    // bytes.
    EXPECT_EQ(map.next_unfinished(3584), (MapBlock{3584, 1024, S::non_tried}));
    // An answer comes only when the whole range lies in the domain and has one status. The range
    // from 1536 is half bad and half finished, and the one from 4096 would end at 5120, beyond
    // 4608.
    EXPECT_EQ(map.uniform_status(2048, 1024), S::finished);
    EXPECT_EQ(map.uniform_status(1536, 1024), std::nullopt) << "across two blocks";
    EXPECT_EQ(map.uniform_status(4096, 1024), std::nullopt) << "past the domain";
    map.set(512, 4096, S::finished);
    // With no unfinished byte left the result is empty, which tells a caller that nothing remains
    // to be read.
    EXPECT_FALSE(map.next_unfinished(512).has_value());
}

MapFileInfo floppy_info() {
    MapFileInfo info;
    info.program = "VASK 1.0.0";
    info.command_line = "vask --rescue a.map /i- A: C:\\A.IMG";
    info.start_time = "2026-12-24 21:30:00";
    info.current_time = "2026-12-24 21:31:02";
    // The numbers fit together as a floppy's do: 1 reserved sector, 2 FATs of 9 and 224 root
    // entries of 32 bytes (14 sectors) make 33, and 2880 - 33 = 2847 clusters of one sector.
    info.layout = MapLayout{2880, 512, 1, 1, 2, 9, 224, 2847, VolumeId{true, 0x1234ABCD, "MY DISK"}};
    // An image as target has a time and a path but no drive letter, hence the 0.
    info.target = MapTarget{true, 1766611800, 0, "C:\\A.IMG", false};
    return info;
}

// The whole text is compared, so spacing and line order count as well. Positions and sizes are
// bytes in hexadecimal: sector 1121 is 1121 * 512 = 0x8C200, where the last, non-tried block also
// begins. The space in the label is written as %20, so that the label stays one word on its line.
TEST(RescueMapText, IsDdrescuesFormatWithVasksOwnComments) {
    RescueMap map(0, 2880 * 512);
    map.set(0, 1024 * 512, S::finished);
    map.set(1024 * 512, 512, S::bad_sector);
    map.set(1025 * 512, 96 * 512, S::finished);
    map.current_pos = 1121 * 512;
    EXPECT_EQ(encode_rescue_map(map, floppy_info()),
              "# Mapfile. Created by VASK 1.0.0\n"
              "# Command line: vask --rescue a.map /i- A: C:\\A.IMG\n"
              "# Start time:   2026-12-24 21:30:00\n"
              "# Current time: 2026-12-24 21:31:02\n"
              "# VASK layout: sectors=2880 sector_bytes=512 cluster_sectors=1 reserved=1 fats=2 fat_sectors=9 "
              "root_entries=224 clusters=2847 serial=0x1234ABCD label=MY%20DISK\n"
              "# VASK target: image made=1766611800 fast=off name=C:\\A.IMG\n"
              "# Copying non-tried blocks... Pass 1 (forwards)\n"
              "# current_pos  current_status  current_pass\n"
              "0x0008C200     ?               1\n"
              "#      pos        size  status\n"
              "0x00000000  0x00080000  +\n"
              "0x00080000  0x00000200  -\n"
              "0x00080200  0x0000C000  +\n"
              "0x0008C200  0x000DBE00  ?\n");
}

TEST(RescueMapText, ReadsBackWhatItWrites) {
    // The domain starts at 1024 rather than 0, so the reader has to take its beginning from the
    // first block.
    RescueMap map(1024, 1024 * 1024);
    map.set(1024, 4096, S::finished);
    map.set(5120, 1024, S::non_scraped);
    map.set(6144, 512, S::bad_sector);
    map.phase = RescuePhase::scraping;
    map.current_pos = 5120;
    map.pass = 2;
    MapFileInfo info = floppy_info();
    // This target is a drive, the other form of the target line: a letter in place of the time,
    // and fast switched on.
    info.target = MapTarget{false, 0, 'D', "D:", true};
    std::string error;
    const std::optional<DecodedMap> decoded = decode_rescue_map(encode_rescue_map(map, info), error);
    ASSERT_TRUE(decoded.has_value()) << error;
    EXPECT_EQ(decoded->map.blocks(), map.blocks());
    EXPECT_EQ(decoded->map.domain_begin(), 1024u);
    EXPECT_EQ(decoded->map.current_pos, 5120u);
    EXPECT_EQ(decoded->map.phase, RescuePhase::scraping);
    EXPECT_EQ(decoded->map.pass, 2u);
    EXPECT_EQ(decoded->info.layout, info.layout);
    ASSERT_TRUE(decoded->info.target.has_value());
    EXPECT_FALSE(decoded->info.target->image);
    EXPECT_EQ(decoded->info.target->drive_letter, 'D');
    EXPECT_EQ(decoded->info.target->name, "D:");
    EXPECT_EQ(decoded->info.target->fast, std::optional<bool>(true));
    EXPECT_EQ(decoded->info.start_time, info.start_time);
}

// The volume's id on the layout line: a serial and a label (any bytes), a
// boot sector without them, or one that could not be read.
TEST(RescueMapText, ReadsBackTheVolumesId) {
    // The first label holds a percent sign, a space and a control byte, which must all survive the
    // escaping. The last two entries must stay distinct when read back: a boot sector known to
    // have no id is not the same as one that could not be read.
    const std::optional<VolumeId> ids[] = {
        VolumeId{true, 0xDEADBEEF, "A%B C\x01"},
        VolumeId{true, 7, ""},
        VolumeId{false, 0, ""},
        std::nullopt,
    };
    for (const std::optional<VolumeId>& id : ids) {
        MapFileInfo info = floppy_info();
        info.layout->id = id;
        std::string error;
        const std::optional<DecodedMap> decoded = decode_rescue_map(encode_rescue_map(RescueMap(0, 512), info), error);
        ASSERT_TRUE(decoded.has_value()) << error;
        EXPECT_EQ(decoded->info.layout, info.layout);
    }
    // Two layouts are of another volume only where both ids are known.
    const MapLayout a = *floppy_info().layout;
    // Only the serial differs here; label and geometry are equal, so the serial alone must be
    // enough to tell two volumes apart.
    MapLayout other_serial = a;
    other_serial.id = VolumeId{true, 1, "MY DISK"};
    MapLayout unknown = a;
    unknown.id = std::nullopt;
    EXPECT_TRUE(a.other_volume_than(other_serial));
    // An unknown id proves nothing, so it must not count as another volume; same_geometry leaves
    // the id out of account.
    EXPECT_FALSE(a.other_volume_than(unknown));
    EXPECT_TRUE(a.same_geometry(unknown));
}

// The status message above the status line names the phase, the pass and
// its direction, as ddrescue's does.
TEST(RescueMapText, SaysWhichPassItIsIn) {
    // Of the copying passes the first runs forwards and the second backwards, and the second retry
    // is backwards too. The character on the status line depends on the phase alone, while the
    // number after it is the pass.
    const struct {
        RescuePhase phase;
        uint32_t pass;
        const char* line;
    } cases[] = {
        {RescuePhase::copying, 1, "# Copying non-tried blocks... Pass 1 (forwards)\n0x00000000     ?               1\n"},
        {RescuePhase::copying, 2, "# Copying non-tried blocks... Pass 2 (backwards)\n0x00000000     ?               2\n"},
        {RescuePhase::trimming, 1, "# Trimming failed blocks... (forwards)\n0x00000000     *               1\n"},
        {RescuePhase::scraping, 1, "# Scraping failed blocks... (forwards)\n0x00000000     /               1\n"},
        {RescuePhase::retrying, 2, "# Retrying bad sectors... Retry 2 (backwards)\n0x00000000     -               2\n"},
        {RescuePhase::finished, 3, "# Finished\n0x00000000     +               3\n"},
    };
    for (const auto& c : cases) {
        RescueMap map(0, 512);
        map.phase = c.phase;
        map.pass = c.pass;
        std::string text = encode_rescue_map(map, floppy_info());
        // Takes out the heading between message and status line, so that one search string can
        // cover both and prove that they belong together.
        text.erase(text.find("# current_pos"), std::string("# current_pos  current_status  current_pass\n").size());
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        std::string error;
        // The map is encoded afresh, because the text above has lost a line.
        const std::optional<DecodedMap> decoded = decode_rescue_map(encode_rescue_map(map, floppy_info()), error);
        ASSERT_TRUE(decoded.has_value()) << error;
        EXPECT_EQ(decoded->map.phase, c.phase);
        EXPECT_EQ(decoded->map.pass, c.pass);
    }
}

TEST(RescueMapText, ReadsDdrescuesOwnMaps) {
    // An old map: a status line of two fields, numbers in decimal and octal,
    // neighbours of one status; no VASK comments.
    std::string error;
    // Numbers follow C's prefixes: 01000 is octal for 512, so the first two blocks cover 0 to 1024
    // and are joined into one, and 0x400 is 1024. The carriage return and the blank line at the
    // end must not disturb the reader.
    const std::optional<DecodedMap> decoded = decode_rescue_map(
        "# Rescue Logfile. Created by GNU ddrescue version 1.19\n"
        "# current_pos  current_status\n"
        "0x00000400     /\n"
        "#      pos        size  status\n"
        "0  512  +\n"
        "512  01000  +\n"
        "1024  0x400  *\r\n"
        "\n",
        error);
    ASSERT_TRUE(decoded.has_value()) << error;
    EXPECT_EQ(decoded->map.blocks(), (std::vector<MapBlock>{{0, 1024, S::finished}, {1024, 1024, S::non_trimmed}}));
    EXPECT_EQ(decoded->map.phase, RescuePhase::scraping);
    EXPECT_FALSE(decoded->info.layout.has_value());
    EXPECT_FALSE(decoded->info.target.has_value());
}

TEST(RescueMapText, RefusesWhatIsNoMap) {
    // Line numbers count from 1 and include comments; a text without any line reports 0. After the
    // block 0 to 512, one at 1024 leaves a gap and one at 256 overlaps, and both get the same
    // message. Ordinary comments are skipped, but a VASK layout or target line that cannot be read
    // makes the whole map fail.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 0: no status line"},
        {"# only comments\n", "line 1: no status line"},
        {"0 ?\n", "line 1: no blocks"},
        {"0 ? 1\n0 512 +\n1024 512 +\n", "line 3: a block that does not follow the one before it"},
        {"0 ? 1\n0 512 +\n256 512 +\n", "line 3: a block that does not follow the one before it"},
        {"0 ? 1\n0 512 x\n", "line 2: not a block status: x"},
        {"0 ? 1\n0 0 +\n", "line 2: a block of no bytes"},
        {"0 ? 1\n0 0x2G0 +\n", "line 2: not a position and a size"},
        {"0 ? 1\n0 512\n", "line 2: a block needs a position, a size and a status"},
        {"0 Q\n0 512 +\n", "line 1: not a current status: Q"},
        {"# VASK layout: sectors=2880\n0 ?\n0 512 +\n", "line 1: a VASK layout line that cannot be read"},
        {"# VASK target: tape\n0 ?\n0 512 +\n", "line 1: a VASK target line that cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(decode_rescue_map(c.text, error).has_value());
        EXPECT_EQ(error, c.error);
    }
}

// ddrescuelog reads the map and agrees, sector by sector, on what was
// rescued, what is bad and what is left.
TEST(RescueMapText, DdrescuelogAgrees) {
    // Sectors 0 to 899 are set in four ranges, and the rest stays non-tried: 2880 - 700 - 3 - 100
    // - 96 = 1981, the count expected at the end.
    RescueMap map(0, 2880 * 512);
    map.set(0, 700 * 512, S::finished);
    map.set(700 * 512, 3 * 512, S::bad_sector);
    map.set(703 * 512, 100 * 512, S::finished);
    map.set(803 * 512, 96 * 512, S::non_scraped);
    map.phase = RescuePhase::scraping;
    TempDir dir;
    const std::string path = dir / "a.map";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before ddrescuelog opens it.
    std::ofstream(path) << encode_rescue_map(map, floppy_info());
    std::string shown;
    ASSERT_EQ(run_command("ddrescuelog -t " + path, &shown), 0) << shown;
    EXPECT_NE(shown.find("current status: scraping"), std::string::npos) << shown;
    // -b512 makes ddrescuelog count in sectors, so its list can be compared with sector numbers.
    // The quotes keep the shell from expanding ? as a file pattern.
    const auto sectors_listed = [&path](const std::string& types) {
        std::string listed;
        EXPECT_EQ(run_command("ddrescuelog -b512 -l'" + types + "' " + path, &listed), 0);
        return listed;
    };
    const auto count = [](const std::string& lines) { return std::count(lines.begin(), lines.end(), '\n'); };
    // The finished sectors lie on both sides of the bad ones: 700 + 100 = 800.
    EXPECT_EQ(count(sectors_listed("+")), 800);
    EXPECT_EQ(sectors_listed("-"), "700\n701\n702\n");
    EXPECT_EQ(count(sectors_listed("/")), 96);
    EXPECT_EQ(count(sectors_listed("?")), 1981);
}

}  // namespace
}  // namespace vask::test
