// The DOS file handles of the host-directory drives. Each handle owns its
// descriptor and keeps its own DOS file position (reads and writes are
// positional: no seek of the descriptor's own); its reads are read ahead
// once they follow each other (host/transfers/read_ahead.h); a handle written since it
// was opened has the chunk writer of its writes
// (host/transfers/buffered_io.h, gathered); a handle that created its file keeps the
// host directory that holds it, whose new entry is committed with the file's
// data.
//
// Before anything else touches a written handle's descriptor (a read, a
// seek, its length, a commit, its close) the chunk writer is settled: it has
// written everything (and, at the close, is gone). A write failure that
// surfaces then fails that call.
//
// A file created over an existing one (DOS's create, which empties it) is
// written over in place: emptying a large cached file costs as much as a
// good part of writing it anew. Its DOS length starts at 0 and grows with
// its writes; reads end there; the host file is cut to it when the handle
// closes (and at once when a write would leave a gap, which DOS fills with
// zeros). The file is not changed until the first write: then, before the
// first byte goes in, the old file's end is cut off and that cut committed,
// so that whatever stops the program (a power loss included) never leaves
// the old trailer behind new data: what is left is no valid image. (Between
// the create and that write the caller removes what belonged to the old
// file, its checksum file: it is gone from the medium before the image
// changes.)
//
// The commit of a written file at its close: its data (fdatasync), then the
// data of a file staged to be committed with it (commit_with: its checksum
// file, written beforehand under a temporary name), that file's rename into
// place, and one sync of the directory, which commits both the new file's
// name (a file this handle created) and the rename. Nothing of this is
// waited for twice, and all of it is on the medium when the close succeeds.
//
// A file growing by its writes past RESERVE_FROM_BYTES has its blocks
// reserved ahead, as much again as it holds up to RESERVE_BYTES at a time,
// while the file system has room for several times that: the file system
// then allocates a few large extents instead of a block at a time as the
// writes come (a new image's backup took 17% less CPU time). What is
// reserved past the end is given back when the handle closes (or the
// program ends); a small file (a floppy's image) reserves nothing and has
// nothing to give back. A reservation that fails is no failure: the writes
// go on without one, and a full disk fails the write that does not fit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/base/unique_fd.h"
#include "host/files/staged_file.h"
#include "host/transfers/buffered_io.h"
#include "host/transfers/read_ahead.h"

namespace vask::host {

class FileHandles {
public:
    static constexpr uint64_t RESERVE_BYTES = 64u << 20;
    static constexpr uint64_t RESERVE_FROM_BYTES = 4u << 20;

    // writes counts the program's writes (reads are read ahead while none
    // comes between them); it must outlive this object.
    explicit FileHandles(const WriteCount& writes = WriteCount::none()) : writes_(writes) {}
    ~FileHandles() { close_all(); }
    FileHandles(const FileHandles&) = delete;
    FileHandles& operator=(const FileHandles&) = delete;

    // A new handle that owns fd, or dos::NO_HANDLE when fd < 0 (the open
    // failed). created_in: the host directory of the file, when the handle
    // created it.
    int add(int fd, std::optional<std::string> created_in = std::nullopt);
    // A new handle on fd, an existing file opened for writing without being
    // emptied, that answers as the empty file DOS's create makes of it (see
    // above). dos::NO_HANDLE when fd < 0.
    int add_written_over(int fd);
    // staged goes with the file at host_path, open here and written (or
    // written over): it is committed by that file's close, right after the
    // file's own data, and goes if that close fails. False (staged left to
    // the caller) when no such file is open.
    bool commit_with(const std::string& host_path, std::unique_ptr<StagedFile>& staged);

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
    // committing nothing: the end of the program. A file written over is cut
    // to its DOS length first.
    void close_all();

private:
    struct OpenFile {
        UniqueFd fd;
        uint64_t position = 0;  // the DOS file position
        // The chunk writer of the handle's writes, kept from settle to settle.
        std::unique_ptr<ChunkWriter> writer;
        bool written = false;   // written since opened: the close commits it
        // The host directory of a file this handle created.
        std::optional<std::string> created_in;
        // A file written over in place: its DOS length, while the host file
        // may hold old bytes past it.
        std::optional<uint64_t> length_in_place;
        // A file written over whose old end the first write cuts off: the
        // host size it keeps.
        std::optional<uint64_t> old_end_cut_at;
        // Committed by the close, after the file's data (commit_with).
        std::unique_ptr<StagedFile> commits_with;
        // The reads, read ahead once they follow each other; before fd goes.
        std::unique_ptr<ReadAhead> reads;
        // The blocks reserved (fallocate, the size kept) reach this offset;
        // reserving stops once one failed or the room ran short.
        uint64_t reserved_end = 0;
        bool reserving = true;
    };

    OpenFile* find(int handle);
    // The chunk writer has written everything; false when a write failed.
    static bool settle(OpenFile& file);
    // The same, and the writer is gone (before the descriptor goes).
    static bool settle_and_end_writer(OpenFile& file);
    // The host file of a file written over is cut to its DOS length, and
    // what was reserved past the end is given back; false when the cut
    // fails.
    static bool cut_to_length(OpenFile& file);
    // Blocks reserved ahead of a write that ends at end.
    static void reserve_for(OpenFile& file, uint64_t end);
    // The old end of a file written over is cut off and the cut committed,
    // before its first write; false when that fails.
    static bool cut_old_end(OpenFile& file);

    const WriteCount& writes_;
    std::map<int, OpenFile> open_files_;
    int next_handle_ = 5;        // 0 to 4 are DOS's standard handles
};

}  // namespace vask::host
