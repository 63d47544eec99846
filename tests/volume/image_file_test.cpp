// The image trailer written and read back byte for byte, the image size,
// the opening of image files and their closer, and the root-directory walk.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/identification.h"
#include "ui/exit.h"
#include "ui/messages.h"
#include "volume/fat_volumes.h"
#include "volume/identify.h"
#include "volume/image_file.h"

namespace vask::test {
namespace {

// Member order matters: batch is built on machine and p refers into batch, so each must be
// declared after the one it needs. Drive C: is added before survey() so that the drive table
// includes it.
struct Session {
    Session() : batch(machine) {
        machine.add_directory_drive('C');
        batch.survey();
    }
    FileFaultMachine machine;
    BatchSession batch;
    Program& p = batch.program;
};

// The numbers fit together: 1 reserved sector and 2 FATs of 9 put the root at sector 19; 224
// entries of 32 bytes fill 14 sectors, so data starts at 33; the remaining 2880 - 33 = 2847
// sectors are clusters of one sector each.
VolumeInfo floppy_1440_layout() {
    VolumeInfo v;
    v.bytes_per_sector = 512;
    v.sectors_per_cluster = 1;
    v.reserved_sectors = 1;
    v.fat_count = 2;
    v.root_entries = 224;
    v.first_data_sector = 33;
    v.cluster_count = 2847;
    v.sectors_per_fat = 9;
    v.first_root_sector = 19;
    return v;
}

TEST(SwapNibbles, ExchangesHalvesUpToTheFirstZeroOrTenBytes) {
    // 'V' is 0x56 and becomes 0x65. The 'X' behind the zero must come out unchanged, which shows
    // that the zero ends the exchange.
    uint8_t signature[10] = {'V', 'A', 'S', 'K', 0, 'X'};
    swap_nibbles(signature);
    EXPECT_EQ(std::vector<uint8_t>(signature, signature + 6), (std::vector<uint8_t>{0x65, 0x14, 0x35, 0xB4, 0, 'X'}));
    // With no zero among the first ten bytes the count is what stops it: index 9 is exchanged,
    // index 10 is not.
    uint8_t twelve[12] = {0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0};
    swap_nibbles(twelve);
    EXPECT_EQ(twelve[9], 0x21);
    EXPECT_EQ(twelve[10], 0x12);
}

TEST(ImageTrailer, IsWrittenByteForByteAndReadBack) {
    Session s;
    // The four bytes of the time all differ, so a wrong byte order would show in the comparison
    // below.
    s.machine.set_posix_time(0x5F5E1234);
    s.p.sides.source_volume = floppy_1440_layout();
    s.p.sides.source_drive = 2;
    const Result<int> opened = open_image_file(s.p, "C:\\T.IMG", IMAGE_OUTPUT);
    ASSERT_TRUE(opened);
    const int handle = *opened;
    // The sectors are filled with a nonzero byte, so a trailer written at the wrong place could
    // not pass for one followed by zeros.
    const std::vector<uint8_t> sectors(2880 * 512, 0x5A);
    ASSERT_EQ(s.machine.write_file(handle, sectors.data(), static_cast<uint32_t>(sectors.size())),
              static_cast<int32_t>(sectors.size()));
    // The trailer is written through the same handle right after the sectors, and so becomes the
    // last 512 bytes of the file.
    ASSERT_EQ(write_image_header(s.p, handle, 0, 2879, 1, 1), std::nullopt);
    s.machine.close_file(handle);

    // Starts as all zeros, so the 472 bytes behind the 40 listed ones are checked to be zero too.
    std::array<uint8_t, 512> expected{};
    // Two fields hold a highest number instead of a count: one sector per cluster is stored as 0,
    // and 2847 clusters, numbered from 2, as highest cluster 2848 (0x0B20). The reader has to turn
    // both back into counts.
    const uint8_t head[40] = {
        '1',  0,                 // format mark
        0x00, 0x02,              // bytes per sector 512
        0x00, 0,                 // highest sector in cluster 0
        0x01, 0x00,              // reserved sectors 1
        0x02,                    // FAT count
        0xE0, 0x00,              // root entries 224
        0x21, 0x00,              // first data sector 33
        0x20, 0x0B,              // highest cluster 2848
        0x09, 0x00,              // sectors per FAT 9
        0x13, 0x00,              // first root sector 19
        0,
        0x34, 0x12, 0x5E, 0x5F,  // created time
        0x02,                    // source drive B:
        0x65, 0x14, 0x35, 0xB4, 0x00,  // "VASK" with its halves exchanged
        0, 0, 0, 0,              // first sector 0
        0x3F, 0x0B, 0, 0,        // last sector 2879
        1, 1};                   // the two fixed ones
    std::memcpy(expected.data(), head, sizeof head);
    const std::vector<uint8_t>& file = s.machine.file("C:\\T.IMG");
    ASSERT_EQ(file.size(), 2880u * 512 + 512);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.end() - 512));

    // Cleared first, so that the layout compared below can have come from nowhere but the file.
    s.p.sides.source_volume = VolumeInfo{};
    // The trailer is looked up by side: for DRIVE_IMAGE the source's image path names the file to
    // read.
    s.p.sides.source_drive = DRIVE_IMAGE;
    s.p.sides.source_image_path = "C:\\T.IMG";
    ASSERT_EQ(read_image_header(s.p, SIDE_SOURCE), std::nullopt);
    const VolumeInfo& v = s.p.sides.source_volume;
    const VolumeInfo w = floppy_1440_layout();
    EXPECT_EQ(std::tie(v.bytes_per_sector, v.sectors_per_cluster, v.reserved_sectors, v.fat_count, v.root_entries,
                       v.first_data_sector, v.cluster_count, v.sectors_per_fat, v.first_root_sector),
              std::tie(w.bytes_per_sector, w.sectors_per_cluster, w.reserved_sectors, w.fat_count, w.root_entries,
                       w.first_data_sector, w.cluster_count, w.sectors_per_fat, w.first_root_sector));
    EXPECT_EQ(s.p.sides.source.image_time, 0x5F5E1234u);
    EXPECT_EQ(s.p.sides.source.image_source_drive, 2);
    // Counts the handle opened above as well as those read_image_header takes for itself, so a
    // reader that forgot to close would leave the count above zero.
    EXPECT_EQ(s.machine.open_files, 0);
}

// The size is 20,000 * 512 = 10,240,000 bytes of sectors plus 512 of trailer. The layout put in is
// still the floppy's, and the trailer is read back without failure, so reading it does not hold
// the layout against the file's size. This also takes the target side through read_image_header.
TEST(ImageTrailer, OfA20000SectorVolumeMakesA10240512ByteFile) {
    Session s;
    s.p.sides.source_volume = floppy_1440_layout();
    s.p.sides.source_drive = 4;
    const int handle = *open_image_file(s.p, "C:\\BIG.IMG", IMAGE_OUTPUT);
    const std::vector<uint8_t> sectors(20000 * 512, 0);
    s.machine.write_file(handle, sectors.data(), static_cast<uint32_t>(sectors.size()));
    ASSERT_EQ(write_image_header(s.p, handle, 0, 19999, 1, 1), std::nullopt);
    s.machine.close_file(handle);
    EXPECT_EQ(s.machine.file("C:\\BIG.IMG").size(), 10240512u);
    s.p.sides.target_image_path = "C:\\BIG.IMG";
    EXPECT_EQ(read_image_header(s.p, SIDE_TARGET), std::nullopt);
}

TEST(ImageTrailer, ShortWriteIsTheFailure1021) {
    Session s;
    s.p.sides.source_volume = floppy_1440_layout();
    const int handle = *open_image_file(s.p, "C:\\T.IMG", IMAGE_OUTPUT);
    // One byte less than the trailer needs. The limit is set after the file is open, so it is the
    // write that fails and not the creation.
    s.machine.set_free_bytes('C', 511);
    const std::optional<Failure> failure = write_image_header(s.p, handle, 0, 0, 1, 1);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, 1021);
    // write_image_header hands the failure back as a value; passing it to report is what ends the
    // program, with the failure's code as exit status, and puts the message on the console.
    EXPECT_EQ(exit_status([&] { report(s.p, *failure); }), std::optional<uint16_t>(1021));
    EXPECT_NE(s.machine.console_output().find("\nTarget file write error\nError code : 1021\n"), std::string::npos);
}

TEST(OpenImageFile, OpensInputReadOnlyAndCreatesOrTruncatesOutput) {
    Session s;
    s.machine.put_file("C:\\OLD.IMG", std::vector<uint8_t>(1000, 7));
    const int input = *open_image_file(s.p, "C:\\OLD.IMG", IMAGE_INPUT);
    ASSERT_NE(input, dos::NO_HANDLE);
    const uint8_t byte = 1;
    // The file exists and the handle is valid, so the -1 can be put down to the read-only mode.
    EXPECT_EQ(s.machine.write_file(input, &byte, 1), -1);
    s.machine.close_file(input);

    const int output = *open_image_file(s.p, "C:\\OLD.IMG", IMAGE_OUTPUT);
    ASSERT_NE(output, dos::NO_HANDLE);
    // The same path held 1,000 bytes a moment ago; opening it for output has to drop them before
    // anything is written, or an old, longer image would keep its tail behind the new one.
    EXPECT_TRUE(s.machine.file("C:\\OLD.IMG").empty());
    EXPECT_EQ(s.machine.write_file(output, &byte, 1), 1);
    s.machine.close_file(output);

    const struct {
        ImageOpenMode mode;
        const char* message;
    } failures[] = {{IMAGE_INPUT, "Can not open input file C:\\NOPE\\X.IMG"},
                    {IMAGE_OUTPUT, "Can not open output file C:\\NOPE\\X.IMG"}};
    for (const auto& f : failures) {
        // A missing directory fails both modes with the same code 250, and just the text tells
        // input from output. Since the failure is returned and not reported, the console must
        // still be empty.
        const Result<int> opened = open_image_file(s.p, "C:\\NOPE\\X.IMG", f.mode);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.failure().code, 250);
        EXPECT_EQ(opened.failure().text, f.message);
        EXPECT_TRUE(s.machine.console_output().empty());
    }
}

// A close at the end of a closer's scope is a service call like any other: a
// break served there ends the program from there; while another exit is on
// its way out, the close is quiet and the first exit stands.
TEST(FileCloser, ABreakServedAtItsCloseEndsTheProgramUnlessAnExitIsUnderWay) {
    Session s;
    // The handler calls on_break when the machine serves a pending break, which is how a service
    // call can end the program.
    s.machine.set_break_handler([&s] { on_break(s.p); });
    s.machine.put_file("C:\\A.IMG", std::vector<uint8_t>(512, 0));
    const struct {
        const char* name;
        bool exit_under_way;
        std::optional<uint16_t> status;
    } cases[] = {{"closing at the end of its scope", false, EXIT_USER_BREAK},
                 {"closing while a report ends the program", true, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exit_status([&] {
                      FileCloser file(s.p, s.machine.open_file("C:\\A.IMG", dos::OpenMode::read_only));
                      // Requested after the file is open, so the next service call, the close in
                      // the closer's destructor, is the one that serves it.
                      s.machine.request_break();
                      // The destructor now runs while this exception unwinds the stack. A second
                      // exception leaving it would call std::terminate, so the break must not
                      // throw here and status 5 has to come through.
                      if (c.exit_under_way) throw ProgramExit{EndCause::report, 5};
                  }),
                  c.status);
    }
}

// Root directory entries (32 bytes each) put into the root of a 1.44 MB floppy.
std::vector<uint8_t> entry(const char* name11, uint8_t attributes, uint16_t cluster = 0) {
    std::vector<uint8_t> e(32, 0);
    // Copies exactly 11 bytes, whatever they hold, so a name may contain a zero, and a shorter
    // literal must not be passed. Name and extension are padded with blanks and have no dot.
    std::memcpy(e.data(), name11, 11);
    e[11] = attributes;
    // The first cluster is at bytes 26 and 27, low byte first, and the attributes are at byte 11.
    e[26] = static_cast<uint8_t>(cluster & 0xFF);
    e[27] = static_cast<uint8_t>(cluster >> 8);
    return e;
}

TEST(RootDirectory, FindsTheLabelAndTheFirstLiveBootSectDos) {
    // The fill command "true" does nothing, so the root directory has no files of its own and each
    // case starts from an empty one.
    const CachedVolume& v = cached_volume("mkfs.fat -C $IMG 1440", "true");
    // An entry whose first byte is zero ends a FAT directory, so nothing behind it may be found.
    const std::vector<uint8_t> end_of_directory(32, 0);
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> entries;
        const char* source_label;
        const char* target_label;
        uint16_t boot_cluster;
    };
    // The source walk goes through to the end mark, since it also wants the boot file: a later
    // label replaces an earlier one, while the first live BOOTSECTDOS stands. The target walk
    // keeps the first label. A first byte of 0xE5 marks a deleted entry. Attribute 0x0F contains
    // the label bit 0x08 but means a long name, whereas 0x28 is still a label. The literal "\xE5"
    // "ABEL" is split because A, B and E would otherwise be read as further hex digits.
    const std::vector<Case> cases = {
        {"label_and_boot_file", {entry("FILE    TXT", 0x20, 5), entry("MY LABEL   ", 0x08), entry("BOOTSECTDOS", 0x27, 9)}, "MY LABEL   ", "MY LABEL   ", 9},
        {"long_name_entry_is_no_label", {entry("ALONGNAME  ", 0x0F), entry("BOOTSECTDOS", 0x20, 4)}, "", "", 4},
        {"deleted_boot_file_skipped", {entry("\xE5OOTSECTDOS", 0x20, 3), entry("BOOTSECTDOS", 0x20, 6), entry("BOOTSECTDOS", 0x20, 8)}, "", "", 6},
        {"deleted_label_skipped", {entry("\xE5" "ABEL      ", 0x08), entry("REAL       ", 0x28)}, "REAL       ", "REAL       ", 0},
        {"nothing_after_the_end_mark", {entry("A       TXT", 0x20, 2), end_of_directory, entry("LATE LABEL ", 0x08), entry("BOOTSECTDOS", 0x20, 7)}, "", "", 0},
        {"target_stops_at_first_label", {entry("FIRST      ", 0x08), entry("SECOND     ", 0x08)}, "SECOND     ", "FIRST      ", 0},
        {"label_with_zero_inside", {entry("AB\0CDEFGHIJ", 0x08)}, "AB", "AB", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cached volume is shared by all callers, so each case changes its own copy.
        std::vector<uint8_t> bytes = v.bytes;
        // The root starts at sector 19, byte 9,728; entries follow each other every 32 bytes.
        std::size_t at = std::size_t{v.layout.first_root_sector} * 512;
        for (const auto& e : c.entries) {
            std::copy(e.begin(), e.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
            at += 32;
        }
        FileFaultMachine machine;
        machine.add_volume('D', bytes);
        BatchSession session(machine);
        session.survey();
        Program& p = session.program;
        p.sides.source_drive = 4;
        // Both sides name the same drive, so one root directory serves to compare the two walks.
        p.sides.target_drive = 4;
        ASSERT_EQ(exit_status([&] { identify_source_or_report(p); identify_target_or_report(p); }), std::nullopt)
            << machine.console_output();
        EXPECT_EQ(p.sides.source_volume.volume_label, c.source_label);
        EXPECT_EQ(p.sides.target_volume.volume_label, c.target_label);
        EXPECT_EQ(p.sides.source.boot_file_cluster, c.boot_cluster);
        // Cluster 2 is the first of the data area at sector 33, so cluster 9 lies at 9 - 2 + 33 =
        // 40. Without a boot file the sector stays 0.
        EXPECT_EQ(p.sides.source.boot_file_sector, c.boot_cluster ? c.boot_cluster - 2u + 33u : 0u);
    }
}

TEST(Layout, RootEntriesRoundUpAndTheFatWidthFollowsTheClusterCount) {
    // A sector holds 16 root entries, so 100 entries need 7 sectors and are rounded up to 112, and
    // 513 need 33 and become 528. The FAT width changes between 4084 clusters (12 bits) and 4085
    // (16 bits). The last row's total, 65000 * 64 + 100 = 4,160,100, does not fit in 16 bits.
    const struct {
        uint16_t root_entries, cluster_count;
        uint8_t sectors_per_cluster;
        uint16_t root_dir_sectors, rounded_entries;
        uint8_t fat_bits;
        uint32_t total_sectors;
    } cases[] = {
        {112, 4079, 1, 7, 112, 12, 4079 + 100},
        {100, 4084, 1, 7, 112, 12, 4084 + 100},
        {512, 4085, 4, 32, 512, 16, 4085 * 4 + 100},
        {513, 65000, 64, 33, 528, 16, 65000u * 64 + 100},
    };
    for (const auto& c : cases) {
        VolumeInfo v;
        v.bytes_per_sector = 512;
        v.root_entries = c.root_entries;
        v.cluster_count = c.cluster_count;
        v.sectors_per_cluster = c.sectors_per_cluster;
        // The total is counted from here: 4085 clusters of 4 sectors give 16,340, plus the 100
        // sectors before the data area.
        v.first_data_sector = 100;
        derive_layout(v);
        EXPECT_EQ(v.root_dir_sectors, c.root_dir_sectors) << c.root_entries;
        EXPECT_EQ(v.root_entries, c.rounded_entries) << c.root_entries;
        EXPECT_EQ(v.fat_bits, c.fat_bits) << c.cluster_count;
        EXPECT_EQ(v.total_sectors, c.total_sectors) << c.cluster_count;
    }
}

TEST(Layout, AdoptingTheSourceLayoutCopiesTheStoredAndDerivedFields) {
    ScriptedMachine machine;
    Program p(machine);
    p.sides.source_volume = floppy_1440_layout();
    // Derived before adopting, so that total_sectors (33 + 2847 = 2880) and root_dir_sectors (14)
    // are nonzero in the source; otherwise fields that were not copied could compare equal as
    // zeros.
    derive_layout(p.sides.source_volume);
    adopt_source_layout(p);
    const VolumeInfo& s = p.sides.source_volume;
    const VolumeInfo& t = p.sides.target_volume;
    EXPECT_EQ(std::tie(t.total_sectors, t.bytes_per_sector, t.reserved_sectors, t.root_entries, t.first_data_sector,
                       t.cluster_count, t.sectors_per_fat, t.first_root_sector, t.root_dir_sectors,
                       t.sectors_per_cluster, t.fat_count),
              std::tie(s.total_sectors, s.bytes_per_sector, s.reserved_sectors, s.root_entries, s.first_data_sector,
                       s.cluster_count, s.sectors_per_fat, s.first_root_sector, s.root_dir_sectors,
                       s.sectors_per_cluster, s.fat_count));
}

}  // namespace
}  // namespace vask::test
