// The hidden temporaries of a replaced file: those that killed runs left are
// removed by the next replace of the same file; every other file that looks
// like one stays (a fresh one, one a process holds, another program's, one
// of another file, anything but a regular file).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "host/files/temporary_files.h"
#include "host/integrity/rescue_files.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

std::set<std::string> names_in(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

void make_old(const std::string& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// Whether some process holds a lock on path, as another run would ask.
bool held(const std::string& path) {
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fd.valid() && fcntl(fd.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

TEST(TemporaryFiles, TheNextReplaceRemovesOnlyWhatKilledRunsLeft) {
    ScratchDir scratch;
    const std::string dir = scratch.path().string();
    struct Case {
        const char* name;
        bool old;
        bool removed;
    };
    const Case cases[] = {
        {".a.map.vask-tmp.Old001", true, true},     // left by a killed run
        {".a.map.vask-tmp.zZ09aB", true, true},
        {".a.map.vask-tmp.New001", false, false},   // a run may have just made it
        {".a.map.vask-tmp.Held01", true, false},    // a live run holds it
        {".a.map.Rsync1", true, false},             // another program's (rsync names its own so)
        {".a.map.vask-Creat1", true, false},        // a volume being made
        {".b.map.vask-tmp.Other1", true, false},    // another file's
        {".a.map.vask-tmp.Long001", true, false},
        {".a.map.vask-tmp.Bad-01", true, false},
        {"a.map.vask-tmp.Shown1", true, false},
    };
    for (const Case& c : cases) {
        write_text(dir + "/" + c.name, "text");
        if (c.old) make_old(dir + "/" + c.name);
    }
    const UniqueFd holder(open((dir + "/.a.map.vask-tmp.Held01").c_str(), O_RDWR | O_CLOEXEC));
    const UniqueFd hold = hold_temporary(holder.get());
    ASSERT_TRUE(hold.valid());
    // Not files at all: a directory, and a link to a file left behind.
    fs::create_directory(dir + "/.a.map.vask-tmp.Dir001");
    write_text(dir + "/stale", "text");
    fs::create_symlink(dir + "/stale", dir + "/.a.map.vask-tmp.Link01");
    make_old(dir + "/stale");

    HostRescueFiles files(dir + "/a.map", "a.map");
    ASSERT_TRUE(files.write_map("map\n"));
    std::set<std::string> want = {"a.map", "stale", ".a.map.vask-tmp.Dir001", ".a.map.vask-tmp.Link01"};
    for (const Case& c : cases)
        if (!c.removed) want.insert(c.name);
    EXPECT_EQ(names_in(dir), want);
    EXPECT_EQ(read_text(dir + "/a.map"), "map\n");
}

TEST(TemporaryFiles, AHoldOutlivesTheDescriptorItWasTakenOn) {
    ScratchDir scratch;
    const std::string path = scratch / ".a.map.vask-tmp.AbCdEf";
    write_text(path, "");
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    {
        const UniqueFd hold = hold_temporary(fd.get());
        ASSERT_TRUE(hold.valid());
        fd.reset();
        EXPECT_TRUE(held(path));
    }
    EXPECT_FALSE(held(path));
    EXPECT_EQ(temporary_template("/d", "a.map"), "/d/.a.map.vask-tmp.XXXXXX");
}

}  // namespace
}  // namespace vask::host::test
