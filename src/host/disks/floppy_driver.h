// The floppy driver's ioctls (linux/fd.h) that a sector volume on a floppy
// device needs, behind one narrow interface, so that tests can see which
// geometry is set and when without a real drive. The sector transfers
// themselves stay the volume's (pread and pwrite on the device).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/disks/floppy_formats.h"

namespace vask::host {

// What the driver last found of the medium, without asking the drive.
struct FloppyMediumState {
    int generation = 0;    // counts the media changes the driver has taken
    bool changed = false;  // a change (or no medium) found, not yet taken: it fails every transfer
};

class FloppyDriver {
public:
    virtual ~FloppyDriver() = default;
    // FDGETDRVPRM: the drive; nullopt when the driver does not answer.
    virtual std::optional<FloppyDriveParams> drive_params() = 0;
    // FDGETPRM: the geometry the driver reads the medium in the drive with
    // now; nullopt when it has none (a media change makes it forget the one
    // it was given) or does not answer. It looks at the drive's change line
    // first, a command to the controller: never while transfers of either
    // drive on it may be under way (the driver fails them then).
    virtual std::optional<FloppyGeometry> geometry() = 0;
    // FDGETDRVSTAT: the driver's own record of the medium, which costs the
    // controller nothing; nullopt when it does not answer.
    virtual std::optional<FloppyMediumState> medium_state() = 0;
    // FDSETPRM: the geometry of the medium in the drive, until the medium
    // changes. 0, or the errno of the refusal (EACCES, EPERM: the device
    // cannot be opened for the ioctl; EINVAL: more cylinders than the drive
    // steps to; EMEDIUMTYPE: a node of one fixed format, /dev/fd0u1440).
    virtual int set_geometry(const FloppyGeometry& geometry) = 0;
};

// The driver of the floppy device at path, asked through a descriptor of
// its own opened for ioctls only (O_NONBLOCK: it neither waits for a medium
// nor reads one; the access mode that lets FDSETPRM in without opening the
// device for reading or writing, so a write-protected disk takes it and a
// source is still never opened for writing).
std::unique_ptr<FloppyDriver> linux_floppy_driver(const std::string& path);

}  // namespace vask::host
