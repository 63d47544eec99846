// The rescue's files on Linux: a map replaced as a whole, never left half
// written, and read back as it was last replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host/integrity/rescue_files.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RescueFiles, MapAndListAreReplacedWholeBesideEachOther) {
    ScratchDir scratch;
    HostRescueFiles files(scratch / "a.map", "a.map");
    std::string text;
    EXPECT_EQ(files.read_map(text), dos::MapFileRead::absent);
    ASSERT_TRUE(files.write_map("first\n"));
    ASSERT_TRUE(files.write_map("second\n"));
    ASSERT_TRUE(files.write_list("lost\n"));
    EXPECT_EQ(files.read_map(text), dos::MapFileRead::read);
    EXPECT_EQ(text, "second\n");
    EXPECT_EQ(read_text(scratch / "a.map.txt"), "lost\n");
    EXPECT_EQ(files.list_name(), "a.map.txt");
    // No temporary file is left, and others may read the map.
    EXPECT_EQ(names_in(scratch.path().string()), (std::vector<std::string>{"a.map", "a.map.txt"}));
    struct stat info {};
    ASSERT_EQ(stat((scratch / "a.map").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(RescueFiles, AFailedWriteKeepsTheOldMap) {
    ScratchDir scratch;
    HostRescueFiles files(scratch / "a.map", "a.map");
    ASSERT_TRUE(files.write_map("old\n"));
    // A directory in the map's place cannot be renamed over.
    fs::create_directory(scratch / "b.map");
    HostRescueFiles blocked(scratch / "b.map", "b.map");
    EXPECT_FALSE(blocked.write_map("new\n"));
    std::string text;
    EXPECT_EQ(blocked.read_map(text), dos::MapFileRead::not_a_file);
    HostRescueFiles nowhere(scratch / "missing/a.map", "missing/a.map");
    EXPECT_FALSE(nowhere.write_map("new\n"));
    EXPECT_EQ(names_in(scratch.path().string()), (std::vector<std::string>{"a.map", "b.map"}));
    EXPECT_EQ(read_text(scratch / "a.map"), "old\n");
}

// A map in whose place there is no regular file, or a file larger than any
// map, is refused at once: never waited on (a FIFO nobody writes), never
// read (a device that never ends, gigabytes); the location reads the same.
TEST(RescueFiles, AMapThatIsNoRegularFileOrLargerThanAnyMapIsNeverRead) {
    ScratchDir scratch;
    ASSERT_EQ(mkfifo((scratch / "fifo.map").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", scratch / "zero.map");
    fs::create_directory(scratch / "dir.map");
    write_text(scratch / "huge.map", "");
    fs::resize_file(scratch / "huge.map", RESCUE_MAP_MAX_BYTES + 1);
    write_text(scratch / "big.map", "");
    fs::resize_file(scratch / "big.map", RESCUE_MAP_MAX_BYTES);
    fs::create_symlink(scratch / "small.map", scratch / "link.map");
    write_text(scratch / "small.map", "a map\n");
    struct Case {
        const char* name;
        dos::MapFileRead read;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"fifo.map", dos::MapFileRead::not_a_file, 0},  {"zero.map", dos::MapFileRead::not_a_file, 0},
        {"dir.map", dos::MapFileRead::not_a_file, 0},   {"huge.map", dos::MapFileRead::too_large, 0},
        {"big.map", dos::MapFileRead::read, RESCUE_MAP_MAX_BYTES},
        {"link.map", dos::MapFileRead::read, 6},        {"none.map", dos::MapFileRead::absent, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "left over";
        EXPECT_EQ(HostRescueFiles(scratch / c.name, c.name).read_map(text), c.read);
        EXPECT_EQ(text.size(), c.bytes);
        EXPECT_EQ(read_rescue_map_at(scratch / c.name, text), c.read);
    }
}

}  // namespace
}  // namespace vask::host::test
