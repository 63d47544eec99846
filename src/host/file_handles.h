// The DOS file handles of the host-directory drives. Each handle owns its
// descriptor; a handle written since it was opened (or last settled) has the
// chunk writer of its sequential writes (host/buffered_io.h); a handle that
// created its file keeps the host directory that holds it, whose new entry
// is committed with the file's data.
//
// Before anything else touches a written handle's descriptor (a read, a
// seek, its length, a commit, its close) the chunk writer is settled: it has
// written everything and is gone, and the file position is where the writes
// ended. A write failure that surfaces then fails that call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/buffered_io.h"
#include "host/unique_fd.h"

namespace vask::host {

class FileHandles {
public:
    FileHandles() = default;
    ~FileHandles() { close_all(); }
    FileHandles(const FileHandles&) = delete;
    FileHandles& operator=(const FileHandles&) = delete;

    // A new handle that owns fd, or dos::NO_HANDLE when fd < 0 (the open
    // failed). created_in: the host directory of the file, when the handle
    // created it.
    int add(int fd, std::optional<std::string> created_in = std::nullopt);

    // As DOS's read, write, seek, file length and close: -1 (false for
    // close) for a handle that is not open.
    int32_t read(int handle, void* buffer, uint32_t count);
    int32_t write(int handle, const void* buffer, uint32_t count);
    int64_t seek(int handle, uint32_t offset);
    int64_t length(int handle);
    bool close(int handle);

    // Every open file committed, even after one fails, and the directory of
    // every file created and still open; false when one of them failed.
    bool commit_all();
    // Writes out what the chunk writers hold and closes every handle,
    // committing nothing: the end of the program.
    void close_all();

private:
    bool settle(int handle, int fd);

    std::map<int, UniqueFd> open_files_;
    // The handles written since they were opened, with the chunk writer of
    // their sequential writes (null once settled: the next write starts one
    // at the file position).
    std::map<int, std::unique_ptr<ChunkWriter>> written_files_;
    // The handles that created their file, with the host directory that
    // holds it.
    std::map<int, std::string> created_in_;
    AlignedBuffer read_bounce_;  // file reads into a buffer placed for a slow copy
    int next_handle_ = 5;        // 0 to 4 are DOS's standard handles
};

}  // namespace vask::host
