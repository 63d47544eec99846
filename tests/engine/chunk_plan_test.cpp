// The chunk plan, the target's identity and the byte compare, observed on
// the transfers and the sectors of the scripted machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/engine_bench.h"
#include "engine/run.h"

namespace vask::test {
namespace {

struct Range {
    uint32_t first;
    uint16_t count;
    bool operator==(const Range&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Range& range) {
    return out << range.first << "+" << range.count;
}

std::vector<Range> transfers_of(const RamDisk& disk, bool writes) {
    std::vector<Range> ranges;
    for (const Transfer& t : disk.transfers)
        if (t.write == writes) ranges.push_back({t.first, t.count});
    return ranges;
}

// The ranges a run from first to last must use: an alignment chunk up to the
// next sector that is one past a multiple of 96, then 96-sector chunks.
std::vector<Range> expected_plan(std::vector<Range> head, uint32_t next, uint32_t last) {
    for (; next <= last; next += 96) head.push_back({next, static_cast<uint16_t>(std::min<uint32_t>(96, last + 1 - next))});
    return head;
}

TEST(ChunkPlan, CopyFromSectorZeroSendsTheBootSectorAloneThenAlignedChunks) {
    Bench bench;
    const FatLayout layout;
    bench.add_drive('C', layout, 1);
    RamDisk& target = bench.add_drive('D', layout, 2);
    bench.source_drive('C');
    bench.target_drive('D');
    bench.identify();
    bench.machine.disk('C').transfers.clear();
    target.transfers.clear();
    bench.machine.push_keys("y");

    ASSERT_EQ(bench.run(), std::nullopt) << bench.out();

    const uint32_t last = layout.total_sectors() - 1;
    EXPECT_EQ(transfers_of(bench.machine.disk('C'), false), expected_plan({{0, 1}}, 1, last));
    EXPECT_EQ(transfers_of(target, true), expected_plan({{0, 1}}, 1, last));
    EXPECT_NE(bench.out().find("\nCopying sectors 0 to 2,879\nSector "), std::string::npos) << bench.out();
}

TEST(ChunkPlan, FourReservedSectorsWithBootOffStartAfterThemAndAlignAt97) {
    Bench bench;
    FatLayout layout;
    layout.reserved_sectors = 4;
    bench.add_drive('C', layout, 1);
    RamDisk& target = bench.add_drive('D', layout, 2);
    bench.program.options.boot = false;
    bench.source_drive('C');
    bench.target_drive('D');
    bench.identify();
    target.transfers.clear();
    bench.machine.push_keys("y");

    ASSERT_EQ(bench.run(), std::nullopt) << bench.out();

    EXPECT_EQ(transfers_of(target, true), expected_plan({{4, 93}}, 97, layout.total_sectors() - 1));
    EXPECT_EQ(target.sector(0)[0], 0xEB);
    EXPECT_TRUE(std::equal(target.sector(0), target.sector(1), make_volume(layout, 2).begin()))
        << "the boot sector stays the target's own";
}

TEST(ChunkPlan, RestoreAlignsOnTheTargetPosition) {
    // The image holds a volume with one reserved sector; the target drive has
    // four and otherwise the same layout, so the run starts at sector 1 of
    // the image and at sector 4 of the drive.
    const FatLayout image_layout;
    Bench bench;
    bench.machine.put_file("E:\\C.IMG", backup_image(image_layout, 1));
    FatLayout target_layout = image_layout;
    target_layout.reserved_sectors = 4;
    RamDisk& target = bench.add_drive('D', target_layout, 2);
    bench.source_image("E:\\C.IMG");
    bench.target_drive('D');
    bench.identify();
    target.transfers.clear();
    bench.machine.push_keys("y");

    ASSERT_EQ(bench.run(), std::nullopt) << bench.out();

    EXPECT_EQ(transfers_of(target, true), expected_plan({{4, 93}}, 97, target_layout.total_sectors() - 1));
    // Sector n of the image lands on sector n + 3 of the drive.
    const std::vector<uint8_t>& image = bench.machine.file("E:\\C.IMG");
    EXPECT_TRUE(std::equal(target.sector(100), target.sector(101), image.begin() + 97 * SECTOR));
}

TEST(TargetIdentity, DriveCopyKeepsTheTargetsParameterBlockFatHeadsAndBootFileBlock) {
    Bench bench;
    FatLayout source_layout;
    source_layout.boot_file_cluster = 40;
    FatLayout target_layout = source_layout;  // same layout, other identity
    target_layout.media = 0xF9;
    target_layout.hidden_sectors = 2048;
    target_layout.sectors_per_track = 9;
    target_layout.drive_number = 0x81;
    bench.add_drive('C', source_layout, 1);
    RamDisk& target = bench.add_drive('D', target_layout, 2);
    const std::vector<uint8_t> source = make_volume(source_layout, 1);
    const std::vector<uint8_t> old_target = make_volume(target_layout, 2);
    bench.source_drive('C');
    bench.target_drive('D');
    bench.identify();
    bench.machine.push_keys("y");

    ASSERT_EQ(bench.run(), std::nullopt) << bench.out();

    // Byte by byte, the sectors that carry identity: which bytes are the target's own.
    const auto own_bytes = [](uint32_t sector, uint32_t offset, const FatLayout& layout) {
        if (sector == 0 || sector == layout.cluster_sector(layout.boot_file_cluster)) return offset >= 11 && offset <= 38;
        for (uint32_t copy = 0; copy < layout.fat_count; ++copy)
            if (sector == layout.first_fat_sector() + copy * layout.sectors_per_fat) return offset < 3;
        return false;
    };
    for (uint32_t sector = 0; sector < source_layout.total_sectors(); ++sector) {
        for (uint32_t offset = 0; offset < SECTOR; ++offset) {
            const std::size_t at = std::size_t{sector} * SECTOR + offset;
            const uint8_t expected = own_bytes(sector, offset, source_layout) ? old_target[at] : source[at];
            ASSERT_EQ(target.bytes[at], expected) << "sector " << sector << " offset " << offset;
        }
    }
    EXPECT_EQ(target.sector(0)[21], 0xF9);
}

// A compare of a volume with a copy of it in which bytes were changed.
struct CompareCase {
    uint32_t sector;
    uint32_t offset;
    uint32_t length;
    const char* report;
};

class CompareReport : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareReport, NamesTheSectorAndOffsetsOfTheFirstRunOfDifferences) {
    const CompareCase& c = GetParam();
    Bench bench;
    const FatLayout layout;
    bench.add_drive('C', layout, 1);
    std::vector<uint8_t> copy = make_volume(layout, 1);
    for (uint32_t i = 0; i < c.length; ++i) copy[std::size_t{c.sector} * SECTOR + c.offset + i] ^= 0x5A;
    bench.machine.add_volume('D', copy);
    bench.program.action = ACTION_COMPARE;
    bench.source_drive('C');
    bench.target_drive('D');
    bench.identify();

    // A batch compare lists each difference on its own line and goes on to
    // its report; the compare error then ends it.
    EXPECT_EQ(bench.run(), std::optional<uint16_t>(1007));
    const std::string& out = bench.out();
    EXPECT_NE(out.find(std::string("\n") + c.report + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" KB compared in "), std::string::npos) << "the run went on to its report: " << out;
    EXPECT_EQ(out.substr(out.size() - std::string("Error code : 1007\n").size()), "Error code : 1007\n") << out;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CompareReport,
    testing::Values(
        // Chunk offsets 1030..1040 of a chunk at sector 1000.
        CompareCase{1002, 6, 11, "Compare error at offset 6h to 10h of sector 1002"},
        // Offsets 510..515 of a chunk's first sector run into the next sector.
        CompareCase{97, 510, 6, "Compare error at offset 1FEh to 203h of sector 97"},
        CompareCase{1500, 510, 6, "Compare error at offset 1FEh to 203h of sector 1500"},
        // The last byte of the volume.
        CompareCase{2879, 511, 1, "Compare error at offset 1FFh to 1FFh of sector 2879"}));

// Every difference of a batch compare is listed, in order, across chunks and
// within one; the progress line starts again below them.
TEST(CompareReport, ABatchCompareListsEveryDifference) {
    Bench bench;
    const FatLayout layout;
    bench.add_drive('C', layout, 1);
    std::vector<uint8_t> copy = make_volume(layout, 1);
    for (const auto& [sector, offset] : {std::pair{40u, 6u}, {40u, 300u}, {2000u, 0u}})
        copy[std::size_t{sector} * SECTOR + offset] ^= 0x5A;
    bench.machine.add_volume('D', copy);
    bench.program.action = ACTION_COMPARE;
    bench.source_drive('C');
    bench.target_drive('D');
    bench.identify();

    EXPECT_EQ(bench.run(), std::optional<uint16_t>(1007));
    const std::string& out = bench.out();
    const std::size_t first = out.find("\nCompare error at offset 6h to 6h of sector 40\n");
    const std::size_t second = out.find("\nCompare error at offset 12Ch to 12Ch of sector 40\nSector ");
    const std::size_t third = out.find("\nCompare error at offset 0h to 0h of sector 2000\nSector ");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    ASSERT_NE(third, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(out.find("1,440 KB compared in", third), std::string::npos) << out;
}

TEST(CompareReport, EqualVolumesCompareWithoutReport) {
    Bench bench;
    const FatLayout layout;
    bench.add_drive('C', layout, 1);
    RamDisk& target = bench.add_drive('D', layout, 1);
    bench.program.action = ACTION_COMPARE;
    bench.source_drive('C');
    bench.target_drive('D');
    bench.identify();

    EXPECT_EQ(bench.run(), std::nullopt) << bench.out();
    EXPECT_NE(bench.out().find("\nComparing sectors 0 to 2,879\n"), std::string::npos) << bench.out();
    EXPECT_NE(bench.out().find("\n1,440 KB compared in 0.00 seconds.\n"), std::string::npos) << bench.out();
    EXPECT_EQ(transfers_of(target, true), std::vector<Range>{}) << "a compare writes nothing";
}

}  // namespace
}  // namespace vask::test
