#include "host/linux_services.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <set>
#include <new>
#include <system_error>

#include "dos/boot_sector.h"
#include "dos/program_exit.h"
#include "dos/sector.h"
#include "host/base/signals.h"
#include "host/terminal/capabilities.h"

namespace vask::host {

using dos::SECTOR_BYTES;

namespace {

constexpr uint16_t DOS_ERROR_INVALID_FUNCTION = 0x01;
constexpr uint16_t IOCTL_REMOVABLE = 0;
constexpr uint16_t IOCTL_FIXED = 1;
// A poll straight after an empty one waits this long for input (which ends
// the wait at once): an idle screen wakes about 30 times a second.
constexpr int IDLE_POLL_WAIT_MS = 30;
// A key wait on the full screen looks at the terminal's size this often.
constexpr int KEY_WAIT_PIECE_MS = 100;
constexpr uint32_t FREE_SPACE_BYTES_PER_SECTOR = SECTOR_BYTES;
constexpr uint32_t MAX_SECTORS_PER_CLUSTER = 128;  // 64 KB clusters
constexpr uint32_t MAX_CLUSTERS = 0xFFFF;
constexpr int EXIT_SIGNAL_BASE = 128;
// BIOS timer: 1,193,182 Hz / 65,536 a tick.
constexpr unsigned __int128 TIMER_HZ = 1193182;
constexpr unsigned __int128 TICK_DIVISOR = 65536;

// A sector volume refuses writes where the host does: a CD-ROM, a read-only
// block device (losetup -r, a locked card, a write-protected floppy), a volume file that cannot be
// opened for writing (no permission, a read-only mount, an immutable file).
// Only opened to ask; nothing is written. Anything else that fails here is
// left for the run's own write to find.
bool refuses_writes(const SectorVolume& volume) {
    if (volume.device().cdrom) return true;
    if (volume.device().block_device) {
        UniqueFd device(open(volume.path().c_str(), O_RDONLY | O_CLOEXEC));
        int read_only = 0;
        if (device.valid() && ioctl(device.get(), BLKROGET, &read_only) == 0 && read_only != 0) return true;
        // A floppy's write protection is known to its driver only: it
        // refuses an open for writing (without O_NONBLOCK, which would skip
        // the check).
        UniqueFd writable(open(volume.path().c_str(), O_WRONLY | O_CLOEXEC));
        return !writable.valid() && (errno == EROFS || errno == EACCES);
    }
    UniqueFd file(open(volume.path().c_str(), O_WRONLY | O_CLOEXEC));
    return !file.valid() && (errno == EACCES || errno == EPERM || errno == EROFS);
}

int64_t monotonic_nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace

dos::FreeSpace free_space_fields(uint64_t free_bytes) {
    dos::FreeSpace space;
    space.bytes_per_sector = FREE_SPACE_BYTES_PER_SECTOR;
    uint32_t sectors_per_cluster = 1;
    while (sectors_per_cluster < MAX_SECTORS_PER_CLUSTER &&
           free_bytes / (uint64_t{sectors_per_cluster} * FREE_SPACE_BYTES_PER_SECTOR) > MAX_CLUSTERS)
        sectors_per_cluster *= 2;
    const uint64_t clusters = free_bytes / (uint64_t{sectors_per_cluster} * FREE_SPACE_BYTES_PER_SECTOR);
    space.sectors_per_cluster = static_cast<uint16_t>(sectors_per_cluster);
    space.free_clusters = static_cast<uint16_t>(std::min<uint64_t>(clusters, MAX_CLUSTERS));
    return space;
}

LinuxServices::LinuxServices(const DriveMap& map)
    : current_drive_(map.current_drive),
      start_nanoseconds_(monotonic_nanoseconds()),
      console_([](std::string_view text) { write_all(STDOUT_FILENO, text); }, isatty(STDOUT_FILENO) == 1),
      keys_([this] { check_signals(); }) {
    install_signal_handlers();
    for (std::size_t d = 0; d < map.drives.size(); ++d) {
        if (!map.drives[d]) continue;
        const MappedDrive& mapped = *map.drives[d];
        Drive& drive = drives_[d];
        if (mapped.kind == DriveKind::directory) {
            drive.files = std::make_unique<DirectoryDrive>(mapped.path);
        } else if (mapped.kind == DriveKind::new_volume_file) {
            drive.new_volume_path = mapped.path;
        } else {
            std::optional<VolumeWindow> window;
            if (mapped.partition) window = VolumeWindow{mapped.partition->first_sector, mapped.partition->sector_count};
            drive.volume = std::make_unique<SectorVolume>(mapped.path, static_cast<uint8_t>(d), window, writes_);
            // What is mounted from a disk is its partitions' devices, never a
            // window of the disk itself (a held partition refuses the disk's lock).
            const std::optional<std::string> mounted =
                window ? std::nullopt : drive.volume->device().mount_point();
            if (mounted)
                drive.files = std::make_unique<DirectoryDrive>(*mounted);
        }
        drive_count_ = std::max<uint16_t>(drive_count_, static_cast<uint16_t>(d + 1));
    }
    // A mapped volume file is a drive, not an image in a directory: searches
    // leave it out (it can still be named, and refusals still protect it).
    std::set<std::string> volume_files;
    for (const std::optional<MappedDrive>& mapped : map.drives) {
        if (!mapped || (mapped->kind != DriveKind::volume_file && mapped->kind != DriveKind::new_volume_file))
            continue;
        std::error_code error;
        const std::filesystem::path real = std::filesystem::weakly_canonical(mapped->path, error);
        if (!error) volume_files.insert(real.string());
    }
    for (Drive& drive : drives_)
        if (drive.files) drive.files->leave_out_of_searches(volume_files);
}

LinuxServices::~LinuxServices() {
    file_handles_.close_all();  // before the volumes' locks go
    for (Drive& drive : drives_)
        if (drive.volume && drive.volume->locked()) drive.volume->unlock();
}

void LinuxServices::check_signals() {
    if (const int signal_number = termination_signal(); signal_number != 0 && !terminating_) {
        terminating_ = true;
        throw dos::ProgramExit{dos::EndCause::termination_signal, static_cast<uint16_t>(EXIT_SIGNAL_BASE + signal_number)};
    }
    if (take_break_request()) {
        if (!break_handler_) {
            request_break();  // kept until a handler is installed
            return;
        }
        const std::function<void()> handler = break_handler_;
        handler();
    }
}

// Every call but the input ones (keys, mouse, the clock a wait loop reads)
// ends a wait for keys: the terminal is in raw mode only while one lasts.
void LinuxServices::service_call() {
    last_poll_empty_ = false;
    keys_.end_wait();
    check_signals();
}

void LinuxServices::input_call() { check_signals(); }

void LinuxServices::show_and_read(bool idle, int wait_ms) {
    full_screen_->present(screen_, idle);
    full_screen_->read_input(wait_ms);
}

LinuxServices::Drive* LinuxServices::drive_at(uint8_t drive) {
    if (drive < 1 || drive > drives_.size()) return nullptr;
    Drive& d = drives_[drive - 1];
    return d.files || d.volume || !d.new_volume_path.empty() ? &d : nullptr;
}

DirectoryDrive* LinuxServices::files_of(const std::string& path, std::string& rest) {
    uint8_t drive = static_cast<uint8_t>(current_drive_ + 1);
    rest = path;
    if (path.size() >= 2 && path[1] == ':') {
        const char letter = path[0];
        if (letter >= 'A' && letter <= 'Z') {
            drive = static_cast<uint8_t>(letter - 'A' + 1);
        } else if (letter >= 'a' && letter <= 'z') {
            drive = static_cast<uint8_t>(letter - 'a' + 1);
        } else {
            return nullptr;
        }
        rest = path.substr(2);
    }
    Drive* d = drive_at(drive);
    return d != nullptr ? d->files.get() : nullptr;
}

// --- Program and directories ---------------------------------------------------

dos::Version LinuxServices::version() {
    service_call();
    return REPORTED_VERSION;
}

void LinuxServices::set_break_handler(std::function<void()> handler) {
    break_handler_ = std::move(handler);
    service_call();
}

uint8_t LinuxServices::current_drive() {
    service_call();
    return current_drive_;
}

bool LinuxServices::current_directory(uint8_t drive, std::string& path) {
    service_call();
    Drive* d = drive_at(drive == 0 ? static_cast<uint8_t>(current_drive_ + 1) : drive);
    if (d == nullptr) return false;
    path = d->files ? d->files->current_directory() : "";
    return true;
}

bool LinuxServices::change_directory(const std::string& path) {
    service_call();
    std::string rest;
    DirectoryDrive* files = files_of(path, rest);
    if (files == nullptr) return false;
    return files->change_directory(rest);
}

bool LinuxServices::find_first(const std::string& pattern, uint8_t attributes, dos::DirSearch& search) {
    service_call();
    search = dos::DirSearch{};
    std::string rest;
    DirectoryDrive* files = files_of(pattern, rest);
    return files != nullptr && files->find(rest, attributes, search.matches);
}

// --- Files ---------------------------------------------------------------------

// A file that holds a mapped volume is never written or removed through a
// directory drive: a backup named after its own source file would truncate
// the source before reading it.
bool LinuxServices::holds_mapped_volume(const std::string& host_path) const {
    struct stat info {};
    if (stat(host_path.c_str(), &info) != 0) return false;
    for (const Drive& drive : drives_)
        if (drive.volume && drive.volume->device().stored_in(info.st_dev, info.st_ino)) return true;
    return false;
}

namespace {

// A file that the program writes is locked for as long as its handle is open,
// like a volume: the write lock is taken before anything of the file changes,
// and refused while another open file description holds any lock on it (a
// second run writing or reading the same image). A reader takes a read lock
// where it can and reads anyway. fd, or -1 (fd closed) when a write lock
// was refused.
int locked_for(int fd, short type) {
    if (fd < 0) return fd;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0 || type == F_RDLCK) return fd;
    close(fd);
    return -1;
}

}  // namespace

int LinuxServices::create_file(const std::string& path) {
    service_call();
    std::string rest;
    DirectoryDrive* files = files_of(path, rest);
    if (files == nullptr) return dos::NO_HANDLE;
    const std::optional<DirectoryDrive::Location> location = files->locate(rest, false);
    if (!location || location->leaf.empty()) return dos::NO_HANDLE;
    if (const std::optional<ListedEntry> entry = files->find_entry(*location)) {
        if (entry->attributes & dos::ATTR_DIRECTORY) return dos::NO_HANDLE;
        const std::string host = DirectoryDrive::host_path(*location, *entry);
        if (holds_mapped_volume(host)) return dos::NO_HANDLE;
        // Written over in place, answering as the emptied file (host/files/file_handles.h).
        return file_handles_.add_written_over(locked_for(open(host.c_str(), O_RDWR | O_CLOEXEC), F_WRLCK));
    }
    // O_EXCL: a name that is not listed (a link out of the drive) is never
    // followed to create a file elsewhere.
    const std::string host = location->host_directory + "/" + new_host_name(location->leaf);
    return file_handles_.add(locked_for(open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666), F_WRLCK),
                             location->host_directory);
}

int LinuxServices::open_file(const std::string& path, dos::OpenMode mode) {
    service_call();
    std::string rest;
    DirectoryDrive* files = files_of(path, rest);
    if (files == nullptr) return dos::NO_HANDLE;
    const std::optional<DirectoryDrive::Location> location = files->locate(rest, false);
    if (!location) return dos::NO_HANDLE;
    const std::optional<ListedEntry> entry = files->find_entry(*location);
    if (!entry || (entry->attributes & dos::ATTR_DIRECTORY)) return dos::NO_HANDLE;
    const std::string host = DirectoryDrive::host_path(*location, *entry);
    if (mode == dos::OpenMode::read_write && holds_mapped_volume(host)) return dos::NO_HANDLE;
    const bool writing = mode == dos::OpenMode::read_write;
    return file_handles_.add(locked_for(open(host.c_str(), (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC),
                                        writing ? F_WRLCK : F_RDLCK));
}

int32_t LinuxServices::read_file(int handle, void* buffer, uint32_t count) {
    service_call();
    return file_handles_.read(handle, buffer, count);
}

int32_t LinuxServices::write_file(int handle, const void* buffer, uint32_t count) {
    service_call();
    ++writes_.writes;
    return file_handles_.write(handle, buffer, count);
}

int64_t LinuxServices::seek_file(int handle, uint32_t offset) {
    service_call();
    return file_handles_.seek(handle, offset);
}

int64_t LinuxServices::file_length(int handle) {
    service_call();
    return file_handles_.length(handle);
}

bool LinuxServices::close_file(int handle) {
    service_call();
    return file_handles_.close(handle);
}

bool LinuxServices::delete_file(const std::string& path) {
    service_call();
    std::string rest;
    DirectoryDrive* files = files_of(path, rest);
    if (files == nullptr) return false;
    const std::optional<DirectoryDrive::Location> location = files->locate(rest, false);
    if (!location) return false;
    const std::optional<ListedEntry> entry = files->find_entry(*location);
    if (!entry || (entry->attributes & dos::ATTR_DIRECTORY)) return false;
    const std::string host = DirectoryDrive::host_path(*location, *entry);
    if (holds_mapped_volume(host)) return false;
    // The removal is committed as a creation is: a deleted partial image must
    // not come back after a power loss.
    return unlink(host.c_str()) == 0 && sync_directory(location->host_directory);
}

// --- Drives --------------------------------------------------------------------

uint16_t LinuxServices::drive_count() {
    service_call();
    return drive_count_;
}

bool LinuxServices::drive_param_block(uint8_t drive, dos::DriveParamBlock& block) {
    service_call();
    Drive* d = drive_at(drive);
    return d != nullptr && d->volume && d->volume->drive_param_block(block);
}

dos::FreeSpace LinuxServices::free_space(uint8_t drive) {
    service_call();
    Drive* d = drive_at(drive == 0 ? static_cast<uint8_t>(current_drive_ + 1) : drive);
    struct statvfs info {};
    if (d == nullptr || !d->files || statvfs(d->files->root().c_str(), &info) != 0) return dos::FreeSpace{};
    return free_space_fields(uint64_t{info.f_bavail} * info.f_frsize);
}

// Every volume and every open file is committed, even after one fails, and
// the directory of every file created and still open.
bool LinuxServices::flush_disk_buffers() {
    service_call();
    bool committed = true;
    for (Drive& drive : drives_)
        if (drive.volume && !drive.volume->flush()) committed = false;
    if (!file_handles_.commit_all()) committed = false;
    return committed;
}

// A host-directory drive answers as a DOS network drive: is-removable fails
// (with "invalid function", not "invalid drive").
dos::IoctlAnswer LinuxServices::ioctl_is_removable(uint8_t drive) {
    service_call();
    Drive* d = drive_at(drive);
    if (d == nullptr) return {true, dos::DOS_ERROR_INVALID_DRIVE};
    // A volume still to be made is a fixed disk, so no prompt waits for its medium.
    if (!d->new_volume_path.empty()) return {false, IOCTL_FIXED};
    if (!d->volume) return {true, DOS_ERROR_INVALID_FUNCTION};
    return {false, d->volume->device().removable ? IOCTL_REMOVABLE : IOCTL_FIXED};
}

dos::IoctlAnswer LinuxServices::ioctl_is_remote(uint8_t drive) {
    service_call();
    Drive* d = drive_at(drive);
    if (d == nullptr) return {true, dos::DOS_ERROR_INVALID_DRIVE};
    return {false, d->volume || !d->new_volume_path.empty() ? uint16_t{0} : dos::DEVICE_ATTR_REMOTE};
}

bool LinuxServices::ioctl_device_params(uint8_t drive, dos::DeviceParams& params) {
    service_call();
    Drive* d = drive_at(drive);
    return d != nullptr && d->volume && d->volume->device_params(params);
}

bool LinuxServices::cdrom_drive_check(uint8_t drive) {
    service_call();
    Drive* d = drive_at(drive);
    return d != nullptr && d->volume && d->volume->device().cdrom;
}

uint8_t LinuxServices::floppy_unit_type(uint8_t unit) {
    service_call();
    if (unit > 1) return 0;
    Drive* d = drive_at(static_cast<uint8_t>(unit + 1));
    return d != nullptr && d->volume ? d->volume->bios_floppy_type() : 0;
}

// --- Sectors -------------------------------------------------------------------

int LinuxServices::read_sectors(uint8_t drive_index, uint16_t count, uint32_t first, void* buffer) {
    service_call();
    Drive* d = drive_at(static_cast<uint8_t>(drive_index + 1));
    return d != nullptr && d->volume ? d->volume->read(first, count, buffer) : -1;
}

int LinuxServices::write_sectors(uint8_t drive_index, uint16_t count, uint32_t first, const void* buffer) {
    service_call();
    ++writes_.writes;
    Drive* d = drive_at(static_cast<uint8_t>(drive_index + 1));
    return d != nullptr && d->volume ? d->volume->write(first, count, buffer) : -1;
}

bool LinuxServices::write_protected(uint8_t drive) {
    service_call();
    Drive* d = drive_at(drive);
    return d != nullptr && d->volume && refuses_writes(*d->volume);
}

dos::MediumRefusal LinuxServices::medium_refusal(uint8_t drive) {
    service_call();
    Drive* d = drive_at(drive);
    return d != nullptr && d->volume ? d->volume->medium_refusal() : dos::MediumRefusal{};
}

std::optional<uint64_t> LinuxServices::device_sectors(uint8_t drive) {
    service_call();
    Drive* d = drive_at(drive);
    if (d == nullptr || !d->volume) return std::nullopt;
    return d->volume->device_sectors();
}

// No lock is ever held for the program by someone else: the query always
// fails, so a run takes its own lock.
dos::LockResult LinuxServices::query_lock_state(uint8_t) {
    service_call();
    return dos::LockResult::failed;
}

dos::LockResult LinuxServices::lock_volume(uint8_t drive) {
    service_call();
    Drive* d = drive_at(drive);
    return d != nullptr && d->volume ? d->volume->lock() : dos::LockResult::failed;
}

dos::LockResult LinuxServices::unlock_volume(uint8_t drive) {
    service_call();
    Drive* d = drive_at(drive);
    return d != nullptr && d->volume ? d->volume->unlock() : dos::LockResult::failed;
}

uint16_t LinuxServices::verified_write_depth(uint8_t drive_index) {
    service_call();
    Drive* d = drive_at(static_cast<uint8_t>(drive_index + 1));
    return d != nullptr && d->volume ? d->volume->verified_write_depth() : 1;
}

int LinuxServices::start_verified_write(uint8_t drive_index, uint16_t count, uint32_t first, const void* buffer) {
    service_call();
    ++writes_.writes;
    Drive* d = drive_at(static_cast<uint8_t>(drive_index + 1));
    return d != nullptr && d->volume ? d->volume->start_verified_write(first, count, buffer) : -1;
}

dos::Services::VerifiedWrite LinuxServices::finish_verified_write(uint8_t drive_index, uint16_t count, uint32_t first,
                                                                  void* read_back) {
    service_call();
    Drive* d = drive_at(static_cast<uint8_t>(drive_index + 1));
    if (d == nullptr || !d->volume) return VerifiedWrite::write_failed;
    return d->volume->finish_verified_write(first, count, read_back);
}

void LinuxServices::abandon_verified_writes(uint8_t drive_index) {
    service_call();
    Drive* d = drive_at(static_cast<uint8_t>(drive_index + 1));
    if (d != nullptr && d->volume) d->volume->abandon_verified_writes();
}

void LinuxServices::set_medium_reads(uint8_t drive_index, bool on) {
    service_call();
    Drive* d = drive_at(static_cast<uint8_t>(drive_index + 1));
    if (d != nullptr && d->volume) d->volume->set_reads_from_medium(on);
}

// --- Volumes a copy creates -----------------------------------------------------

bool LinuxServices::volume_to_create(uint8_t drive) {
    service_call();
    Drive* d = drive_at(drive);
    return d != nullptr && !d->new_volume_path.empty();
}

// The file is made at once at its full size (sparse, so the free space of a
// file system that cannot hold it is found by the writes, as for a sparse
// volume file); an earlier one not kept goes first.
bool LinuxServices::create_volume(uint8_t drive, uint32_t sectors) {
    service_call();
    Drive* d = drive_at(drive);
    if (d == nullptr || d->new_volume_path.empty()) return false;
    d->volume.reset();
    d->created.reset();
    int error = 0;
    d->created = NewVolumeFile::create(d->new_volume_path, dos::byte_of(sectors), error);
    if (!d->created) return false;
    d->volume = std::make_unique<SectorVolume>(d->created->access_path(), static_cast<uint8_t>(drive - 1),
                                               std::nullopt, writes_);
    d->created_sectors = sectors;
    return true;
}

bool LinuxServices::keep_created_volume(uint8_t drive) {
    service_call();
    Drive* d = drive_at(drive);
    if (d == nullptr || !d->created) return false;
    if (!d->volume || !d->volume->flush() || !grow_to_boot_sector(*d)) {
        discard(*d);
        return false;
    }
    if (!d->created->keep()) {
        discard(*d);
        return false;
    }
    d->new_volume_path.clear();  // the drive is the volume file now
    return true;
}

void LinuxServices::discard_created_volume(uint8_t drive) {
    service_call();
    Drive* d = drive_at(drive);
    if (d != nullptr && d->created && !d->created->kept()) discard(*d);
}

// The copy wrote the sectors of whole clusters; the volume's boot sector may
// count a few more past the last one (less than a cluster), and a raw volume
// file must hold them, or fsck.fat and emulators find it cut short.
bool LinuxServices::grow_to_boot_sector(Drive& drive) {
    constexpr uint64_t MAX_PARTIAL_CLUSTER_SECTORS = 128;  // 64 KB clusters
    uint8_t boot[SECTOR_BYTES];
    if (drive.volume->read(0, 1, boot) != 0) return false;
    const uint64_t stated = dos::boot_sector_total_sectors(boot);
    const uint64_t made = drive.created_sectors;
    if (stated <= made || stated - made >= MAX_PARTIAL_CLUSTER_SECTORS) return true;
    return drive.created->grow_to(stated * SECTOR_BYTES);
}

void LinuxServices::discard(Drive& drive) {
    drive.volume.reset();
    drive.created.reset();
}

dos::Block LinuxServices::allocate(uint32_t bytes) {
    service_call();
    return dos::Block(new (std::nothrow) uint8_t[bytes]);
}

// --- Console -------------------------------------------------------------------

// On the full screen the bell is the terminal's, rung at once with the
// screen as it now is; the rest goes to standard output as ever.
void LinuxServices::console_write(std::string_view text) {
    service_call();
    if (full_screen_ && text.find('\a') != std::string_view::npos) {
        std::string rest;
        for (const char c : text) {
            if (c == '\a') full_screen_->ring_bell();
            else rest.push_back(c);
        }
        console_.write(rest);
        full_screen_->present(screen_, true);
        return;
    }
    console_.write(text);
}

void LinuxServices::console_cursor(int& column, int& row) {
    service_call();
    console_.cursor(column, row);
}

void LinuxServices::console_goto(int column, int row) {
    service_call();
    console_.go_to(column, row);
}

uint8_t LinuxServices::console_text_attr() {
    service_call();
    return text_attr_;
}

void LinuxServices::console_set_text_attr(uint8_t attr) {
    service_call();
    text_attr_ = attr;  // plain output has no colours
}

// Batch mode leaves the terminal's cursor as it is; the shape is kept for
// the full screen, whose rendering shows or hides it.
void LinuxServices::set_cursor_shape(dos::CursorShape shape) {
    service_call();
    screen_.set_cursor_shape(shape);
}

void LinuxServices::console_flush() {
    service_call();
    console_.flush();
}

// --- Screen --------------------------------------------------------------------
// The cells are the model's; showing them on the terminal is the terminal
// layer's work, done from screen() while the full screen is entered.

dos::TextInfo LinuxServices::screen_text_info() {
    service_call();
    return screen_.text_info();
}

void LinuxServices::screen_set_text_mode(uint8_t mode) {
    service_call();
    screen_.set_text_mode(mode);
}

void LinuxServices::screen_set_attr(uint8_t attr) {
    service_call();
    screen_.set_attribute(attr);
}

void LinuxServices::screen_goto(int column, int row) {
    service_call();
    screen_.go_to(column, row);
}

void LinuxServices::screen_write(std::string_view text) {
    service_call();
    screen_.write(text);
}

void LinuxServices::screen_clear_to_eol() {
    service_call();
    screen_.clear_to_end_of_line();
}

dos::Cell LinuxServices::screen_read_cell(int column, int row) {
    service_call();
    return screen_.cell(column, row);
}

bool LinuxServices::screen_save(int left, int top, int right, int bottom, std::vector<dos::Cell>& saved) {
    service_call();
    return screen_.save(left, top, right, bottom, saved);
}

bool LinuxServices::screen_restore(int left, int top, int right, int bottom,
                                   const std::vector<dos::Cell>& saved) {
    service_call();
    return screen_.restore(left, top, right, bottom, saved);
}

uint8_t LinuxServices::video_mode() {
    service_call();
    return screen_.video_mode();
}

void LinuxServices::set_video_mode(uint8_t mode) {
    service_call();
    screen_.set_video_mode(mode);
}

void LinuxServices::set_blink(bool blink) {
    service_call();
    screen_.set_blink(blink);
}

void LinuxServices::write_cga_mode_port(uint8_t value) {
    service_call();
    screen_.write_cga_mode_port(value);
}

uint8_t LinuxServices::bios_video_info() {
    service_call();
    return screen_.bios_video_info();
}

uint16_t LinuxServices::bios_regen_length() {
    service_call();
    return screen_.regen_length();
}

void LinuxServices::fill_video_buffer(dos::Cell cell, std::size_t bytes) {
    service_call();
    screen_.fill_buffer(cell, bytes);
}

// The full screen is the controlling terminal, and only when standard input
// and output are that terminal and it can address its cursor (TERM): a
// program whose output goes to a file or a pipe, or to a terminal that
// would show the screen's escape sequences as text, runs in batch mode or
// not at all. A terminal without colour (or
// NO_COLOR) is a monochrome adapter. The terminal's mouse reports make the
// mouse.
bool LinuxServices::enter_full_screen() {
    service_call();
    if (full_screen_) return true;
    if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) return false;
    if (!terminal::addresses_cursor_from_environment()) return false;
    console_.flush();
    try {
        full_screen_ = std::make_unique<FullScreenTerminal>(mouse_);
    } catch (const std::system_error&) {
        return false;
    }
    if (terminal::colour_mode_from_environment() == terminal::ColourMode::mono)
        screen_.set_video_mode(dos::TEXT_MODE_MONO);
    screen_.set_full_screen(true);
    mouse_present_ = true;
    return true;
}

void LinuxServices::leave_full_screen() {
    service_call();
    full_screen_.reset();
    screen_.set_full_screen(false);
}

// --- Input ---------------------------------------------------------------------

// Never blocks; but a poll straight after an empty one, with nothing else
// done between, waits a few milliseconds, so an idle wait costs no CPU.
bool LinuxServices::key_available() {
    check_signals();
    if (full_screen_) {
        if (!full_screen_->key_queued()) show_and_read(last_poll_empty_, last_poll_empty_ ? IDLE_POLL_WAIT_MS : 0);
        const bool queued = full_screen_->key_queued();
        last_poll_empty_ = !queued;
        return queued;
    }
    console_.flush();
    const bool available = keys_.key_available(last_poll_empty_ ? IDLE_POLL_WAIT_MS : 0);
    last_poll_empty_ = !available;
    return available;
}

uint8_t LinuxServices::read_key() {
    input_call();
    if (full_screen_) {
        // Waits in pieces, so that a resized terminal is repainted meanwhile
        // and a signal is served at once.
        while (!full_screen_->key_queued()) {
            show_and_read(true, KEY_WAIT_PIECE_MS);
            check_signals();
        }
        return full_screen_->take_key();
    }
    console_.show_held_text();
    return keys_.read_key();
}

bool LinuxServices::mouse_reset() {
    input_call();
    if (!mouse_present_) return false;
    mouse_.reset();
    return true;
}

void LinuxServices::mouse_show() {
    input_call();
    mouse_.show();
}

void LinuxServices::mouse_hide() {
    input_call();
    mouse_.hide();
}

uint16_t LinuxServices::mouse_buttons(int& x, int& y) {
    input_call();
    if (full_screen_) full_screen_->read_input(0);
    return mouse_.buttons(x, y);
}

// The terminal reports the wheel (xterm's buttons 4 and 5) whenever it
// reports the mouse, so the driver has the wheel API whenever there is a mouse.
dos::WheelApiAnswer LinuxServices::mouse_wheel_check() {
    input_call();
    if (!mouse_present_) return {};
    return mouse_.check_wheel();
}

uint16_t LinuxServices::mouse_releases(int button, int& x, int& y) {
    input_call();
    if (full_screen_) full_screen_->read_input(0);
    return mouse_.releases(button, x, y);
}

// --- Time ----------------------------------------------------------------------

int32_t LinuxServices::ticks() {
    input_call();
    const auto elapsed = static_cast<unsigned __int128>(monotonic_nanoseconds() - start_nanoseconds_);
    return static_cast<int32_t>(elapsed * TIMER_HZ / (TICK_DIVISOR * 1000000000u));
}

uint32_t LinuxServices::posix_time() {
    service_call();
    return static_cast<uint32_t>(time(nullptr));
}

// The time zone is the process's (TZ, else /etc/localtime); a time the C
// library cannot convert shows as the DOS epoch.
dos::DateTime LinuxServices::local_time(uint32_t posix_seconds) {
    service_call();
    const std::time_t seconds = static_cast<std::time_t>(posix_seconds);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return {};
    return {static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
            static_cast<uint8_t>(local.tm_mday), static_cast<uint8_t>(local.tm_hour),
            static_cast<uint8_t>(local.tm_min), static_cast<uint8_t>(local.tm_sec)};
}

}  // namespace vask::host
