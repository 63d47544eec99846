#include "host/sector_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <utility>

#include "dos/boot_sector.h"

namespace vask::host {

namespace {

constexpr unsigned FLOPPY_MAJOR = 2;
constexpr unsigned CDROM_MAJOR = 11;
constexpr std::size_t DIRECT_ALIGNMENT_MIN = 4096;
constexpr uint8_t DEVICE_TYPE_FIXED_DISK = 5;
constexpr uint16_t DEVICE_ATTR_NON_REMOVABLE = 0x01;
constexpr uint16_t DEVICE_ATTR_CHANGE_LINE = 0x02;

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

const FloppyFormat& floppy_format(uint64_t bytes) {
    for (const FloppyFormat& format : FLOPPY_FORMATS)
        if (format.bytes == bytes) return format;
    return DEFAULT_FLOPPY;
}

std::string read_text_file(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

std::string sysfs_device_dir(uint64_t device) {
    return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// Whole-buffer pread/pwrite: EINTR is retried; a short transfer (the end of
// the file, or an error after part of it) is a failure.
bool pread_all(int fd, uint8_t* buffer, std::size_t length, uint64_t offset) {
    while (length > 0) {
        const ssize_t n = pread(fd, buffer, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool pwrite_all(int fd, const uint8_t* buffer, std::size_t length, uint64_t offset) {
    while (length > 0) {
        const ssize_t n = pwrite(fd, buffer, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Locks bytes [start, start + length) of the file; length 0: from start to
// the end, however long the file grows.
bool set_ofd_lock(int fd, short type, uint64_t start = 0, uint64_t length = 0) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(start);
    lock.l_len = static_cast<off_t>(length);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

struct AlignedFree {
    void operator()(uint8_t* p) const { std::free(p); }
};

// The block device number of the loop device whose backing file is the file
// (device, inode), if any.
std::optional<uint64_t> loop_device_of(uint64_t file_device, uint64_t file_inode) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/sys/block"), closedir);
    if (!dir) return std::nullopt;
    while (const dirent* item = readdir(dir.get())) {
        const std::string name = item->d_name;
        if (name.rfind("loop", 0) != 0) continue;
        std::string backing = read_text_file("/sys/block/" + name + "/loop/backing_file");
        if (backing.empty()) continue;
        struct stat info {};
        if (stat(backing.c_str(), &info) != 0) continue;
        if (info.st_dev != file_device || info.st_ino != file_inode) continue;
        unsigned major_number = 0, minor_number = 0;
        char colon = 0;
        std::istringstream numbers(read_text_file("/sys/block/" + name + "/dev"));
        if (numbers >> major_number >> colon >> minor_number) return makedev(major_number, minor_number);
    }
    return std::nullopt;
}

// A mount point from /proc/self/mountinfo, where spaces and the like are
// written as octal escapes.
std::string unescape_mount_path(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '7'; })) {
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

SectorVolume::SectorVolume(std::string path, uint8_t drive_index, std::optional<VolumeWindow> window)
    : path_(std::move(path)), window_(window), drive_index_(drive_index) {
    struct stat info {};
    if (stat(path_.c_str(), &info) != 0) return;  // every transfer will fail
    if (S_ISBLK(info.st_mode)) {
        block_device_ = true;
        device_number_ = info.st_rdev;
        cdrom_ = major(info.st_rdev) == CDROM_MAJOR;
        floppy_ = major(info.st_rdev) == FLOPPY_MAJOR;
        // A partition is as removable as the disk that holds it.
        const std::string dir = sysfs_device_dir(device_number_);
        const bool partition = access((dir + "/partition").c_str(), F_OK) == 0;
        removable_ = read_text_file(dir + (partition ? "/../removable" : "/removable")) == "1";
        removable_ = removable_ || floppy_ || cdrom_;
    } else {
        file_device_ = info.st_dev;
        file_inode_ = info.st_ino;
        floppy_ = drive_index < 2;
        removable_ = floppy_;
    }
    // A partition is a fixed disk's, or a removable disk's (a CF card): never a floppy.
    if (window_) {
        floppy_ = false;
        removable_ = block_device_ && removable_;
    }
}

uint64_t SectorVolume::disk_offset(uint64_t volume_offset) const {
    return window_ ? window_->first_sector * SECTOR_BYTES + volume_offset : volume_offset;
}

uint64_t SectorVolume::lock_length() const { return window_ ? window_->sector_count * SECTOR_BYTES : 0; }

uint64_t SectorVolume::volume_bytes(uint64_t disk_bytes) const {
    if (!window_) return disk_bytes;
    // A window that runs past the disk (the disk shrank) holds no volume.
    const uint64_t end = (window_->first_sector + window_->sector_count) * SECTOR_BYTES;
    return end <= disk_bytes ? window_->sector_count * SECTOR_BYTES : 0;
}

// Nothing is left to report to: what was written is committed as far as it
// goes, and the chunk writer goes before the descriptors it writes to.
SectorVolume::~SectorVolume() {
    flush();
    writer_.reset();
}

bool SectorVolume::open_for_reading() {
    if (read_fd_.valid()) return true;
    read_fd_.reset(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!read_fd_.valid()) return false;  // ENOMEDIUM, ENXIO: no disk in the drive
    if (block_device_) {
        media_changed(read_fd_.get());  // records the sequence number of this medium
    } else {
        take_read_lock();
    }
    return true;
}

bool SectorVolume::open_for_writing() {
    if (cdrom_) return false;
    if (write_fd_.valid()) return true;
    write_fd_.reset(open(path_.c_str(), O_RDWR | O_CLOEXEC));
    return write_fd_.valid();
}

std::optional<uint64_t> SectorVolume::size_bytes(int fd) const {
    if (block_device_) {
        uint64_t bytes = 0;
        if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return std::nullopt;
        return volume_bytes(bytes);
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::nullopt;
    return volume_bytes(static_cast<uint64_t>(info.st_size));
}

// True once after the device's disk sequence number changed (a new medium).
bool SectorVolume::media_changed(int fd) {
#ifdef BLKGETDISKSEQ
    if (!block_device_) return false;
    uint64_t sequence = 0;
    if (ioctl(fd, BLKGETDISKSEQ, &sequence) != 0) return false;
    const bool changed = disk_sequence_ && *disk_sequence_ != sequence;
    disk_sequence_ = sequence;
    if (changed) size_.reset();
    return changed;
#else
    (void)fd;
    return false;
#endif
}

bool SectorVolume::within_volume(int fd, uint32_t first, uint16_t count) {
    if (!size_) size_ = size_bytes(fd);
    return size_ && (uint64_t{first} + count) * SECTOR_BYTES <= *size_;
}

int SectorVolume::read(uint32_t first, uint16_t count, void* buffer) {
    if (!open_for_reading()) return -1;
    if (media_changed(read_fd_.get())) return -1;
    if (!within_volume(read_fd_.get(), first, count)) return -1;
    const uint64_t offset = disk_offset(uint64_t{first} * SECTOR_BYTES);
    const std::size_t length = std::size_t{count} * SECTOR_BYTES;
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (written_ || direct_reads_) return read_from_medium(offset, length, bytes);
    return read_all_at(read_fd_.get(), bytes, length, offset, read_bounce_) == 0 ? 0 : -1;
}

int SectorVolume::read_from_medium(uint64_t offset, std::size_t length, uint8_t* buffer) {
    // What this object wrote is handed to the kernel before it is read back;
    // a direct read then makes the kernel write the range out first.
    if (!settle_writes()) return -1;
    read_back_ = true;
    if (!direct_refused_ && !direct_fd_.valid()) {
        direct_fd_.reset(open(path_.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
        if (!direct_fd_.valid()) direct_refused_ = true;
    }
    if (direct_fd_.valid()) {
        std::size_t alignment = DIRECT_ALIGNMENT_MIN;
        int logical_block = 0;
        if (block_device_ && ioctl(direct_fd_.get(), BLKSSZGET, &logical_block) == 0)
            alignment = std::max(alignment, static_cast<std::size_t>(logical_block));
        const uint64_t start = offset / alignment * alignment;
        const uint64_t end = (offset + length + alignment - 1) / alignment * alignment;
        const std::size_t span = static_cast<std::size_t>(end - start);
        std::unique_ptr<uint8_t, AlignedFree> bounce(static_cast<uint8_t*>(std::aligned_alloc(alignment, span)));
        if (!bounce) return -1;
        // The aligned span may reach past the end of a file; only the asked-for
        // part must arrive.
        const std::size_t needed = static_cast<std::size_t>(offset + length - start);
        std::size_t got = 0;
        while (got < needed) {
            const ssize_t n = pread(direct_fd_.get(), bounce.get() + got, span - got,
                                    static_cast<off_t>(start + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EINVAL && got == 0) {
                direct_refused_ = true;  // this file system does not do direct reads
                direct_fd_.reset();
                break;
            }
            if (n <= 0) return -1;
            got += static_cast<std::size_t>(n);
        }
        if (!direct_refused_) {
            std::memcpy(buffer, bounce.get() + (offset - start), length);
            return 0;
        }
    }
    // No direct reads here (tmpfs, some FUSE file systems): commit, and drop
    // the range from the page cache, so the read goes to the medium.
    if (!flush()) return -1;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t start = offset / page * page;
    const uint64_t end = (offset + length + page - 1) / page * page;
    posix_fadvise(read_fd_.get(), static_cast<off_t>(start), static_cast<off_t>(end - start),
                  POSIX_FADV_DONTNEED);
    return pread_all(read_fd_.get(), buffer, length, offset) ? 0 : -1;
}

int SectorVolume::write(uint32_t first, uint16_t count, const void* buffer) {
    if (!open_for_writing()) return -1;
    if (!open_for_reading()) return -1;
    if (media_changed(read_fd_.get())) return -1;
    if (!within_volume(write_fd_.get(), first, count)) return -1;
    if (std::exchange(write_failed_, false)) return -1;
    written_ = true;
    unsynced_ = true;
    const uint64_t offset = disk_offset(uint64_t{first} * SECTOR_BYTES);
    const std::size_t length = std::size_t{count} * SECTOR_BYTES;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (read_back_) {
        if (!settle_writes()) return -1;
        return write_through(offset, length, bytes);
    }
    if (!writer_) writer_ = std::make_unique<ChunkWriter>(write_fd_.get(), true);
    return writer_->write(offset, bytes, length) ? 0 : -1;
}

// A volume read back as it is written (a copy with compare) gains nothing
// from carry and writeback: each chunk must reach the medium before its
// read-back anyway, and a direct write skips the page cache the read-back
// would only have to write out.
int SectorVolume::write_through(uint64_t offset, std::size_t length, const uint8_t* buffer) {
    if (direct_writes_possible()) {
        if (direct_bounce_.size() < length) direct_bounce_ = AlignedBuffer(length);
        std::memcpy(direct_bounce_.get(), buffer, length);
        const int failure = write_all_at(direct_write_fd_.get(), direct_bounce_.get(), length, offset);
        if (failure != EINVAL) return failure == 0 ? 0 : -1;
        direct_write_refused_ = true;  // not for this range after all: go through the cache
        direct_write_fd_.reset();
    }
    return pwrite_all(write_fd_.get(), buffer, length, offset) ? 0 : -1;
}

// Direct writes need 512-byte sectors to be a whole direct I/O unit.
bool SectorVolume::direct_writes_possible() {
    if (direct_write_fd_.valid()) return true;
    if (direct_write_refused_) return false;
    direct_write_refused_ = true;
    UniqueFd fd(open(path_.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC));
    if (!fd.valid()) return false;
    uint32_t offset_alignment = 0;
#ifdef STATX_DIOALIGN
    struct statx info {};
    if (statx(fd.get(), "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 && (info.stx_mask & STATX_DIOALIGN) != 0)
        offset_alignment = info.stx_dio_offset_align;
#endif
    int logical_block = 0;
    if (offset_alignment == 0 && block_device_ && ioctl(fd.get(), BLKSSZGET, &logical_block) == 0)
        offset_alignment = static_cast<uint32_t>(logical_block);
    if (offset_alignment == 0 || SECTOR_BYTES % offset_alignment != 0) return false;
    direct_write_fd_ = std::move(fd);
    direct_write_refused_ = false;
    return true;
}

bool SectorVolume::settle_writes() {
    if (!writer_) return true;
    return writer_->drain();
}

void SectorVolume::release_writers() {
    if (!settle_writes()) write_failed_ = true;
    writer_.reset();
    direct_write_fd_.reset();
    direct_write_refused_ = false;
}

bool SectorVolume::drive_param_block(dos::DriveParamBlock& block) {
    if (!open_for_reading()) return false;
    // A new medium is what DOS builds the block from: the change is taken
    // here, not failed.
    media_changed(read_fd_.get());
    size_.reset();  // identification reads the medium as it is now
    if (!within_volume(read_fd_.get(), 0, 1)) return false;
    uint8_t boot[SECTOR_BYTES];
    const int result = written_ ? read_from_medium(disk_offset(0), sizeof boot, boot)
                                : (pread_all(read_fd_.get(), boot, sizeof boot, disk_offset(0)) ? 0 : -1);
    if (result != 0) return false;
    return dos::build_drive_param_block(boot, sizeof boot, drive_index_, false, block);
}

bool SectorVolume::device_params(dos::DeviceParams& params) {
    if (!open_for_reading()) return false;
    const std::optional<uint64_t> size = size_bytes(read_fd_.get());
    if (!size || *size == 0) return false;  // a drive without its medium
    if (floppy_) {
        const FloppyFormat& format = floppy_format(*size);
        params.device_type = format.device_type;
        params.attributes = DEVICE_ATTR_CHANGE_LINE;
        params.cylinders = format.cylinders;
        return true;
    }
    params.device_type = DEVICE_TYPE_FIXED_DISK;
    params.attributes = removable_ ? 0 : DEVICE_ATTR_NON_REMOVABLE;
    params.cylinders = static_cast<uint16_t>(std::min<uint64_t>(0xFFFF, *size / SECTOR_BYTES / (255 * 63)));
    return true;
}

uint8_t SectorVolume::bios_floppy_type() {
    if (!floppy_ || !open_for_reading()) return 0;
    const std::optional<uint64_t> size = size_bytes(read_fd_.get());
    return size && *size > 0 ? floppy_format(*size).bios_type : 0;
}

bool SectorVolume::lock() {
    if (locked_) return false;
    if (cdrom_) return true;
    if (block_device_) {
        // An exclusive open fails while the device is mounted or held.
        UniqueFd exclusive(open(path_.c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
        if (!exclusive.valid()) return true;
        if (!flush()) write_failed_ = true;  // reported by the next write or flush
        release_writers();
        write_fd_ = std::move(exclusive);
        locked_ = true;
        return false;
    }
    if (attached_to_loop_device()) return true;
    if (!open_for_writing()) return true;
    if (!settle_writes()) write_failed_ = true;  // reported by the next write or flush
    // This object's own read lock would stand in the way of its write lock.
    release_read_lock();
    if (!set_ofd_lock(write_fd_.get(), F_WRLCK, disk_offset(0), lock_length())) {
        take_read_lock();
        return true;
    }
    locked_ = true;
    return false;
}

bool SectorVolume::unlock() {
    if (!locked_) return true;
    const bool committed = flush();
    read_back_ = false;  // the next run may only copy
    if (block_device_) {
        release_writers();
        write_fd_.reset();
    } else {
        set_ofd_lock(write_fd_.get(), F_UNLCK);
        take_read_lock();
    }
    locked_ = false;
    return !committed;
}

bool SectorVolume::flush() {
    bool committed = settle_writes();
    if (std::exchange(write_failed_, false)) committed = false;
    if (write_fd_.valid() && unsynced_) {
        if (fdatasync(write_fd_.get()) != 0) committed = false;
        unsynced_ = false;
    }
    return committed;
}

void SectorVolume::take_read_lock() {
    if (block_device_ || !read_fd_.valid() || read_locked_ || locked_) return;
    read_locked_ = set_ofd_lock(read_fd_.get(), F_RDLCK, disk_offset(0), lock_length());
}

void SectorVolume::release_read_lock() {
    if (!read_locked_) return;
    set_ofd_lock(read_fd_.get(), F_UNLCK);
    read_locked_ = false;
}

bool SectorVolume::stored_in(uint64_t device, uint64_t inode) const {
    if (!block_device_) return file_inode_ != 0 && file_device_ == device && file_inode_ == inode;
    const std::optional<uint64_t> loop = loop_device_of(device, inode);
    return loop && *loop == device_number_;
}

bool SectorVolume::attached_to_loop_device() const {
    return !block_device_ && loop_device_of(file_device_, file_inode_).has_value();
}

std::optional<std::string> SectorVolume::mount_point() const {
    // What is mounted from a disk is its partitions' devices, never a window
    // of the disk itself (a held partition refuses the disk's lock instead).
    if (window_) return std::nullopt;
    std::optional<uint64_t> device;
    if (block_device_) {
        device = device_number_;
    } else if (file_inode_ != 0) {
        device = loop_device_of(file_device_, file_inode_);
    }
    if (!device) return std::nullopt;
    const std::string wanted = std::to_string(major(*device)) + ":" + std::to_string(minor(*device));
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mount_path;
        if (!(fields >> id >> parent >> numbers >> root >> mount_path)) continue;
        if (numbers == wanted && root == "/") return unescape_mount_path(mount_path);
    }
    return std::nullopt;
}

}  // namespace vask::host
