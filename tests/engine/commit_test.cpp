// The commit that ends a drive copy: when the flush finds that what was
// written did not reach the medium, the run ends as a write error in its last
// chunk ends (the target disk write error, the recovery of the target) and
// never says "copied".
#include <algorithm>

#include <gtest/gtest.h>

#include "support/engine_bench.h"

namespace vask::test {
namespace {

const FatLayout FLOPPY;  // 2,880 sectors; system area 0..32

struct Ending {
    std::optional<uint16_t> status;
    std::string out;
    bool locked = false;
};

enum class Fault { commit, last_chunk_write };

Ending copy_with(Fault fault, bool fast) {
    Bench bench;
    bench.add_drive('C', FLOPPY, 1);
    bench.add_drive('D', FLOPPY, 2);
    bench.source_drive('C');
    bench.target_drive('D');
    bench.program.options.fast = fast;
    bench.identify();
    bench.machine.push_keys("y");
    if (fault == Fault::commit) {
        bench.machine.fail_commit_of_sector_writes = true;
    } else {
        const uint32_t last = fast ? bench.program.sides.source.active_end : FLOPPY.total_sectors() - 1;
        bench.machine.disk('D').bad_write_sectors.insert(last);
    }
    Ending ending;
    ending.status = bench.run();
    ending.out = bench.out();
    ending.locked = bench.machine.volume_locked('D');
    return ending;
}

// What follows the error line: the recovery's report.
std::string after_error_code(const std::string& out) {
    const std::size_t code = out.find("Error code : ");
    if (code == std::string::npos) return "(no error reported)";
    return out.substr(out.find('\n', code));
}

TEST(FailedCommit, EndsTheCopyAsAWriteErrorInItsLastChunk) {
    struct Case {
        const char* name;
        bool fast;
        const char* recovery;  // the start of what follows the error
    };
    const Case cases[] = {
        // The last chunk begins at sector 2785, past the system area.
        {"whole volume", false, "\n\nSector 0 - 2785 overwritten. Target quick fortmatted.\n"},
        // Up to the active end: the last chunk is 1..42, inside it.
        {"active region", true, "\n\nDanger! Sector 0 - 1 overwritten."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ending commit = copy_with(Fault::commit, c.fast);
        const Ending write = copy_with(Fault::last_chunk_write, c.fast);

        EXPECT_EQ(commit.status, std::optional<uint16_t>(1008));
        EXPECT_NE(commit.out.find("\nTarget disk write error\nError code : 1008\n"), std::string::npos)
            << commit.out;
        EXPECT_EQ(commit.out.find("copied"), std::string::npos) << commit.out;
        EXPECT_EQ(after_error_code(commit.out).rfind(c.recovery, 0), 0u) << commit.out;
        // The same ending as a failed write of the last chunk.
        EXPECT_EQ(write.status, std::optional<uint16_t>(1003));
        EXPECT_EQ(after_error_code(commit.out), after_error_code(write.out));
        EXPECT_FALSE(commit.locked);
    }
}

TEST(FailedCommit, OfAnImageTargetIsTheImageCommitNotTheFlush) {
    // The flush that follows a backup commits nothing of the image (its close
    // did): a failing flush of the volumes does not fail the backup.
    Bench bench;
    bench.add_drive('C', FLOPPY, 1);
    bench.source_drive('C');
    bench.target_image("E:\\X.IMG");
    bench.identify();
    bench.machine.fail_commit_of_sector_writes = true;
    EXPECT_EQ(bench.run(), std::nullopt) << bench.out();
    EXPECT_NE(bench.out().find("KB copied"), std::string::npos) << bench.out();
    EXPECT_TRUE(bench.machine.has_file("E:\\X.IMG"));
}

}  // namespace
}  // namespace vask::test
