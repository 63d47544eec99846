// The device behind a sector volume, as the host shows it without a
// transfer: its kind (stat, the block major, sysfs), its size and disk
// sequence number, the alignment its direct I/O needs, the loop device a
// volume file is attached to, where it is mounted, and the DOS device
// parameters and BIOS floppy type that its size gives (the floppy table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "dos/services.h"

namespace vask::host {

// What stat and sysfs tell of a volume's path when it is mapped. A path that
// cannot be looked at is a file with no inode, on which every transfer fails.
struct VolumeDevice {
    VolumeDevice(const std::string& path, uint8_t drive_index);

    bool block_device = false;
    bool cdrom = false;
    // A floppy, a CD-ROM, or a disk sysfs calls removable (a partition is as
    // removable as the disk that holds it); a volume file when it is a floppy.
    bool removable = false;
    // A floppy drive: a floppy device, or a volume file mapped to A: or B:.
    bool floppy = false;
    uint64_t device_number = 0;  // st_rdev of a block device
    uint64_t file_device = 0;    // st_dev and st_ino of a file
    uint64_t file_inode = 0;

    // The size of the medium behind fd in bytes; nullopt when it cannot be asked.
    std::optional<uint64_t> size_bytes(int fd) const;
    // The block device's disk sequence number (a new one with each medium);
    // nullopt for a file, or where the kernel does not give it.
    std::optional<uint64_t> disk_sequence(int fd) const;
    // The alignment of a direct read on fd: a page, or the device's logical
    // block where that is larger.
    std::size_t direct_read_alignment(int fd) const;
    // The offset alignment of a direct write on fd (opened O_DIRECT); 0 when
    // the host does not say.
    uint32_t direct_write_alignment(int fd) const;

    // The volume is the file (st_dev, st_ino): the volume file itself, or a
    // loop device with that file behind it.
    bool stored_in(uint64_t device, uint64_t inode) const;
    // A volume file that a loop device holds, and that device's path.
    bool attached_to_loop_device() const;
    std::optional<std::string> attached_loop_device() const;
    // Where the volume is mounted, when it is (block devices, and files
    // through a loop device).
    std::optional<std::string> mount_point() const;

    // DOS's device parameters (IOCTL 440Dh/0860h) for a medium of size_bytes.
    dos::DeviceParams device_params(uint64_t size_bytes) const;
    // The BIOS drive type of a floppy (1 360K ... 5 2.88M) for a medium of
    // size_bytes; 0 when the volume is not a floppy or has no medium.
    uint8_t bios_floppy_type(uint64_t size_bytes) const;
};

}  // namespace vask::host
