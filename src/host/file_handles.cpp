#include "host/file_handles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "dos/services.h"
#include "host/directory_drive.h"

namespace vask::host {

int FileHandles::add(int fd, std::optional<std::string> created_in) {
    if (fd < 0) return dos::NO_HANDLE;
    const int handle = next_handle_++;
    open_files_.emplace(handle, UniqueFd(fd));
    if (created_in) created_in_[handle] = std::move(*created_in);
    return handle;
}

// The writes of a file are sequential at its position; the chunk writer
// writes them at their offsets, so the position is set past them here.
bool FileHandles::settle(int handle, int fd) {
    const auto it = written_files_.find(handle);
    if (it == written_files_.end() || !it->second) return true;
    const bool written = it->second->drain();
    const uint64_t end = it->second->end_offset();
    it->second.reset();
    return lseek(fd, static_cast<off_t>(end), SEEK_SET) >= 0 && written;
}

// Reads until count bytes or the end of the file; EINTR is retried. -1 only
// when an error comes before any byte (or a write of this handle failed).
int32_t FileHandles::read(int handle, void* buffer, uint32_t count) {
    const auto it = open_files_.find(handle);
    if (it == open_files_.end()) return -1;
    if (!settle(handle, it->second.get())) return -1;
    return static_cast<int32_t>(read_up_to(it->second.get(), static_cast<uint8_t*>(buffer), count, read_bounce_));
}

// Writes count bytes at the file position through the handle's chunk writer
// (no carry: a file is written from its start, so its pages are new). A full
// disk or an I/O error gives 0 (the caller's short-count check reports it, as
// DOS reports a full disk), and so does a writeback that failed since the
// last write: the next write reports it.
int32_t FileHandles::write(int handle, const void* buffer, uint32_t count) {
    const auto it = open_files_.find(handle);
    if (it == open_files_.end()) return -1;
    std::unique_ptr<ChunkWriter>& writer = written_files_[handle];
    uint64_t offset = 0;
    if (writer) {
        offset = writer->end_offset();
    } else {
        const off_t position = lseek(it->second.get(), 0, SEEK_CUR);
        if (position < 0) return -1;
        offset = static_cast<uint64_t>(position);
        writer = std::make_unique<ChunkWriter>(it->second.get(), false);
    }
    if (!writer->write(offset, static_cast<const uint8_t*>(buffer), count)) return 0;
    return static_cast<int32_t>(count);
}

int64_t FileHandles::seek(int handle, uint32_t offset) {
    const auto it = open_files_.find(handle);
    if (it == open_files_.end()) return -1;
    if (!settle(handle, it->second.get())) return -1;
    return lseek(it->second.get(), static_cast<off_t>(offset), SEEK_SET);
}

int64_t FileHandles::length(int handle) {
    const auto it = open_files_.find(handle);
    struct stat info {};
    if (it == open_files_.end() || !settle(handle, it->second.get()) || fstat(it->second.get(), &info) != 0)
        return -1;
    return info.st_size;
}

// DOS commits a file when it is closed; here a written file reaches the
// medium before its close succeeds, so that a backup reported as made is on
// the disk, and a write error that the host only reports at writeback (a full
// network or delayed-allocation file system) fails the close. A file this
// handle created has its name committed too (its directory synced), or a
// power loss could leave the data without the entry that finds it.
bool FileHandles::close(int handle) {
    const auto it = open_files_.find(handle);
    if (it == open_files_.end()) return false;
    bool committed = settle(handle, it->second.get());
    if (written_files_.erase(handle) != 0 && fdatasync(it->second.get()) != 0) committed = false;
    if (const auto created = created_in_.find(handle); created != created_in_.end()) {
        if (!sync_directory(created->second)) committed = false;
        created_in_.erase(created);
    }
    if (::close(it->second.get()) != 0) committed = false;
    it->second.release();
    open_files_.erase(it);
    return committed;
}

bool FileHandles::commit_all() {
    bool committed = true;
    // A file this program only read has nothing to commit: its result is not counted.
    for (auto& [handle, fd] : open_files_) {
        const bool written = written_files_.count(handle) != 0;
        if (!settle(handle, fd.get())) committed = false;
        if (fdatasync(fd.get()) != 0 && written) committed = false;
    }
    for (const auto& [handle, directory] : created_in_)
        if (!sync_directory(directory)) committed = false;
    return committed;
}

void FileHandles::close_all() {
    written_files_.clear();  // the chunk writers finish before their descriptors close
    open_files_.clear();
    created_in_.clear();
}

}  // namespace vask::host
