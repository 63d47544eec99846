// Reads asked to come from the medium leave the page cache alone: the pages
// of a volume file that a plain read brings into the cache stay out of it,
// until the drive gets its ordinary reads back.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "host/linux_services.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

constexpr uint8_t INDEX_D = 3;
constexpr std::size_t VOLUME_BYTES = 1440 * 1024;

// The pages of the file that the page cache holds now, or -1 when that
// cannot be told.
long resident_pages(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    void* map = mmap(nullptr, VOLUME_BYTES, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return -1;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in_core((VOLUME_BYTES + page - 1) / page);
    const bool known = mincore(map, VOLUME_BYTES, in_core.data()) == 0;
    munmap(map, VOLUME_BYTES);
    if (!known) return -1;
    long resident = 0;
    for (unsigned char bit : in_core) resident += bit & 1;
    return resident;
}

// Drops the file's pages from the cache; false when some stay.
bool evict(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    return resident_pages(path) == 0;
}

bool direct_reads_work(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0) return false;
    void* block = std::aligned_alloc(4096, 4096);
    const bool read = pread(fd, block, 4096, 0) == 4096;
    std::free(block);
    close(fd);
    return read;
}

TEST(MediumReads, ABenchmarkReadLeavesTheVolumesPagesOutOfTheCache) {
    ScratchDir scratch;
    const std::string path = scratch / "floppy.img";
    std::vector<uint8_t> bytes(VOLUME_BYTES);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 512);
    write_bytes(path, bytes);
    if (!direct_reads_work(path)) GTEST_SKIP() << "this file system does no direct reads";
    if (!evict(path)) GTEST_SKIP() << "the page cache keeps the file's pages; nothing to tell apart";

    const auto services_on = [&] {
        return std::make_unique<LinuxServices>(map_of({{'C', MappedDrive{scratch.path().string(), DriveKind::directory}},
                                                       {'D', MappedDrive{path, DriveKind::volume_file}}}));
    };
    // A sector range that does not start on a page: sectors 1 to 96.
    const std::vector<uint8_t> expected(bytes.begin() + 512, bytes.begin() + 512 + 96 * 512);
    std::vector<uint8_t> plain(96 * 512), direct(96 * 512);

    auto reader = services_on();
    ASSERT_EQ(reader->read_sectors(INDEX_D, 96, 1, plain.data()), 0);
    EXPECT_EQ(plain, expected);
    EXPECT_GT(resident_pages(path), 0) << "a plain read goes through the page cache";

    ASSERT_TRUE(evict(path));
    auto bench = services_on();
    bench->set_medium_reads(INDEX_D, true);
    ASSERT_EQ(bench->read_sectors(INDEX_D, 96, 1, direct.data()), 0);
    ASSERT_EQ(bench->read_sectors(INDEX_D, 96, 97, direct.data()), 0);
    EXPECT_EQ(resident_pages(path), 0) << "the reads came from the medium";
    ASSERT_EQ(bench->read_sectors(INDEX_D, 96, 1, direct.data()), 0);
    EXPECT_EQ(direct, expected);

    bench->set_medium_reads(INDEX_D, false);
    ASSERT_EQ(bench->read_sectors(INDEX_D, 96, 1, plain.data()), 0);
    EXPECT_GT(resident_pages(path), 0) << "ordinary reads again, through the page cache";
    bench->set_medium_reads(9, true);  // no such drive: nothing happens
}

}  // namespace
}  // namespace vask::host::test
