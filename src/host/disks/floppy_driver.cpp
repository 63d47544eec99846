#include "host/disks/floppy_driver.h"

#include <fcntl.h>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "host/base/unique_fd.h"

namespace vask::host {

namespace {

// O_ACCMODE 3: neither reading nor writing, yet the ioctls that change the
// driver's settings (fdutils opens the device so).
constexpr int IOCTL_ONLY_ACCESS = O_WRONLY | O_RDWR;

// The format a floppy node's minor number fixes (/dev/fd0u1440: its entry
// of the driver's table); 0 for the node that takes each disk's (/dev/fd0).
unsigned fixed_format_of(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISBLK(info.st_mode)) return 0;
    return (minor(info.st_rdev) >> 2) & 0x1F;
}

class LinuxFloppyDriver : public FloppyDriver {
public:
    explicit LinuxFloppyDriver(std::string path) : path_(std::move(path)) {}

    std::optional<FloppyDriveParams> drive_params() override {
        if (!open_descriptor()) return std::nullopt;
        floppy_drive_params params{};
        if (ioctl(fd_.get(), FDGETDRVPRM, &params) != 0) return std::nullopt;
        return FloppyDriveParams{params.cmos, params.max_dtr, params.tracks, params.rps};
    }

    std::optional<FloppyGeometry> geometry() override {
        if (!open_descriptor()) return std::nullopt;
        floppy_struct now{};
        if (ioctl(fd_.get(), FDGETPRM, &now) != 0) return std::nullopt;
        return FloppyGeometry{now.size, now.sect,  now.head,  now.track,  now.stretch,
                              now.gap,  now.rate,  now.spec1, now.fmt_gap};
    }

    std::optional<FloppyMediumState> medium_state() override {
        if (!open_descriptor()) return std::nullopt;
        floppy_drive_struct state{};
        if (ioctl(fd_.get(), FDGETDRVSTAT, &state) != 0) return std::nullopt;
        return FloppyMediumState{state.generation, (state.flags & FD_DISK_CHANGED) != 0};
    }

    int set_geometry(const FloppyGeometry& geometry) override {
        if (!open_descriptor()) return errno;
        // FDSETPRM on such a node would change that entry for every program.
        if (fixed_format_of(fd_.get()) != 0) return EMEDIUMTYPE;
        if (!settable_) return EACCES;
        floppy_struct wanted{};
        wanted.size = geometry.size;
        wanted.sect = geometry.sect;
        wanted.head = geometry.head;
        wanted.track = geometry.track;
        wanted.stretch = geometry.stretch;
        wanted.gap = geometry.gap;
        wanted.rate = geometry.rate;
        wanted.spec1 = geometry.spec1;
        wanted.fmt_gap = geometry.fmt_gap;
        return ioctl(fd_.get(), FDSETPRM, &wanted) == 0 ? 0 : errno;
    }

private:
    // Where the device may not be opened for its settings (no write
    // permission on the node), one for asking only.
    bool open_descriptor() {
        if (fd_.valid()) return true;
        fd_.reset(open(path_.c_str(), IOCTL_ONLY_ACCESS | O_NONBLOCK | O_CLOEXEC));
        settable_ = fd_.valid();
        if (!fd_.valid()) fd_.reset(open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        return fd_.valid();
    }

    std::string path_;
    UniqueFd fd_;
    bool settable_ = false;
};

}  // namespace

std::unique_ptr<FloppyDriver> linux_floppy_driver(const std::string& path) {
    return std::make_unique<LinuxFloppyDriver>(path);
}

}  // namespace vask::host
