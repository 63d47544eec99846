// The rescue on the scripted machine: sectors that fail once, twice or
// always, whole chunks, the FAT, the root and the data; the map it leaves on
// every way out; the resume; the list of what was lost; its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "dos/little_endian.h"
#include "engine/checksums.h"
#include "engine/rescue.h"
#include "engine/run.h"
#include "support/engine_bench.h"
#include "support/interface_program.h"
#include "support/memory_rescue_files.h"

namespace vask::test {
namespace {

const FatLayout FLOPPY;  // 2,880 sectors; FATs 1..9 and 10..18, root 19..32, DATA.BIN in 33..42
constexpr const char* IMAGE = "E:\\X.IMG";
constexpr uint32_t VOLUME_BYTES = 2880 * SECTOR;

struct RescueBench {
    explicit RescueBench(uint8_t retries = 2, std::vector<uint8_t> volume = make_volume(FLOPPY, 1)) {
        bench.program.rescue.files = &files;
        bench.program.rescue.retries = retries;
        source = volume;
        bench.machine.add_volume('C', std::move(volume));
    }
    RamDisk& disk() { return bench.machine.disk('C'); }
    // The run; a wait for input nobody gives fails the test with what was shown.
    std::optional<uint16_t> run() {
        try {
            return bench.run();
        } catch (const ScriptExhausted&) {
            ADD_FAILURE() << "the run waits for input:\n" << bench.out();
            return 0xFFFF;
        }
    }
    void backup() {
        bench.source_drive('C');
        bench.target_image(IMAGE);
        bench.identify();
    }
    // The image file as the source with these sectors zero-filled, then a trailer.
    std::vector<uint8_t> expected_sectors(const std::set<uint32_t>& bad) const {
        std::vector<uint8_t> bytes = source;
        for (uint32_t s : bad) std::memset(bytes.data() + std::size_t{s} * SECTOR, 0, SECTOR);
        return bytes;
    }
    std::vector<uint8_t> image_sectors() {
        std::vector<uint8_t> image = bench.machine.file(IMAGE);
        EXPECT_EQ(image.size(), VOLUME_BYTES + SECTOR);
        image.resize(std::min<std::size_t>(image.size(), VOLUME_BYTES));
        return image;
    }
    // Where the image's trailer says its rescue's map is; none when it is not
    // marked as the image of a rescue that is not complete.
    std::optional<std::string> image_mark() {
        const std::vector<uint8_t> image = bench.machine.file(IMAGE);
        ImageHeader trailer{};
        std::copy(image.end() - SECTOR, image.end(), trailer.begin());
        return rescue_map_of(trailer);
    }
    DecodedMap map() const {
        std::string error;
        std::optional<DecodedMap> decoded = decode_rescue_map(files.map.value_or(""), error);
        if (!decoded) throw std::runtime_error("no map: " + error);
        return *decoded;
    }
    // The sectors the map gives a status.
    std::set<uint32_t> sectors_with(BlockStatus status) const {
        std::set<uint32_t> sectors;
        const DecodedMap decoded = map();
        for (const MapBlock& block : decoded.map.blocks())
            if (block.status == status)
                for (uint64_t pos = block.pos; pos < block.pos + block.size; pos += SECTOR)
                    sectors.insert(static_cast<uint32_t>(pos / SECTOR));
        return sectors;
    }
    std::size_t reads_touching(uint32_t sector, bool from_medium_only) {
        return static_cast<std::size_t>(std::count_if(disk().transfers.begin(), disk().transfers.end(), [&](const Transfer& t) {
            return !t.write && t.first <= sector && sector < t.first + t.count && (t.from_medium || !from_medium_only);
        }));
    }

    MemoryRescueFiles files;
    Bench bench;
    std::vector<uint8_t> source;
};

struct FaultCase {
    const char* name;
    uint8_t retries;
    std::function<void(RamDisk&)> fault;
    std::set<uint32_t> unreadable;
    std::string listed;  // a line the list holds
};

class RescueReads : public testing::TestWithParam<FaultCase> {};

TEST_P(RescueReads, EverySectorItCanAndMapsTheRest) {
    const FaultCase& c = GetParam();
    RescueBench r(c.retries);
    c.fault(r.disk());
    r.backup();
    ASSERT_EQ(r.bench.program.sides.source_drive, 3) << r.bench.out();
    r.disk().transfers.clear();

    const std::optional<uint16_t> status = r.run();
    if (c.unreadable.empty()) {
        EXPECT_EQ(status, std::nullopt) << r.bench.out();
    } else {
        EXPECT_EQ(status, std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE)) << r.bench.out();
        EXPECT_NE(r.bench.out().find("\nSectors that could not be read: " + std::to_string(c.unreadable.size()) +
                                     "\nError code : 1009\n"),
                  std::string::npos)
            << r.bench.out();
        EXPECT_NE(r.bench.out().find(c.listed), std::string::npos) << r.bench.out();
        EXPECT_NE(r.files.list.value_or("").find(c.listed), std::string::npos);
    }
    // Every sector read sits at its own offset, the rest is zeros, and the map says which is which.
    EXPECT_TRUE(r.image_sectors() == r.expected_sectors(c.unreadable));
    EXPECT_EQ(r.sectors_with(BlockStatus::bad_sector), c.unreadable);
    EXPECT_EQ(r.sectors_with(BlockStatus::finished).size(), 2880 - c.unreadable.size());
    EXPECT_EQ(r.map().map.phase, RescuePhase::finished);
    // An image that lacks sectors says whose rescue it is, one that has them all is an image like any other.
    EXPECT_EQ(r.image_mark(), c.unreadable.empty() ? std::nullopt : std::optional<std::string>(r.files.location));
    // Each unreadable sector was read with the chunk, then 1 + retries times from the medium.
    for (uint32_t s : c.unreadable) {
        EXPECT_EQ(r.reads_touching(s, true), 1u + c.retries) << s;
        EXPECT_EQ(r.reads_touching(s, false), 2u + c.retries) << s;
    }
    EXPECT_FALSE(r.bench.machine.medium_reads_on(2));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RescueReads,
    testing::Values(
        FaultCase{"FailsOnceThenReads", 0, [](RamDisk& d) { d.failing_reads[200] = 1; }, {}, ""},
        FaultCase{"FailsTwiceNoRetries", 0, [](RamDisk& d) { d.failing_reads[200] = 2; }, {200}, "Data area: 1 sector"},
        FaultCase{"FailsTwiceTwoRetries", 2, [](RamDisk& d) { d.failing_reads[200] = 2; }, {}, ""},
        FaultCase{"NeverReads", 2, [](RamDisk& d) { d.bad_read_sectors.insert(200); }, {200},
                  "In no file or directory found: 1 sector"},
        FaultCase{"AWholeChunk", 0,
                  [](RamDisk& d) {
                      for (uint32_t s = 97; s <= 192; ++s) d.bad_read_sectors.insert(s);
                  },
                  [] {
                      std::set<uint32_t> chunk;
                      for (uint32_t s = 97; s <= 192; ++s) chunk.insert(s);
                      return chunk;
                  }(),
                  "Sectors: 97-192\n"},
        FaultCase{"TheLastSector", 1, [](RamDisk& d) { d.bad_read_sectors.insert(2879); }, {2879}, "Sectors: 2879\n"},
        FaultCase{"AFatSectorOfOneCopy", 2, [](RamDisk& d) { d.bad_read_sectors.insert(2); }, {2},
                  "FAT copy 1: 1 sector unreadable (2)\nFAT copy 2: read\nEvery FAT sector was read in at least one copy\n"},
        FaultCase{"TheRootDirectory", 2, [](RamDisk& d) { d.bad_read_sectors.insert(20); }, {20},
                  "Root directory: 1 sector unreadable (20)\n"},
        FaultCase{"AFilesData", 2, [](RamDisk& d) { d.bad_read_sectors.insert(35); }, {35},
                  "Files and directories hit:\n  C:\\DATA.BIN\n"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A subdirectory SUB (cluster 20, sector 51) that holds IN.TXT (cluster 21, sector 52).
std::vector<uint8_t> volume_with_a_directory() {
    std::vector<uint8_t> v = make_volume(FLOPPY, 1);
    const auto set_fat12 = [&v](uint32_t cluster, uint16_t value) {
        for (uint32_t copy = 0; copy < 2; ++copy) {
            uint8_t* fat = v.data() + std::size_t{1 + copy * 9} * SECTOR;
            const uint32_t at = cluster * 3 / 2;
            uint16_t pair = read_le16(fat, at);
            pair = cluster & 1 ? static_cast<uint16_t>((pair & 0x000F) | (value << 4))
                               : static_cast<uint16_t>((pair & 0xF000) | (value & 0x0FFF));
            write_le16(fat, at, pair);
        }
    };
    set_fat12(20, 0xFFF);
    set_fat12(21, 0xFFF);
    const auto entry = [](uint8_t* at, const char* name, uint8_t attributes, uint16_t cluster, uint32_t size) {
        std::memcpy(at, name, 11);
        at[11] = attributes;
        write_le16(at, 26, cluster);
        write_le32(at, 28, size);
    };
    uint8_t* root = v.data() + std::size_t{19} * SECTOR;
    entry(root + 32, "SUB        ", 0x10, 20, 0);
    std::memset(root + 64, 0, 32);
    uint8_t* sub = v.data() + std::size_t{51} * SECTOR;
    std::memset(sub, 0, SECTOR);
    entry(sub, ".          ", 0x10, 20, 0);
    entry(sub + 32, "..         ", 0x10, 0, 0);
    entry(sub + 64, "IN      TXT", 0x20, 21, 100);
    return v;
}

TEST(RescueList, NamesTheFilesAndDirectoriesHit) {
    const struct {
        uint32_t bad;
        const char* listed;
    } cases[] = {
        {51, "  C:\\SUB\\ (directory, not walked)\n"},
        {52, "  C:\\SUB\\IN.TXT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bad);
        RescueBench r(0, volume_with_a_directory());
        r.disk().bad_read_sectors.insert(c.bad);
        r.backup();
        EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE));
        EXPECT_NE(r.files.list.value_or("").find(std::string("Files and directories hit:\n") + c.listed),
                  std::string::npos)
            << r.files.list.value_or("");
        EXPECT_NE(r.bench.out().find(c.listed), std::string::npos) << r.bench.out();
        EXPECT_NE(r.bench.out().find("The list is in a.map.txt\n"), std::string::npos);
    }
}

TEST(RescueList, ACleanRescueEndsAsACopyDoes) {
    RescueBench r;
    r.backup();
    EXPECT_EQ(r.run(), std::nullopt);
    EXPECT_NE(r.bench.out().find("1,440 KB copied in"), std::string::npos) << r.bench.out();
    EXPECT_EQ(r.bench.out().find("Unreadable"), std::string::npos) << r.bench.out();
    EXPECT_EQ(r.files.list, "Unreadable sectors: 0 of 2,880\n");
    EXPECT_TRUE(r.image_sectors() == r.source);
    // The image is one like any backup's: it compares equal with its source.
    Bench compare;
    compare.machine.add_volume('C', r.source);
    compare.machine.put_file(IMAGE, r.bench.machine.file(IMAGE));
    compare.source_drive('C');
    compare.target_image(IMAGE);
    compare.identify();
    compare.program.action = ACTION_COMPARE;
    EXPECT_EQ(compare.run(), std::nullopt) << compare.out();
}

TEST(RescueFat, AFatSectorNoCopyGivesMakesTheWholeVolumeActive) {
    RescueBench r;
    r.bench.program.options.fast = true;
    r.disk().bad_read_sectors.insert({3, 12});
    r.backup();
    ASSERT_EQ(r.bench.program.sides.source_drive, 3) << r.bench.out();
    EXPECT_EQ(r.bench.program.sides.source.active_end, 2879u);
    EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE));
    EXPECT_NE(r.files.list->find("FAT sectors read in no copy: 1 sector (2 of each copy)\n"), std::string::npos)
        << *r.files.list;
    EXPECT_EQ(r.map().map.domain_end(), VOLUME_BYTES);
}

TEST(RescueResume, ReadsOnlyWhatTheMapDoesNotMarkRescued) {
    RescueBench r;
    r.disk().bad_read_sectors.insert({200, 1500});
    r.backup();
    ASSERT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE));
    const std::vector<uint8_t> trailer(r.bench.machine.file(IMAGE).end() - SECTOR, r.bench.machine.file(IMAGE).end());

    EXPECT_EQ(r.image_mark(), r.files.location);

    // The disk gives one of the two now; the same command goes on, with the
    // map moved elsewhere.
    r.disk().bad_read_sectors.erase(200);
    r.bench.machine.set_posix_time(5000);
    r.files.location = "/moved/a.map";
    r.bench.identify();
    r.bench.machine.clear_console();
    r.disk().transfers.clear();
    EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE)) << r.bench.out();
    EXPECT_EQ(r.bench.out().find("overwritten"), std::string::npos) << "no question: " << r.bench.out();
    std::set<uint32_t> read;
    for (const Transfer& t : r.disk().transfers) {
        EXPECT_FALSE(t.write);
        EXPECT_EQ(t.count, 1u);
        read.insert(t.first);
    }
    EXPECT_EQ(read, (std::set<uint32_t>{200, 1500}));
    EXPECT_TRUE(r.image_sectors() == r.expected_sectors({1500}));
    const auto trailer_now = [&r] {
        return std::vector<uint8_t>(r.bench.machine.file(IMAGE).end() - SECTOR, r.bench.machine.file(IMAGE).end());
    };
    EXPECT_TRUE(std::equal(trailer.begin(), trailer.begin() + HDR_RESCUE_MARK, trailer_now().begin()))
        << "the image is the first run's";
    EXPECT_EQ(r.image_mark(), "/moved/a.map") << "the mark follows the map";
    EXPECT_EQ(r.sectors_with(BlockStatus::bad_sector), std::set<uint32_t>{1500});
    EXPECT_NE(r.files.list->find("Unreadable sectors: 1 of 2,880\n"), std::string::npos);

    // The last one reads: the image is complete, its trailer the first run's without the mark.
    r.disk().bad_read_sectors.clear();
    r.bench.identify();
    EXPECT_EQ(r.run(), std::nullopt) << r.bench.out();
    EXPECT_TRUE(r.image_sectors() == r.source);
    std::vector<uint8_t> unmarked = trailer;
    std::fill(unmarked.begin() + HDR_RESCUE_MARK, unmarked.end(), uint8_t{0});
    EXPECT_EQ(trailer_now(), unmarked);
}

// SIGTERM arrives as the next service call begins.
Input sigterm(ScriptedMachine& m) {
    return Input{.meanwhile = [&m] { m.request_termination_after_calls(1, 143); }};
}

// Stopped at any moment, the map tells the truth about the image; resumed, the
// rescue reaches the image an uninterrupted one makes.
TEST(RescueStopped, TheMapTellsTheTruthAndTheResumeReachesTheSameImage) {
    RescueBench whole;
    whole.disk().bad_read_sectors.insert({200, 1500});
    whole.backup();
    ASSERT_EQ(whole.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE));
    const std::vector<uint8_t> uninterrupted = whole.bench.machine.file(IMAGE);

    struct Stop {
        const char* name;
        std::function<void(ScriptedMachine&)> arrange;
        uint16_t status;
    };
    const Stop stops[] = {
        {"Ctrl-C in the first chunks", [](ScriptedMachine& m) { m.after_transfers(3, Input{.ctrl_c = true}); }, 130},
        {"Ctrl-C while a failed chunk is read sector by sector",
         [](ScriptedMachine& m) { m.after_transfers(40, Input{.ctrl_c = true}); }, 130},
        {"SIGTERM after the bad chunk", [](ScriptedMachine& m) { m.after_transfers(110, sigterm(m)); }, 143},
        {"SIGTERM early", [](ScriptedMachine& m) { m.after_transfers(2, sigterm(m)); }, 143},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        RescueBench r;
        r.disk().bad_read_sectors.insert({200, 1500});
        r.backup();
        stop.arrange(r.bench.machine);
        ASSERT_EQ(r.run(), std::optional<uint16_t>(stop.status)) << r.bench.out();
        EXPECT_NE(r.bench.out().find("Rescue stopped at sector "), std::string::npos) << r.bench.out();
        EXPECT_EQ(r.bench.out().find("overwritten"), std::string::npos);
        ASSERT_TRUE(r.bench.machine.has_file(IMAGE)) << "a rescue never deletes its image";
        EXPECT_EQ(r.image_mark(), r.files.location) << "a stopped rescue's image says whose it is";
        const std::vector<uint8_t> image = r.image_sectors();
        for (uint32_t s : r.sectors_with(BlockStatus::finished))
            ASSERT_EQ(std::memcmp(image.data() + std::size_t{s} * SECTOR, r.source.data() + std::size_t{s} * SECTOR, SECTOR), 0)
                << "the map claims sector " << s;
        EXPECT_FALSE(r.sectors_with(BlockStatus::non_tried).empty() && r.sectors_with(BlockStatus::non_scraped).empty());
        if (std::string(stop.name).find("sector by sector") != std::string::npos) {
            EXPECT_FALSE(r.sectors_with(BlockStatus::non_scraped).empty());
        }

        r.bench.identify();
        EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE)) << r.bench.out();
        EXPECT_TRUE(r.bench.machine.file(IMAGE) == uninterrupted);
        EXPECT_TRUE(r.sectors_with(BlockStatus::non_tried).empty());
        EXPECT_EQ(r.sectors_with(BlockStatus::bad_sector), (std::set<uint32_t>{200, 1500}));
    }
}

TEST(RescueStopped, AMapThatCannotBeSavedStopsTheRunAndKeepsTheImage) {
    RescueBench r;
    r.files.fail_map_writes = true;
    r.backup();
    EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_MAP_WRITE));
    EXPECT_NE(r.bench.out().find("\nCan't write rescue map a.map\nError code : 1012\n"), std::string::npos)
        << r.bench.out();
    EXPECT_TRUE(r.bench.machine.has_file(IMAGE));
}

// Stopped before its first map, a new rescue's image holds nothing a map
// accounts for: it goes as a plain backup's does.
TEST(RescueStopped, BeforeTheFirstMapTheNewImageGoesAsABackupsDoes) {
    RescueBench r;
    r.bench.machine.put_file(IMAGE, std::vector<uint8_t>(4 * SECTOR, 0x5A));
    r.bench.machine.put_checksum_file(IMAGE, dos::ChecksumFile{dos::ChecksumFileState::present, {}});
    r.bench.machine.fail_checksum_deletes = true;
    r.backup();
    r.bench.machine.push_keys("y");
    EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_CHECKSUM_WRITE)) << r.bench.out();
    EXPECT_FALSE(r.bench.machine.has_file(IMAGE)) << r.bench.out();
    EXPECT_FALSE(r.files.map.has_value());
}

TEST(RescueDrive, ZerosInPlaceTheTargetsIdentityKeptNeverFormatted) {
    RescueBench r;
    r.bench.machine.add_volume('D', make_volume(FLOPPY, 2));
    const std::vector<uint8_t> target_before = r.bench.machine.disk('D').bytes;
    r.disk().bad_read_sectors.insert(200);
    r.bench.source_drive('C');
    r.bench.target_drive('D');
    r.bench.identify();
    r.bench.machine.push_keys("y");
    EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE)) << r.bench.out();
    const std::vector<uint8_t>& target = r.bench.machine.disk('D').bytes;
    EXPECT_TRUE(std::all_of(target.begin() + 200 * SECTOR, target.begin() + 201 * SECTOR, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(target.begin() + 11, target.begin() + 39, target_before.begin() + 11)) << "its own BPB";
    EXPECT_TRUE(std::equal(target.begin() + 201 * SECTOR, target.end(), r.source.begin() + 201 * SECTOR));

    // Stopped part-way, the drive keeps what was written: no quick format, no warning.
    RescueBench stopped;
    stopped.bench.machine.add_volume('D', make_volume(FLOPPY, 2));
    stopped.bench.source_drive('C');
    stopped.bench.target_drive('D');
    stopped.bench.identify();
    stopped.bench.machine.push_keys("y");
    stopped.bench.machine.after_transfers(20, Input{.ctrl_c = true});
    EXPECT_EQ(stopped.run(), std::optional<uint16_t>(130));
    EXPECT_EQ(stopped.bench.out().find("fortmatted"), std::string::npos) << stopped.bench.out();
    EXPECT_EQ(stopped.bench.out().find("Danger"), std::string::npos) << stopped.bench.out();
    EXPECT_TRUE(std::equal(stopped.bench.machine.disk('D').bytes.begin() + 19 * SECTOR,
                           stopped.bench.machine.disk('D').bytes.begin() + 33 * SECTOR, stopped.source.begin() + 19 * SECTOR))
        << "the root directory written stays";
}

// GO in the interface: the report window and, above it, the rescue's: how
// many sectors could not be read and where the list is. The program goes on.
TEST(RescueInterface, TheReportSaysWhatWasLostAndWhereTheListIs) {
    struct Case {
        std::set<uint32_t> bad;
        const char* verdict;
        uint8_t title_attr;
    };
    const Case cases[] = {
        {{200}, "1 sector could not be read.", 0xCF},
        {{200, 201, 2000}, "3 sectors could not be read.", 0xCF},
        {{}, "Every sector was read.", 0x2F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        RescueBench r;
        r.bench.machine.set_ticks(100);
        own_the_screen(r.bench.program, r.bench.machine);
        r.disk().bad_read_sectors.insert(c.bad.begin(), c.bad.end());
        r.backup();
        std::string shown;
        answer_when_waiting(r.bench.machine, {.keys = " "}, &shown);
        EXPECT_EQ(r.run(), std::nullopt) << shown;
        EXPECT_NE(shown.find("KB copied in"), std::string::npos) << shown;
        const std::string window = r.bench.machine.rect_text(5, 9, 75, 14);
        EXPECT_NE(window.find("Rescue"), std::string::npos) << window;
        EXPECT_NE(window.find(c.verdict), std::string::npos) << window;
        EXPECT_NE(window.find("List: a.map.txt"), std::string::npos) << window;
        EXPECT_NE(window.find("Map:  a.map"), std::string::npos) << window;
        EXPECT_EQ(r.bench.machine.attr_at(6, 9), c.title_attr);
        EXPECT_EQ(r.bench.machine.attr_at(7, 11), 0xF9) << "the text in the progress window's light blue on white";
        EXPECT_EQ(r.bench.machine.attr_at(7, 13), 0xF9);
        EXPECT_EQ(r.bench.out(), "");
        EXPECT_EQ(r.sectors_with(BlockStatus::bad_sector), c.bad);
    }
}

// In the interface Esc and Abort stop a rescue: it keeps its image and says so.
TEST(RescueInterface, AbortKeepsTheImageAndSaysHowToGoOn) {
    RescueBench r;
    r.bench.machine.set_ticks(100);
    own_the_screen(r.bench.program, r.bench.machine);
    r.backup();
    std::string note;
    r.bench.machine.after_transfers(5, Input{.keys = "\x1b"});
    r.bench.machine.when_waiting(Input{.keys = "a"});  // Abort
    answer_when_waiting(r.bench.machine, {.keys = " "}, &note);
    EXPECT_EQ(r.run(), std::nullopt);
    EXPECT_NE(note.find("Rescue stopped at sector"), std::string::npos) << note;
    EXPECT_TRUE(r.bench.machine.has_file(IMAGE));
    EXPECT_FALSE(r.sectors_with(BlockStatus::finished).empty());
    EXPECT_FALSE(r.sectors_with(BlockStatus::non_tried).empty());
}

struct RefusalCase {
    const char* name;
    std::function<void(RescueBench&)> set_up;
    std::string message;
    uint16_t code;
};

// A map and image from a rescue run in r, with the disk healed again.
void rescued_before(RescueBench& r) {
    r.disk().bad_read_sectors.insert(200);
    r.backup();
    r.bench.machine.set_posix_time(1000);
    if (r.run() != std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE)) throw std::runtime_error(r.bench.out());
    r.disk().bad_read_sectors.clear();
}

void edit_map(RescueBench& r, const std::string& from, const std::string& to) {
    std::string& map = *r.files.map;
    const std::size_t at = map.find(from);
    if (at == std::string::npos) throw std::runtime_error("not in the map: " + from);
    map.replace(at, from.size(), to);
}

class RescueRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(RescueRefusal, BeforeAnythingIsReadOrWritten) {
    const RefusalCase& c = GetParam();
    RescueBench r;
    c.set_up(r);
    r.bench.identify();
    r.bench.machine.clear_console();
    r.disk().transfers.clear();
    const std::optional<std::vector<uint8_t>> image =
        r.bench.machine.has_file(IMAGE) ? std::optional(r.bench.machine.file(IMAGE)) : std::nullopt;
    const std::size_t maps_saved = r.files.saved.size();

    EXPECT_EQ(r.run(), std::optional<uint16_t>(c.code));
    EXPECT_NE(r.bench.out().find("\n" + c.message + "\nError code : " + std::to_string(c.code) + "\n"),
              std::string::npos)
        << r.bench.out();
    EXPECT_TRUE(r.disk().transfers.empty());
    EXPECT_EQ(r.files.saved.size(), maps_saved);
    if (image) {
        EXPECT_TRUE(r.bench.machine.has_file(IMAGE) && r.bench.machine.file(IMAGE) == *image);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Maps, RescueRefusal,
    testing::Values(
        RefusalCase{"NotAMap", [](RescueBench& r) { r.backup(); r.files.map = "hello\n"; },
                    "Rescue map a.map is not a map: line 1: the status line needs a position and a status", ERR_RESCUE_MAP_READ},
        RefusalCase{"Unreadable", [](RescueBench& r) { r.backup(); r.files.map_unreadable = true; },
                    "Can't read rescue map a.map", ERR_RESCUE_MAP_READ},
        RefusalCase{"OffASectorBoundary",
                    [](RescueBench& r) {
                        rescued_before(r);
                        edit_map(r, "0x00000000  0x00019000  +\n0x00019000  0x00000200  -",
                                 "0x00000000  0x00019001  +\n0x00019001  0x000001FF  -");
                    },
                    "Rescue map a.map is not a map: a block off a sector boundary",
                    ERR_RESCUE_MAP_READ},
        RefusalCase{"AnotherLayout", [](RescueBench& r) { rescued_before(r); edit_map(r, "root_entries=224", "root_entries=112"); },
                    "Rescue map a.map belongs to another source: its layout differs", ERR_RESCUE_MAP_FOREIGN},
        RefusalCase{"NoLayout", [](RescueBench& r) { rescued_before(r); edit_map(r, "# VASK layout:", "# layout:"); },
                    "Rescue map a.map belongs to another source: its layout differs", ERR_RESCUE_MAP_FOREIGN},
        RefusalCase{"ALargerSource",
                    [](RescueBench& r) {
                        rescued_before(r);
                        edit_map(r, "0x00019200  0x0014EE00  +", "0x00019200  0x0014F000  +");
                    },
                    "Rescue map a.map belongs to another source: its size differs", ERR_RESCUE_MAP_FOREIGN},
        RefusalCase{"AnotherImage",
                    [](RescueBench& r) {
                        rescued_before(r);
                        r.bench.machine.put_file(IMAGE, backup_image(FLOPPY, 1));
                    },
                    "Rescue map a.map belongs to another target", ERR_RESCUE_MAP_FOREIGN},
        RefusalCase{"TheImageIsGone",
                    [](RescueBench& r) {
                        rescued_before(r);
                        r.bench.machine.delete_file(IMAGE);
                    },
                    "Rescue map a.map belongs to another target", ERR_RESCUE_MAP_FOREIGN},
        RefusalCase{"ADriveNow",
                    [](RescueBench& r) {
                        rescued_before(r);
                        r.bench.machine.add_volume('D', make_volume(FLOPPY, 2));
                        r.bench.target_drive('D');
                    },
                    "Rescue map a.map belongs to another target", ERR_RESCUE_MAP_FOREIGN},
        RefusalCase{"AnImageSource",
                    [](RescueBench& r) {
                        r.bench.machine.put_file("E:\\C.IMG", backup_image(FLOPPY, 1));
                        r.bench.machine.add_volume('D', make_volume(FLOPPY, 2));
                        r.bench.source_image("E:\\C.IMG");
                        r.bench.target_drive('D');
                    },
                    "Rescue reads a drive: the source is an image file", ERR_RESCUE_SOURCE_IMAGE},
        RefusalCase{"ACompare",
                    [](RescueBench& r) {
                        r.bench.machine.add_volume('D', make_volume(FLOPPY, 2));
                        r.bench.source_drive('C');
                        r.bench.target_drive('D');
                        r.bench.program.action = ACTION_COMPARE;
                    },
                    "Rescue copies only: choose COPY", ERR_RESCUE_ACTION}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vask::test
