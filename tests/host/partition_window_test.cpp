// A partition of a disk image as a drive: every transfer stays inside the
// window, the rest of the disk is never touched, the lock covers the
// window's bytes, and DOS sees a fixed disk; the raw volume file a copy
// creates appears under its name only when kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "engine/identification.h"
#include "host/base/unique_fd.h"
#include "host/disks/new_volume.h"
#include "host/linux_services.h"
#include "host_test_support.h"
#include "state/program.h"
#include "support/exit_status.h"
#include "volume/drive_table.h"
#include "volume/identify.h"

namespace vask::host::test {
namespace {

constexpr uint8_t DRIVE_D = 4;
constexpr uint8_t INDEX_D = 3;
constexpr uint64_t DISK_SECTORS = 16384;  // 8 MB

// A disk image whose every byte tells its position, so that a stray write
// anywhere shows.
std::vector<uint8_t> patterned_disk() {
    std::vector<uint8_t> bytes(DISK_SECTORS * 512);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 512) & 0xFF);
    return bytes;
}

Partition window_at(uint64_t first, uint64_t count, unsigned number = 1) { return {number, 0x06, false, first, count}; }

// The disk's sector 0 made a master boot record with these primary
// partitions (type 06), as a disk whose windows are mapped has.
void put_partition_table(std::vector<uint8_t>& disk, const std::vector<Partition>& partitions) {
    std::fill(disk.begin() + 446, disk.begin() + 512, uint8_t{0});
    for (const Partition& partition : partitions) {
        uint8_t* entry = disk.data() + 446 + 16 * (partition.number - 1);
        entry[4] = partition.type;
        for (int i = 0; i < 4; ++i) {
            entry[8 + i] = static_cast<uint8_t>(partition.first_sector >> (8 * i));
            entry[12 + i] = static_cast<uint8_t>(partition.sector_count >> (8 * i));
        }
    }
    disk[510] = 0x55;
    disk[511] = 0xAA;
}

class PartitionWindowTest : public ::testing::Test {
protected:
    std::unique_ptr<LinuxServices> services_on(const Partition& partition, char letter = 'D') {
        return std::make_unique<LinuxServices>(
            map_of({{'C', MappedDrive{scratch.path().string(), DriveKind::directory}},
                    {letter, MappedDrive{disk, DriveKind::volume_file, partition}}}));
    }
    ScratchDir scratch;
    std::string disk = scratch / "disk.img";
};

TEST_F(PartitionWindowTest, AWholeVolumeWriteChangesNoByteOutsideTheWindow) {
    struct Case {
        uint64_t first;
        uint64_t count;
    };
    // Aligned as fdisk places partitions, at DOS's old track boundary, and
    // ending at the disk's last sector.
    const Case cases[] = {{2048, 4096}, {63, 1000}, {DISK_SECTORS - 777, 777}};
    for (const Case& c : cases) {
        SCOPED_TRACE("sectors " + std::to_string(c.first) + " + " + std::to_string(c.count));
        const std::vector<uint8_t> before = patterned_disk();
        write_bytes(disk, before);
        {
            auto services = services_on(window_at(c.first, c.count));
            ASSERT_EQ(services->lock_volume(DRIVE_D), dos::LockResult::succeeded);
            std::vector<uint8_t> chunk(96 * 512);
            for (uint64_t s = 0; s < c.count; s += 96) {
                const auto n = static_cast<uint16_t>(std::min<uint64_t>(96, c.count - s));
                std::fill(chunk.begin(), chunk.end(), static_cast<uint8_t>(0x40 + s % 61));
                ASSERT_EQ(services->write_sectors(INDEX_D, n, static_cast<uint32_t>(s), chunk.data()), 0) << s;
            }
            // Past the window's end fails as past a volume's end does.
            const auto last = static_cast<uint32_t>(c.count - 1);
            EXPECT_EQ(services->write_sectors(INDEX_D, 2, last, chunk.data()), -1);
            EXPECT_EQ(services->write_sectors(INDEX_D, 1, last + 1, chunk.data()), -1);
            EXPECT_EQ(services->read_sectors(INDEX_D, 1, last + 1, chunk.data()), -1);
            // Read back from the medium, as a copy with compare does.
            ASSERT_EQ(services->read_sectors(INDEX_D, 1, last, chunk.data()), 0);
            EXPECT_EQ(chunk[0], static_cast<uint8_t>(0x40 + (last / 96 * 96) % 61));
            EXPECT_EQ(services->unlock_volume(DRIVE_D), dos::LockResult::succeeded);
        }
        const std::string after = read_text(disk);
        ASSERT_EQ(after.size(), before.size());
        const std::size_t start = c.first * 512;
        const std::size_t end = (c.first + c.count) * 512;
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (i >= start && i < end) {
                ASSERT_EQ(static_cast<uint8_t>(after[i]), static_cast<uint8_t>(0x40 + ((i - start) / 512 / 96 * 96) % 61))
                    << "inside, at byte " << i;
            } else {
                ASSERT_EQ(static_cast<uint8_t>(after[i]), before[i]) << "outside, at byte " << i;
            }
        }
    }
}

// An emulator locks bytes of the disk file outside every partition (QEMU:
// bytes 100 to 103 and 200 to 203, in the table's sector): a window of that
// disk is held then, refused its lock and never written, while a lock
// inside another partition (another run there) leaves it free.
TEST_F(PartitionWindowTest, ALockOnTheDiskOutsideThePartitionsHoldsEveryWindow) {
    std::vector<uint8_t> bytes = patterned_disk();
    put_partition_table(bytes, {window_at(2048, 4096), window_at(6144, 4096, 2)});
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, uint64_t>> locks;  // start and length in bytes
        bool held;
    };
    const Case cases[] = {
        {"QEMU's locks in the partition table's sector", {{100, 1}, {101, 1}, {200, 1}, {201, 1}}, true},
        {"a lock of the whole file", {{0, 0}}, true},
        {"a lock in the gap after the last partition", {{10240ull * 512, 512}}, true},
        {"a lock of the other partition (another run there)", {{6144ull * 512, 4096ull * 512}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(disk, bytes);
        UniqueFd holder(open(disk.c_str(), O_RDWR | O_CLOEXEC));
        for (const auto& [start, length] : c.locks) {
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = static_cast<off_t>(start);
            lock.l_len = static_cast<off_t>(length);
            ASSERT_EQ(fcntl(holder.get(), F_OFD_SETLK, &lock), 0);
        }
        auto services = services_on(window_at(2048, 4096));
        const std::vector<uint8_t> sectors(96 * 512, 0xE5);
        if (c.held) {
            EXPECT_EQ(services->volume_holder(DRIVE_D), "D: is held by another program");
            EXPECT_EQ(services->write_sectors(INDEX_D, 96, 1, sectors.data()), -1) << "written without the lock";
            EXPECT_EQ(services->lock_volume(DRIVE_D), dos::LockResult::failed);
            services.reset();
            EXPECT_TRUE(read_text(disk) == std::string(bytes.begin(), bytes.end())) << "the held disk changed";
        } else {
            EXPECT_EQ(services->volume_holder(DRIVE_D), "");
            EXPECT_EQ(services->lock_volume(DRIVE_D), dos::LockResult::succeeded);
            EXPECT_EQ(services->write_sectors(INDEX_D, 96, 1, sectors.data()), 0);
            EXPECT_EQ(services->unlock_volume(DRIVE_D), dos::LockResult::succeeded);
        }
    }
}

TEST_F(PartitionWindowTest, TwoPartitionsOfOneImageLockApartAndAWindowPastTheDiskHasNoSectors) {
    std::vector<uint8_t> bytes = patterned_disk();
    put_partition_table(bytes, {window_at(2048, 4096), window_at(6144, 4096, 2)});
    write_bytes(disk, bytes);
    auto first = services_on(window_at(2048, 4096));
    auto second = services_on(window_at(6144, 4096, 2));
    auto same = services_on(window_at(2048, 4096));
    EXPECT_EQ(first->lock_volume(DRIVE_D), dos::LockResult::succeeded);
    EXPECT_EQ(second->lock_volume(DRIVE_D), dos::LockResult::succeeded) << "another partition of the image";
    EXPECT_EQ(same->lock_volume(DRIVE_D), dos::LockResult::failed) << "the same partition";
    // The whole image mapped as one volume overlaps both.
    LinuxServices whole(map_of({{'C', MappedDrive{scratch.path().string(), DriveKind::directory}},
                                {'D', MappedDrive{disk, DriveKind::volume_file}}}));
    EXPECT_EQ(whole.lock_volume(DRIVE_D), dos::LockResult::failed);
    EXPECT_EQ(first->unlock_volume(DRIVE_D), dos::LockResult::succeeded);
    EXPECT_EQ(same->lock_volume(DRIVE_D), dos::LockResult::succeeded);

    // A table that outgrew its disk (the image was cut short): no sector at all.
    auto beyond = services_on(window_at(DISK_SECTORS - 10, 20));
    uint8_t sector[512];
    EXPECT_EQ(beyond->read_sectors(INDEX_D, 1, 0, sector), -1);
}

TEST_F(PartitionWindowTest, DosSeesAFixedDiskWithTheWindowsParameterBlock) {
    if (mkfs_fat().empty()) GTEST_SKIP() << "mkfs.fat is not installed";
    write_bytes(disk, std::vector<uint8_t>(DISK_SECTORS * 512, 0));
    std::string output;
    ASSERT_EQ(run(mkfs_fat() + " -F 12 --offset 2048 -n WINDOW " + disk + " 4096", &output), 0) << output;
    for (const char letter : {'A', 'D'}) {  // a partition is never a floppy, even on A:
        SCOPED_TRACE(letter);
        auto services = services_on(window_at(2048, 8192), letter);
        const auto drive = static_cast<uint8_t>(letter - 'A' + 1);
        EXPECT_EQ(services->ioctl_is_removable(drive).value, 1);
        dos::DeviceParams params;
        ASSERT_TRUE(services->ioctl_device_params(drive, params));
        EXPECT_EQ(params.device_type, 5);
        EXPECT_EQ(params.attributes & 0x01, 0x01) << "non-removable";
        dos::DriveParamBlock block{};
        ASSERT_TRUE(services->drive_param_block(drive, block));
        EXPECT_EQ(block[8], 2) << "the FAT count of the window's boot sector";
    }
}

// The device of a partition window is the window, of a volume file the
// file: a volume its boot sector makes longer than either is refused by
// identification, as source and as target; one that fits is taken.
TEST_F(PartitionWindowTest, AVolumeLargerThanItsWindowOrItsFileIsRefused) {
    if (mkfs_fat().empty()) GTEST_SKIP() << "mkfs.fat is not installed";
    write_bytes(disk, std::vector<uint8_t>(DISK_SECTORS * 512, 0));
    std::string output;
    ASSERT_EQ(run(mkfs_fat() + " -F 12 --offset 2048 " + disk + " 4096", &output), 0) << output;  // 8192 sectors
    const std::string whole = scratch / "whole.vol";
    const std::string cut = scratch / "cut.vol";
    ASSERT_EQ(run(mkfs_fat() + " -C " + whole + " 1440 && cp " + whole + " " + cut + " && truncate -s " +
                      std::to_string(1000 * 512) + " " + cut,
                  &output),
              0)
        << output;
    struct Case {
        const char* what;
        MappedDrive drive;
        std::optional<uint16_t> status;
        std::string message;
    };
    const Case cases[] = {
        {"a window that holds its volume", {disk, DriveKind::volume_file, window_at(2048, 8192)}, std::nullopt, ""},
        {"a window smaller than its volume", {disk, DriveKind::volume_file, window_at(2048, 6000)}, uint16_t{332},
         "Volume on drive D: is larger than its device: 8192 sectors, the device holds 6000"},
        {"a whole volume file", {whole, DriveKind::volume_file}, std::nullopt, ""},
        {"a volume file cut short", {cut, DriveKind::volume_file}, uint16_t{332},
         "Volume on drive D: is larger than its device: 2880 sectors, the device holds 1000"},
    };
    for (const Case& c : cases) {
        for (const bool source : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (source ? " as source" : " as target"));
            LinuxServices services(
                map_of({{'C', MappedDrive{scratch.path().string(), DriveKind::directory}}, {'D', c.drive}}));
            EXPECT_EQ(services.device_sectors(DRIVE_D),
                      std::optional<uint64_t>{c.drive.partition ? c.drive.partition->sector_count
                                                                : fs::file_size(c.drive.path) / 512});
            Program program(services);
            program.options.interactive = false;
            program.options.sound = false;
            program.drive_count = query_drive_count(program);
            EXPECT_FALSE(survey_drives(program).has_value());
            testing::internal::CaptureStdout();
            const std::optional<uint16_t> status = vask::test::exit_status([&] {
                if (source) {
                    program.sides.source_drive = DRIVE_D;
                    identify_source_or_report(program);
                } else {
                    program.sides.target_drive = DRIVE_D;
                    identify_target_or_report(program);
                }
            });
            const std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(status, c.status) << printed;
            EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        }
    }
}

TEST_F(PartitionWindowTest, ANewVolumeFileHasItsNameOnlyOnceKept) {
    for (const auto naming : {NewVolumeFile::Naming::unnamed_first, NewVolumeFile::Naming::temporary_name}) {
        SCOPED_TRACE(naming == NewVolumeFile::Naming::unnamed_first ? "unnamed" : "temporary name");
        const fs::path dir = scratch.path() / (naming == NewVolumeFile::Naming::unnamed_first ? "u" : "t");
        fs::create_directories(dir);
        const std::string path = (dir / "new.img").string();
        const auto entries = [&] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator{}); };
        int error = 0;
        {
            auto discarded = NewVolumeFile::create(path, 1474560, error, naming);
            ASSERT_TRUE(discarded) << std::strerror(error);
            EXPECT_FALSE(fs::exists(path));
            UniqueFd fd(open(discarded->access_path().c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_TRUE(fd.valid());
            EXPECT_EQ(pwrite(fd.get(), "x", 1, 0), 1);
        }
        EXPECT_EQ(entries(), 0) << "nothing is left of a file not kept";

        auto kept = NewVolumeFile::create(path, 1474560, error, naming);
        ASSERT_TRUE(kept);
        ASSERT_TRUE(kept->keep());
        EXPECT_EQ(fs::file_size(path), 1474560u);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_LT(info.st_blocks * 512, 1474560) << "sparse: nothing written takes no room";
        // A second file for the same name never replaces the first.
        write_text(path, "mine");
        auto late = NewVolumeFile::create(path, 1474560, error, naming);
        ASSERT_TRUE(late);
        EXPECT_FALSE(late->keep());
        late.reset();
        EXPECT_EQ(read_text(path), "mine");
        EXPECT_EQ(entries(), 1);
    }
}

}  // namespace
}  // namespace vask::host::test
