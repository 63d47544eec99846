// The write path of a run: an image file or a sector volume written in 48 KB
// chunks, committed at the end.
//
// What it avoids, and how:
// - Partial pages. On a volume every chunk after the first starts 512 bytes
//   past a page boundary, so its last page is written in part, and a target
//   that is not in the page cache must first read that page from the disk.
//   With page carry, a write goes out only up to its last page boundary; the
//   tail (under a page) is held and goes out in front of the next consecutive
//   write, or on its own before anything else touches the descriptor (drain).
// - Misaligned copies. The kernel copies into the page cache much slower when
//   the buffer sits a few bytes past the file offset within a page; every
//   write goes out of a page-aligned staging buffer, placed at the file
//   offset's position within a page.
// - A commit that has everything left, and a copying thread that waits for
//   the disk piecemeal. A writeback thread of the writer's own starts the
//   writeback of each range as it is written and waits for the writeback of
//   what lies more than WRITEBACK_WINDOW_BYTES behind; the copying thread waits
//   only when the disk falls further behind than that, so the disk works while
//   the program copies and the final commit has at most a window left.
//
// Error contract: a write fails at its own call (a full disk, an I/O error
// the kernel reports at once), as an unbuffered write does, except for what
// surfaces later: a carried tail that fails with the next write, and a
// writeback that fails while it is waited for. Those are kept and reported
// once, by the next write() or drain(); once reported they are gone, so a
// later write (a recovery) is tried afresh.
//
// Whatever ends the program, what write() took is written out before the
// object goes (the destructor drains): nothing is discarded, so an
// interrupted run leaves on the target what an unbuffered one leaves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace vask::host {

constexpr std::size_t PAGE_BYTES = 4096;

// Memory aligned to a page (or more), freed when it goes.
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t bytes, std::size_t alignment = PAGE_BYTES);
    uint8_t* get() const { return memory_.get(); }
    std::size_t size() const { return size_; }

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> memory_;
    std::size_t size_ = 0;
};

// True when the kernel's copy between the page cache and buffer runs several
// times slower (3 to 5 times, measured): the buffer sits 1 to 63 bytes past
// the file offset's place within a page.
bool slow_copy_alignment(const void* buffer, uint64_t offset);

// Reads all of length bytes at offset into buffer, through bounce (grown as
// needed, the data placed at the offset's place in a page) when the buffer
// is placed for a slow copy: 0, or the errno of the failure (the end of the
// file first is EIO). EINTR is retried.
int read_all_at(int fd, uint8_t* buffer, std::size_t length, uint64_t offset, AlignedBuffer& bounce);

// Reads at offset into buffer until at least needed bytes have arrived, each
// read asking for the rest of capacity (a direct read asks for its whole
// aligned span, which may pass the end of a file): 0, or the errno of the
// failure (the end of the file first is EIO). EINTR is retried. arrived,
// when given, is set to the bytes read, also on a failure.
int read_at_least(int fd, uint8_t* buffer, std::size_t needed, std::size_t capacity, uint64_t offset,
                  std::size_t* arrived = nullptr);

// Reads from the file position until count bytes or the end of the file, the
// same way: the bytes read (fewer at the end of the file), or -1 when an error
// comes before any byte. EINTR is retried.
int64_t read_up_to(int fd, uint8_t* buffer, std::size_t count, AlignedBuffer& bounce);

// Writes all of length bytes at offset: 0, or the errno of the failure (a
// write that makes no progress is ENOSPC). EINTR is retried.
int write_all_at(int fd, const uint8_t* data, std::size_t length, uint64_t offset);
using PositionalWrite = std::function<int(int fd, const uint8_t* data, std::size_t length, uint64_t offset)>;

// The writeback thread of one descriptor.
class WritebackWindow {
public:
    static constexpr uint64_t WRITEBACK_WINDOW_BYTES = 16u << 20;
    // Writeback is started in pieces of this size (the largest request a
    // disk typically takes), not chunk by chunk.
    static constexpr uint64_t KICK_BYTES = 4u << 20;
    // The copying thread waits while more than this is written and not yet
    // known to be on its way to the disk.
    static constexpr uint64_t OUTSTANDING_LIMIT_BYTES = 2 * WRITEBACK_WINDOW_BYTES;

    explicit WritebackWindow(int fd);
    // Stops without waiting for writeback: the commit does that.
    ~WritebackWindow();
    WritebackWindow(const WritebackWindow&) = delete;
    WritebackWindow& operator=(const WritebackWindow&) = delete;

    // The range was written: its writeback starts soon.
    void written(uint64_t offset, uint64_t length);
    // Returns once the thread has done what was handed to it and is not in
    // the middle of a wait: a commit of the caller's that follows cannot miss
    // a failure the thread took from the descriptor.
    void quiesce();
    // A writeback failed since the last call (its errno), or 0.
    int take_error();

private:
    void run();

    const int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<uint64_t, uint64_t>> queued_;  // written, writeback not started
    uint64_t outstanding_bytes_ = 0;                    // queued or started, not waited for
    int error_ = 0;
    bool busy_ = false;      // the thread works on ranges it took
    bool stopping_ = false;
    std::thread thread_;
};

// The writes of one descriptor, with page carry (volumes) or without (files
// written from their start, whose pages past the end are new anyway, so a
// full disk is reported by the write that hit it).
class ChunkWriter {
public:
    // fd stays owned by the caller and must outlive this object. write_at is
    // how bytes reach the descriptor (tests put a faulty one here).
    ChunkWriter(int fd, bool carry_tails, PositionalWrite write_at = write_all_at);
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Writes length bytes at offset (the carried tail of a consecutive
    // earlier write goes with them). False when this write or an earlier one
    // (carried tail, writeback) failed; see the error contract above.
    bool write(uint64_t offset, const uint8_t* data, std::size_t length);
    // Everything taken is written to the descriptor (not committed: the
    // caller's fdatasync does that). False when a write failed since the last
    // report.
    bool drain();
    // The offset just past the last byte taken.
    uint64_t end_offset() const { return end_offset_; }
    std::size_t carried_bytes() const { return carry_length_; }

private:
    int write_out(uint64_t offset, const uint8_t* data, std::size_t length);
    int write_carry();
    void kick_writeback();
    // Copies into the staging buffer at offset's place in a page.
    uint8_t* stage(uint64_t offset, std::size_t length);

    const int fd_;
    const bool carry_tails_;
    const PositionalWrite write_at_;
    AlignedBuffer staging_;
    AlignedBuffer carry_;          // one page: the held tail, at its place in the page
    uint64_t carry_offset_ = 0;    // file offset of the held tail's first byte
    std::size_t carry_length_ = 0;
    int deferred_error_ = 0;       // a carried tail that failed on its own
    uint64_t end_offset_ = 0;
    uint64_t writeback_end_ = 0;   // the whole pages written end here
    uint64_t kick_start_ = 0;      // [kick_start_, writeback_end_): written whole pages
                                   // not yet handed to the window
    WritebackWindow window_;
};

}  // namespace vask::host
