// Identification of real volumes made by mkfs.fat and filled with mtools: the
// layout must be the one fsck.fat reads, the active end the end of the highest
// cluster mtools shows in use, the label and BOOTSECT.DOS where mtools put them.
#include <gtest/gtest.h>

#include <regex>

#include "engine/identification.h"
#include "volume/fat_volumes.h"
#include "volume/identify.h"
#include "volume/image_file.h"

namespace vask::test {
namespace {

// Builds a FAT volume for each recipe with the host's tools, keeps what those tools say of it, and
// checks that the program's identification says the same. make_volume formats, fills and inspects
// the volume; the test then gives the loaded sectors to a scripted machine as two drives and as an
// image file. One drive is identified as source, the other as target, and the image as both. The
// image's header is encoded from what identifying the source drive found, so the drive checks must
// run first.
constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * KB;
// Volumes up to this size are loaded whole; larger ones only up to their data
// area, which is all that identification reads (reads beyond fail).
constexpr uint64_t LOAD_WHOLE_LIMIT = 40 * MB;

// bytes is the size of the whole volume file. mkfs_options go to mkfs.fat as written, and fill
// runs once the volume is formatted. floppy chooses the drive the volume is put in, A: as a floppy
// or D: as a fixed disk; it does not change the formatting.
struct Recipe {
    const char* name;
    uint64_t bytes;
    const char* mkfs_options;
    const char* fill;  // shell commands on $IMG (and files a.bin, b.bin, c.bin, boot.bin)
    bool floppy;
};
// GoogleTest finds this by argument-dependent lookup and prints a failing parameter by its name;
// without it the struct would show as raw bytes.
void PrintTo(const Recipe& recipe, std::ostream* out) { *out << recipe.name; }

// Files of several sizes, nested directories, a BOOTSECT.DOS, and holes left by deleting.
constexpr const char* FILES_AND_HOLES =
    "mcopy -i $IMG a.bin ::A.BIN && mmd -i $IMG ::D1 ::D1/D2 && mcopy -i $IMG c.bin ::D1/D2/C.BIN && "
    "mcopy -i $IMG boot.bin ::BOOTSECT.DOS && mcopy -i $IMG b.bin ::B.BIN && "
    "mcopy -i $IMG c.bin ::D1/LAST.BIN && mcopy -i $IMG a.bin ::TOP.BIN && "
    "mdel -i $IMG ::B.BIN ::TOP.BIN";
// A command that does nothing: make_volume appends fill after a trailing &&, where the shell needs
// some command.
constexpr const char* EMPTY = "true";
// Fills every cluster: the highest used cluster is the last one.
constexpr const char* FULL = "mcopy -i $IMG full.bin ::FULL.BIN";

// With one sector to a cluster, the cluster counts in the names follow from the sizes. The three
// FAT12 volumes have 57 sectors before their data (1 reserved, 2 FATs of 12, 32 of root
// directory), so 4141 - 57 = 4084 clusters. The FAT16 one of 4152 sectors has FATs of 16, so 65
// sectors go and 4087 clusters remain. Changing a size or an option here moves these counts.
const Recipe RECIPES[] = {
    {"floppy_360k", 360 * KB, "", FILES_AND_HOLES, true},
    {"floppy_720k", 720 * KB, "", FILES_AND_HOLES, true},
    {"floppy_1200k", 1200 * KB, "", FILES_AND_HOLES, true},
    {"floppy_1440k", 1440 * KB, "-n MYDISK", FILES_AND_HOLES, true},
    {"floppy_2880k", 2880 * KB, "", FILES_AND_HOLES, true},
    {"floppy_empty", 1440 * KB, "", EMPTY, true},
    {"floppy_full", 1440 * KB, "", FULL, true},
    // 4,080 to 4,084 clusters: FAT12 for DOS, mkfs.fat and fsck.fat (the 4079 rule would say 16).
    {"fat12_4080_clusters", 4137 * 512, "-F 12 -s 1 -a -g 1/1", FILES_AND_HOLES, false},
    {"fat12_4082_clusters_full", 4139 * 512, "-F 12 -s 1 -a -g 1/1", FULL, false},
    {"fat12_4084_clusters_full", 4141 * 512, "-F 12 -s 1 -a -g 1/1", FULL, false},
    {"fat16_4087_clusters_full", 4152 * 512, "-F 16 -s 1 -a -g 1/1", FULL, false},
    {"fat16_16m", 16 * MB, "-F 16", FILES_AND_HOLES, false},
    {"fat16_32m_reserved_4", 32 * MB, "-F 16 -R 4 -n RESERVED4", FILES_AND_HOLES, false},
    {"fat16_32m_one_fat", 32 * MB, "-F 16 -f 1", FILES_AND_HOLES, false},
    {"fat16_128m", 128 * MB, "-F 16", FILES_AND_HOLES, false},
    {"fat16_512m", 512 * MB, "-F 16", FILES_AND_HOLES, false},
    {"fat16_2g_64_sectors_per_cluster", 2047 * MB, "-F 16 -s 64", FILES_AND_HOLES, false},
};

// A highest_used of 1 stands for no cluster in use, as data clusters are numbered from 2. A
// boot_file_cluster of 0 means there is no BOOTSECT.DOS.
struct MadeVolume {
    std::string image;
    FsckLayout layout;
    uint32_t highest_used = 1;
    uint32_t boot_file_cluster = 0;
    std::string label;  // the root directory's label entry as mdir shows it
    std::vector<uint8_t> loaded;
};

// The order matters: full.bin can only be sized once the formatted volume's layout is known, and
// clusters in use, boot file and label are read after the fill, which is what sets them.
MadeVolume make_volume(const TempDir& dir, const Recipe& recipe) {
    MadeVolume made;
    made.image = dir.file("volume.img");
    put_host_file(dir.file("a.bin"), 3000, 0xA1);
    put_host_file(dir.file("b.bin"), 40000, 0xB2);
    put_host_file(dir.file("c.bin"), 700, 0xC3);
    put_host_file(dir.file("boot.bin"), 512, 0xEB);
    const std::string cd = "cd " + dir.file("") + " && IMG=" + made.image + " && ";
    shell(cd + "truncate -s " + std::to_string(recipe.bytes) + " $IMG && mkfs.fat " +
          recipe.mkfs_options + " $IMG");
    made.layout = fsck_layout(made.image);
    const uint64_t cluster_bytes = uint64_t{made.layout.sectors_per_cluster} * made.layout.bytes_per_sector;
    // As many bytes as all clusters hold together: 2847 clusters of 512 bytes make 1,457,664, so
    // copying this one file leaves no cluster free.
    put_host_file(dir.file("full.bin"), made.layout.cluster_count * cluster_bytes, 0xF0);
    shell(cd + recipe.fill);
    made.highest_used = highest_cluster_in_use(made.image);
    const std::vector<uint32_t> boot_chain = mtools_chain(made.image, "::/BOOTSECT.DOS");
    // The recipes filled with EMPTY or FULL have no such file; their chain is empty and front()
    // must not be called on it.
    if (!boot_chain.empty()) made.boot_file_cluster = boot_chain.front();
    std::smatch match;
    const std::string listing = shell("mdir -i " + made.image + " ::");
    // A FAT label has at most 11 characters. For a volume without one mdir prints a different
    // sentence, so nothing matches and label stays empty.
    if (std::regex_search(listing, match, std::regex("Volume in drive : is (.{1,11})")))
        made.label = match[1].str();
    // Everything before the first data sector: boot sector, FATs and root directory.
    const uint64_t head = uint64_t{made.layout.first_data_sector} * made.layout.bytes_per_sector;
    made.loaded = read_host_file(made.image, recipe.bytes <= LOAD_WHOLE_LIMIT ? SIZE_MAX : head);
    return made;
}

// The last two values have no field of their own in FsckLayout and are worked out from others.
// total_sectors must end with the last whole cluster, as in 2847 * 1 + 33 = 2880; sectors left
// over behind it, too few for a cluster, are not counted.
void expect_layout(const VolumeInfo& v, const FsckLayout& f) {
    EXPECT_EQ(v.bytes_per_sector, f.bytes_per_sector);
    EXPECT_EQ(v.sectors_per_cluster, f.sectors_per_cluster);
    EXPECT_EQ(v.reserved_sectors, f.reserved_sectors);
    EXPECT_EQ(v.fat_count, f.fat_count);
    EXPECT_EQ(v.sectors_per_fat, f.sectors_per_fat);
    EXPECT_EQ(v.root_entries, f.root_entries);
    EXPECT_EQ(v.first_root_sector, f.first_root_sector);
    EXPECT_EQ(v.first_data_sector, f.first_data_sector);
    EXPECT_EQ(v.cluster_count, f.cluster_count);
    EXPECT_EQ(v.fat_bits, f.fat_bits);
    EXPECT_EQ(v.root_dir_sectors, f.first_data_sector - f.first_root_sector);
    EXPECT_EQ(v.total_sectors, f.cluster_count * f.sectors_per_cluster + f.first_data_sector);
}

class RealVolume : public ::testing::TestWithParam<Recipe> {};

TEST_P(RealVolume, DriveAndImageOfItDescribeItAsMtoolsAndFsckSeeIt) {
    const Recipe& recipe = GetParam();
    TempDir dir;
    const MadeVolume made = make_volume(dir, recipe);
    // Cluster n starts at (n - 2) * sectors per cluster + first data sector, so its last sector is
    // one before the start of n + 1. With data from sector 33 and one sector to a cluster, cluster
    // 2 ends at 33, and a highest_used of 1 gives 32, the last sector before the data.
    const uint32_t expected_active_end =
        (made.highest_used - 1) * made.layout.sectors_per_cluster + made.layout.first_data_sector - 1;
    // Without the file the expected sector is 0; the formula would wrap below zero on the unsigned
    // cluster number.
    const uint32_t expected_boot_sector =
        made.boot_file_cluster == 0
            ? 0
            : (made.boot_file_cluster - 2) * made.layout.sectors_per_cluster + made.layout.first_data_sector;

    for (const dos::Version version : {dos::Version{7, 10}, dos::Version{3, 30}}) {
        SCOPED_TRACE(std::string(recipe.name) + " DOS " + std::to_string(version.major));
        // The DOS 3 block keeps the sectors per FAT in one byte. A FAT16 sector holds 256 entries,
        // so more than 65,280 entries need a FAT that does not fit it.
        if (version.major < 4 && made.layout.sectors_per_fat > 255) continue;  // no DOS 3 block
        FileFaultMachine machine;
        machine.set_version(version);
        DriveSetup setup;
        setup.kind = recipe.floppy ? DriveKind::floppy : DriveKind::fixed;
        machine.add_volume(recipe.floppy ? 'A' : 'D', made.loaded, setup);
        // E: gets the same bytes as the source, so the one FsckLayout serves for both sides.
        machine.add_volume('E', made.loaded);
        machine.add_directory_drive('C');
        BatchSession session(machine);
        session.survey();
        Program& p = session.program;

        // The drive as source.
        p.sides.source_drive = recipe.floppy ? 1 : 4;
        // nullopt means that the call returned without ending the program; otherwise the console
        // output tells why.
        ASSERT_EQ(exit_status([&] { identify_source_or_report(p); }), std::nullopt) << machine.console_output();
        ASSERT_EQ(p.sides.source_drive, recipe.floppy ? 1 : 4);
        expect_layout(p.sides.source_volume, made.layout);
        EXPECT_EQ(p.sides.source.max_active_cluster, made.highest_used);
        EXPECT_EQ(p.sides.source.active_end, expected_active_end);
        EXPECT_EQ(p.sides.source.boot_file_cluster, made.boot_file_cluster);
        EXPECT_EQ(p.sides.source.boot_file_sector, expected_boot_sector);
        EXPECT_EQ(p.sides.source_volume.volume_label, made.label);

        // Another drive with the same volume as target.
        p.sides.target_drive = 5;
        ASSERT_EQ(exit_status([&] { identify_target_or_report(p); }), std::nullopt) << machine.console_output();
        ASSERT_EQ(p.sides.target_drive, 5);
        expect_layout(p.sides.target_volume, made.layout);
        EXPECT_EQ(p.sides.target_volume.volume_label, made.label);

        // An image of the loaded sectors, identified as source and as target.
        const auto last_sector = static_cast<uint32_t>(made.loaded.size() / 512 - 1);
        const ImageHeader header =
            encode_image_header(p.sides.source_volume, static_cast<uint8_t>(p.sides.source_drive), 1234567, 0,
                                last_sector, 1, 1);
        // The header goes behind the sectors, at the very end of the image file.
        std::vector<uint8_t> image = made.loaded;
        image.insert(image.end(), header.begin(), header.end());
        machine.put_file("C:\\VOLUME.IMG", std::move(image));
        const SourceDetails from_drive = p.sides.source;

        // The details found on the drive are cleared, so that the checks below cannot pass on
        // values left from it.
        p.sides.source = SourceDetails{};
        p.sides.source_drive = DRIVE_IMAGE;
        p.sides.source_image_path = "C:\\VOLUME.IMG";
        ASSERT_EQ(exit_status([&] { identify_source_or_report(p); }), std::nullopt) << machine.console_output();
        ASSERT_EQ(p.sides.source_drive, DRIVE_IMAGE);
        expect_layout(p.sides.source_volume, made.layout);
        // encode_image_header was not given the active end, so it has to be found again from the
        // image's own sectors, even where the image stops short of that end.
        EXPECT_EQ(p.sides.source.active_end, from_drive.active_end);
        EXPECT_EQ(p.sides.source.max_active_cluster, from_drive.max_active_cluster);
        EXPECT_EQ(p.sides.source.boot_file_sector, from_drive.boot_file_sector);
        EXPECT_EQ(p.sides.source.image_time, 1234567u);
        EXPECT_EQ(p.sides.source.image_source_drive, recipe.floppy ? 1 : 4);
        EXPECT_EQ(p.sides.source_volume.volume_label, made.label);

        p.sides.target_drive = DRIVE_IMAGE;
        p.sides.target_image_path = "C:\\VOLUME.IMG";
        ASSERT_EQ(exit_status([&] { identify_target_or_report(p); }), std::nullopt) << machine.console_output();
        EXPECT_EQ(p.sides.target_image_state, IMAGE_VALID);
        expect_layout(p.sides.target_volume, made.layout);
        EXPECT_EQ(p.sides.target_volume.volume_label, made.label);
        // Both successful identifications of the image must have closed the file again.
        EXPECT_EQ(machine.open_files, 0);
    }
}

// GoogleTest allows only letters, digits and underscores in these names and needs them unique, so
// a new recipe's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Mkfs, RealVolume, ::testing::ValuesIn(RECIPES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vask::test
