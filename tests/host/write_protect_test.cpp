// A target that refuses writes is known before anything is written to it:
// the write-protect query on the host's own read-only devices and files.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/linux_services.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

constexpr uint8_t DRIVE_D = 4;

// Something the host set up for a case, undone at the end; empty when the
// machine does not allow it (then the case is skipped).
class HostSetUp {
public:
    HostSetUp(const std::string& command, const std::string& undo_prefix) : undo_prefix_(undo_prefix) {
        if (run(command, &output_) == 0) ready_ = true;
    }
    ~HostSetUp() {
        if (ready_ && !undo_prefix_.empty()) run(undo_prefix_ + (undo_with_output_ ? first_line() : ""));
    }
    HostSetUp(const HostSetUp&) = delete;
    HostSetUp& operator=(const HostSetUp&) = delete;
    void undo_with_output() { undo_with_output_ = true; }
    bool ready() const { return ready_; }
    std::string first_line() const { return output_.substr(0, output_.find('\n')); }
    const std::string& output() const { return output_; }

private:
    std::string undo_prefix_;
    std::string output_;
    bool ready_ = false;
    bool undo_with_output_ = false;
};

TEST(WriteProtect, TheHostSaysWhichTargetsRefuseWrites) {
    ScratchDir scratch;
    const std::vector<uint8_t> volume(1440 * 1024, 0x5A);
    const std::string file = scratch / "volume.img";
    write_bytes(file, volume);

    // A read-only view of the scratch directory: a bind mount made read-only.
    const std::string view = scratch / "view";
    fs::create_directory(view);
    HostSetUp bind("mount --bind " + scratch.path().string() + " " + view + " && mount -o remount,bind,ro " + view,
                   "umount " + view);
    HostSetUp loop_read_only("losetup -r -f --show " + file, "losetup -d ");
    loop_read_only.undo_with_output();
    HostSetUp loop_writable("losetup -f --show " + file, "losetup -d ");
    loop_writable.undo_with_output();
    const std::string locked_file = scratch / "locked.img";
    write_bytes(locked_file, volume);
    fs::permissions(locked_file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    struct Case {
        const char* what;
        bool available;
        MappedDrive drive;
        bool protected_expected;
    };
    const std::vector<Case> cases = {
        {"a volume file that can be written", true, {file, DriveKind::volume_file}, false},
        {"a volume file on a read-only mount", bind.ready(), {view + "/volume.img", DriveKind::volume_file}, true},
        {"a read-only loop device", loop_read_only.ready(), {loop_read_only.first_line(), DriveKind::block_device}, true},
        {"a loop device that can be written", loop_writable.ready(), {loop_writable.first_line(), DriveKind::block_device},
         false},
        // File permissions do not stop root, so root may write it.
        {"a volume file without write permission", true, {locked_file, DriveKind::volume_file}, geteuid() != 0},
        {"a host directory (image files go there)", true, {scratch.path().string(), DriveKind::directory}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.available) {
            std::cout << "skipped, the machine does not allow it: " << c.what << "\n";
            continue;
        }
        LinuxServices services(map_of({{'C', MappedDrive{scratch.path().string(), DriveKind::directory}}, {'D', c.drive}}));
        EXPECT_EQ(services.write_protected(DRIVE_D), c.protected_expected);
    }
    EXPECT_EQ(read_text(file), std::string(volume.begin(), volume.end())) << "the query wrote the volume";
}

}  // namespace
}  // namespace vask::host::test
