#include "host/files/file_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "dos/sector.h"
#include "dos/services.h"
#include "host/files/directory_drive.h"

namespace vask::host {

namespace {

// The bytes of an image's trailer: an old file cut by at least these holds none.
constexpr uint64_t TRAILER_BYTES = dos::SECTOR_BYTES;

std::optional<uint64_t> host_size(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

}  // namespace

int FileHandles::add(int fd, std::optional<std::string> created_in) {
    if (fd < 0) return dos::NO_HANDLE;
    const int handle = next_handle_++;
    OpenFile& file = open_files_[handle];
    file.fd.reset(fd);
    file.created_in = std::move(created_in);
    return handle;
}

// The old end goes in whole pages (cheap, where emptying the file is not).
int FileHandles::add_written_over(int fd) {
    UniqueFd owned(fd);
    if (!owned.valid()) return dos::NO_HANDLE;
    const std::optional<uint64_t> old_size = host_size(owned.get());
    if (!old_size) return dos::NO_HANDLE;
    const int handle = add(owned.release());
    OpenFile& file = open_files_[handle];
    file.length_in_place = 0;
    if (*old_size != 0)
        file.old_end_cut_at = *old_size > TRAILER_BYTES ? (*old_size - TRAILER_BYTES) / PAGE_BYTES * PAGE_BYTES : 0;
    return handle;
}

// The cut is on the medium before anything is written over the rest.
bool FileHandles::cut_old_end(OpenFile& file) {
    if (!file.old_end_cut_at) return true;
    if (ftruncate(file.fd.get(), static_cast<off_t>(*file.old_end_cut_at)) != 0 || fdatasync(file.fd.get()) != 0)
        return false;
    file.old_end_cut_at.reset();
    return true;
}

bool FileHandles::commit_with(const std::string& host_path, std::unique_ptr<StagedFile>& staged) {
    struct stat named {};
    if (stat(host_path.c_str(), &named) != 0) return false;
    for (auto& [handle, file] : open_files_) {
        struct stat open {};
        if (!(file.written || file.length_in_place) || fstat(file.fd.get(), &open) != 0 ||
            open.st_dev != named.st_dev || open.st_ino != named.st_ino)
            continue;
        file.commits_with = std::move(staged);
        return true;
    }
    return false;
}

FileHandles::OpenFile* FileHandles::find(int handle) {
    const auto it = open_files_.find(handle);
    return it == open_files_.end() ? nullptr : &it->second;
}

bool FileHandles::settle(OpenFile& file) { return !file.writer || file.writer->drain(); }

// The writer's writeback thread works on the descriptor: it goes first.
bool FileHandles::settle_and_end_writer(OpenFile& file) {
    const bool written = settle(file);
    file.writer.reset();
    return written;
}

// A truncation to the size a file has gives back the blocks reserved past
// its end.
bool FileHandles::cut_to_length(OpenFile& file) {
    if (!file.length_in_place && file.reserved_end == 0) return true;
    const std::optional<uint64_t> size = host_size(file.fd.get());
    if (!size) return false;
    const uint64_t length = file.length_in_place.value_or(*size);
    if ((*size != length || file.reserved_end > length) && ftruncate(file.fd.get(), static_cast<off_t>(length)) != 0)
        return false;
    file.length_in_place.reset();
    file.reserved_end = 0;
    return true;
}

void FileHandles::reserve_for(OpenFile& file, uint64_t end) {
    if (!file.reserving || end <= file.reserved_end || end < RESERVE_FROM_BYTES) return;
    const uint64_t from = std::max(file.reserved_end, file.position);
    const uint64_t ahead = std::min(end, RESERVE_BYTES);
    if (free_bytes_of(file.fd.get()) < 4 * RESERVE_BYTES ||
        fallocate(file.fd.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(end + ahead - from)) != 0) {
        file.reserving = false;
        return;
    }
    file.reserved_end = end + ahead;
}

// Reads until count bytes or the end of the file; EINTR is retried. -1 only
// when an error comes before any byte (or a write of this handle failed).
int32_t FileHandles::read(int handle, void* buffer, uint32_t count) {
    OpenFile* file = find(handle);
    if (file == nullptr || !settle(*file)) return -1;
    uint64_t wanted = count;
    if (file->length_in_place)
        wanted = file->position < *file->length_in_place ? std::min(wanted, *file->length_in_place - file->position) : 0;
    if (!file->reads) file->reads = std::make_unique<ReadAhead>(file->fd.get(), writes_);
    const int64_t got = file->reads->read(static_cast<uint8_t*>(buffer), static_cast<std::size_t>(wanted), file->position);
    if (got > 0) file->position += static_cast<uint64_t>(got);
    return static_cast<int32_t>(got);
}

// Writes count bytes at the file position through the handle's chunk writer
// (gathered). A full disk or an I/O error gives 0 (the caller's short-count
// check reports it, as DOS reports a full disk), and so does a write that
// failed after an earlier call took it: the next write reports it.
int32_t FileHandles::write(int handle, const void* buffer, uint32_t count) {
    OpenFile* file = find(handle);
    if (file == nullptr) return -1;
    if (!cut_old_end(*file)) return 0;
    // A write past the DOS length of a file written over would leave old
    // bytes in the gap, where DOS has zeros.
    if (file->length_in_place && file->position > *file->length_in_place &&
        (!settle(*file) || !cut_to_length(*file)))
        return 0;
    if (file->reads) file->reads->forget();
    reserve_for(*file, file->position + count);
    if (!file->writer) file->writer = std::make_unique<ChunkWriter>(file->fd.get(), Holding::gathered);
    file->written = true;
    if (!file->writer->write(file->position, static_cast<const uint8_t*>(buffer), count)) return 0;
    file->position += count;
    if (file->length_in_place) file->length_in_place = std::max(*file->length_in_place, file->position);
    return static_cast<int32_t>(count);
}

int64_t FileHandles::seek(int handle, uint32_t offset) {
    OpenFile* file = find(handle);
    if (file == nullptr || !settle(*file)) return -1;
    file->position = offset;
    return offset;
}

int64_t FileHandles::length(int handle) {
    OpenFile* file = find(handle);
    if (file == nullptr || !settle(*file)) return -1;
    if (file->length_in_place) return static_cast<int64_t>(*file->length_in_place);
    const std::optional<uint64_t> size = host_size(file->fd.get());
    return size ? static_cast<int64_t>(*size) : -1;
}

// DOS commits a file when it is closed; here a written file reaches the
// medium before its close succeeds, so that a backup reported as made is on
// the disk, and a write error that the host only reports at writeback (a full
// network or delayed-allocation file system) fails the close. A file this
// handle created has its name committed too (its directory synced), or a
// power loss could leave the data without the entry that finds it; the file
// committed with it is renamed into place only once both are on the medium,
// and the same directory sync commits that rename (see above).
bool FileHandles::close(int handle) {
    const auto it = open_files_.find(handle);
    if (it == open_files_.end()) return false;
    OpenFile& file = it->second;
    file.reads.reset();  // its readers stop before the descriptor goes
    const bool written_over = file.length_in_place.has_value();
    bool committed = settle_and_end_writer(file);
    if (!cut_to_length(file)) committed = false;
    if ((file.written || written_over) && fdatasync(file.fd.get()) != 0) committed = false;
    std::optional<std::string> directory = file.created_in;
    if (file.commits_with) {
        if (!committed || !file.commits_with->sync() || !file.commits_with->rename_into_place()) committed = false;
        else directory = file.commits_with->directory();
        file.commits_with.reset();  // its temporary goes unless it was renamed
    }
    if (directory && !sync_directory(*directory)) committed = false;
    if (::close(file.fd.release()) != 0) committed = false;
    open_files_.erase(it);
    return committed;
}

bool FileHandles::commit_all() {
    bool committed = true;
    // A file this program only read has nothing to commit: its result is not counted.
    for (auto& [handle, file] : open_files_) {
        if (!settle(file)) committed = false;
        if (fdatasync(file.fd.get()) != 0 && file.written) committed = false;
        if (file.created_in && !sync_directory(*file.created_in)) committed = false;
    }
    return committed;
}

void FileHandles::close_all() {
    for (auto& [handle, file] : open_files_) {
        settle_and_end_writer(file);  // the chunk writers finish before their descriptors close
        cut_to_length(file);
    }
    open_files_.clear();
}

}  // namespace vask::host
