// The FAT scan: how it reads the FAT, the one entry decoder against mtools'
// chains, and which entries end the walk from the top.
#include <gtest/gtest.h>

#include "engine/identification.h"
#include "volume/fat_scan.h"
#include "volume/fat_volumes.h"
#include "volume/identify.h"

namespace vask::test {
namespace {

// Files written, one deleted, then a larger one that fills the hole and goes on:
// fragmented chains, clusters at odd and even numbers.
constexpr const char* FRAGMENTED =
    "mcopy -i $IMG a.bin ::A.BIN && mcopy -i $IMG c.bin ::C.BIN && mcopy -i $IMG a.bin ::HOLE.BIN && "
    "mcopy -i $IMG c.bin ::D.BIN && mdel -i $IMG ::HOLE.BIN && mcopy -i $IMG b.bin ::B.BIN";

// Puts the volume on D: as the source and adds C: for image files, with the survey done once both
// drives exist. Tests that want an image put the file on C: afterwards and redirect source_drive,
// leaving D: unused.
struct Identified {
    explicit Identified(const std::vector<uint8_t>& volume) : session(machine) {
        machine.add_volume('D', volume);
        machine.add_directory_drive('C');
        session.survey();
        session.program.sides.source_drive = 4;
    }
    std::optional<uint16_t> identify() { return exit_status([&] { identify_source_or_report(session.program); }); }
    // Must stay declared before session: members are built in order of declaration, and the
    // constructor hands machine to session.
    FileFaultMachine machine;
    BatchSession session;
};

TEST(FatEntry, FollowsTheChainsMtoolsShowsInBothWidths) {
    for (const char* mkfs : {"mkfs.fat -C $IMG 1440", "mkfs.fat -F 16 -C $IMG 16384"}) {
        SCOPED_TRACE(mkfs);
        const CachedVolume& v = cached_volume(mkfs, FRAGMENTED);
        // The first FAT starts right after the reserved sectors. Its size goes to fat_entry as
        // well, to bound what may be read.
        const uint8_t* fat = v.bytes.data() + std::size_t{v.layout.reserved_sectors} * 512;
        const std::size_t fat_bytes = std::size_t{v.layout.sectors_per_fat} * 512;
        const uint16_t end_first = v.layout.fat_bits == 12 ? FAT12_RESERVED_FIRST : FAT16_RESERVED_FIRST;
        // A FAT12 entry takes a byte and a half, so odd and even clusters are unpacked
        // differently. Both kinds must turn up, or half of the decoder would go untested.
        bool odd_seen = false, even_seen = false;
        for (const char* file : {"::/A.BIN", "::/C.BIN", "::/D.BIN", "::/B.BIN"}) {
            SCOPED_TRACE(file);
            const std::vector<uint32_t> chain = mtools_chain(v.image, file);
            ASSERT_FALSE(chain.empty());
            // The first cluster comes from mtools' chain; those after it come from fat_entry, so a
            // single wrong link makes the comparison below fail.
            std::vector<uint32_t> walked{chain.front()};
            for (uint32_t c = chain.front();;) {
                const uint16_t next =
                    fat_entry(fat, fat_bytes, static_cast<uint8_t>(v.layout.fat_bits), c);
                (c % 2 ? odd_seen : even_seen) = true;
                if (next >= end_first) break;
                // Stops a wrongly decoded chain that runs in a circle, which would otherwise never
                // reach an end value.
                ASSERT_LE(walked.size(), chain.size());
                walked.push_back(c = next);
            }
            EXPECT_EQ(walked, chain);
        }
        EXPECT_TRUE(odd_seen && even_seen);
    }
}

// 2 GB with 64 sectors per cluster: a FAT of 256 sectors; only the sectors
// before the data area are held.
const CachedVolume& two_gigabytes() {
    // 2096128 KiB at 64 sectors per cluster is about 65,500 clusters. At two bytes an entry they
    // need nearly the full 256 sectors, which have room for 65,536 entries.
    return cached_volume("mkfs.fat -F 16 -s 64 -C $IMG 2096128", "mcopy -i $IMG b.bin ::B.BIN", true);
}

TEST(FatScan, ReadsA256SectorFatIn8PiecesFromADriveAndFromAnImage) {
    const CachedVolume& v = two_gigabytes();
    ASSERT_EQ(v.layout.sectors_per_fat, 256u);
    Identified drive(v.bytes);
    // Forgets the transfers made during the survey, so that what is recorded belongs to the
    // identification alone.
    drive.machine.disk('D').transfers.clear();
    ASSERT_EQ(drive.identify(), std::nullopt) << drive.machine.console_output();
    std::vector<std::pair<uint32_t, uint16_t>> fat_reads;
    // The filter keeps whatever starts below the end of the first FAT, so an extra read of the
    // sectors before it would show up as a difference too.
    for (const Transfer& t : drive.machine.disk('D').transfers)
        if (t.first < v.layout.reserved_sectors + 256u) fat_reads.emplace_back(t.first, t.count);
    std::vector<std::pair<uint32_t, uint16_t>> expected;
    // Seven pieces of 36 sectors cover 252 of the 256, which leaves a last piece of 4. A FAT that
    // divided evenly would not test the short piece.
    for (uint32_t piece = 0; piece < 7; ++piece) expected.emplace_back(v.layout.reserved_sectors + 36 * piece, 36);
    expected.emplace_back(v.layout.reserved_sectors + 252, 4);
    EXPECT_EQ(fat_reads, expected);
    EXPECT_EQ(drive.session.program.sides.source.max_active_cluster, v.highest_used);

    Identified image(v.bytes);
    image.machine.put_file("C:\\BIG.IMG", image_of(v.bytes));
    image.session.program.sides.source_drive = DRIVE_IMAGE;
    image.session.program.sides.source_image_path = "C:\\BIG.IMG";
    image.machine.read_sizes.clear();
    ASSERT_EQ(image.identify(), std::nullopt) << image.machine.console_output();
    // The header, the FAT in pieces, then the root directory in one read.
    const uint32_t root_bytes = (v.layout.first_data_sector - v.layout.first_root_sector) * 512;
    // The same pieces in bytes: 36 sectors are 18432 and the last 4 are 2048. The order is checked
    // as well, with the header first because it tells where the FAT lies.
    EXPECT_EQ(image.machine.read_sizes,
              (std::vector<uint32_t>{512, 18432, 18432, 18432, 18432, 18432, 18432, 18432, 2048, root_bytes}));
    EXPECT_EQ(image.session.program.sides.source.max_active_cluster, v.highest_used);
    EXPECT_EQ(image.machine.open_files, 0);
}

// In the cases below free and bad entries are passed over. The first other entry ends the walk: as
// the highest active cluster if its value is possible, as a FAT error if it is 1, 0xFFEF or a link
// past the last cluster. What lies below that entry isn't looked at.
TEST(FatScan, WalksFromTheTopPastFreeAndBadClusters) {
    const uint16_t bad12 = FAT12_BAD_CLUSTER, bad16 = FAT16_BAD_CLUSTER;
    struct Case {
        const char* name;
        bool fat16;
        // Gives the entries to overwrite as pairs of cluster and value, where u is the highest
        // cluster the files use and n the last cluster of the volume.
        std::function<std::vector<std::pair<uint32_t, uint16_t>>(uint32_t u, uint32_t n)> entries;
        std::function<uint32_t(uint32_t u, uint32_t n)> expected_max;  // 0: a FAT error
    };
    const std::vector<Case> cases = {
        {"fat12_files_as_written", false, [](uint32_t, uint32_t) { return std::vector<std::pair<uint32_t, uint16_t>>{}; }, [](uint32_t u, uint32_t) { return u; }},
        {"fat12_bad_clusters_above", false, [&](uint32_t u, uint32_t n) { return std::vector<std::pair<uint32_t, uint16_t>>{{u + 1, bad12}, {u + 7, bad12}, {n, bad12}}; }, [](uint32_t u, uint32_t) { return u; }},
        {"fat16_bad_clusters_above", true, [&](uint32_t u, uint32_t n) { return std::vector<std::pair<uint32_t, uint16_t>>{{u + 2, bad16}, {n, bad16}}; }, [](uint32_t u, uint32_t) { return u; }},
        {"fat12_last_cluster_end_of_chain", false, [](uint32_t, uint32_t n) { return std::vector<std::pair<uint32_t, uint16_t>>{{n, 0xFFF}}; }, [](uint32_t, uint32_t n) { return n; }},
        {"fat12_reserved_value_FF0_in_use", false, [](uint32_t u, uint32_t) { return std::vector<std::pair<uint32_t, uint16_t>>{{u + 3, 0xFF0}}; }, [](uint32_t u, uint32_t) { return u + 3; }},
        {"fat12_link_to_last_cluster_in_use", false, [](uint32_t u, uint32_t n) { return std::vector<std::pair<uint32_t, uint16_t>>{{u + 1, static_cast<uint16_t>(n)}}; }, [](uint32_t u, uint32_t) { return u + 1; }},
        {"fat16_reserved_value_FFF0_in_use", true, [](uint32_t u, uint32_t) { return std::vector<std::pair<uint32_t, uint16_t>>{{u + 1, 0xFFF0}}; }, [](uint32_t u, uint32_t) { return u + 1; }},
        {"fat12_damage_below_top_unnoticed", false, [](uint32_t u, uint32_t n) { return std::vector<std::pair<uint32_t, uint16_t>>{{u - 1, 1}, {2, static_cast<uint16_t>(n + 1)}}; }, [](uint32_t u, uint32_t) { return u; }},
        {"fat16_damage_below_top_unnoticed", true, [](uint32_t u, uint32_t) { return std::vector<std::pair<uint32_t, uint16_t>>{{u - 1, 0xFFEF}}; }, [](uint32_t u, uint32_t) { return u; }},
        {"fat12_link_past_last_cluster", false, [](uint32_t u, uint32_t n) { return std::vector<std::pair<uint32_t, uint16_t>>{{u + 1, static_cast<uint16_t>(n + 1)}}; }, [](uint32_t, uint32_t) { return 0u; }},
        {"fat16_link_past_last_cluster", true, [](uint32_t u, uint32_t n) { return std::vector<std::pair<uint32_t, uint16_t>>{{u + 1, static_cast<uint16_t>(n + 1)}}; }, [](uint32_t, uint32_t) { return 0u; }},
        {"fat16_entry_1_at_top", true, [](uint32_t, uint32_t n) { return std::vector<std::pair<uint32_t, uint16_t>>{{n, 1}}; }, [](uint32_t, uint32_t) { return 0u; }},
        {"fat12_everything_free", false, [](uint32_t u, uint32_t) {
             std::vector<std::pair<uint32_t, uint16_t>> all;
             // Frees clusters 2 to u, so the walk finds nothing in use and ends at 1, one below
             // the first cluster number.
             for (uint32_t c = 2; c <= u; ++c) all.emplace_back(c, 0);
             return all; }, [](uint32_t, uint32_t) { return 1u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CachedVolume& v = c.fat16 ? cached_volume("mkfs.fat -F 16 -C $IMG 16384", FRAGMENTED)
                                        : cached_volume("mkfs.fat -C $IMG 1440", FRAGMENTED);
        // Cluster numbers start at 2, so the last one is the count plus 1.
        const uint32_t u = v.highest_used, n = v.layout.cluster_count + 1;
        std::vector<uint8_t> bytes = v.bytes;
        for (const auto& [cluster, value] : c.entries(u, n))
            set_fat_entry(bytes, v.layout.reserved_sectors, v.layout.sectors_per_fat, v.layout.fat_count,
                          static_cast<uint8_t>(v.layout.fat_bits), cluster, value);
        Identified drive(bytes);
        const auto status = drive.identify();
        const uint32_t expected = c.expected_max(u, n);
        if (expected == 0) {
            EXPECT_EQ(status, std::optional<uint16_t>(c.fat16 ? 166 : 165));
            continue;
        }
        ASSERT_EQ(status, std::nullopt) << drive.machine.console_output();
        const SourceDetails& s = drive.session.program.sides.source;
        EXPECT_EQ(s.max_active_cluster, expected);
        // Cluster c starts at (c - 2) * sectors_per_cluster + first_data_sector, and this is the
        // last sector of it. On the floppy, whose data starts at sector 33, cluster 2 gives 33.
        // With nothing in use, expected is 1 and the result is 32, the last sector before the
        // data.
        EXPECT_EQ(s.active_end, (expected - 1) * v.layout.sectors_per_cluster + v.layout.first_data_sector - 1);
    }
}

// A header that claims more clusters than its FAT can hold: a FAT error, never
// a read past the FAT buffer (the sanitizer build would see one).
TEST(FatScan, FatTooShortForItsClustersIsAFatError) {
    const CachedVolume& v = cached_volume("mkfs.fat -C $IMG 1440", FRAGMENTED);
    struct Case {
        const char* name;
        uint16_t highest_cluster;
        uint16_t code;
    };
    // 9 sectors hold FAT12 entries up to cluster 3071; more than 4084 clusters make it FAT16.
    // Code 0: the entries fit (all free above the files), the scan succeeds.
    const Case cases[] = {{"fat12_cluster_3071_fits", 3071, 0},
                          {"fat12_cluster_3072", 3072, 165},
                          {"fat12_cluster_4085", 4085, 165},
                          {"fat16_cluster_4086", 4086, 166},
                          {"fat16_cluster_65535", 65535, 166}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = image_of(v.bytes);
        // Changes the highest cluster in the trailer and nothing else, so the signature and the
        // file length still pass and the claim reaches the scan.
        put16(image, image.size() - 512 + 13, c.highest_cluster);
        Identified session(v.bytes);
        session.machine.put_file("C:\\X.IMG", image);
        session.session.program.sides.source_drive = DRIVE_IMAGE;
        session.session.program.sides.source_image_path = "C:\\X.IMG";
        if (c.code == 0) {
            EXPECT_EQ(session.identify(), std::nullopt) << session.machine.console_output();
            continue;
        }
        EXPECT_EQ(session.identify(), std::optional<uint16_t>(c.code));
        EXPECT_NE(session.machine.console_output().find("Error found in FAT."), std::string::npos);
        EXPECT_EQ(session.machine.open_files, 0);
    }
    // The same from a drive whose boot sector claims 65,000 clusters on a 1-sector FAT.
    std::vector<uint8_t> bytes = v.bytes;
    // One sector holds 256 FAT16 entries, far fewer than the claimed clusters need.
    put16(bytes, 22, 1);           // sectors per FAT
    // Zero in the 16-bit total makes the 32-bit total at offset 32 valid; 65033 would fit in
    // either field.
    put16(bytes, 19, 0);
    put32(bytes, 32, 65000 + 33);  // total sectors: about 65,000 clusters of one sector
    Identified drive(bytes);
    EXPECT_EQ(drive.identify(), std::optional<uint16_t>(166)) << drive.machine.console_output();
}

TEST(FatScan, TheMendedWidthOnVolumesOf4080To4084Clusters) {
    // fsck.fat reads these as FAT12; read as FAT16 the top entry would lie
    // past the 12-sector FAT. Filled to the last cluster, the walk stops there.
    for (uint32_t sectors = 4137; sectors <= 4141; ++sectors) {
        // One sector per cluster and no alignment (-a) keep the cluster count exactly in step with
        // the file size, which the loop relies on.
        const CachedVolume& v = cached_volume(
            "truncate -s " + std::to_string(sectors * 512) + " $IMG && mkfs.fat -F 12 -s 1 -a -g 1/1 $IMG",
            "true");
        SCOPED_TRACE(v.layout.cluster_count);
        ASSERT_EQ(v.layout.fat_bits, 12u);
        std::vector<uint8_t> bytes = v.bytes;
        const uint32_t n = v.layout.cluster_count + 1;
        // Marks the last cluster as an end of chain, so the scan has to decode the very entry that
        // a FAT16 reading would place outside the FAT.
        set_fat_entry(bytes, v.layout.reserved_sectors, v.layout.sectors_per_fat, v.layout.fat_count, 12, n, 0xFFF);
        Identified drive(bytes);
        ASSERT_EQ(drive.identify(), std::nullopt) << drive.machine.console_output();
        EXPECT_EQ(drive.session.program.sides.source_volume.fat_bits, 12);
        EXPECT_EQ(drive.session.program.sides.source.max_active_cluster, n);
        // With one sector per cluster nothing is left over after the last cluster, so its end is
        // the end of the volume. For 4137 sectors that is sector 4136.
        EXPECT_EQ(drive.session.program.sides.source.active_end, drive.session.program.sides.source_volume.total_sectors - 1);
    }
}

}  // namespace
}  // namespace vask::test
