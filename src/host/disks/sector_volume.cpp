#include "host/disks/sector_volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "dos/boot_sector.h"
#include "dos/sector.h"
#include "host/disks/partition_table.h"
#include "host/disks/volume_holders.h"

namespace vask::host {

using dos::SECTOR_BYTES;

namespace {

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

// A partition is a fixed disk's, or a removable disk's (a CF card): never a floppy.
VolumeDevice probe(const std::string& path, uint8_t drive_index, bool window) {
    VolumeDevice device(path, drive_index);
    if (window) {
        device.floppy = false;
        device.removable = device.block_device && device.removable;
    }
    return device;
}

// Why the floppy driver did not take a geometry, from its errno.
std::string geometry_refusal_text(int failure) {
    switch (failure) {
        case EACCES:
        case EPERM: return "no permission to set it (the device must be writable for that)";
        case EINVAL: return "the drive takes no such geometry";
        case EMEDIUMTYPE: return "this device node reads one format only (map /dev/fdN)";
        default: return std::strerror(failure);
    }
}

}  // namespace

SectorVolume::SectorVolume(std::string path, uint8_t drive_index, std::optional<VolumeWindow> window,
                           const WriteCount& writes, VerifiedWritesOpener open_verified_writes,
                           std::unique_ptr<FloppyDriver> floppy_driver)
    : path_(std::move(path)), drive_index_(drive_index), window_(window),
      device_(probe(path_, drive_index, window.has_value())), writes_(writes),
      open_verified_writes_(open_verified_writes ? std::move(open_verified_writes)
                                                 : VerifiedWritesOpener([](int fd) { return VerifiedWrites::open(fd); })),
      floppy_(std::move(floppy_driver)) {
    if (!floppy_ && device_.floppy && device_.block_device) floppy_ = linux_floppy_driver(path_);
}

uint64_t SectorVolume::disk_offset(uint64_t volume_offset) const {
    return window_ ? window_->first_sector * SECTOR_BYTES + volume_offset : volume_offset;
}

uint64_t SectorVolume::volume_bytes(uint64_t disk_bytes) const {
    if (!window_) return disk_bytes;
    // A window that runs past the disk (the disk shrank) holds no volume.
    const uint64_t end = (window_->first_sector + window_->sector_count) * SECTOR_BYTES;
    return end <= disk_bytes ? window_->sector_count * SECTOR_BYTES : 0;
}

uint64_t SectorVolume::lock_length() const { return window_ ? window_->sector_count * SECTOR_BYTES : 0; }

std::optional<uint64_t> SectorVolume::size_bytes(int fd) const {
    const std::optional<uint64_t> bytes = device_.size_bytes(fd);
    if (!bytes) return std::nullopt;
    return volume_bytes(*bytes);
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
    if (device_.block_device) {
        media_changed(read_fd_.get());  // records the sequence number of this medium
    } else {
        take_read_lock();
    }
    return true;
}

// The checks the lock makes, made by every write open, locked or not: a
// device is opened exclusively (which fails while it is mounted or held),
// and nothing else may hold a file.
bool SectorVolume::open_for_writing() {
    if (device_.cdrom) return false;
    if (write_fd_.valid()) return true;
    if (device_.block_device) {
        UniqueFd exclusive(open(path_.c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
        if (!exclusive.valid() || held_by_locks(exclusive.get(), exclusive.get())) return false;
        write_fd_ = std::move(exclusive);
        return true;
    }
    if (holder()) return false;
    write_fd_.reset(open(path_.c_str(), O_RDWR | O_CLOEXEC));
    return write_fd_.valid();
}

std::vector<ByteRange> SectorVolume::ranges_others_must_not_lock(int fd) {
    if (!window_) return {ByteRange{0, 0}};
    // A lock inside another partition is that partition's user's (another
    // run on it); the rest of the disk is this volume's as much as its own
    // window is. A disk whose table cannot be read shares nothing.
    std::vector<ByteRange> others;
    const std::optional<uint64_t> disk_bytes = device_.size_bytes(fd);
    if (disk_bytes) {
        const PartitionTable table = decode_partition_table(
            [&](uint64_t sector, uint8_t* buffer) {
                return read_all_at(fd, buffer, SECTOR_BYTES, sector * SECTOR_BYTES, read_bounce_) == 0;
            },
            *disk_bytes / SECTOR_BYTES);
        for (const Partition& partition : table.problem.empty() ? table.partitions : std::vector<Partition>{}) {
            if (is_extended_partition_type(partition.type)) continue;
            if (partition.first_sector == window_->first_sector && partition.sector_count == window_->sector_count)
                continue;
            others.push_back({partition.first_sector * SECTOR_BYTES, partition.sector_count * SECTOR_BYTES});
        }
    }
    return ranges_outside(std::move(others));
}

bool SectorVolume::held_by_locks(int probe_fd, int read_fd) {
    for (const ByteRange& range : ranges_others_must_not_lock(read_fd))
        if (locked_by_others(probe_fd, range)) return true;
    return false;
}

std::optional<std::string> SectorVolume::holder() {
    if (const std::optional<std::string> mounted = device_.mount_point()) return "mounted on " + *mounted;
    if (device_.block_device) {
        if (write_fd_.valid()) return std::nullopt;  // this object holds it
        UniqueFd exclusive(open(path_.c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
        if (exclusive.valid()) {
            if (!held_by_locks(exclusive.get(), exclusive.get())) return std::nullopt;
            return "locked by " + process_opening_device(device_.device_number).value_or("another program");
        }
        if (errno != EBUSY) return std::nullopt;  // a read-only device is write-protected, not held
        if (const std::optional<std::string> kernel = kernel_holder(device_.device_number)) return "held by " + *kernel;
        return "held by " + process_opening_device(device_.device_number).value_or("another program");
    }
    if (const std::optional<std::string> loop = device_.attached_loop_device()) return "held by the loop device " + *loop;
    // This object's own locks do not count: they are asked through their
    // descriptor (a new one, without locks, when it has none open).
    UniqueFd own;
    int probe = locked_ ? write_fd_.get() : read_fd_.get();
    if (!locked_ && !read_fd_.valid()) {
        own.reset(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!own.valid()) return std::nullopt;  // nothing to write either: the write open fails
        probe = own.get();
    }
    if (!held_by_locks(probe, probe)) return std::nullopt;
    return "held by " + process_locking(device_.file_device, device_.file_inode).value_or("another program");
}

// True once after the device's disk sequence number changed (a new medium).
bool SectorVolume::media_changed(int fd) {
    const std::optional<uint64_t> sequence = device_.disk_sequence(fd);
    if (!sequence) return false;
    const bool changed = disk_sequence_ && *disk_sequence_ != *sequence;
    disk_sequence_ = sequence;
    if (changed) {
        forget_floppy_medium();
        size_.reset();
        if (read_ahead_) read_ahead_->forget();
    }
    return changed;
}

bool SectorVolume::within_volume(int fd, uint32_t first, uint16_t count) {
    if (!size_) size_ = size_bytes(fd);
    return size_ && (uint64_t{first} + count) * SECTOR_BYTES <= *size_;
}

int SectorVolume::read(uint32_t first, uint16_t count, void* buffer) {
    if (!open_for_reading()) return -1;
    if (media_changed(read_fd_.get())) return -1;
    if (floppy_ && !floppy_format_ready(false)) {
        // Sector 0 reads under any geometry: the insert-disk check's read.
        if (first != 0 || count != 1 || floppy_state_ == FloppyFormatState::set) return -1;
        return read_sector_zero_from_medium(static_cast<uint8_t*>(buffer)) ? 0 : -1;
    }
    if (!within_volume(read_fd_.get(), first, count)) return -1;
    const uint64_t offset = disk_offset(dos::byte_of(first));
    const std::size_t length = std::size_t{count} * SECTOR_BYTES;
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (written_ || direct_reads_) return read_from_medium(offset, length, bytes);
    if (!read_ahead_) read_ahead_ = std::make_unique<ReadAhead>(read_fd_.get(), writes_);
    if (read_ahead_->read(bytes, length, offset, disk_offset(*size_)) == static_cast<int64_t>(length)) return 0;
    // A block device's page cache reads whole pages and more: one unreadable
    // sector fails the sectors beside it (the boot sector, for a bad first
    // FAT sector). The medium is asked again for exactly these sectors.
    if (!device_.block_device) return -1;
    return read_medium_span(offset, length, bytes);
}

void SectorVolume::set_reads_from_medium(bool on) {
    direct_reads_ = on;
    if (read_ahead_) read_ahead_->forget();
}

int SectorVolume::read_from_medium(uint64_t offset, std::size_t length, uint8_t* buffer) {
    // What this object wrote is handed to the kernel before it is read back;
    // a direct read then makes the kernel write the range out first.
    if (!settle_writes()) return -1;
    read_back_ = true;
    return read_medium_span(offset, length, buffer);
}

int SectorVolume::read_medium_span(uint64_t offset, std::size_t length, uint8_t* buffer) {
    if (!direct_refused_ && !direct_fd_.valid()) {
        direct_fd_.reset(open(path_.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
        if (!direct_fd_.valid()) direct_refused_ = true;
    }
    if (direct_fd_.valid()) {
        // The span read is the asked-for sectors, rounded out only where the
        // file or device needs a larger direct I/O unit: a sector read alone
        // cannot fail for a bad sector beside it. Where the host does not say,
        // the sectors are tried as they are (a refusal, EINVAL, ends direct
        // reads below). The memory is aligned to a page at least.
        const std::size_t memory_alignment = device_.direct_read_alignment(direct_fd_.get());
        const uint32_t unit = device_.direct_write_alignment(direct_fd_.get());
        const uint64_t alignment = unit == 0 || SECTOR_BYTES % unit == 0 ? SECTOR_BYTES : memory_alignment;
        const uint64_t start = offset / alignment * alignment;
        const uint64_t end = (offset + length + alignment - 1) / alignment * alignment;
        const std::size_t span = static_cast<std::size_t>(end - start);
        // Kept from read to read; memory that cannot be had fails the read,
        // not the program.
        if (medium_bounce_.size() < span || medium_bounce_alignment_ < memory_alignment) {
            try {
                medium_bounce_ = AlignedBuffer(span, memory_alignment);
                medium_bounce_alignment_ = memory_alignment;
            } catch (const std::bad_alloc&) {
                return -1;
            }
        }
        AlignedBuffer& bounce = medium_bounce_;
        // The aligned span may reach past the end of a file; only the asked-for
        // part must arrive.
        const std::size_t needed = static_cast<std::size_t>(offset + length - start);
        std::size_t arrived = 0;
        const int failure = read_at_least(direct_fd_.get(), bounce.get(), needed, span, start, &arrived);
        if (failure == 0) {
            std::memcpy(buffer, bounce.get() + (offset - start), length);
            return 0;
        }
        if (failure != EINVAL || arrived != 0) return -1;
        direct_refused_ = true;  // this file system does not do direct reads
        direct_fd_.reset();
    }
    // No direct reads here (tmpfs, some FUSE file systems): commit, and drop
    // the range from the page cache, so the read goes to the medium.
    if (!flush()) return -1;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t start = offset / page * page;
    const uint64_t end = (offset + length + page - 1) / page * page;
    posix_fadvise(read_fd_.get(), static_cast<off_t>(start), static_cast<off_t>(end - start),
                  POSIX_FADV_DONTNEED);
    return read_all_at(read_fd_.get(), buffer, length, offset, read_bounce_) == 0 ? 0 : -1;
}

bool SectorVolume::ready_to_write(uint32_t first, uint16_t count) {
    if (!open_for_writing()) return false;
    if (!open_for_reading()) return false;
    if (media_changed(read_fd_.get())) return false;
    if (floppy_ && !floppy_format_ready(false)) return false;
    if (!within_volume(write_fd_.get(), first, count)) return false;
    if (std::exchange(write_failed_, false)) return false;
    if (read_ahead_) read_ahead_->forget();  // from now on reads come from the medium
    written_ = true;
    unsynced_ = true;
    return true;
}

int SectorVolume::write(uint32_t first, uint16_t count, const void* buffer) {
    if (!ready_to_write(first, count)) return -1;
    const uint64_t offset = disk_offset(dos::byte_of(first));
    const std::size_t length = std::size_t{count} * SECTOR_BYTES;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (read_back_) {
        if (!settle_writes()) return -1;
        return write_through(offset, length, bytes);
    }
    if (!writer_)
        writer_ = std::make_unique<ChunkWriter>(
            write_fd_.get(), Holding::gathered,
            [this](int fd, const uint8_t* data, std::size_t bytes_to_write, uint64_t at) {
                return write_accounted(fd, data, bytes_to_write, at);
            });
    return writer_->write(offset, bytes, length) ? 0 : -1;
}

int SectorVolume::write_accounted(int fd, const uint8_t* data, std::size_t length, uint64_t offset) {
    std::size_t written = 0;
    const int failure = write_all_at_counting(fd, data, length, offset, written);
    note_written(offset, written);
    return failure;
}

void SectorVolume::note_written(uint64_t offset, std::size_t length) {
    if (length == 0) return;
    written_start_ = std::min(written_start_.value_or(offset), offset);
    written_end_ = std::max(written_end_, offset + length);
}

dos::SectorSpan SectorVolume::take_written_span() {
    if (!settle_writes()) write_failed_ = true;  // reported by the next write or flush
    dos::SectorSpan span;
    if (written_start_) {
        const uint64_t base = disk_offset(0);
        const auto sector = [&](uint64_t offset, bool up) {
            const uint64_t within = offset > base ? offset - base : 0;
            return static_cast<uint32_t>(std::min<uint64_t>((within + (up ? SECTOR_BYTES - 1 : 0)) / SECTOR_BYTES,
                                                            UINT32_MAX));
        };
        span.first = sector(*written_start_, false);
        span.end = sector(written_end_, true);
    }
    written_start_.reset();
    written_end_ = 0;
    return span;
}

// A volume read back as it is written (a copy with compare) gains nothing
// from carry and writeback: each chunk must reach the medium before its
// read-back anyway, and a direct write skips the page cache the read-back
// would only have to write out.
int SectorVolume::write_through(uint64_t offset, std::size_t length, const uint8_t* buffer) {
    if (direct_writes_possible()) {
        if (direct_bounce_.size() < length) direct_bounce_ = AlignedBuffer(length);
        std::memcpy(direct_bounce_.get(), buffer, length);
        const int failure = write_accounted(direct_write_fd_.get(), direct_bounce_.get(), length, offset);
        if (failure != EINVAL) return failure == 0 ? 0 : -1;
        direct_write_refused_ = true;  // not for this range after all: go through the cache
        verified_.reset();             // before its descriptor goes (it has nothing on its way)
        direct_write_fd_.reset();
    }
    return write_accounted(write_fd_.get(), buffer, length, offset) == 0 ? 0 : -1;
}

// Direct writes need 512-byte sectors to be a whole direct I/O unit.
// Refused once (a chunk's direct write met EINVAL), the volume's writes go
// through the cache for good, though the descriptor stays for the chunks still
// on their way.
bool SectorVolume::direct_writes_possible() {
    if (direct_write_refused_) return false;
    if (direct_write_fd_.valid()) return true;
    direct_write_refused_ = true;
    UniqueFd fd(open(path_.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC));
    if (!fd.valid()) return false;
    const uint32_t offset_alignment = device_.direct_write_alignment(fd.get());
    if (offset_alignment == 0 || SECTOR_BYTES % offset_alignment != 0) return false;
    direct_write_fd_ = std::move(fd);
    direct_write_refused_ = false;
    return true;
}

bool SectorVolume::settle_writes() {
    if (verified_) verified_->wait_all();
    if (!writer_) return true;
    return writer_->drain();
}

void SectorVolume::release_writers() {
    if (!settle_writes()) write_failed_ = true;
    writer_.reset();
    verified_.reset();  // before its descriptor goes
    direct_write_fd_.reset();
    direct_write_refused_ = false;
}

uint16_t SectorVolume::verified_write_depth() {
    if (!open_for_writing() || !direct_writes_possible()) return 1;
    return static_cast<uint16_t>(VerifiedWrites::DEPTH);
}

// A chunk goes on its way as a write that reads back: what the chunk writer
// holds goes out first, and every later write goes to the medium at its call.
int SectorVolume::start_verified_write(uint32_t first, uint16_t count, const void* buffer) {
    if (!direct_writes_possible() || (verified_ && verified_->on_their_way() == VerifiedWrites::DEPTH))
        return write(first, count, buffer);
    if (!ready_to_write(first, count)) return -1;
    if (writer_ && !writer_->drain()) return -1;  // what it holds goes out before the chunks on their way
    read_back_ = true;
    if (!verified_) verified_ = open_verified_writes_(direct_write_fd_.get());
    verified_->start(disk_offset(dos::byte_of(first)), static_cast<const uint8_t*>(buffer),
                     std::size_t{count} * SECTOR_BYTES);
    return 0;
}

dos::Services::VerifiedWrite SectorVolume::finish_verified_write(uint32_t first, uint16_t count, void* read_back) {
    using Verified = dos::Services::VerifiedWrite;
    const auto chunk = std::make_pair(disk_offset(dos::byte_of(first)), std::size_t{count} * SECTOR_BYTES);
    if (!verified_ || verified_->oldest() != chunk)  // it went as a write of its own
        return read(first, count, read_back) == 0 ? Verified::read_back : Verified::read_back_failed;
    std::size_t written = 0;
    const ChunkOutcome outcome = verified_->finish_oldest(static_cast<uint8_t*>(read_back), &written);
    note_written(chunk.first, written);
    switch (outcome) {
        case ChunkOutcome::read_back: return Verified::read_back;
        case ChunkOutcome::write_failed: return Verified::write_failed;
        case ChunkOutcome::read_back_failed:
            // The kernel joins the reads of neighbouring chunks into one
            // request, which fails whole for an unreadable sector in either:
            // the chunk is read again alone before its read-back fails.
            return read_medium_span(chunk.first, chunk.second, static_cast<uint8_t*>(read_back)) == 0
                       ? Verified::read_back
                       : Verified::read_back_failed;
        case ChunkOutcome::refused: break;
    }
    // Not this file system's direct I/O after all: the chunk, of which
    // nothing was written (read_back holds its bytes), goes through the
    // cache, to be read back from the medium as any such write is.
    direct_write_refused_ = true;
    auto* bytes = static_cast<uint8_t*>(read_back);
    if (write_accounted(write_fd_.get(), bytes, chunk.second, chunk.first) != 0) return Verified::write_failed;
    return read_from_medium(chunk.first, chunk.second, bytes) == 0 ? Verified::read_back : Verified::read_back_failed;
}

void SectorVolume::abandon_verified_writes() {
    if (verified_) verified_->drop_all();
}

bool SectorVolume::drive_param_block(dos::DriveParamBlock& block) {
    if (!open_for_reading()) return false;
    // A new medium is what DOS builds the block from: the change is taken
    // here, not failed.
    media_changed(read_fd_.get());
    size_.reset();  // identification reads the medium as it is now
    if (floppy_ && !floppy_format_ready(true)) return false;
    if (!within_volume(read_fd_.get(), 0, 1)) return false;
    uint8_t boot[SECTOR_BYTES];
    int result = written_ ? read_from_medium(disk_offset(0), sizeof boot, boot)
                          : read_all_at(read_fd_.get(), boot, sizeof boot, disk_offset(0), read_bounce_);
    // Through the page cache an unreadable sector beside it fails it too.
    if (result != 0 && !written_ && device_.block_device) result = read_medium_span(disk_offset(0), sizeof boot, boot);
    if (result != 0) return false;
    return dos::build_drive_param_block(boot, sizeof boot, drive_index_, false, block);
}

bool SectorVolume::device_params(dos::DeviceParams& params) {
    if (!open_for_reading()) return false;
    const std::optional<uint64_t> size = size_bytes(read_fd_.get());
    if (!size || *size == 0) return false;  // a drive without its medium
    params = device_.device_params(*size);
    return true;
}

std::optional<uint64_t> SectorVolume::device_sectors() {
    if (!open_for_reading()) return std::nullopt;
    if (floppy_ && !floppy_format_ready(false)) return std::nullopt;
    const std::optional<uint64_t> bytes = size_bytes(read_fd_.get());
    if (!bytes) return std::nullopt;
    return *bytes / SECTOR_BYTES;
}

uint8_t SectorVolume::bios_floppy_type() {
    if (!device_.floppy || !open_for_reading()) return 0;
    const std::optional<uint64_t> size = size_bytes(read_fd_.get());
    return size ? device_.bios_floppy_type(*size) : 0;
}

dos::LockResult SectorVolume::lock() {
    if (locked_) return dos::LockResult::succeeded;
    if (device_.cdrom) return dos::LockResult::failed;
    if (device_.block_device) {
        // The write descriptor is an exclusive open: it holds the device.
        if (!open_for_writing()) return dos::LockResult::failed;
        locked_ = true;
        return dos::LockResult::succeeded;
    }
    if (holder()) return dos::LockResult::failed;
    if (!open_for_writing()) return dos::LockResult::failed;
    if (!settle_writes()) write_failed_ = true;  // reported by the next write or flush
    // This object's own read lock would stand in the way of its write lock.
    release_read_lock();
    if (!set_ofd_lock(write_fd_.get(), F_WRLCK, disk_offset(0), lock_length())) {
        take_read_lock();
        return dos::LockResult::failed;
    }
    locked_ = true;
    return dos::LockResult::succeeded;
}

dos::LockResult SectorVolume::unlock() {
    if (!locked_) return dos::LockResult::failed;
    const bool committed = flush();
    read_back_ = false;  // the next run may only copy
    if (device_.block_device) {
        release_writers();
        write_fd_.reset();
        locked_ = false;
    } else {
        set_ofd_lock(write_fd_.get(), F_UNLCK);
        locked_ = false;
        take_read_lock();
    }
    return committed ? dos::LockResult::succeeded : dos::LockResult::failed;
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
    if (device_.block_device || !read_fd_.valid() || read_locked_ || locked_) return;
    read_locked_ = set_ofd_lock(read_fd_.get(), F_RDLCK, disk_offset(0), lock_length());
}

void SectorVolume::release_read_lock() {
    if (!read_locked_) return;
    set_ofd_lock(read_fd_.get(), F_UNLCK);
    read_locked_ = false;
}

bool SectorVolume::floppy_format_ready(bool take_new_medium) {
    if (floppy_state_ == FloppyFormatState::set) {
        // Identification asks the drive (and finds a disk changed while
        // nothing read it); a transfer, which may have others of the
        // controller's on their way, only the driver's record.
        if (take_new_medium) {
            const std::optional<FloppyGeometry> now = floppy_->geometry();
            if (now && *now == floppy_geometry_) return true;
        } else {
            const std::optional<FloppyMediumState> now = floppy_->medium_state();
            if (!now || (!now->changed && now->generation == floppy_generation_)) return true;
        }
        forget_floppy_medium();  // another medium: the driver forgot the format it was given
        if (!take_new_medium) return false;
    }
    // A refusal stands for the transfers; identification looks again.
    if (floppy_state_ == FloppyFormatState::refused && !take_new_medium) return false;
    return take_floppy_format();
}

bool SectorVolume::take_floppy_format() {
    forget_floppy_medium();
    std::array<uint8_t, SECTOR_BYTES> boot{};
    if (!open_for_reading() || !read_sector_zero_from_medium(boot.data())) return false;
    // A boot sector DOS would not mount states no format: the volume is not
    // recognised, and there is nothing to refuse.
    dos::DriveParamBlock block{};
    if (!dos::build_drive_param_block(boot.data(), SECTOR_BYTES, drive_index_, false, block)) return false;
    const dos::BootGeometry stated = dos::boot_sector_geometry(boot.data());
    const FloppyDrive drive = floppy_drive_of(floppy_->drive_params().value_or(FloppyDriveParams{}));
    const FloppyChoice choice = choose_floppy_geometry(stated, drive);
    using Reason = dos::MediumRefusal::Reason;
    dos::MediumRefusal refusal;
    switch (choice.outcome) {
        case FloppyChoice::Outcome::no_such_format:
            refusal.reason = Reason::unknown_floppy_format;
            refusal.sectors_per_track = stated.sectors_per_track;
            refusal.heads = stated.heads;
            refusal.total_sectors = stated.total_sectors;
            refuse_floppy_format(refusal);
            return false;
        case FloppyChoice::Outcome::drive_cannot_hold:
            refusal.reason = Reason::floppy_format_not_for_drive;
            refusal.format = choice.format->name;
            refusal.drive = floppy_drive_name(drive);
            refuse_floppy_format(refusal);
            return false;
        case FloppyChoice::Outcome::geometry:
            break;
    }
    if (floppy_->geometry() != choice.geometry) {
        if (const int failure = floppy_->set_geometry(choice.geometry); failure != 0) {
            refusal.reason = Reason::floppy_geometry_refused;
            refusal.format = choice.format->name;
            refusal.why = geometry_refusal_text(failure);
            refuse_floppy_format(refusal);
            return false;
        }
    }
    // What the page cache and the read-ahead hold of the device may be read
    // under the driver's guess, or be another disk's (a change the driver
    // noticed, not the kernel); and the driver gives the medium's size at
    // the next open of the device.
    posix_fadvise(read_fd_.get(), 0, 0, POSIX_FADV_DONTNEED);
    read_ahead_.reset();
    release_read_lock();
    read_fd_.reset();
    if (!open_for_reading()) return false;
    size_.reset();
    floppy_geometry_ = choice.geometry;
    floppy_generation_ = floppy_->medium_state().value_or(FloppyMediumState{}).generation;
    floppy_state_ = FloppyFormatState::set;
    return true;
}

void SectorVolume::refuse_floppy_format(dos::MediumRefusal refusal) {
    floppy_refusal_ = std::move(refusal);
    floppy_state_ = FloppyFormatState::refused;
}

void SectorVolume::forget_floppy_medium() {
    floppy_state_ = FloppyFormatState::unknown;
    floppy_refusal_ = {};
}

// Not through the page cache: a cached read reads ahead past sector 0 with
// whatever geometry the driver guessed. A volume file on a file system that
// takes no direct reads has no geometry to guess: it is read as it is.
bool SectorVolume::read_sector_zero_from_medium(uint8_t* buffer) {
    UniqueFd direct(open(path_.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    if (direct.valid()) {
        AlignedBuffer aligned(SECTOR_BYTES, device_.direct_read_alignment(direct.get()));
        const int failure = read_at_least(direct.get(), aligned.get(), SECTOR_BYTES, SECTOR_BYTES, disk_offset(0));
        if (failure == 0) {
            std::memcpy(buffer, aligned.get(), SECTOR_BYTES);
            return true;
        }
        if (failure != EINVAL) return false;
    }
    return read_all_at(read_fd_.get(), buffer, SECTOR_BYTES, disk_offset(0), read_bounce_) == 0;
}

}  // namespace vask::host
