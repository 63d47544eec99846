// The rescue's files on Linux: a map replaced as a whole, never left half
// written, and read back as it was last replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host/rescue_files.h"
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
    EXPECT_EQ(blocked.read_map(text), dos::MapFileRead::failed);
    HostRescueFiles nowhere(scratch / "missing/a.map", "missing/a.map");
    EXPECT_FALSE(nowhere.write_map("new\n"));
    EXPECT_EQ(names_in(scratch.path().string()), (std::vector<std::string>{"a.map", "b.map"}));
    EXPECT_EQ(read_text(scratch / "a.map"), "old\n");
}

}  // namespace
}  // namespace vask::host::test
