/*
 * Works out what lies behind a volume's path and answers later questions about it from stat,
 * sysfs, ioctls and the mount table. The constructor classifies the path once and stores either a
 * block device number or a file's device and inode; the other methods branch on that kind. Methods
 * that take an fd ask the kernel on each call, while the kind flags keep their values from
 * construction. For volume files, the loop-device lookup turns the stored file identity into a
 * block device number, which the mount search needs.
 */
#include "host/disks/device_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "dos/sector.h"

namespace vask::host {

using dos::SECTOR_BYTES;

namespace {

constexpr unsigned FLOPPY_MAJOR = 2;
constexpr unsigned CDROM_MAJOR = 11;
constexpr std::size_t DIRECT_ALIGNMENT_MIN = 4096;
constexpr uint8_t DEVICE_TYPE_FIXED_DISK = 5;
constexpr uint16_t DEVICE_ATTR_NON_REMOVABLE = 0x01;
constexpr uint16_t DEVICE_ATTR_CHANGE_LINE = 0x02;

// One row ties an exact medium size to two different drive numberings: 1474560 bytes is type 7 for
// the IOCTL but type 4 for the BIOS.
struct FloppyFormat {
    uint64_t bytes;
    uint8_t device_type;  // IOCTL 440Dh/0860h
    uint8_t bios_type;    // INT 13h function 08h
    uint8_t cylinders;
};
constexpr FloppyFormat FLOPPY_FORMATS[] = {
    {368640, 0, 1, 40},    // 360K
    {1228800, 1, 2, 80},   // 1.2M
    {737280, 2, 3, 80},    // 720K
    {1474560, 7, 4, 80},   // 1.44M
    {2949120, 9, 5, 80},   // 2.88M
};
// A floppy of another size is described as a 1.44M drive.
constexpr FloppyFormat DEFAULT_FLOPPY = FLOPPY_FORMATS[3];

// Only an exact byte count matches a row. The reference points into static storage, so callers may
// keep it.
const FloppyFormat& floppy_format(uint64_t bytes) {
    for (const FloppyFormat& format : FLOPPY_FORMATS)
        if (format.bytes == bytes) return format;
    return DEFAULT_FLOPPY;
}

// Gives the first line without its newline. A file that cannot be opened gives an empty string,
// which callers here take as "attribute absent" rather than as an error.
std::string read_text_file(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

std::string sysfs_device_dir(uint64_t device) {
    return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The loop device whose backing file is the file (device, inode), if any: its
// block device number and its name in /sys/block.
struct LoopDevice {
    uint64_t number = 0;
    std::string name;
};

std::optional<LoopDevice> loop_attached_to(uint64_t file_device, uint64_t file_inode) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/sys/block"), closedir);
    if (!dir) return std::nullopt;
    while (const dirent* item = readdir(dir.get())) {
        const std::string name = item->d_name;
        // Other block devices share this directory; only names that begin with "loop" are
        // examined.
        if (name.rfind("loop", 0) != 0) continue;
        std::string backing = read_text_file("/sys/block/" + name + "/loop/backing_file");
        // A loop device with nothing attached has no backing_file attribute, so it reads as empty.
        if (backing.empty()) continue;
        struct stat info {};
        if (stat(backing.c_str(), &info) != 0) continue;
        // Device and inode are compared instead of path text, so a hard link or another spelling
        // of the path still matches.
        if (info.st_dev != file_device || info.st_ino != file_inode) continue;
        unsigned major_number = 0, minor_number = 0;
        char colon = 0;
        std::istringstream numbers(read_text_file("/sys/block/" + name + "/dev"));
        // The attribute reads like "7:0": the major, one separator character, the minor. If it
        // does not parse, the search goes on with the next entry.
        if (numbers >> major_number >> colon >> minor_number)
            return LoopDevice{makedev(major_number, minor_number), name};
    }
    return std::nullopt;
}

std::optional<uint64_t> loop_device_of(uint64_t file_device, uint64_t file_inode) {
    const std::optional<LoopDevice> loop = loop_attached_to(file_device, file_inode);
    if (!loop) return std::nullopt;
    return loop->number;
}

// A mount point from /proc/self/mountinfo, where spaces and the like are
// written as octal escapes.
std::string unescape_mount_path(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Three characters must follow the backslash; a shorter tail is copied literally.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '7'; })) {
                // "\040" is octal 40, which is 32, a space. Adding 3 here and 1 in the loop header
                // steps over the whole escape.
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

VolumeDevice::VolumeDevice(const std::string& path, uint8_t drive_index) {
    struct stat info {};
    // The defaults stay in place: no flags set and inode 0, the value that stored_in,
    // attached_loop_device and mount_point test before they use the file identity.
    if (stat(path.c_str(), &info) != 0) return;
    if (S_ISBLK(info.st_mode)) {
        block_device = true;
        device_number = info.st_rdev;
        cdrom = major(info.st_rdev) == CDROM_MAJOR;
        floppy = major(info.st_rdev) == FLOPPY_MAJOR;
        const std::string dir = sysfs_device_dir(device_number);
        const bool partition = access((dir + "/partition").c_str(), F_OK) == 0;
        // A partition's sysfs directory has no removable attribute of its own. The device
        // directory is a symbolic link, so ".." is taken from its target and reaches the disk that
        // holds the partition.
        removable = read_text_file(dir + (partition ? "/../removable" : "/removable")) == "1";
        removable = removable || floppy || cdrom;
    } else {
        file_device = info.st_dev;
        file_inode = info.st_ino;
        // Indexes 0 and 1 are A: and B:. The index matters for files only; a block device is
        // judged by its major number.
        floppy = drive_index < 2;
        removable = floppy;
    }
}

// A block device needs the ioctl because stat reports no useful st_size for it.
std::optional<uint64_t> VolumeDevice::size_bytes(int fd) const {
    if (block_device) {
        uint64_t bytes = 0;
        if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return std::nullopt;
        return bytes;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

std::optional<uint64_t> VolumeDevice::disk_sequence(int fd) const {
#ifdef BLKGETDISKSEQ
    if (!block_device) return std::nullopt;
    uint64_t sequence = 0;
    if (ioctl(fd, BLKGETDISKSEQ, &sequence) != 0) return std::nullopt;
    return sequence;
#else
    (void)fd;
    return std::nullopt;
#endif
}

// The result never drops below 4096: a logical block of 512 still gives 4096, and a failed ioctl
// leaves that minimum.
std::size_t VolumeDevice::direct_read_alignment(int fd) const {
    std::size_t alignment = DIRECT_ALIGNMENT_MIN;
    int logical_block = 0;
    if (block_device && ioctl(fd, BLKSSZGET, &logical_block) == 0)
        alignment = std::max(alignment, static_cast<std::size_t>(logical_block));
    return alignment;
}

uint32_t VolumeDevice::direct_write_alignment(int fd) const {
    uint32_t offset_alignment = 0;
#ifdef STATX_DIOALIGN
    struct statx info {};
    // The empty path with AT_EMPTY_PATH makes statx describe fd itself. The mask is tested because
    // a kernel or file system may leave the field unfilled.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 && (info.stx_mask & STATX_DIOALIGN) != 0)
        offset_alignment = info.stx_dio_offset_align;
#endif
    int logical_block = 0;
    // Reached with 0 when statx gave no alignment; a block device then falls back to its logical
    // block size, while a file keeps 0.
    if (offset_alignment == 0 && block_device && ioctl(fd, BLKSSZGET, &logical_block) == 0)
        offset_alignment = static_cast<uint32_t>(logical_block);
    return offset_alignment;
}

bool VolumeDevice::stored_in(uint64_t device, uint64_t inode) const {
    // Without the inode test, a volume whose stat failed would match a query for device 0, inode
    // 0.
    if (!block_device) return file_inode != 0 && file_device == device && file_inode == inode;
    const std::optional<uint64_t> loop = loop_device_of(device, inode);
    return loop && *loop == device_number;
}

bool VolumeDevice::attached_to_loop_device() const { return attached_loop_device().has_value(); }

std::optional<std::string> VolumeDevice::attached_loop_device() const {
    if (block_device || file_inode == 0) return std::nullopt;
    const std::optional<LoopDevice> loop = loop_attached_to(file_device, file_inode);
    if (!loop) return std::nullopt;
    return "/dev/" + loop->name;
}

// A file has no device number of its own in the mount table, so it is looked up by the number of
// the loop device that holds it.
std::optional<std::string> VolumeDevice::mount_point() const {
    std::optional<uint64_t> device;
    if (block_device) {
        device = device_number;
    } else if (file_inode != 0) {
        device = loop_device_of(file_device, file_inode);
    }
    if (!device) return std::nullopt;
    const std::string wanted = std::to_string(major(*device)) + ":" + std::to_string(minor(*device));
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mount_path;
        if (!(fields >> id >> parent >> numbers >> root >> mount_path)) continue;
        // For "36 35 7:0 / /mnt/my\040disk" and device 7:0 the result is "/mnt/my disk". Requiring
        // root "/" passes over bind mounts that show just a subdirectory of the volume.
        if (numbers == wanted && root == "/") return unescape_mount_path(mount_path);
    }
    return std::nullopt;
}

dos::DeviceParams VolumeDevice::device_params(uint64_t size_bytes) const {
    dos::DeviceParams params;
    // The minimum is taken in 64 bits before the cast, so a huge medium saturates instead of
    // wrapping.
    params.medium_sectors = static_cast<uint32_t>(std::min<uint64_t>(size_bytes / SECTOR_BYTES, UINT32_MAX));
    if (floppy) {
        const FloppyFormat& format = floppy_format(size_bytes);
        params.device_type = format.device_type;
        params.attributes = DEVICE_ATTR_CHANGE_LINE;
        params.cylinders = format.cylinders;
        return params;
    }
    params.device_type = DEVICE_TYPE_FIXED_DISK;
    params.attributes = removable ? 0 : DEVICE_ATTR_NON_REMOVABLE;
    // Assumes 255 heads and 63 sectors per track, 16065 sectors a cylinder: 2097152 sectors give
    // 130. The count is rounded down and capped at 65535.
    params.cylinders = static_cast<uint16_t>(std::min<uint64_t>(0xFFFF, size_bytes / SECTOR_BYTES / (255 * 63)));
    return params;
}

uint8_t VolumeDevice::bios_floppy_type(uint64_t size_bytes) const {
    // Size 0 must be caught here, since floppy_format would answer it with the default drive.
    return floppy && size_bytes > 0 ? floppy_format(size_bytes).bios_type : 0;
}

}  // namespace vask::host
