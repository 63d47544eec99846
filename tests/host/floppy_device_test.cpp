// A floppy device as the sector volume drives it, over a stand-in for the
// kernel's floppy driver: the disk's own format is set before anything past
// sector 0 is read or written, is left alone when the driver reads the disk
// so already, is refused with its reason, and is taken again from the new
// disk's boot sector after a media change.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/little_endian.h"
#include "host/disks/sector_volume.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

constexpr uint32_t SECTOR = 512;

// A disk as it is on its tracks: sectors in order of cylinder, head, sector.
struct FloppyDisk {
    uint16_t sectors_per_track = 0;
    uint16_t heads = 0;
    uint16_t cylinders = 0;
    std::vector<uint8_t> bytes;
    uint32_t sectors() const { return uint32_t{sectors_per_track} * heads * cylinders; }
};

// A formatted disk whose every sector past the boot sector tells its place
// on the disk and the disk's mark.
FloppyDisk formatted_disk(uint16_t sectors_per_track, uint16_t heads, uint16_t cylinders, uint8_t mark) {
    FloppyDisk disk{sectors_per_track, heads, cylinders, {}};
    disk.bytes.assign(std::size_t{disk.sectors()} * SECTOR, 0);
    for (uint32_t s = 1; s < disk.sectors(); ++s) {
        uint8_t* sector = disk.bytes.data() + std::size_t{s} * SECTOR;
        write_le32(sector, 0, s);
        std::memset(sector + 4, mark, SECTOR - 4);
    }
    uint8_t* boot = disk.bytes.data();
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    write_le16(boot, 11, SECTOR);
    boot[13] = 1;                 // sectors per cluster
    write_le16(boot, 14, 1);      // reserved
    boot[16] = 2;                 // FATs
    write_le16(boot, 17, 224);    // root entries
    write_le16(boot, 19, static_cast<uint16_t>(disk.sectors()));
    boot[21] = 0xF0;
    write_le16(boot, 22, 12);     // sectors per FAT
    write_le16(boot, 24, sectors_per_track);
    write_le16(boot, 26, heads);
    return disk;
}

constexpr FloppyDriveParams DRIVE_1440K{4, 500, 83, 5};
constexpr FloppyGeometry H1440{2880, 18, 2, 80, 0, 0x1B, 0x00, 0xCF, 0x6C};
constexpr FloppyGeometry H1680{3360, 21, 2, 80, 0, 0x1C, 0x00, 0xCF, 0x0C};
constexpr FloppyGeometry H1722{3444, 21, 2, 82, 0, 0x25, 0x00, 0xDF, 0x0C};

// The floppy driver as the kernel's behaves, over a volume file: the file
// is the disk in the drive as the driver reads it with the geometry it has
// (each linear sector where that geometry places it on the disk, 0xEE where
// the disk has no such sector) and as long as that geometry counts. A disk
// put in makes the driver guess (a 1.44 MB geometry for any disk in a
// 1.44 MB drive) and forget a geometry it was given; a geometry set makes
// the file the disk as read under it. What the program wrote into the file
// is on the disk before either.
class KernelFloppy {
public:
    KernelFloppy(std::string file, FloppyDisk disk, FloppyGeometry guess = H1440)
        : file_(std::move(file)), guess_(guess) {
        insert(std::move(disk));
    }

    // As the driver has it once it has taken the change (the device opened
    // again, or identification asked the drive).
    void insert(FloppyDisk disk) {
        take_writes();
        disk_ = std::move(disk);
        now_ = guess_;
        ++generation_;
        show();
    }
    const FloppyDisk& disk() {
        take_writes();
        return disk_;
    }
    std::unique_ptr<FloppyDriver> driver() { return std::make_unique<Driver>(*this); }

    std::vector<FloppyGeometry> set_calls;  // every geometry the program set, in order
    int refuse_set = 0;                     // errno of every FDSETPRM
    FloppyDriveParams drive = DRIVE_1440K;

private:
    struct Driver : FloppyDriver {
        explicit Driver(KernelFloppy& kernel) : kernel(kernel) {}
        std::optional<FloppyDriveParams> drive_params() override { return kernel.drive; }
        std::optional<FloppyGeometry> geometry() override { return kernel.now_; }
        std::optional<FloppyMediumState> medium_state() override { return FloppyMediumState{kernel.generation_, false}; }
        int set_geometry(const FloppyGeometry& geometry) override {
            kernel.set_calls.push_back(geometry);
            if (kernel.refuse_set != 0) return kernel.refuse_set;
            kernel.take_writes();
            kernel.now_ = geometry;
            kernel.show();
            return 0;
        }
        KernelFloppy& kernel;
    };

    // Where linear sector n of the geometry lies on the disk; nothing where
    // the disk has no such sector.
    std::optional<uint32_t> place(uint32_t n) const {
        const uint32_t cylinder = n / (now_.sect * now_.head);
        const uint32_t head = n / now_.sect % now_.head;
        const uint32_t sector = n % now_.sect;
        if (cylinder >= disk_.cylinders || head >= disk_.heads || sector >= disk_.sectors_per_track) return {};
        return (cylinder * disk_.heads + head) * disk_.sectors_per_track + sector;
    }
    void show() {
        std::vector<uint8_t> bytes(std::size_t{now_.size} * SECTOR, 0xEE);
        for (uint32_t n = 0; n < now_.size; ++n)
            if (const auto at = place(n))
                std::memcpy(bytes.data() + std::size_t{n} * SECTOR, disk_.bytes.data() + std::size_t{*at} * SECTOR,
                            SECTOR);
        std::ofstream(file_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void take_writes() {
        if (disk_.bytes.empty()) return;
        const std::string shown = read_text(file_);
        for (uint32_t n = 0; n < now_.size && (n + 1) * SECTOR <= shown.size(); ++n)
            if (const auto at = place(n))
                std::memcpy(disk_.bytes.data() + std::size_t{*at} * SECTOR, shown.data() + std::size_t{n} * SECTOR,
                            SECTOR);
    }

    std::string file_;
    FloppyGeometry guess_;
    FloppyDisk disk_;
    FloppyGeometry now_{};
    int generation_ = 0;
};

std::vector<uint8_t> sectors_of(const FloppyDisk& disk, uint32_t first, uint32_t count) {
    const auto start = disk.bytes.begin() + std::size_t{first} * SECTOR;
    return {start, start + std::size_t{count} * SECTOR};
}

// Every sector of the volume, read as a run reads it, equals the disk's.
void expect_reads_the_disk(SectorVolume& volume, const FloppyDisk& disk) {
    std::vector<uint8_t> chunk(96 * SECTOR);
    for (uint32_t first = 0; first < disk.sectors(); first += 96) {
        const auto count = static_cast<uint16_t>(std::min<uint32_t>(96, disk.sectors() - first));
        ASSERT_EQ(volume.read(first, count, chunk.data()), 0) << "sector " << first;
        ASSERT_EQ(std::vector<uint8_t>(chunk.begin(), chunk.begin() + std::size_t{count} * SECTOR),
                  sectors_of(disk, first, count))
            << "sectors " << first << " to " << first + count - 1 << " are not the disk's";
    }
}

class FloppyDevice : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string file = scratch / "fd0";
};

TEST_F(FloppyDevice, ADmfDiskIsReadAndSizedWithItsOwnGeometry) {
    KernelFloppy kernel(file, formatted_disk(21, 2, 80, 0x11));
    SectorVolume volume(file, 0, std::nullopt, WriteCount::none(), {}, kernel.driver());
    dos::DriveParamBlock block{};
    ASSERT_TRUE(volume.drive_param_block(block));
    ASSERT_EQ(kernel.set_calls, std::vector<FloppyGeometry>{H1680});
    EXPECT_EQ(volume.device_sectors(), std::optional<uint64_t>{3360});
    expect_reads_the_disk(volume, kernel.disk());
    EXPECT_EQ(kernel.set_calls.size(), 1u) << "set once for the disk";
}

TEST_F(FloppyDevice, TheFormatIsSetBeforeTheFirstReadPastSectorZero) {
    KernelFloppy kernel(file, formatted_disk(21, 2, 82, 0x22));
    SectorVolume volume(file, 0, std::nullopt, WriteCount::none(), {}, kernel.driver());
    std::vector<uint8_t> sector(SECTOR);
    ASSERT_EQ(volume.read(3000, 1, sector.data()), 0);
    EXPECT_EQ(sector, sectors_of(kernel.disk(), 3000, 1));
    EXPECT_EQ(kernel.set_calls, std::vector<FloppyGeometry>{H1722});
}

TEST_F(FloppyDevice, ADiskTheDriverReadsRightGetsNoGeometry) {
    KernelFloppy kernel(file, formatted_disk(18, 2, 80, 0x33));
    SectorVolume volume(file, 0, std::nullopt, WriteCount::none(), {}, kernel.driver());
    dos::DriveParamBlock block{};
    ASSERT_TRUE(volume.drive_param_block(block));
    expect_reads_the_disk(volume, kernel.disk());
    EXPECT_TRUE(kernel.set_calls.empty()) << "nothing to set: no permission is needed";
}

TEST_F(FloppyDevice, ARestoreWritesEverySectorWhereTheDiskHasIt) {
    KernelFloppy kernel(file, formatted_disk(21, 2, 80, 0x44));
    const FloppyDisk image = formatted_disk(21, 2, 80, 0x99);
    {
        SectorVolume volume(file, 0, std::nullopt, WriteCount::none(), {}, kernel.driver());
        ASSERT_EQ(volume.lock(), dos::LockResult::succeeded);
        for (uint32_t first = 0; first < image.sectors(); first += 96) {
            const auto count = static_cast<uint16_t>(std::min<uint32_t>(96, image.sectors() - first));
            ASSERT_EQ(volume.write(first, count, sectors_of(image, first, count).data()), 0) << "sector " << first;
        }
        EXPECT_EQ(volume.unlock(), dos::LockResult::succeeded);
    }
    EXPECT_EQ(kernel.set_calls, std::vector<FloppyGeometry>{H1680});
    EXPECT_TRUE(kernel.disk().bytes == image.bytes) << "the disk is not the image";
}

TEST_F(FloppyDevice, ARefusedFormatLetsOnlySectorZeroBeRead) {
    using Reason = dos::MediumRefusal::Reason;
    struct Case {
        const char* what;
        FloppyDisk disk;
        int refuse_set;
        Reason reason;
        std::string format;
        std::string drive;
        std::size_t set_calls;
    };
    const Case cases[] = {
        {"a 2.88 MB disk in a 1.44 MB drive", formatted_disk(36, 2, 80, 0x55), 0, Reason::floppy_format_not_for_drive,
         "2.88 MB", "1.44 MB", 0},
        {"10 sectors a track: no standard format", formatted_disk(10, 2, 80, 0x66), 0, Reason::unknown_floppy_format,
         "", "", 0},
        {"a DMF disk whose format the driver refuses", formatted_disk(21, 2, 80, 0x77), EACCES,
         Reason::floppy_geometry_refused, "DMF 1.68 MB", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KernelFloppy kernel(file, c.disk);
        kernel.refuse_set = c.refuse_set;
        const std::vector<uint8_t> before = kernel.disk().bytes;
        SectorVolume volume(file, 0, std::nullopt, WriteCount::none(), {}, kernel.driver());
        dos::DriveParamBlock block{};
        EXPECT_FALSE(volume.drive_param_block(block));
        const dos::MediumRefusal refusal = volume.medium_refusal();
        EXPECT_EQ(refusal.reason, c.reason);
        EXPECT_EQ(refusal.format, c.format);
        EXPECT_EQ(refusal.drive, c.drive);
        if (c.reason == Reason::unknown_floppy_format) {
            EXPECT_EQ(refusal.sectors_per_track, 10);
            EXPECT_EQ(refusal.heads, 2);
            EXPECT_EQ(refusal.total_sectors, 1600u);
        }
        if (c.reason == Reason::floppy_geometry_refused) {
            EXPECT_NE(refusal.why.find("permission"), std::string::npos) << refusal.why;
        }

        std::vector<uint8_t> sector(SECTOR);
        ASSERT_EQ(volume.read(0, 1, sector.data()), 0) << "the insert-disk check reads sector 0";
        EXPECT_EQ(sector, sectors_of(c.disk, 0, 1));
        EXPECT_EQ(volume.read(1, 1, sector.data()), -1);
        EXPECT_EQ(volume.read(0, 2, sector.data()), -1);
        EXPECT_EQ(volume.write(0, 1, sector.data()), -1);
        EXPECT_EQ(volume.write(20, 1, sector.data()), -1);
        EXPECT_EQ(volume.device_sectors(), std::nullopt);
        EXPECT_TRUE(volume.flush());
        EXPECT_EQ(kernel.set_calls.size(), c.set_calls);
        EXPECT_TRUE(kernel.disk().bytes == before) << "the disk was written";
    }
}

TEST_F(FloppyDevice, ANewDiskIsReadWithItsOwnFormat) {
    KernelFloppy kernel(file, formatted_disk(21, 2, 80, 0x11));
    SectorVolume volume(file, 0, std::nullopt, WriteCount::none(), {}, kernel.driver());
    dos::DriveParamBlock block{};
    ASSERT_TRUE(volume.drive_param_block(block));
    std::vector<uint8_t> sector(SECTOR);
    ASSERT_EQ(volume.read(3000, 1, sector.data()), 0);

    // Another disk while the volume is in use: the driver guesses again.
    kernel.insert(formatted_disk(21, 2, 82, 0x22));
    EXPECT_EQ(volume.read(3000, 1, sector.data()), -1) << "the first transfer fails, as at a media change";
    ASSERT_TRUE(volume.drive_param_block(block)) << "identification takes the new disk";
    EXPECT_EQ(kernel.set_calls, (std::vector<FloppyGeometry>{H1680, H1722}));
    EXPECT_EQ(volume.device_sectors(), std::optional<uint64_t>{3444});
    expect_reads_the_disk(volume, kernel.disk());

    // A disk the driver guesses right, after one it did not: nothing read
    // under the old disk's format, or cached of the old disk, is served.
    kernel.insert(formatted_disk(18, 2, 80, 0x33));
    EXPECT_EQ(volume.read(100, 1, sector.data()), -1);
    expect_reads_the_disk(volume, kernel.disk());
    EXPECT_EQ(volume.device_sectors(), std::optional<uint64_t>{2880});
    EXPECT_EQ(kernel.set_calls.size(), 2u);
}

}  // namespace
}  // namespace vask::host::test
