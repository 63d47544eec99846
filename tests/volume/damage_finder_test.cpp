// The files a rescue lost: unreadable sectors planted in a volume made with
// mkfs.fat and mtools, and the files and directories the finder names for
// them, checked against the clusters mtools gives for each file.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "volume/damage_finder.h"
#include "volume/fat_volumes.h"
#include "volume/identify.h"

namespace vask::test {
namespace {

// Two levels of directories, files of one cluster and of many.
constexpr const char* TREE =
    "mmd -i $IMG ::DOCS ::DOCS/OLD ::GAMES && mcopy -i $IMG a.bin ::DOCS/A.BIN && "
    "mcopy -i $IMG b.bin ::DOCS/OLD/B.BIN && mcopy -i $IMG c.bin ::GAMES/C.BIN && mcopy -i $IMG b.bin ::TOP.BIN";

// Both tests damage copies of this 1440 KB floppy. mkfs.fat lays it out with the boot sector at 0,
// FAT copies at 1-9 and 10-18, the root directory at 19-32 and data from 33, in clusters of one
// sector.
const CachedVolume& tree() { return cached_volume("mkfs.fat -C $IMG 1440", TREE); }

// Runs source identification on a scripted machine to get the VolumeInfo that find_damage takes.
// The survey comes first because identification looks the drive up in the table it fills; drive 4
// is D:, counting A: as 1.
VolumeInfo layout_of(const std::vector<uint8_t>& bytes) {
    ScriptedMachine machine;
    machine.add_volume('D', bytes);
    BatchSession session(machine);
    session.survey();
    session.program.sides.source_drive = 4;
    identify_source(session.program);
    return session.program.sides.source_volume;
}

// Cluster numbers start at 2, so cluster 2 is the first data sector and cluster 5 on this floppy
// is 33 + 3 = sector 36. A cluster below 2 would wrap the unsigned subtraction.
uint32_t sector_of_cluster(const FsckLayout& l, uint32_t cluster) {
    return l.first_data_sector + (cluster - 2) * l.sectors_per_cluster;
}

// The finder over the volume's bytes with the sectors unreadable (zeros in
// the copy, as a rescue leaves them in a new image).
DamageReport damage_of(const CachedVolume& v, const std::set<uint32_t>& bad) {
    // The zeros go into a copy, since the tests share the volume's bytes.
    std::vector<uint8_t> copy = v.bytes;
    for (uint32_t s : bad) std::memset(copy.data() + std::size_t{s} * 512, 0, 512);
    // The layout comes from the undamaged bytes, so the finder still gets a correct one when
    // sector 0 is among the bad sectors.
    const VolumeInfo volume = layout_of(v.bytes);
    return find_damage(
        volume, 'A', [&bad](uint32_t s) { return bad.count(s) != 0; },
        [&](uint32_t first, uint16_t count, uint8_t* buffer) {
            // The sum is made in 64 bits: in 32 bits, sector FFFFFFFFh plus a count of 1 would
            // wrap to 0 and pass the check.
            if (uint64_t{first} + count > copy.size() / 512) return false;
            std::memcpy(buffer, copy.data() + std::size_t{first} * 512, std::size_t{count} * 512);
            return true;
        });
}

TEST(DamageFinder, NamesTheFilesAndDirectoriesTheSectorsHit) {
    const CachedVolume& v = tree();
    const FsckLayout& l = v.layout;
    const auto chain = [&v](const char* path) { return mtools_chain(v.image, path); };
    const std::vector<uint32_t> b_in_old = chain("::/DOCS/OLD/B.BIN");
    const std::vector<uint32_t> top = chain("::/TOP.BIN");
    // First sector of the second FAT copy: 1 + 9 = 10.
    const uint32_t fat2 = l.reserved_sectors + l.sectors_per_fat;
    struct Case {
        const char* name;
        std::set<uint32_t> bad;
        // Compared as a vector, so order counts: TOP.BIN in the root is expected before B.BIN two
        // levels down.
        std::vector<DamagedEntry> expected;
    };
    // In the one-copy case the two bad sectors are different parts of the FAT, the second of copy
    // 1 and the first of copy 2, so each can still be read from the other copy.
    const Case cases[] = {
        {"a sector of a file in a subdirectory",
         {sector_of_cluster(l, chain("::/DOCS/A.BIN").back())},
         {{"A:\\DOCS\\A.BIN", false, DamageKind::data}}},
        {"the last cluster of a long file, and one in the middle of another",
         {sector_of_cluster(l, top.back()), sector_of_cluster(l, b_in_old[40])},
         {{"A:\\TOP.BIN", false, DamageKind::data}, {"A:\\DOCS\\OLD\\B.BIN", false, DamageKind::data}}},
        {"a directory's cluster: listed, and its files are not",
         {sector_of_cluster(l, chain("::/DOCS/OLD").front())},
         {{"A:\\DOCS\\OLD", true, DamageKind::data}}},
        {"a FAT sector unreadable in one copy only", {l.reserved_sectors + 1, fat2}, {}},
        {"the first FAT sector in both copies: chains of more than a cluster cannot be followed",
         {l.reserved_sectors, fat2},
         {{"A:\\DOCS", true, DamageKind::chain_unknown},
          {"A:\\GAMES", true, DamageKind::chain_unknown},
          {"A:\\TOP.BIN", false, DamageKind::chain_unknown}}},
        {"free space", {l.first_data_sector + 2000}, {}},
        {"the root directory's first sector: its entries are lost", {l.first_root_sector}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DamageReport report = damage_of(v, c.bad);
        // The count takes in sectors that hit no file, such as the one in free space.
        EXPECT_EQ(report.unreadable_sectors, c.bad.size());
        EXPECT_EQ(report.damaged, c.expected);
    }
}

TEST(DamageFinder, SaysWhereTheSectorsFall) {
    const CachedVolume& v = tree();
    const FsckLayout& l = v.layout;
    const uint32_t fat2 = l.reserved_sectors + l.sectors_per_fat;
    const uint32_t file_sector = sector_of_cluster(l, mtools_chain(v.image, "::/TOP.BIN").front());
    // Eight sectors spread over the areas: boot sector 0, FAT copy 1 at 4, copy 2 at 13 and 14,
    // the root directory at 20, two in TOP.BIN and one in free space at 2033.
    const DamageReport report =
        damage_of(v, {0, l.reserved_sectors + 3, fat2 + 3, fat2 + 4, l.first_root_sector + 1, file_sector,
                      file_sector + 1, l.first_data_sector + 2000});
    EXPECT_TRUE(report.boot_sector_unreadable);
    // Sectors 4 and 13 are both part 3 of their FAT copy, counted from 0, so that part is lost.
    // Sector 14 is part 4, which copy 1 still has in sector 5.
    EXPECT_EQ(report.fat_sectors_lost, std::vector<uint32_t>{3});
    EXPECT_EQ(report.data_unreadable, 3u);
    // Of the three data sectors, two belong to TOP.BIN, which leaves the free one.
    EXPECT_EQ(report.data_unreadable_outside_files, 1u);
    EXPECT_EQ(format_damage_report(report),
              "Unreadable sectors: 8 of 2,880\n"
              "Sectors: 0, 4, 13-14, 20, " + std::to_string(file_sector) + "-" + std::to_string(file_sector + 1) +
                  ", " + std::to_string(l.first_data_sector + 2000) + "\n"
              "Boot sector: unreadable\n"
              "FAT copy 1: 1 sector unreadable (4)\n"
              "FAT copy 2: 2 sectors unreadable (13-14)\n"
              "FAT sectors read in no copy: 1 sector (3 of each copy)\n"
              "Root directory: 1 sector unreadable (20)\n"
              "Data area: 3 sectors unreadable\n"
              "Files and directories hit:\n"
              "  A:\\TOP.BIN\n"
              "In no file or directory found: 1 sector\n");
    // With nothing unreadable the report is its first line alone.
    EXPECT_EQ(format_damage_report(damage_of(v, {})), "Unreadable sectors: 0 of 2,880\n");
}

}  // namespace
}  // namespace vask::test
