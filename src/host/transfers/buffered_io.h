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
// - Small writes. Each write call costs the file system a fixed toll (its
//   locks, the time stamps, the journal), which at 48 KB a call is a third of
//   the work; a run's consecutive writes (a volume's and an image file's)
//   are gathered to about GATHER_BYTES and go out in whole pages, the tail
//   held as a carry is.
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
// later write (a recovery) is tried afresh. Gathering keeps a full disk at
// its own call: it holds bytes only while the file system has room for far
// more than it holds (ROOM_FOR_GATHERING), and writes every call out at once
// from the moment it has not.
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

// Reads at offset until count bytes or the end of the file, the same way: the
// bytes read (fewer at the end of the file), or -1 when an error comes before
// any byte. EINTR is retried.
int64_t read_up_to(int fd, uint8_t* buffer, std::size_t count, uint64_t offset, AlignedBuffer& bounce);

// Writes all of length bytes at offset: 0, or the errno of the failure (a
// write that makes no progress is ENOSPC). EINTR is retried.
int write_all_at(int fd, const uint8_t* data, std::size_t length, uint64_t offset);
// The same, written set to the bytes the kernel took (from offset on), also
// on a failure.
int write_all_at_counting(int fd, const uint8_t* data, std::size_t length, uint64_t offset, std::size_t& written);
using PositionalWrite = std::function<int(int fd, const uint8_t* data, std::size_t length, uint64_t offset)>;
// The bytes the file system of fd still has for this program (statvfs), or
// 0 when it does not say.
uint64_t free_bytes_of(int fd);
using FreeBytes = std::function<uint64_t(int fd)>;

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

// What a chunk writer holds back of the writes it takes.
enum class Holding {
    nothing,   // every write goes out whole at its call
    tail,      // page carry: a write goes out up to its last page boundary
    gathered,  // consecutive writes are gathered to GATHER_BYTES, going out in
               // whole pages; with too little room left, as nothing
};

// The writes of one descriptor: gathered for a run's volume or image file,
// with page carry or whole at each call where a caller asks for that.
class ChunkWriter {
public:
    static constexpr std::size_t GATHER_BYTES = 1u << 20;
    static constexpr uint64_t ROOM_FOR_GATHERING = 64u << 20;

    // fd stays owned by the caller and must outlive this object. write_at is
    // how bytes reach the descriptor and free_bytes how the room left is
    // known (tests put faulty ones here).
    ChunkWriter(int fd, Holding holding, PositionalWrite write_at = write_all_at, FreeBytes free_bytes = free_bytes_of);
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Writes length bytes at offset (what is held of consecutive earlier
    // writes goes with them). False when this write or an earlier one (held
    // bytes, writeback) failed; see the error contract above.
    bool write(uint64_t offset, const uint8_t* data, std::size_t length);
    // Everything taken is written to the descriptor (not committed: the
    // caller's fdatasync does that). False when a write failed since the last
    // report.
    bool drain();
    std::size_t held_bytes() const { return held_length_; }
    Holding holding() const { return holding_; }

private:
    int write_out(uint64_t offset, const uint8_t* data, std::size_t length);
    // Writes the held bytes up to their last page boundary (all of them when
    // whole) and keeps the rest at the start of the staging buffer; drops
    // everything held when the write fails.
    int write_held(bool whole);
    void kick_writeback();
    // Room in the staging buffer for length more bytes behind the held ones.
    int make_room(std::size_t length);
    bool room_to_gather();

    const int fd_;
    Holding holding_;
    const PositionalWrite write_at_;
    const FreeBytes free_bytes_;
    AlignedBuffer staging_;        // the held bytes, at held_offset_'s place in a page
    uint64_t held_offset_ = 0;     // file offset of the first held byte
    std::size_t held_length_ = 0;
    int deferred_error_ = 0;       // held bytes that failed on their own
    uint64_t writeback_end_ = 0;   // the whole pages written end here
    uint64_t kick_start_ = 0;      // [kick_start_, writeback_end_): written whole pages
                                   // not yet handed to the window
    WritebackWindow window_;
};

}  // namespace vask::host
