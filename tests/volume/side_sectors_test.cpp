// The sectors of a side: an image positioned where its transfers go, and the
// partial image a side made deleted on every way out.
#include <gtest/gtest.h>

#include "ui/exit.h"
#include "volume/fat_volumes.h"
#include "volume/side_sectors.h"

namespace vask::test {
namespace {

constexpr TransferCodes READ_CODES{1002, 1001};

// An image drive C: holding C:\A.IMG, whose sector n is filled with n, and a
// program in batch mode with 512-byte sectors on both sides.
struct Session {
    explicit Session(uint32_t sectors = 8) : batch(machine) {
        machine.add_directory_drive('C');
        std::vector<uint8_t> image(sectors * 512);
        for (uint32_t n = 0; n < sectors; ++n) std::fill_n(image.begin() + n * 512, 512, static_cast<uint8_t>(n));
        machine.put_file("C:\\A.IMG", image);
        batch.survey();
        machine.set_break_handler([this] { on_break(p); });
        p.sides.source_volume.bytes_per_sector = 512;
        p.sides.target_volume.bytes_per_sector = 512;
        p.sides.source_drive = p.sides.target_drive = DRIVE_IMAGE;
        p.sides.source_image_path = p.sides.target_image_path = "C:\\A.IMG";
    }
    FileFaultMachine machine;
    BatchSession batch;
    Program& p = batch.program;
};

TEST(SideSectors, SeekPositionsAtTheSectorOrReports162ForEitherSide) {
    Session s;
    s.machine.fail_seek_offset = 70000u * 512;  // a 32-bit offset past 16 bits of sectors
    for (const Side side : {SIDE_SOURCE, SIDE_TARGET}) {
        SideSectors image(s.p, side);
        ASSERT_EQ(image.open(IMAGE_INPUT), 0);
        ASSERT_EQ(image.seek(3), 0);
        s.machine.read_sizes.clear();
        uint8_t sector[512] = {};
        ASSERT_EQ(image.read(1, 3, sector, READ_CODES), 0);
        EXPECT_EQ(sector[0], 3);
        s.machine.clear_console();
        EXPECT_EQ(exit_status([&] { image.seek(70000); }), std::optional<uint16_t>(162));
        EXPECT_EQ(s.machine.console_output(), "\nSource file read error\nError code : 162\n");
    }
    EXPECT_EQ(s.machine.open_files, 0);
}

// A transfer at the sector the image is at goes straight on (a seek there
// would fail here); one after a failure, which left the file anywhere, is
// positioned first.
TEST(SideSectors, AnImageIsPositionedOnlyWhereItIsNotAtTheSector) {
    Session s;
    SideSectors image(s.p, SIDE_SOURCE);
    ASSERT_EQ(image.open(IMAGE_INPUT), 0);
    uint8_t sectors[2 * 512] = {};
    s.machine.fail_seek_offset = 0;
    ASSERT_EQ(image.read(2, 0, sectors, READ_CODES), 0) << "the open left the image at sector 0";
    EXPECT_EQ(sectors[512], 1);
    s.machine.fail_seek_offset = 2 * 512;
    ASSERT_EQ(image.read(1, 2, sectors, READ_CODES), 0) << "the read left it at sector 2";
    EXPECT_EQ(sectors[0], 2);

    s.machine.fail_seek_offset.reset();
    s.machine.short_read_number = static_cast<int>(s.machine.read_sizes.size());
    EXPECT_EQ(exit_status([&] { image.read(2, 3, sectors, READ_CODES); }), std::optional<uint16_t>(1002));
    EXPECT_NE(s.machine.console_output().find("\nSource file read error\nError code : 1002\n"), std::string::npos);
    ASSERT_EQ(image.read(1, 4, sectors, READ_CODES), 0) << s.machine.console_output();
    EXPECT_EQ(sectors[511], 4) << "the short read left the file inside sector 4; the read began at its start";
}

// The image a side created or truncated is deleted by discard; one opened to
// be read never is. The delete is made also when a second Ctrl-C, served at
// the close, ends the program.
TEST(SideSectors, DiscardDeletesTheImageTheSideMadeOnEveryWayOut) {
    const struct {
        const char* name;
        ImageOpenMode mode;
        bool break_at_close;
        std::optional<uint16_t> status;
        bool deleted;
    } cases[] = {
        {"made", IMAGE_OUTPUT, false, std::nullopt, true},
        {"made, a break at the close", IMAGE_OUTPUT, true, EXIT_USER_BREAK, true},
        {"read", IMAGE_INPUT, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        SideSectors image(s.p, SIDE_TARGET);
        ASSERT_EQ(image.open(c.mode), 0);
        EXPECT_EQ(image.made_image(), c.mode == IMAGE_OUTPUT);
        EXPECT_EQ(exit_status([&] {
                      if (c.break_at_close) s.machine.request_break();
                      image.discard_made_image();
                  }),
                  c.status);
        EXPECT_EQ(s.machine.has_file("C:\\A.IMG"), !c.deleted);
        EXPECT_FALSE(image.made_image());
    }
}

}  // namespace
}  // namespace vask::test
