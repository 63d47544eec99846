#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <regex>

#include <gtest/gtest.h>

#include "dos/little_endian.h"
#include "host/base/unique_fd.h"
#include "host/disks/sector_volume.h"
#include "host/linux_services.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

constexpr uint8_t DRIVE_D = 4;
constexpr uint8_t INDEX_D = 3;

// What mkfs.fat -v says about the volume it made: the numbers DOS must find.
struct MkfsReport {
    unsigned bytes_per_sector = 0, sectors_per_cluster = 0, fat_count = 0, sectors_per_fat = 0,
             clusters = 0, reserved = 0, root_entries = 0, root_sectors = 0;
};

MkfsReport make_volume(const std::string& path, const std::string& arguments, unsigned kilobytes) {
    std::string output;
    const int status = run(mkfs_fat() + " -C -v " + arguments + " " + path + " " + std::to_string(kilobytes),
                           &output);
    EXPECT_EQ(status, 0) << output;
    MkfsReport report;
    std::smatch m;
    const auto number = [&](const char* pattern, unsigned& field, int group = 1) {
        if (std::regex_search(output, m, std::regex(pattern))) field = static_cast<unsigned>(std::stoul(m[group]));
        else ADD_FAILURE() << "no '" << pattern << "' in:\n" << output;
    };
    number("logical sector size is (\\d+)", report.bytes_per_sector);
    number("has (\\d+) \\d+-bit FATs", report.fat_count);
    number("FATs and (\\d+) sectors? per cluster", report.sectors_per_cluster);
    number("FAT size is (\\d+) sectors?", report.sectors_per_fat);
    number("provides (\\d+) clusters", report.clusters);
    number("(\\d+) reserved sectors?", report.reserved);
    number("contains (\\d+) slots and uses (\\d+) sectors?", report.root_entries);
    number("contains (\\d+) slots and uses (\\d+) sectors?", report.root_sectors, 2);
    return report;
}

class SectorVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (mkfs_fat().empty()) GTEST_SKIP() << "mkfs.fat is not installed";
    }
    std::unique_ptr<LinuxServices> services_on(const std::string& path, DriveKind kind = DriveKind::volume_file) {
        return std::make_unique<LinuxServices>(map_of({{'C', MappedDrive{scratch.path().string(), DriveKind::directory}},
                                                       {'D', MappedDrive{path, kind}}}));
    }
    ScratchDir scratch;
};

TEST_F(SectorVolumeTest, TheParameterBlockIsWhatDosBuildsFromMkfsVolumes) {
    struct Case {
        const char* arguments;
        unsigned kilobytes;
    };
    const Case cases[] = {
        {"", 360}, {"", 1440}, {"-F 12 -s 16", 20000}, {"-F 16 -R 4 -r 512", 65536}, {"-S 4096", 65536},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arguments) + " " + std::to_string(c.kilobytes) + " KB");
        const std::string path = scratch / ("v" + std::to_string(++number) + ".img");
        const MkfsReport expected = make_volume(path, c.arguments, c.kilobytes);
        SectorVolume volume(path, INDEX_D);
        dos::DriveParamBlock block{};
        ASSERT_TRUE(volume.drive_param_block(block));
        const unsigned first_root = expected.reserved + expected.fat_count * expected.sectors_per_fat;
        EXPECT_EQ(block[0], INDEX_D);
        EXPECT_EQ(read_le16(block.data(), 2), expected.bytes_per_sector);
        EXPECT_EQ(block[4] + 1u, expected.sectors_per_cluster);
        EXPECT_EQ(1u << block[5], expected.sectors_per_cluster);
        EXPECT_EQ(read_le16(block.data(), 6), expected.reserved);
        EXPECT_EQ(block[8], expected.fat_count);
        EXPECT_EQ(read_le16(block.data(), 9), expected.root_entries);
        EXPECT_EQ(read_le16(block.data(), 11), first_root + expected.root_sectors);
        EXPECT_EQ(read_le16(block.data(), 13), expected.clusters + 1);
        EXPECT_EQ(read_le16(block.data(), 15), expected.sectors_per_fat);
        EXPECT_EQ(read_le16(block.data(), 17), first_root);
    }
}

TEST_F(SectorVolumeTest, VolumesDosWouldNotMountHaveNoBlock) {
    const std::string fat32 = scratch / "fat32.img";
    ASSERT_EQ(run(mkfs_fat() + " -C -F 32 " + fat32 + " 307200"), 0);
    const std::string zeros = scratch / "zeros.img";
    write_bytes(zeros, std::vector<uint8_t>(1474560, 0));
    const std::string tiny = scratch / "tiny.img";
    write_bytes(tiny, std::vector<uint8_t>(100, 0xEB));
    for (const std::string& path : {fat32, zeros, tiny}) {
        SCOPED_TRACE(path);
        SectorVolume volume(path, INDEX_D);
        dos::DriveParamBlock block{};
        EXPECT_FALSE(volume.drive_param_block(block));
    }
}

TEST_F(SectorVolumeTest, TransfersStayInsideTheVolumeAndNeverExtendIt) {
    const std::string path = scratch / "floppy.img";
    make_volume(path, "", 1440);
    auto services = services_on(path);
    std::vector<uint8_t> buffer(2 * 512, 0xA5);
    EXPECT_EQ(services->read_sectors(INDEX_D, 1, 2879, buffer.data()), 0);
    EXPECT_EQ(services->read_sectors(INDEX_D, 2, 2879, buffer.data()), -1);
    EXPECT_EQ(services->read_sectors(INDEX_D, 1, 2880, buffer.data()), -1);
    EXPECT_EQ(services->read_sectors(INDEX_D, 1, 0xFFFFFFFF, buffer.data()), -1);
    EXPECT_EQ(services->write_sectors(INDEX_D, 2, 2879, buffer.data()), -1);
    EXPECT_EQ(services->write_sectors(INDEX_D, 1, 2880, buffer.data()), -1);
    EXPECT_EQ(fs::file_size(path), 1474560u);

    // A written volume is read back (through the medium path) as written.
    std::fill(buffer.begin(), buffer.end(), 0xA5);
    EXPECT_EQ(services->write_sectors(INDEX_D, 1, 2879, buffer.data()), 0);
    std::vector<uint8_t> back(512, 0);
    EXPECT_EQ(services->read_sectors(INDEX_D, 1, 2879, back.data()), 0);
    EXPECT_EQ(back, std::vector<uint8_t>(512, 0xA5));
    EXPECT_EQ(fs::file_size(path), 1474560u);
}

// A direct read asks for whole pages; on a volume file that ends inside a
// page the last one passes the end of the file, and the sectors before it
// still arrive.
TEST_F(SectorVolumeTest, AVolumeFileThatEndsInsideAPageIsReadBackToItsLastSector) {
    const std::string path = scratch / "odd.img";
    make_volume(path, "", 1441);  // 2882 sectors: the last page holds two
    auto services = services_on(path);
    constexpr uint32_t LAST = 2881;
    const std::vector<uint8_t> written(2 * 512, 0x5A);
    ASSERT_EQ(services->write_sectors(INDEX_D, 2, LAST - 1, written.data()), 0);
    std::vector<uint8_t> back(2 * 512, 0);
    EXPECT_EQ(services->read_sectors(INDEX_D, 2, LAST - 1, back.data()), 0);
    EXPECT_EQ(back, written);
    EXPECT_EQ(services->read_sectors(INDEX_D, 1, LAST + 1, back.data()), -1);
    EXPECT_EQ(fs::file_size(path), (LAST + 1) * 512u);
}

TEST_F(SectorVolumeTest, AVolumeFileOnAIsAFloppyDrive) {
    const std::string path = scratch / "floppy.img";
    make_volume(path, "", 360);
    LinuxServices services(map_of({{'A', MappedDrive{path, DriveKind::volume_file}},
                                   {'C', MappedDrive{scratch.path().string(), DriveKind::directory}},
                                   {'D', MappedDrive{path, DriveKind::volume_file}}}));
    dos::DeviceParams params;
    ASSERT_TRUE(services.ioctl_device_params(1, params));
    EXPECT_EQ(params.device_type, 0);  // 360K
    EXPECT_EQ(params.attributes & 0x02, 0x02);
    EXPECT_EQ(params.cylinders, 40);
    EXPECT_EQ(services.ioctl_is_removable(1).value, 0);
    EXPECT_EQ(services.floppy_unit_type(0), 1);
    EXPECT_EQ(services.floppy_unit_type(1), 0);
    // The same file on D: is a fixed disk.
    EXPECT_FALSE(services.ioctl_is_removable(DRIVE_D).failed);
    EXPECT_EQ(services.ioctl_is_removable(DRIVE_D).value, 1);
    ASSERT_TRUE(services.ioctl_device_params(DRIVE_D, params));
    EXPECT_NE(params.device_type, 0);
}

TEST_F(SectorVolumeTest, ASecondProgramCannotLockAVolumeFileInUse) {
    const std::string path = scratch / "volume.img";
    make_volume(path, "", 1440);
    auto first = services_on(path);
    auto second = services_on(path);
    EXPECT_EQ(first->query_lock_state(DRIVE_D), dos::LockResult::failed);  // always fails: the run locks for itself
    EXPECT_EQ(first->lock_volume(DRIVE_D), dos::LockResult::succeeded);
    EXPECT_EQ(second->lock_volume(DRIVE_D), dos::LockResult::failed);
    EXPECT_EQ(first->unlock_volume(DRIVE_D), dos::LockResult::succeeded);
    EXPECT_EQ(second->lock_volume(DRIVE_D), dos::LockResult::succeeded);
    second.reset();  // a program that ends gives its lock back
    uint8_t sector[512];
    EXPECT_EQ(first->read_sectors(INDEX_D, 1, 0, sector), 0);  // a reader holds the file now
    auto third = services_on(path);
    EXPECT_EQ(third->lock_volume(DRIVE_D), dos::LockResult::failed);
}

// The volume's own answers, which the lock service passes on: succeeded is a
// lock taken or given back, failed one refused.
TEST_F(SectorVolumeTest, LockAndUnlockAnswerWhatHappened) {
    const std::string path = scratch / "held.img";
    make_volume(path, "", 1440);
    SectorVolume volume(path, INDEX_D);
    SectorVolume other(path, INDEX_D);  // another open file description of the file
    EXPECT_EQ(volume.unlock(), dos::LockResult::failed) << "nothing to give back";
    EXPECT_EQ(volume.lock(), dos::LockResult::succeeded);
    EXPECT_TRUE(volume.locked());
    EXPECT_EQ(volume.lock(), dos::LockResult::succeeded) << "a lock held stands";
    EXPECT_EQ(other.lock(), dos::LockResult::failed) << "the file is held by the first";
    EXPECT_FALSE(other.locked());
    EXPECT_EQ(volume.unlock(), dos::LockResult::succeeded);
    EXPECT_FALSE(volume.locked());
    EXPECT_EQ(other.lock(), dos::LockResult::succeeded);
    // A reader's read lock holds the file as well.
    EXPECT_EQ(other.unlock(), dos::LockResult::succeeded);
    uint8_t sector[512];
    ASSERT_EQ(other.read(0, 1, sector), 0);
    EXPECT_EQ(volume.lock(), dos::LockResult::failed);
}

// losetup attaches a file to a free loop device; detached again at the end.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& file) {
        std::string output;
        if (run("losetup -f --show " + file, &output) != 0) {
            failure_ = output;
            return;
        }
        device_ = output.substr(0, output.find('\n'));
    }
    ~LoopDevice() {
        if (!device_.empty()) run("losetup -d " + device_);
    }
    const std::string& device() const { return device_; }
    const std::string& failure() const { return failure_; }

private:
    std::string device_;
    std::string failure_;
};

TEST_F(SectorVolumeTest, AFileAttachedToALoopDeviceCountsAsHeld) {
    const std::string path = scratch / "attached.img";
    make_volume(path, "", 1440);
    LoopDevice loop(path);
    if (loop.device().empty()) GTEST_SKIP() << "no loop device can be attached here: " << loop.failure();
    auto services = services_on(path);
    EXPECT_EQ(services->lock_volume(DRIVE_D), dos::LockResult::failed);
}

// A volume that something else holds is never written, with the lock or
// without it (the interface's Ignore used to write a mounted file system):
// every write fails, the holder is named, no write is accounted as having
// reached the medium, and its bytes stay as they were.
TEST_F(SectorVolumeTest, AHeldVolumeIsNeverWrittenEvenWithoutTheLock) {
    const std::string file = scratch / "held.img";
    make_volume(file, "", 1440);
    const std::string mounted_file = scratch / "mounted.img";
    make_volume(mounted_file, "", 1440);
    const std::string mount_point = scratch / "mnt";
    fs::create_directory(mount_point);

    LoopDevice attached(file);
    LoopDevice mounted(mounted_file);
    const bool can_mount = !mounted.device().empty() &&
                           run("mkfs.ext2 -q -F " + mounted.device() + " && mount -t ext2 " + mounted.device() + " " +
                               mount_point) == 0;
    struct Unmount {
        bool active;
        std::string point;
        ~Unmount() {
            if (active) run("umount " + point);
        }
    } unmount{can_mount, mount_point};
    const std::string other_lock_file = scratch / "other.img";
    make_volume(other_lock_file, "", 1440);

    struct Case {
        const char* what;
        bool available;
        std::string path;
        DriveKind kind;
        std::string holder;  // what the note says after "D: is "
    };
    const std::vector<Case> cases = {
        {"a volume file attached to a loop device", !attached.device().empty(), file, DriveKind::volume_file,
         "held by the loop device " + attached.device()},
        {"a mounted block device", can_mount, mounted.device(), DriveKind::block_device, "mounted on " + mount_point},
        {"a volume file another open file description locks", true, other_lock_file, DriveKind::volume_file,
         "held by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.available) {
            std::cout << "not run here: " << c.what << "\n";
            continue;
        }
        UniqueFd other(open(c.path.c_str(), O_RDWR | O_CLOEXEC));
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        if (c.path == other_lock_file) {
            ASSERT_EQ(fcntl(other.get(), F_OFD_SETLK, &lock), 0);
        }
        const std::string before = read_text(c.path);
        auto services = services_on(c.path, c.kind);
        EXPECT_EQ(services->volume_holder(DRIVE_D), "D: is " + c.holder);
        services->take_written_span(INDEX_D);
        const std::vector<uint8_t> sectors(96 * 512, 0xE5);
        EXPECT_EQ(services->write_sectors(INDEX_D, 96, 1, sectors.data()), -1) << "written without the lock";
        EXPECT_EQ(services->lock_volume(DRIVE_D), dos::LockResult::failed);
        EXPECT_EQ(services->write_sectors(INDEX_D, 96, 97, sectors.data()), -1) << "written after the lock failed";
        services->flush_disk_buffers();
        const std::optional<dos::SectorSpan> reached = services->take_written_span(INDEX_D);
        ASSERT_TRUE(reached.has_value());
        EXPECT_TRUE(reached->empty()) << reached->first << " - " << reached->end;
        services.reset();
        EXPECT_TRUE(read_text(c.path) == before) << "the held volume changed";
    }
}

// What the kernel took is what the account gives: the sectors from the
// lowest written to one past the highest, once asked, then nothing.
TEST_F(SectorVolumeTest, TheWrittenSpanIsWhatTheWritesReached) {
    const std::string path = scratch / "account.img";
    make_volume(path, "", 1440);
    auto services = services_on(path);
    ASSERT_EQ(services->lock_volume(DRIVE_D), dos::LockResult::succeeded);
    const std::vector<uint8_t> sectors(96 * 512, 0x5A);
    ASSERT_EQ(services->write_sectors(INDEX_D, 96, 1, sectors.data()), 0);
    ASSERT_EQ(services->write_sectors(INDEX_D, 96, 97, sectors.data()), 0);
    std::optional<dos::SectorSpan> reached = services->take_written_span(INDEX_D);
    ASSERT_TRUE(reached.has_value());
    EXPECT_EQ(reached->first, 1u);
    EXPECT_EQ(reached->end, 193u);
    reached = services->take_written_span(INDEX_D);
    ASSERT_TRUE(reached.has_value());
    EXPECT_TRUE(reached->empty());
    EXPECT_EQ(services->unlock_volume(DRIVE_D), dos::LockResult::succeeded);
}

// Written through the loop device, changed behind its page cache through the
// file, read back through the loop device: the read must show the change.
TEST_F(SectorVolumeTest, AWrittenVolumeIsReadBackFromTheMedium) {
    const std::string path = scratch / "medium.img";
    make_volume(path, "", 1440);
    LoopDevice loop(path);
    if (loop.device().empty()) GTEST_SKIP() << "no loop device can be attached here: " << loop.failure();
    auto services = services_on(loop.device(), DriveKind::block_device);
    constexpr uint32_t SECTOR = 100;
    const std::vector<uint8_t> written(512, 0x11), changed(512, 0x22);
    ASSERT_EQ(services->write_sectors(INDEX_D, 1, SECTOR, written.data()), 0);
    services->flush_disk_buffers();
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(SECTOR * 512);
        file.write(reinterpret_cast<const char*>(changed.data()), 512);
    }
    // The device's page cache still holds the sector as written, or the test
    // could not tell a cached read from one of the medium.
    std::vector<uint8_t> cached(512);
    {
        std::ifstream device(loop.device(), std::ios::binary);
        device.seekg(SECTOR * 512);
        device.read(reinterpret_cast<char*>(cached.data()), 512);
    }
    if (cached != written) GTEST_SKIP() << "the page cache did not keep the sector; nothing to prove";
    std::vector<uint8_t> back(512);
    ASSERT_EQ(services->read_sectors(INDEX_D, 1, SECTOR, back.data()), 0);
    EXPECT_EQ(back, changed);
}

// A copy with compare: once a volume is read back, each write goes to the
// medium at its call, and each read-back still shows the medium, also where
// it was changed behind the program between the two.
TEST_F(SectorVolumeTest, AVolumeReadBackAsItIsWrittenShowsTheMediumAfterEveryWrite) {
    const std::string path = scratch / "compare.img";
    make_volume(path, "", 1440);
    LoopDevice loop(path);
    if (loop.device().empty()) GTEST_SKIP() << "no loop device can be attached here: " << loop.failure();
    auto services = services_on(loop.device(), DriveKind::block_device);
    ASSERT_EQ(services->lock_volume(DRIVE_D), dos::LockResult::succeeded);
    constexpr uint32_t FIRST = 97;  // a chunk's place: 512 bytes past a page boundary
    constexpr uint16_t COUNT = 96;
    std::vector<uint8_t> back(COUNT * 512);
    for (uint8_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(int{round});
        const std::vector<uint8_t> written(COUNT * 512, round);
        ASSERT_EQ(services->write_sectors(INDEX_D, COUNT, FIRST, written.data()), 0);
        ASSERT_EQ(services->read_sectors(INDEX_D, COUNT, FIRST, back.data()), 0);
        EXPECT_TRUE(back == written);
        // The file behind the device changes one sector of what was written.
        const std::vector<uint8_t> changed(512, static_cast<uint8_t>(0x80 | round));
        {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp((FIRST + 10) * 512);
            file.write(reinterpret_cast<const char*>(changed.data()), 512);
        }
        ASSERT_EQ(services->read_sectors(INDEX_D, COUNT, FIRST, back.data()), 0);
        EXPECT_TRUE(std::equal(changed.begin(), changed.end(), back.begin() + 10 * 512))
            << "the read-back came from a cache, not from the medium";
    }
    EXPECT_TRUE(services->flush_disk_buffers());
    EXPECT_EQ(services->unlock_volume(DRIVE_D), dos::LockResult::succeeded);
}

}  // namespace
}  // namespace vask::host::test
