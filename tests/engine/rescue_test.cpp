// The rescue on the scripted machine: sectors that fail once, twice or
// always, whole chunks, the FAT, the root and the data; the map it leaves on
// every way out; the resume; the list of what was lost; its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "dos/little_endian.h"
#include "engine/checksums.h"
#include "engine/rescue.h"
#include "engine/run.h"
#include "support/exit_status.h"
#include "volume/image_file.h"
#include "volume/rescue_source.h"
#include "support/engine_bench.h"
#include "support/interface_program.h"
#include "support/memory_rescue_files.h"

namespace vask::test {
namespace {

const FatLayout FLOPPY;  // 2,880 sectors; FATs 1..9 and 10..18, root 19..32, DATA.BIN in 33..42
constexpr const char* IMAGE = "E:\\X.IMG";
// The image file is one sector longer than this, because a trailer follows the volume's 2,880
// sectors.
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

    // Declared before bench and so destroyed after it, which keeps the program's pointer to it
    // valid for as long as the program exists.
    MemoryRescueFiles files;
    Bench bench;
    std::vector<uint8_t> source;
};

// One fault on the source and what the rescue must make of it. An empty unreadable set means the
// run has to end cleanly; listed is not looked at then.
struct FaultCase {
    const char* name;
    // Reads of a single sector beyond the first one. With 2, a sector that keeps failing is read
    // once in its chunk and three times alone.
    uint8_t retries;
    // Applied before the drives are identified, so identify meets the same bad sectors as the
    // rescue does.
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
    // Each unreadable sector was read with a chunk, then 1 + retries times
    // from the medium, the reads of identification (the FAT, the root) among
    // them: those the rescue takes over.
    // An image that lacks sectors says whose rescue it is, one that has them all is an image like any other.
    EXPECT_EQ(r.image_mark(), c.unreadable.empty() ? std::nullopt : std::optional<std::string>(r.files.location));
    for (uint32_t s : c.unreadable) {
        EXPECT_EQ(r.reads_touching(s, true), 1u + c.retries) << s;
        EXPECT_EQ(r.reads_touching(s, false), 2u + c.retries) << s;
    }
    EXPECT_FALSE(r.bench.machine.medium_reads_on(2));
}

// The number in failing_reads is how many reads fail before the sector reads. With 1, the chunk
// fails and the first single read succeeds. With 2, that single read fails too, so the sector is
// lost with 0 retries and saved with 2. Sectors in bad_read_sectors never read. The case names
// become test names, so they must be unique and hold only letters and digits.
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
                      // These 96 sectors fill one chunk exactly, so no read of that chunk can
                      // succeed in part. The list must join them into one range.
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

// A boot sector that fails: read with the retries; one that stays
// unreadable gives way to the layout of an earlier image of the disk, or of
// the standard floppy format of the medium's size, and a volume file's read
// error is never a missing disk.
TEST(RescueBoot, AWeakOrUnreadableBootSectorStillGivesALayout) {
    struct Case {
        const char* name;
        bool floppy_file;  // A: of a medium whose size the machine knows (a volume file)
        bool layout_image;
        int failures;      // of sector 0: -1 always
        std::optional<uint16_t> status;
        const char* listed;  // in the list; empty: every sector read
    };
    const Case cases[] = {
        {"weak: read on its third try", false, false, 2, std::nullopt, ""},
        {"unreadable, a floppy of the standard 1.44M size", true, false, -1, ERR_RESCUE_INCOMPLETE,
         "Boot sector: unreadable (the layout from the standard 1.44M floppy format)\n"},
        {"unreadable, the layout from an earlier image", false, true, -1, ERR_RESCUE_INCOMPLETE,
         "Boot sector: unreadable (the layout from the image old.img)\n"},
        {"unreadable and nothing to stand in", false, false, -1, ERR_RESCUE_NO_LAYOUT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RescueBench r;
        const char letter = c.floppy_file ? 'A' : 'C';
        if (c.floppy_file) r.bench.machine.add_volume('A', r.source, DriveSetup{.kind = DriveKind::floppy, .medium_known = true});
        RamDisk& disk = r.bench.machine.disk(letter);
        if (c.failures < 0) {
            disk.bad_read_sectors.insert(0);
        } else {
            disk.failing_reads[0] = c.failures;
        }
        if (c.layout_image) {
            const std::vector<uint8_t> old = backup_image(FLOPPY, 1);
            dos::LayoutImage image;
            std::copy_n(old.begin(), SECTOR, image.first_sector.begin());
            std::copy(old.end() - SECTOR, old.end(), image.last_bytes.begin());
            image.bytes = old.size();
            r.files.layout_image = image;
        }
        r.bench.source_drive(letter);
        r.bench.target_image(IMAGE);
        const std::optional<uint16_t> identified = exit_status([&] { r.bench.identify(); });
        EXPECT_EQ(r.bench.out().find("Insert disk"), std::string::npos) << r.bench.out();
        if (c.status == std::optional<uint16_t>(ERR_RESCUE_NO_LAYOUT)) {
            EXPECT_EQ(identified, c.status) << r.bench.out();
            EXPECT_NE(r.bench.out().find("Boot sector of drive C: unreadable: give the disk's layout with --layout IMAGE\n"
                                         "Error code : 314\n"),
                      std::string::npos)
                << r.bench.out();
            continue;
        }
        ASSERT_EQ(identified, std::nullopt) << r.bench.out();
        ASSERT_EQ(r.bench.program.sides.source_volume.total_sectors, 2880u) << r.bench.out();
        EXPECT_EQ(r.run(), c.status) << r.bench.out();
        if (c.failures >= 0) {
            EXPECT_TRUE(r.image_sectors() == r.source);
            EXPECT_EQ(r.reads_touching(0, true), 3u) << "read with its two retries, from the medium";
            continue;
        }
        EXPECT_NE(r.files.list.value_or("").find(c.listed), std::string::npos) << r.files.list.value_or("");
        EXPECT_TRUE(r.image_sectors() == r.expected_sectors({0}));
        EXPECT_EQ(r.sectors_with(BlockStatus::bad_sector), std::set<uint32_t>{0});
        // Identification's reads of it were its retries: the rescue did not read it again.
        EXPECT_EQ(std::count_if(disk.transfers.begin(), disk.transfers.end(),
                                [](const Transfer& t) { return !t.write && t.first == 0; }),
                  c.floppy_file ? 4 : 3)
            << "a floppy drive's readiness test reads it once more";
    }
}

// Read errors of a drive whose medium the machine knows to be in are no
// missing disk: no insert-disk prompt; a drive that cannot say still asks.
TEST(RescueBoot, AVolumeFileWithAnUnreadableBootSectorIsNoMissingDisk) {
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "a volume file" : "a DOS floppy drive");
        Bench bench;
        bench.machine.add_volume('A', make_volume(FLOPPY, 1), DriveSetup{.kind = DriveKind::floppy, .medium_known = known});
        bench.machine.disk('A').bad_read_sectors.insert(0);
        bench.source_drive('A');
        bench.target_image(IMAGE);
        bench.machine.when_waiting(Input{.keys = " "});
        exit_status([&] { bench.identify(); });
        EXPECT_EQ(bench.out().find("Insert disk in drive A:") != std::string::npos, !known) << bench.out();
    }
}

// A map that GNU ddrescue continued (it drops VASK's lines) is taken when
// the image's trailer and boot sector agree with it; its next save has
// VASK's lines again.
TEST(RescueDdrescue, AMapDdrescueRewroteIsTakenBack) {
    RescueBench r;
    r.disk().bad_read_sectors.insert({200, 1500});
    r.backup();
    ASSERT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE));
    // What ddrescue leaves: its own comments, the blocks as they were.
    std::string& map = *r.files.map;
    std::string stripped;
    for (std::size_t at = 0; at < map.size();) {
        const std::size_t end = map.find('\n', at);
        const std::string line = map.substr(at, end - at + 1);
        if (line.rfind("# VASK", 0) != 0) stripped += line;
        at = end + 1;
    }
    map = "# Mapfile. Created by GNU ddrescue version 1.27\n" + stripped;
    r.disk().bad_read_sectors.erase(200);
    r.bench.identify();
    r.disk().transfers.clear();
    EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE)) << r.bench.out();
    EXPECT_EQ(r.sectors_with(BlockStatus::bad_sector), std::set<uint32_t>{1500});
    EXPECT_NE(r.files.map->find("# VASK layout: sectors=2880 "), std::string::npos) << *r.files.map;
    EXPECT_NE(r.files.map->find(" serial=0x1234ABCD label=NO%20NAME\n"), std::string::npos) << *r.files.map;
    EXPECT_NE(r.files.map->find("# VASK target: image made="), std::string::npos) << *r.files.map;
    EXPECT_TRUE(r.image_sectors() == r.expected_sectors({1500}));

    // Another image of the same size is not the one ddrescue went on with.
    RescueBench other;
    other.disk().bad_read_sectors.insert(200);
    other.backup();
    ASSERT_EQ(other.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE));
    other.files.map = "0 + 1\n0 0x19000 +\n0x19000 0x200 -\n0x19200 0x14EE00 +\n";
    std::vector<uint8_t>& image = other.bench.machine.file(IMAGE);
    write_le32(image.data() + image.size() - SECTOR, HDR_LAST_SECTOR, 2000);
    other.bench.identify();
    EXPECT_EQ(other.run(), std::optional<uint16_t>(ERR_RESCUE_MAP_FOREIGN)) << other.bench.out();
}

// A subdirectory SUB (cluster 20, sector 51) that holds IN.TXT (cluster 21, sector 52).
std::vector<uint8_t> volume_with_a_directory() {
    std::vector<uint8_t> v = make_volume(FLOPPY, 1);
    // Writes one 12-bit entry into both FAT copies, which start at sectors 1 and 10. Two entries
    // share three bytes: cluster 20 starts at byte 30 and takes the low 12 bits of the pair there,
    // cluster 21 starts at byte 31 and takes the high 12 bits. The other four bits belong to the
    // neighbour and are kept.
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
    // 0xFFF ends a chain, so the directory and the file take one cluster each, and one bad sector
    // hits just one of them.
    set_fat12(20, 0xFFF);
    set_fat12(21, 0xFFF);
    // Fills in a 32-byte directory entry. The name has to be 11 characters, 8 and 3 padded with
    // spaces and without a dot, because exactly 11 bytes are copied. Bytes not set here keep what
    // they held.
    const auto entry = [](uint8_t* at, const char* name, uint8_t attributes, uint16_t cluster, uint32_t size) {
        std::memcpy(at, name, 11);
        at[11] = attributes;
        write_le16(at, 26, cluster);
        write_le32(at, 28, size);
    };
    uint8_t* root = v.data() + std::size_t{19} * SECTOR;
    // The second slot of the root; the first stays as make_volume left it.
    entry(root + 32, "SUB        ", 0x10, 20, 0);
    // An entry that starts with a zero byte ends the directory, so nothing after SUB is taken for
    // a file.
    std::memset(root + 64, 0, 32);
    // Data starts at sector 33 with cluster 2 and one sector per cluster, so cluster 20 is at 33 +
    // 18 = 51.
    uint8_t* sub = v.data() + std::size_t{51} * SECTOR;
    std::memset(sub, 0, SECTOR);
    entry(sub, ".          ", 0x10, 20, 0);
    // Cluster 0 in the parent entry stands for the root directory.
    entry(sub + 32, "..         ", 0x10, 0, 0);
    entry(sub + 64, "IN      TXT", 0x20, 21, 100);
    return v;
}

TEST(RescueList, NamesTheFilesAndDirectoriesHit) {
    const struct {
        uint32_t bad;
        const char* listed;
    } cases[] = {
        {51, "  C:\\SUB\\ (directory: entries 0 to 15 unreadable, the files and directories listed there are lost)\n"},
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
    // The progress ends at the last sector, as a copy's does, not at the
    // first sector of the last read.
    const std::string out = r.bench.out();
    const std::size_t progress_end = out.find('\n', out.find("\nSector ") + 1);
    EXPECT_EQ(out.substr(progress_end - 5, 5), "2,879") << out;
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
    // A fast copy depends on the FAT to tell which sectors are in use, and that is what these
    // faults take away.
    r.bench.program.options.fast = true;
    // The same sector of both copies: 1 + 2 = 3 and 10 + 2 = 12. The list counts it from 0 within
    // a copy, hence "2 of each copy". They are set before backup() because identify works out
    // active_end.
    r.disk().bad_read_sectors.insert({3, 12});
    r.backup();
    ASSERT_EQ(r.bench.program.sides.source_drive, 3) << r.bench.out();
    // The last sector of the volume: with part of the FAT unknown, no sector may be left out as
    // unused.
    EXPECT_EQ(r.bench.program.sides.source.active_end, 2879u);
    EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE));
    EXPECT_NE(r.files.list->find("FAT sectors read in no copy: 1 sector (2 of each copy)\n"), std::string::npos)
        << *r.files.list;
    // The map's domain is in bytes, so it must end at 2,880 sectors of 512 bytes even though fast
    // was asked for.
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
    // The status is 128 plus the signal number, 15 for SIGTERM; Ctrl-C gives 130 in the same way.
    // The callback holds a reference to the machine, which must still exist when the input is
    // delivered.
    return Input{.meanwhile = [&m] { m.request_termination_after_calls(1, 143); }};
}

// The sectors of a map as "+0-289 *289-481 ..." (a block's first sector and
// the one past its last).
std::string blocks_text(const RescueMap& map) {
    std::string text;
    for (const MapBlock& block : map.blocks()) {
        if (!text.empty()) text += ' ';
        text += static_cast<char>(block.status) + std::to_string(block.pos / SECTOR) + "-" +
                std::to_string((block.pos + block.size) / SECTOR);
    }
    return text;
}

DecodedMap decoded(const std::string& text) {
    std::string error;
    std::optional<DecodedMap> map = decode_rescue_map(text, error);
    if (!map) throw std::runtime_error("no map: " + error);
    return *map;
}

// A run of 401 bad sectors, 300 to 700, on a floppy read in chunks of 128
// (0-127, 128-255 ...).
constexpr uint32_t BAD_FIRST = 300;
constexpr uint32_t BAD_LAST = 700;
void bad_run(RamDisk& disk) {
    for (uint32_t s = BAD_FIRST; s <= BAD_LAST; ++s) disk.bad_read_sectors.insert(s);
}

// The good data first: the first pass skips ahead past the failed chunks, the
// second reads back from the far side of what it skipped, and only then are
// the edges trimmed and the rest scraped sector by sector. Each pass saves
// the map in its state.
TEST(RescuePasses, GoodDataFirstThenTheEdgesThenTheRest) {
    RescueBench r;
    bad_run(r.disk());
    r.backup();
    r.disk().transfers.clear();
    ASSERT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE)) << r.bench.out();

    // The maps saved at the ends of the passes: the first map (claimed before
    // the image was made), the start, then one a pass, then the last.
    std::vector<std::string> states;
    for (const std::string& text : r.files.saved) {
        const DecodedMap map = decoded(text);
        states.push_back(std::string(1, static_cast<char>(map.map.phase)) + std::to_string(map.map.pass) + " " +
                         blocks_text(map.map));
    }
    const std::vector<std::string> expected = {
        "?1 ?0-2880",
        "?1 ?0-2880",
        "?1 +0-256 *256-512 ?512-640 *640-768 ?768-896 +896-2880",  // skipped ahead twice
        "?2 +0-256 *256-768 +768-2880",                             // what was skipped, from its far end
        "?3 +0-256 *256-768 +768-2880",
        "*1 +0-300 -300-301 /301-700 -700-701 +701-2880",           // the edges
        "/1 +0-300 -300-701 +701-2880",
        "-1 +0-300 -300-701 +701-2880",
        "-2 +0-300 -300-701 +701-2880",
        "+2 +0-300 -300-701 +701-2880",
    };
    EXPECT_EQ(states, expected);

    // Everything after the bad run was read before the first sector of its
    // middle was: the good data first.
    const std::vector<Transfer>& t = r.disk().transfers;
    const auto first_scrape = std::find_if(t.begin(), t.end(), [](const Transfer& x) {
        return !x.write && x.count == 1 && x.first > BAD_FIRST && x.first < BAD_LAST;
    });
    ASSERT_NE(first_scrape, t.end());
    for (auto it = first_scrape; it != t.end(); ++it) EXPECT_LE(it->first, BAD_LAST) << "read after the scrape began";
    // A bad sector: its chunk, one read on its own, one a retry pass.
    for (uint32_t s : {BAD_FIRST, 500u, BAD_LAST}) {
        EXPECT_EQ(r.reads_touching(s, false), 4u) << s;
        EXPECT_EQ(r.reads_touching(s, true), 3u) << s;
    }
    // A good sector of a failed chunk: its chunk, then once on its own.
    for (uint32_t s : {256u, 299u, 701u, 767u}) EXPECT_EQ(r.reads_touching(s, false), 2u) << s;
    EXPECT_TRUE(r.image_sectors() == r.expected_sectors([] {
        std::set<uint32_t> bad;
        for (uint32_t s = BAD_FIRST; s <= BAD_LAST; ++s) bad.insert(s);
        return bad;
    }()));
}

// Stopped in any pass, the map says which pass and where, and claims only
// what the image holds; the same command goes on there and reaches the
// image an uninterrupted rescue makes, never reading again what the map
// marks read.
TEST(RescuePasses, AStopInEachPassGoesOnThere) {
    RescueBench whole;
    bad_run(whole.disk());
    whole.backup();
    ASSERT_EQ(whole.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE));
    const std::vector<uint8_t> uninterrupted = whole.bench.machine.file(IMAGE);

    struct Stop {
        const char* name;
        std::size_t after_save;  // the map saved at the end of the pass before (index in saved)
        int transfers;           // into the pass
        RescuePhase phase;
        uint32_t pass;
        std::function<void(ScriptedMachine&)> stop;
    };
    const auto ctrl_c = [](int transfers) {
        return [transfers](ScriptedMachine& m) { m.after_transfers(transfers, Input{.ctrl_c = true}); };
    };
    const auto sigterm_after = [](int transfers) {
        return [transfers](ScriptedMachine& m) { m.after_transfers(transfers, sigterm(m)); };
    };
    const Stop stops[] = {
        {"copying, pass 1", 1, 4, RescuePhase::copying, 1, ctrl_c(4)},
        {"copying, pass 2 (backwards)", 2, 1, RescuePhase::copying, 2, sigterm_after(1)},
        {"trimming", 4, 5, RescuePhase::trimming, 1, ctrl_c(5)},
        {"scraping", 5, 30, RescuePhase::scraping, 1, sigterm_after(30)},
        {"retry pass 1", 6, 50, RescuePhase::retrying, 1, ctrl_c(50)},
        {"retry pass 2 (backwards)", 7, 50, RescuePhase::retrying, 2, ctrl_c(50)},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        RescueBench r;
        bad_run(r.disk());
        r.backup();
        r.files.on_write = [&r, &stop](const std::string&) {
            if (r.files.saved.size() == stop.after_save + 1) stop.stop(r.bench.machine);
        };
        const std::optional<uint16_t> status = r.run();
        ASSERT_TRUE(status == std::optional<uint16_t>(130) || status == std::optional<uint16_t>(143)) << r.bench.out();
        EXPECT_NE(r.bench.out().find("Rescue stopped at sector "), std::string::npos) << r.bench.out();
        ASSERT_TRUE(r.bench.machine.has_file(IMAGE)) << "a rescue never deletes its image";
        const DecodedMap at_stop = r.map();
        EXPECT_EQ(at_stop.map.phase, stop.phase);
        EXPECT_EQ(at_stop.map.pass, stop.pass);
        EXPECT_EQ(r.image_mark(), r.files.location) << "a stopped rescue's image says whose it is";
        const std::vector<uint8_t> image = r.image_sectors();
        const std::set<uint32_t> rescued = r.sectors_with(BlockStatus::finished);
        for (uint32_t s : rescued)
            ASSERT_EQ(std::memcmp(image.data() + std::size_t{s} * SECTOR, r.source.data() + std::size_t{s} * SECTOR, SECTOR), 0)
                << "the map claims sector " << s;

        r.files.on_write = nullptr;
        r.bench.identify();
        r.disk().transfers.clear();
        EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE)) << r.bench.out();
        EXPECT_TRUE(r.bench.machine.file(IMAGE) == uninterrupted);
        EXPECT_EQ(r.sectors_with(BlockStatus::bad_sector).size(), BAD_LAST - BAD_FIRST + 1);
        // It went on where the map said: its first read is at the map's
        // position, and nothing the map marked read was read again.
        const std::vector<Transfer>& t = r.disk().transfers;
        ASSERT_FALSE(t.empty());
        const uint32_t at = static_cast<uint32_t>(at_stop.map.current_pos / SECTOR);
        const uint32_t wanted = at_stop.map.backwards() ? at - 1 : at;
        EXPECT_TRUE(t.front().first <= wanted && wanted < t.front().first + t.front().count)
            << "first read " << t.front().first << "+" << t.front().count << ", the map at " << at;
        for (const Transfer& x : t) {
            if (x.write) continue;
            for (uint32_t s = x.first; s < x.first + x.count; ++s) ASSERT_EQ(rescued.count(s), 0u) << s;
        }
    }
}

// The image's disk fills up while the rescue goes: the writes held back
// since the last commit are lost with the write that failed. The map never
// claims a sector the image does not hold, and the same command, with room
// again, reads what was lost.
TEST(RescueFull, TheMapNeverClaimsWhatAFullDiskLost) {
    RescueBench r;
    bad_run(r.disk());
    r.bench.machine.hold_file_writes = true;
    r.bench.machine.fill_after_file_bytes = 1500 * SECTOR;
    int32_t clock = 0;
    r.bench.machine.tick_source = [&clock] { return clock += 7; };  // saves by time between the passes' own
    r.backup();
    EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_TARGET_FILE_WRITE)) << r.bench.out();
    const std::string out = r.bench.out();
    EXPECT_NE(out.find("Target file write error\nError code : 1004\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error code"), out.rfind("Error code")) << "reported once: " << out;
    const std::vector<uint8_t> image = r.image_sectors();
    const std::set<uint32_t> rescued = r.sectors_with(BlockStatus::finished);
    EXPECT_FALSE(rescued.empty()) << "what a commit covered stays claimed";
    EXPECT_LT(rescued.size(), 1500u);
    for (uint32_t s : rescued)
        ASSERT_EQ(std::memcmp(image.data() + std::size_t{s} * SECTOR, r.source.data() + std::size_t{s} * SECTOR, SECTOR), 0)
            << "the map claims sector " << s << " of " << rescued.size();

    r.bench.machine.fill_after_file_bytes.reset();
    r.bench.identify();
    EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE)) << r.bench.out();
    EXPECT_TRUE(r.image_sectors() == r.expected_sectors([] {
        std::set<uint32_t> bad;
        for (uint32_t s = BAD_FIRST; s <= BAD_LAST; ++s) bad.insert(s);
        return bad;
    }()));
}

// Killed at any moment of its start (no cleanup: the machine keeps what it
// holds, less the writes it held back), the same command goes on, or starts
// over, and asks nothing it did not ask the first time.
TEST(RescueStart, AKillAtAnyMomentOfTheStartIsGoneOnFrom) {
    struct Killed {};
    for (const bool old_file : {false, true}) {
        bool reached_the_chunks = false;
        for (int call = 1; !reached_the_chunks; ++call) {
            SCOPED_TRACE(std::string(old_file ? "over an old file" : "a new image") + ", killed at call " +
                         std::to_string(call));
            std::map<std::string, std::vector<uint8_t>> files;
            std::optional<std::string> map;
            {
                RescueBench first;
                first.bench.machine.hold_file_writes = true;
                if (old_file) first.bench.machine.put_file(IMAGE, std::vector<uint8_t>(3 * SECTOR, 0x5A));
                first.backup();
                if (old_file) first.bench.machine.push_keys("y");
                first.bench.machine.at_call(call, [&] {
                    files = first.bench.machine.files_as_killed();
                    map = first.files.map;
                    throw Killed{};
                });
                try {
                    first.run();
                    ADD_FAILURE() << "the run ended before the kill";
                    break;
                } catch (const Killed&) {
                }
                if (map) reached_the_chunks = decoded(*map).map.bytes_with(BlockStatus::finished) != 0;
            }
            RescueBench again;
            again.bench.machine.set_files(files);
            again.files.map = map;
            again.backup();
            // Killed before its first map, over an old file: the question again.
            const bool asks = old_file && !map;
            if (asks) again.bench.machine.push_keys("y");
            ASSERT_EQ(again.run(), std::nullopt) << again.bench.out();
            EXPECT_EQ(again.bench.out().find("overwritten") != std::string::npos, asks) << again.bench.out();
            EXPECT_TRUE(again.image_sectors() == again.source);
        }
    }
}

// A map that cannot be written (a read-only directory) is found out before
// the image is made; one that fails later stops the run and keeps the image.
TEST(RescueStopped, AMapThatCannotBeSavedStopsTheRun) {
    RescueBench r;
    r.files.fail_map_writes = true;
    r.backup();
    EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_MAP_WRITE));
    EXPECT_NE(r.bench.out().find("\nCan't write rescue map a.map\nError code : 1012\n"), std::string::npos)
        << r.bench.out();
    EXPECT_FALSE(r.bench.machine.has_file(IMAGE)) << "no image made";
    EXPECT_TRUE(r.disk().transfers.empty() || std::none_of(r.disk().transfers.begin(), r.disk().transfers.end(),
                                                            [](const Transfer& t) { return t.first > 40; }));

    RescueBench later;
    later.backup();
    later.files.on_write = [&later](const std::string&) { later.files.fail_map_writes = true; };
    EXPECT_EQ(later.run(), std::optional<uint16_t>(ERR_RESCUE_MAP_WRITE));
    EXPECT_TRUE(later.bench.machine.has_file(IMAGE));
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
    ASSERT_TRUE(r.files.map.has_value()) << "the first map, written before the image was made";
    EXPECT_EQ(blocks_text(r.map().map), "?0-2880") << "it claims nothing";
}

TEST(RescueDrive, ZerosInPlaceTheTargetsIdentityKeptNeverFormatted) {
    RescueBench r;
    r.bench.machine.add_volume('D', make_volume(FLOPPY, 2));
    // A copy from before the run, because the rescue writes over the disk's own bytes.
    const std::vector<uint8_t> target_before = r.bench.machine.disk('D').bytes;
    r.disk().bad_read_sectors.insert(200);
    r.bench.source_drive('C');
    r.bench.target_drive('D');
    r.bench.identify();
    r.bench.machine.push_keys("y");
    EXPECT_EQ(r.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE)) << r.bench.out();
    const std::vector<uint8_t>& target = r.bench.machine.disk('D').bytes;
    EXPECT_TRUE(std::all_of(target.begin() + 200 * SECTOR, target.begin() + 201 * SECTOR, [](uint8_t b) { return b == 0; }));
    // Bytes 11 to 38 of the boot sector, from the start of the BPB up to the volume serial number
    // at 39, which is left out of the comparison.
    EXPECT_TRUE(std::equal(target.begin() + 11, target.begin() + 39, target_before.begin() + 11)) << "its own BPB";
    // Sectors after the lost one keep their places: the zeros take up sector 200 and nothing moves
    // forward.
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
    // Sectors 19 to 32, the whole root directory. It comes early enough on the disk to have been
    // written before the stop at 20 transfers.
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
    // The order matters: Esc after five transfers brings up the question, "a" answers it, and the
    // space closes the note that follows, whose text is kept for the checks.
    r.bench.machine.after_transfers(5, Input{.keys = "\x1b"});
    r.bench.machine.when_waiting(Input{.keys = "a"});  // Abort
    answer_when_waiting(r.bench.machine, {.keys = " "}, &note);
    EXPECT_EQ(r.run(), std::nullopt);
    EXPECT_NE(note.find("Rescue stopped at sector"), std::string::npos) << note;
    EXPECT_TRUE(r.bench.machine.has_file(IMAGE));
    // Some sectors are done and others untouched, so the stop came part-way and the saved map can
    // be resumed.
    EXPECT_FALSE(r.sectors_with(BlockStatus::finished).empty());
    EXPECT_FALSE(r.sectors_with(BlockStatus::non_tried).empty());
}

// A set-up that the rescue must turn down, with the exact message and code it gives. The message
// is written without the line breaks and the error code line, which the test adds.
struct RefusalCase {
    const char* name;
    std::function<void(RescueBench&)> set_up;
    std::string message;
    uint16_t code;
};

// A map and image from a rescue run in r, with the disk healed again.
void rescued_before(RescueBench& r) {
    // With this one bad sector the map has three blocks: sectors 0 to 199 finished, 200 bad at
    // 0x19000, and the rest finished from 0x19200. The edits in the cases below rely on exactly
    // these lines.
    r.disk().bad_read_sectors.insert(200);
    r.backup();
    r.bench.machine.set_posix_time(1000);
    // Throws instead of recording a failure, as a case built on a rescue that went wrong would
    // prove nothing.
    if (r.run() != std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE)) throw std::runtime_error(r.bench.out());
    r.disk().bad_read_sectors.clear();
}

// Replaces the first occurrence in the saved map, which must exist. Text that isn't found throws,
// so a change in the map's format shows up at once and no case runs with an unedited map.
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
    // Some set-ups change the source or target, or never identify them, so this is done for each
    // case before the console and transfers are cleared.
    r.bench.identify();
    r.bench.machine.clear_console();
    r.disk().transfers.clear();
    // Not every case has an image at this point; where there is one, its bytes must come through
    // the refusal unchanged.
    const std::optional<std::vector<uint8_t>> image =
        r.bench.machine.has_file(IMAGE) ? std::optional(r.bench.machine.file(IMAGE)) : std::nullopt;
    const std::size_t maps_saved = r.files.saved.size();

    EXPECT_EQ(r.run(), std::optional<uint16_t>(c.code));
    // The line breaks on both sides make the message match as whole lines, not as part of a longer
    // one.
    EXPECT_NE(r.bench.out().find("\n" + c.message + "\nError code : " + std::to_string(c.code) + "\n"),
              std::string::npos)
        << r.bench.out();
    EXPECT_TRUE(r.disk().transfers.empty());
    // A refusal must not save a map either, so the number of saves stays what the set-up made it.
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
        // A map without VASK's lines (as ddrescue leaves it) onto a drive:
        // nothing says what it is of.
        RefusalCase{"NoLayoutOntoADrive",
                    [](RescueBench& r) {
                        r.bench.machine.add_volume('D', make_volume(FLOPPY, 2));
                        r.bench.source_drive('C');
                        r.bench.target_drive('D');
                        r.files.map = "0 + 1\n0 0x168000 -\n";
                    },
                    "Rescue map a.map belongs to another source: its layout differs", ERR_RESCUE_MAP_FOREIGN},
        // A disk swapped for another of the same format.
        RefusalCase{"AnotherDiskOfTheSameFormat",
                    [](RescueBench& r) {
                        rescued_before(r);
                        write_le32(r.disk().sector(0), 39, 0x0BADF00D);
                    },
                    "Rescue map a.map belongs to another source: its serial number differs", ERR_RESCUE_MAP_FOREIGN},
        RefusalCase{"AnotherLabel",
                    [](RescueBench& r) {
                        rescued_before(r);
                        std::memcpy(r.disk().sector(0) + 43, "OTHER DISK ", 11);
                    },
                    "Rescue map a.map belongs to another source: its label differs", ERR_RESCUE_MAP_FOREIGN},
        RefusalCase{"TheOtherFastOption",
                    [](RescueBench& r) {
                        rescued_before(r);
                        r.bench.program.options.fast = true;
                    },
                    "Rescue map a.map covers the range of /f-: give /f- as its first run did", ERR_RESCUE_MAP_RANGE},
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
