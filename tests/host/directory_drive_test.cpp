#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "host/linux_services.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

// Drive C: over a scratch directory:
//   a.img  Data.Img  My Backup.img  archive.tar.gz  my backup 2.img  ro.img (read-only)
//   .hidden  sub/ (b.img)  inside -> sub   outside -> a directory beside the root
class DirectoryDriveTest : public ::testing::Test {
protected:
    // Directories come first because the files are written into them, and the services last, once
    // the tree is whole. Each file under the root holds its own relative path as content, so what
    // a read returns tells which host file was opened: "sub/b.img" can only come from sub.
    DirectoryDriveTest() {
        root = scratch.path() / "root";
        fs::create_directories(root / "sub");
        fs::create_directories(scratch.path() / "beside");
        write_text(scratch / "secret", "secret");
        write_text(scratch / "beside/x.img", "beside");
        for (const char* name : {"a.img", "Data.Img", "My Backup.img", "archive.tar.gz",
                                 "my backup 2.img", "ro.img", ".hidden", "sub/b.img"})
            write_text((root / name).string(), name);
        fs::permissions(root / "ro.img", fs::perms::owner_read | fs::perms::group_read);
        fs::create_directory_symlink(root / "sub", root / "inside");
        // The targets of both outward links exist, so when a path through them fails to open, a
        // dangling link cannot be the reason.
        fs::create_directory_symlink(scratch.path() / "beside", root / "outside");
        fs::create_symlink(scratch.path() / "secret", root / "secret.lnk");
        services = std::make_unique<LinuxServices>(
            map_of({{'C', MappedDrive{root.string(), DriveKind::directory}}}));
    }

    // The content of the file a DOS path opens, or "" when it does not open.
    std::string content(const std::string& dos_path) {
        // A file that opens but is empty, or whose read fails, also gives "", so the cases work
        // only because the files they name are not empty.
        const int handle = services->open_file(dos_path, dos::OpenMode::read_only);
        if (handle == dos::NO_HANDLE) return "";
        char buffer[64] = {};
        const int32_t n = services->read_file(handle, buffer, sizeof buffer);
        services->close_file(handle);
        // A failed read may give a negative count. Clamping it to 0 keeps the conversion to size_t
        // from turning -1 into an enormous length.
        return std::string(buffer, static_cast<std::size_t>(std::max(n, 0)));
    }

    // Collects the DOS names a search yields. find_first only sets the search up, and the first
    // name too comes from find_next. The set drops order and would hide a name returned twice, so
    // these tests say nothing of either.
    std::set<std::string> names(const std::string& pattern, uint8_t attributes) {
        dos::DirSearch search;
        std::set<std::string> found;
        if (!services->find_first(pattern, attributes, search)) return found;
        dos::DirEntry entry;
        while (services->find_next(search, entry)) found.insert(entry.name);
        // An empty set means either that find_first refused the search or that nothing came out of
        // it.
        return found;
    }

    // Members are destroyed in reverse order, so the services declared below go before the
    // directory they work on.
    ScratchDir scratch;
    fs::path root;
    std::unique_ptr<LinuxServices> services;
};

TEST_F(DirectoryDriveTest, DosPathsReachTheHostFilesTheyName) {
    struct Case {
        std::string dos_path;
        std::string expected;  // "" when the path must not open
    };
    const Case cases[] = {
        {"C:\\A.IMG", "a.img"},
        {"c:\\data.img", "Data.Img"},                 // case-insensitive
        {"C:\\MYBACK~1.IMG", "My Backup.img"},        // aliases in host-name order
        {"C:\\MYBACK~2.IMG", "my backup 2.img"},
        {"C:\\ARCHIV~1.GZ", "archive.tar.gz"},
        {"C:\\SUB\\B.IMG", "sub/b.img"},
        {"C:/sub/b.img", "sub/b.img"},                // '/' is '\'
        {"\\SUB\\.\\B.IMG", "sub/b.img"},             // the current drive
        {"C:\\SUB\\..\\A.IMG", "a.img"},
        {"C:\\..\\..\\A.IMG", "a.img"},               // '..' stops at the root
        {"C:\\SUB/../../SECRET", ""},
        {"C:\\..\\SECRET", ""},
        {"C:\\INSIDE\\B.IMG", "sub/b.img"},           // a link inside the drive is followed
        {"C:\\OUTSIDE\\X.IMG", ""},                   // a link out of it is not
        {"C:\\SECRET.LNK", ""},
        {"C:\\My Backup.img", ""},                    // a long name is reached by its alias only
        {"C:\\A|B.IMG", ""},
        {"C:\\A\x01.IMG", ""},
        {std::string("C:\\A.IMG\0X", 10), ""},
        {"C:\\A.B.IMG", ""},
        {"C:\\A?.IMG", ""},
        {"C:\\SUB", ""},                              // a directory is no file
        // Longer than 8.3: never cut to another file's name (DATA.IMG, A.IMG).
        {"C:\\DATA.IMGX", ""},
        {"C:\\A.IMGX", ""},
        {"C:\\SUBDIRECTORY\\B.IMG", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos_path);
        EXPECT_EQ(content(c.dos_path), c.expected);
    }
}

TEST_F(DirectoryDriveTest, SearchHonoursTheAttributeMask) {
    // The names found whatever the read-only and archive bits say. OUTSIDE and SECRET.LNK appear
    // in none of the expected sets, so links that lead out of the drive are not even listed.
    const std::set<std::string> files = {"A.IMG", "DATA.IMG", "MYBACK~1.IMG", "MYBACK~2.IMG", "ARCHIV~1.GZ", "RO.IMG"};
    // Takes its set by value and merges the plain files into that copy, so files itself stays as
    // it is for the other cases.
    auto with = [&](std::set<std::string> extra) {
        extra.insert(files.begin(), files.end());
        return extra;
    };
    struct Case {
        std::string pattern;
        uint8_t attributes;
        std::set<std::string> expected;
    };
    // Directory and hidden bits widen a search rather than narrow it: plain files still come with
    // them. The volume label bit alone finds nothing. A pattern naming a directory without a
    // wildcard finds the directory itself, not what it holds, and "?" stands for one character, so
    // RO.IMG does not match "?.IMG".
    const Case cases[] = {
        {"C:\\*.*", 0x00, files},
        {"C:\\*.*", dos::ATTR_READ_ONLY | dos::ATTR_ARCHIVE, files},
        {"C:\\*.*", dos::ATTR_DIRECTORY, with({"SUB", "INSIDE"})},  // no "." or ".." at the root
        {"C:\\*.*", dos::ATTR_HIDDEN, with({"HIDDEN~1"})},
        {"C:\\*.*", dos::ATTR_VOLUME_LABEL, {}},
        {"C:\\*.*", dos::ATTR_ALL, with({"SUB", "INSIDE", "HIDDEN~1"})},
        {"C:\\*.IMG", 0x00, {"A.IMG", "DATA.IMG", "MYBACK~1.IMG", "MYBACK~2.IMG", "RO.IMG"}},
        {"C:\\?.IMG", 0x00, {"A.IMG"}},
        {"C:\\SUB\\*.*", dos::ATTR_DIRECTORY, {".", "..", "B.IMG"}},
        {"C:\\SUB\\*.*", 0x00, {"B.IMG"}},
        {"C:\\SUB", dos::ATTR_ALL, {"SUB"}},
        {"C:\\NOPE\\*.*", dos::ATTR_ALL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " mask " + std::to_string(c.attributes));
        EXPECT_EQ(names(c.pattern, c.attributes), c.expected);
    }
    dos::DirSearch search;
    ASSERT_TRUE(services->find_first("C:\\RO.IMG", dos::ATTR_ALL, search));
    EXPECT_EQ(search.matches.at(0).attributes, dos::ATTR_ARCHIVE | dos::ATTR_READ_ONLY);
    // The fixture wrote the name "ro.img" into the file, which makes six bytes.
    EXPECT_EQ(search.matches.at(0).size, 6u);
}

TEST_F(DirectoryDriveTest, NewFilesAreLowerCaseAndCreateTruncates) {
    const int handle = services->create_file("C:\\SUB\\NEW.IMG");
    ASSERT_NE(handle, dos::NO_HANDLE);
    EXPECT_EQ(services->write_file(handle, "hello", 5), 5);
    EXPECT_EQ(services->file_length(handle), 5);
    EXPECT_EQ(services->seek_file(handle, 1), 1);
    EXPECT_TRUE(services->close_file(handle));
    EXPECT_EQ(read_text((root / "sub/new.img").string()), "hello");

    const int again = services->create_file("c:\\data.img");  // the existing host file, emptied
    ASSERT_NE(again, dos::NO_HANDLE);
    services->close_file(again);
    EXPECT_EQ(fs::file_size(root / "Data.Img"), 0u);
    EXPECT_FALSE(fs::exists(root / "data.img"));

    EXPECT_EQ(services->create_file("C:\\NOPE\\NEW.IMG"), dos::NO_HANDLE);
    EXPECT_EQ(services->create_file("C:\\DATA.IMAGE"), dos::NO_HANDLE) << "never cut to DATA.IMA";
    EXPECT_EQ(services->create_file("C:\\MYBACKUP2024.IMG"), dos::NO_HANDLE) << "never cut to MYBACKUP.IMG";
    EXPECT_FALSE(fs::exists(root / "mybackup.img"));
    EXPECT_EQ(services->create_file("C:\\OUTSIDE\\NEW.IMG"), dos::NO_HANDLE);
    EXPECT_EQ(services->create_file("C:\\SECRET.LNK"), dos::NO_HANDLE);  // never through a link out
    EXPECT_EQ(read_text(scratch / "secret"), "secret");

    EXPECT_TRUE(services->delete_file("C:\\SUB\\NEW.IMG"));
    EXPECT_FALSE(fs::exists(root / "sub/new.img"));
    EXPECT_FALSE(services->delete_file("C:\\SUB"));
}

// A file created over an existing one is written over in place: DOS sees
// it empty and growing with its writes, its old end is gone before the
// first write (no old trailer survives behind new data), and the close
// leaves exactly what was written; a write past its length finds zeros in
// the gap, as DOS gives.
TEST_F(DirectoryDriveTest, AFileCreatedOverAnOldOneIsWrittenOverInPlace) {
    std::vector<uint8_t> old(300000);
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 13 + 7);
    const std::string path = (root / "Data.Img").string();
    write_bytes(path, old);

    const int handle = services->create_file("C:\\DATA.IMG");
    ASSERT_NE(handle, dos::NO_HANDLE);
    EXPECT_EQ(services->file_length(handle), 0);
    EXPECT_EQ(read_text(path).size(), old.size()) << "nothing changes before the first write";
    std::vector<uint8_t> written(70000, 0x5A);
    ASSERT_EQ(services->write_file(handle, written.data(), 70000), 70000);
    EXPECT_LE(fs::file_size(path), old.size() - 512) << "the old end, its trailer, is cut off before the first write";
    EXPECT_EQ(fs::file_size(path) % 4096, 0u);
    EXPECT_EQ(services->file_length(handle), 70000);
    ASSERT_EQ(services->seek_file(handle, 60000), 60000);
    uint8_t buffer[20000] = {};
    EXPECT_EQ(services->read_file(handle, buffer, sizeof buffer), 10000) << "reads end at the DOS length";
    ASSERT_EQ(services->seek_file(handle, 80000), 80000);
    ASSERT_EQ(services->write_file(handle, "end", 3), 3);
    EXPECT_EQ(services->file_length(handle), 80003);
    ASSERT_TRUE(services->close_file(handle));

    const std::string text = read_text(path);
    ASSERT_EQ(text.size(), 80003u);
    std::vector<uint8_t> expected(80003, 0);
    std::copy(written.begin(), written.end(), expected.begin());
    std::copy_n("end", 3, expected.begin() + 80000);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), text.begin())) << "old bytes in the gap or past the end";

    // Closed without a write: empty, as DOS's create leaves it.
    write_bytes(path, old);
    const int again = services->create_file("C:\\DATA.IMG");
    ASSERT_NE(again, dos::NO_HANDLE);
    ASSERT_TRUE(services->close_file(again));
    EXPECT_EQ(fs::file_size(path), 0u);
}

// A file the program writes is locked while its handle is open, and one that
// another open file description holds (a second run writing it, a reader)
// is neither cut nor written: the create fails and file_holder says so.
// Readers read whoever writes.
TEST_F(DirectoryDriveTest, AFileAnotherProgramHoldsIsNeitherCutNorWritten) {
    const std::string path = (root / "a.img").string();
    const std::string before = read_text(path);
    LinuxServices second(map_of({{'C', MappedDrive{root.string(), DriveKind::directory}}}));

    const int writer = services->create_file("C:\\A.IMG");
    ASSERT_NE(writer, dos::NO_HANDLE);
    ASSERT_EQ(services->write_file(writer, "new", 3), 3);
    EXPECT_EQ(second.file_holder("C:\\A.IMG"), "C:\\A.IMG is held by another program");
    EXPECT_EQ(second.create_file("C:\\A.IMG"), dos::NO_HANDLE) << "a second writer";
    EXPECT_EQ(second.open_file("C:\\A.IMG", dos::OpenMode::read_write), dos::NO_HANDLE) << "a second writer";
    const int reader = second.open_file("C:\\A.IMG", dos::OpenMode::read_only);
    EXPECT_NE(reader, dos::NO_HANDLE) << "a reader reads anyway";
    second.close_file(reader);
    ASSERT_TRUE(services->close_file(writer));
    EXPECT_EQ(read_text(path), "new");
    EXPECT_EQ(second.file_holder("C:\\A.IMG"), "") << "given back at the close";

    // A reader's lock holds the file against a writer.
    write_text(path, before);
    const int held = second.open_file("C:\\A.IMG", dos::OpenMode::read_only);
    ASSERT_NE(held, dos::NO_HANDLE);
    EXPECT_EQ(services->file_holder("C:\\A.IMG"), "C:\\A.IMG is held by another program");
    EXPECT_EQ(services->create_file("C:\\A.IMG"), dos::NO_HANDLE);
    EXPECT_EQ(read_text(path), before) << "the held file was cut";
    second.close_file(held);
    const int free_again = services->create_file("C:\\A.IMG");
    EXPECT_NE(free_again, dos::NO_HANDLE);
    services->close_file(free_again);
}

// A growing file has its blocks reserved ahead; the close gives back what
// lies past its end, new or written over.
TEST_F(DirectoryDriveTest, BlocksReservedAheadAreGivenBackAtTheClose) {
    // One write is 96 sectors, 49152 bytes, and forty of them make 1966080 bytes.
    const std::vector<uint8_t> chunk(96 * 512, 0x3C);
    const std::pair<const char*, const char*> files[] = {{"C:\\GROWN.IMG", "grown.img"}, {"C:\\DATA.IMG", "Data.Img"}};
    for (const auto& [name, host_name] : files) {
        SCOPED_TRACE(name);
        const int handle = services->create_file(name);
        ASSERT_NE(handle, dos::NO_HANDLE);
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(services->write_file(handle, chunk.data(), static_cast<uint32_t>(chunk.size())), 49152);
        ASSERT_TRUE(services->close_file(handle));
        // The word struct is needed here because stat is also the name of the function called on
        // the next line.
        struct stat info {};
        ASSERT_EQ(stat((root / host_name).c_str(), &info), 0);
        EXPECT_EQ(info.st_size, 40 * 49152);
        // st_blocks counts units of 512 bytes whatever the block size of the file system. The
        // allowance of 1 MB leaves room for the file system's own rounding.
        EXPECT_LE(uint64_t(info.st_blocks) * 512, uint64_t(info.st_size) + (1u << 20))
            << "blocks reserved past the end are still held";
    }
}

TEST_F(DirectoryDriveTest, EachDriveKeepsItsCurrentDirectory) {
    // The placeholder shows that the empty answer for the root was really written by the call.
    std::string directory = "?";
    ASSERT_TRUE(services->current_directory(0, directory));
    EXPECT_EQ(directory, "");
    EXPECT_TRUE(services->change_directory("C:\\sub"));
    // Neither a missing directory nor a file may become current. The answer "SUB" below also shows
    // that both failures left the earlier change in force.
    EXPECT_FALSE(services->change_directory("C:\\NOPE"));
    EXPECT_FALSE(services->change_directory("C:\\A.IMG"));
    ASSERT_TRUE(services->current_directory(3, directory));
    EXPECT_EQ(directory, "SUB");
    EXPECT_EQ(content("B.IMG"), "sub/b.img");
    // A drive letter with no backslash after it starts from that drive's current directory, so
    // ".." leads from SUB to the root.
    EXPECT_EQ(content("C:..\\A.IMG"), "a.img");
    EXPECT_FALSE(services->current_directory(4, directory));  // D: is not mapped
}

TEST_F(DirectoryDriveTest, AHostDirectoryAnswersAsANetworkDrive) {
    EXPECT_EQ(services->drive_count(), MIN_DRIVE_COUNT);
    // These calls count drives from 1, so 3 is C: and 4 the unmapped D:. The question fails for C:
    // as well, but with another error than for a drive that does not exist.
    const dos::IoctlAnswer removable = services->ioctl_is_removable(3);
    EXPECT_TRUE(removable.failed);
    EXPECT_NE(removable.value, dos::DOS_ERROR_INVALID_DRIVE);
    const dos::IoctlAnswer remote = services->ioctl_is_remote(3);
    EXPECT_FALSE(remote.failed);
    EXPECT_TRUE(remote.value & dos::DEVICE_ATTR_REMOTE);
    EXPECT_EQ(services->ioctl_is_removable(4).value, dos::DOS_ERROR_INVALID_DRIVE);
    dos::DriveParamBlock block{};
    EXPECT_FALSE(services->drive_param_block(3, block));
    uint8_t sector[512];
    EXPECT_EQ(services->read_sectors(2, 1, 0, sector), -1);
    EXPECT_EQ(services->write_sectors(2, 1, 0, sector), -1);
    // DOS reports an invalid drive by 0xFFFF in this field, so any other value means that the
    // drive was accepted.
    EXPECT_NE(services->free_space(3).sectors_per_cluster, 0xFFFF);
}

TEST(FreeSpaceFields, CountTheSpaceAsCloselyAsSixteenBitsAllow) {
    constexpr uint64_t KB = 1024;
    // The values sit at the edges: below and at one sector, the last byte count that 65535
    // one-sector clusters can cover (32 MB less one byte), and the largest amount that 65535
    // clusters of 64 KB can express, with the value just under it.
    const uint64_t cases[] = {0, 511, 512, 1000 * KB, 32 * 1024 * KB - 1, 100 * 1024 * KB,
                              65535ull * 64 * KB - 1, 65535ull * 64 * KB};
    for (uint64_t free_bytes : cases) {
        SCOPED_TRACE(free_bytes);
        const dos::FreeSpace space = free_space_fields(free_bytes);
        const uint64_t cluster = uint64_t{space.sectors_per_cluster} * space.bytes_per_sector;
        const uint64_t reported = cluster * space.free_clusters;
        EXPECT_EQ(space.bytes_per_sector, 512);
        EXPECT_LE(reported, free_bytes);
        // What is lost to rounding is less than one cluster. For 0 free bytes this also demands a
        // cluster size that is not zero.
        EXPECT_LT(free_bytes - reported, cluster);
        EXPECT_LE(cluster, 64 * KB);
    }
    // A terabyte does not fit the fields, so both stop at their limits: 65535 clusters of 128
    // sectors, or 64 KB less than 4 GB.
    const dos::FreeSpace huge = free_space_fields(1ull << 40);
    EXPECT_EQ(huge.sectors_per_cluster, 128);
    EXPECT_EQ(huge.free_clusters, 0xFFFF);
}

}  // namespace
}  // namespace vask::host::test
