// The files a rescue lost: unreadable sectors planted in a volume made with
// mkfs.fat and mtools, and the files and directories the finder names for
// them, checked against the clusters mtools gives for each file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/identification.h"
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

VolumeInfo layout_of(const std::vector<uint8_t>& bytes) {
    ScriptedMachine machine;
    machine.add_volume('D', bytes);
    BatchSession session(machine);
    session.survey();
    session.program.sides.source_drive = 4;
    identify_source_or_report(session.program);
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
    const uint32_t fat2 = l.reserved_sectors + l.sectors_per_fat;
    struct Case {
        const char* name;
        std::set<uint32_t> bad;
        std::vector<DamagedEntry> expected;
    };
    const auto hit = [](const char* path, bool directory, DamageKind kind = DamageKind::data, uint32_t cluster = 0,
                        std::vector<EntryRange> lost = {}) {
        return DamagedEntry{path, directory, kind, cluster, false, std::move(lost)};
    };
    const Case cases[] = {
        {"a sector of a file in a subdirectory",
         {sector_of_cluster(l, chain("::/DOCS/A.BIN").back())},
         {hit("A:\\DOCS\\A.BIN", false)}},
        {"the last cluster of a long file, and one in the middle of another",
         {sector_of_cluster(l, top.back()), sector_of_cluster(l, b_in_old[40])},
         {hit("A:\\TOP.BIN", false), hit("A:\\DOCS\\OLD\\B.BIN", false)}},
        {"a directory's cluster: listed with the entries it held, which are lost",
         {sector_of_cluster(l, chain("::/DOCS/OLD").front())},
         {hit("A:\\DOCS\\OLD", true, DamageKind::data, 0, {{0, 15}})}},
        {"a FAT sector unreadable in one copy only", {l.reserved_sectors + 1, fat2}, {}},
        {"free space", {l.first_data_sector + 2000}, {}},
        {"the root directory's first sector: its entries are lost", {l.first_root_sector}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DamageReport report = damage_of(v, c.bad);
        EXPECT_EQ(report.unreadable_sectors, c.bad.size());
        EXPECT_EQ(report.damaged, c.expected) << format_damage_report(report);
    }
}

// The ground truth of a lost FAT sector, from mtools on the undamaged
// volume: a chain passes it when it needs one of the sector's entries (a
// file those of all its clusters but the last, a directory all of them);
// it is named with the first cluster whose entry was lost. Every directory
// cluster that was read is walked, so the files of a directory whose own
// chain passes the sector are named too.
TEST(DamageFinder, ALostFatSectorNamesEveryChainThatPassesItWhereItDoes) {
    const CachedVolume& v = cached_volume(
        "mkfs.fat -C -F 16 $IMG 16384",
        "mmd -i $IMG ::FILL && for i in $(seq 10 54); do mcopy -i $IMG b.bin ::FILL/B$i.BIN; done && "
        "mmd -i $IMG ::LATE && for i in $(seq 1 11); do mcopy -i $IMG b.bin ::LATE/X$i.BIN; done && "
        "mcopy -i $IMG a.bin ::AFTER.BIN");
    const FsckLayout& l = v.layout;
    ASSERT_EQ(l.fat_bits, 16u);
    constexpr uint32_t LOST = 3;  // the entries of clusters 768 to 1023
    std::vector<std::string> paths = {"FILL", "LATE", "AFTER.BIN"};
    for (int i = 10; i <= 54; ++i) paths.push_back("FILL/B" + std::to_string(i) + ".BIN");
    for (int i = 1; i <= 11; ++i) paths.push_back("LATE/X" + std::to_string(i) + ".BIN");
    std::vector<std::string> expected;
    for (const std::string& path : paths) {
        const std::vector<uint32_t> chain = mtools_chain(v.image, "::/" + path);
        const bool directory = path.find('.') == std::string::npos;
        const std::size_t needed = directory ? chain.size() : chain.size() - 1;
        for (std::size_t i = 0; i < needed; ++i) {
            if (chain[i] * 2 / l.bytes_per_sector != LOST) continue;
            std::string dos = "A:\\" + path;
            std::replace(dos.begin(), dos.end(), '/', '\\');
            expected.push_back(dos + " " + std::to_string(chain[i]));
            break;
        }
    }
    ASSERT_GE(expected.size(), 5u) << "the volume no longer shows the case";
    const DamageReport report =
        damage_of(v, {l.reserved_sectors + LOST, l.reserved_sectors + l.sectors_per_fat + LOST});
    std::vector<std::string> found;
    for (const DamagedEntry& entry : report.damaged) {
        EXPECT_EQ(entry.kind, DamageKind::chain_unknown) << entry.path;
        found.push_back(entry.path + " " + std::to_string(entry.cluster));
    }
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected) << format_damage_report(report);
    EXPECT_NE(std::find_if(found.begin(), found.end(), [](const std::string& p) { return p.find("LATE\\X") != std::string::npos; }),
              found.end())
        << "the directory whose chain passes the sector was walked";
}

// A lost root sector: its entries' range, and every entry of the others
// walked; a lost cluster of a subdirectory likewise.
TEST(DamageFinder, LostDirectorySectorsNameTheirEntriesAndTheRestIsWalked) {
    const CachedVolume& v = cached_volume(
        "mkfs.fat -C $IMG 1440",
        "for i in $(seq 10 29); do mcopy -i $IMG c.bin ::R$i.BIN; done && mcopy -i $IMG b.bin ::LAST.BIN && "
        "mmd -i $IMG ::SUB && for i in $(seq 10 29); do mcopy -i $IMG c.bin ::SUB/S$i.BIN; done && "
        "mcopy -i $IMG b.bin ::SUB/S30.BIN");
    const FsckLayout& l = v.layout;
    const std::vector<uint32_t> last = mtools_chain(v.image, "::/LAST.BIN");
    const std::vector<uint32_t> sub = mtools_chain(v.image, "::/SUB");
    const std::vector<uint32_t> s30 = mtools_chain(v.image, "::/SUB/S30.BIN");
    ASSERT_EQ(sub.size(), 2u) << "SUB holds 23 entries: two clusters";
    {
        // R10..R25 are root entries 0 to 15; LAST.BIN is entry 20.
        const DamageReport report = damage_of(v, {l.first_root_sector, sector_of_cluster(l, last[3])});
        EXPECT_EQ(report.root_entries_lost, (std::vector<EntryRange>{{0, 15}}));
        const std::string text = format_damage_report(report);
        EXPECT_NE(text.find("Root directory: 1 sector unreadable (" + std::to_string(l.first_root_sector) +
                            ")\nRoot entries 0 to 15 unreadable: the files and directories listed there are lost\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Files and directories hit:\n  A:\\LAST.BIN\n"), std::string::npos) << text;
    }
    {
        // The second cluster of SUB: entries 16 to 31 (S24.. and S30.BIN, whose data is hit too).
        const DamageReport report = damage_of(v, {sector_of_cluster(l, sub[1]), sector_of_cluster(l, s30[0])});
        const std::string text = format_damage_report(report);
        EXPECT_NE(text.find("  A:\\SUB\\ (directory: entries 16 to 31 unreadable, the files and directories listed "
                            "there are lost)\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("S30"), std::string::npos) << "its entry is lost with the cluster";
        EXPECT_EQ(report.data_unreadable_outside_files, 1u) << text;
    }
}

// One long directory chain, a directory entry at the start of each of its
// clusters pointing into the chain itself: every cluster is read once and
// every chain followed once, whatever the entries say.
TEST(DamageFinder, ReadsEachClusterOnceHoweverTheEntriesPointIntoOneChain) {
    const CachedVolume& base = cached_volume("mkfs.fat -C -F 16 $IMG 32768", "true");
    std::vector<uint8_t> bytes = base.bytes;
    const FsckLayout& l = base.layout;
    const uint32_t clusters = 6000;
    const auto cluster_at = [&](uint32_t c) { return bytes.data() + std::size_t{sector_of_cluster(l, c)} * 512; };
    const auto dir_entry = [](uint8_t* at, const std::string& name, uint16_t cluster) {
        std::memset(at, ' ', 11);
        std::memcpy(at, name.data(), std::min<std::size_t>(name.size(), 8));
        at[11] = 0x10;
        at[26] = static_cast<uint8_t>(cluster);
        at[27] = static_cast<uint8_t>(cluster >> 8);
    };
    for (uint32_t copy = 0; copy < l.fat_count; ++copy) {
        uint8_t* fat = bytes.data() + std::size_t{l.reserved_sectors + copy * l.sectors_per_fat} * 512;
        for (uint32_t c = 2; c < clusters + 2; ++c) {
            const uint32_t next = c + 1 < clusters + 2 ? c + 1 : 0xFFFF;
            fat[2 * c] = static_cast<uint8_t>(next);
            fat[2 * c + 1] = static_cast<uint8_t>(next >> 8);
        }
    }
    dir_entry(bytes.data() + std::size_t{l.first_root_sector} * 512, "CHAIN", 2);
    for (uint32_t c = 2; c < clusters + 2; ++c) {
        std::memset(cluster_at(c), 0, std::size_t{l.sectors_per_cluster} * 512);
        dir_entry(cluster_at(c), "D" + std::to_string(c), static_cast<uint16_t>(c));
    }
    CachedVolume v = base;
    v.bytes = bytes;
    const uint32_t bad = sector_of_cluster(l, clusters);
    std::size_t sectors_read = 0;
    const VolumeInfo volume = layout_of(v.bytes);
    const DamageReport report = find_damage(
        volume, 'A', [bad](uint32_t s) { return s == bad; },
        [&](uint32_t first, uint16_t count, uint8_t* buffer) {
            sectors_read += count;
            std::memcpy(buffer, v.bytes.data() + std::size_t{first} * 512, std::size_t{count} * 512);
            return true;
        });
    EXPECT_LE(sectors_read, std::size_t{clusters} * l.sectors_per_cluster + l.first_data_sector);
    ASSERT_FALSE(report.damaged.empty());
    EXPECT_EQ(report.damaged.front().path, "A:\\CHAIN");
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
