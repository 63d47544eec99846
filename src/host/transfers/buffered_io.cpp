/*
 * Reads and writes files at given offsets and gets written data moving to the disk early. Reads
 * may pass through a bounce buffer placed to match the file offset's position in its page. On the
 * writing side, chunks are collected in staging_, go out through write_at_, and the whole pages
 * they reach are handed as ranges to a background thread. That thread starts their writeback and
 * waits for the oldest, which holds the writer back when the disk lags. Errors the thread meets
 * come back through a later write or drain, so a failure may belong to an earlier chunk.
 */
#include "host/transfers/buffered_io.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/base/thread_signals.h"

namespace vask::host {

namespace {

uint64_t page_down(uint64_t offset) { return offset / PAGE_BYTES * PAGE_BYTES; }
std::size_t in_page(uint64_t offset) { return static_cast<std::size_t>(offset % PAGE_BYTES); }

}  // namespace

// aligned_alloc wants a multiple of the alignment, so the size is rounded up: 5000 bytes aligned
// to 4096 take 8192, while size_ stays 5000.
AlignedBuffer::AlignedBuffer(std::size_t bytes, std::size_t alignment)
    : memory_(static_cast<uint8_t*>(std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment))),
      size_(bytes) {
    if (!memory_) throw std::bad_alloc();
}

void AlignedBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

// Compares where the memory and the file byte lie in their pages. With 4096-byte pages and offset
// 8704 (512 into its page), a buffer 528 into its page gives past 16, which is slow; one at 512
// gives 0 and one at 600 gives 88, and neither is.
bool slow_copy_alignment(const void* buffer, uint64_t offset) {
    constexpr std::size_t SLOW_BAND_BYTES = 64;
    const std::size_t past = (reinterpret_cast<uintptr_t>(buffer) - in_page(offset)) % PAGE_BYTES;
    return past != 0 && past < SLOW_BAND_BYTES;
}

namespace {

// The place to read length bytes for offset into: buffer itself, or bounce.
uint8_t* read_place(uint8_t* buffer, std::size_t length, uint64_t offset, AlignedBuffer& bounce) {
    if (!slow_copy_alignment(buffer, offset)) return buffer;
    // bounce is replaced, not extended, so its old contents are lost; it does not shrink, and
    // later calls can reuse it.
    if (bounce.size() < in_page(offset) + length) bounce = AlignedBuffer(in_page(offset) + length);
    return bounce.get() + in_page(offset);
}

}  // namespace

// With length as both needed and capacity, a file that ends early fails with EIO. The copy comes
// after success, so a failed read through bounce leaves buffer untouched.
int read_all_at(int fd, uint8_t* buffer, std::size_t length, uint64_t offset, AlignedBuffer& bounce) {
    uint8_t* const place = read_place(buffer, length, offset, bounce);
    if (const int failure = read_at_least(fd, place, length, length, offset); failure != 0) return failure;
    if (place != buffer) std::memcpy(buffer, place, length);
    return 0;
}

// Asks for the whole capacity each time but stops once needed bytes are there, so more may arrive.
// needed must not exceed capacity. arrived is set on failure too.
int read_at_least(int fd, uint8_t* buffer, std::size_t needed, std::size_t capacity, uint64_t offset,
                  std::size_t* arrived) {
    std::size_t done = 0;
    int failure = 0;
    while (done < needed) {
        const ssize_t n = pread(fd, buffer + done, capacity - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (arrived != nullptr) *arrived = done;
    return failure;
}

int64_t read_up_to(int fd, uint8_t* buffer, std::size_t count, uint64_t offset, AlignedBuffer& bounce) {
    uint8_t* const place = read_place(buffer, count, offset, bounce);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, place + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // An error after some bytes gives the short count instead; -1 leaves pread's errno for
            // the caller.
            if (done == 0) return -1;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (place != buffer) std::memcpy(buffer, place, done);
    return static_cast<int64_t>(done);
}

int write_all_at(int fd, const uint8_t* data, std::size_t length, uint64_t offset) {
    std::size_t written = 0;
    return write_all_at_counting(fd, data, length, offset, written);
}

int write_all_at_counting(int fd, const uint8_t* data, std::size_t length, uint64_t offset, std::size_t& written) {
    written = 0;
    while (length > 0) {
        const ssize_t n = pwrite(fd, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write that takes nothing without an error would otherwise loop for ever.
        if (n == 0) return ENOSPC;
        written += static_cast<std::size_t>(n);
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return 0;
}

uint64_t free_bytes_of(int fd) {
    struct statvfs info {};
    if (fstatvfs(fd, &info) != 0) return 0;
    return uint64_t{info.f_bavail} * info.f_frsize;
}

// --- WritebackWindow -------------------------------------------------------------

WritebackWindow::WritebackWindow(int fd) : fd_(fd) {
    // A thread starts with its creator's signal mask, so the guard must be alive when the thread
    // is created.
    const SignalsHeldBack held_back;
    thread_ = std::thread([this] { run(); });
}

// run looks at stopping_ before the queue, so ranges still queued are abandoned. ChunkWriter
// drains first, which empties the queue.
WritebackWindow::~WritebackWindow() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Blocks while too much is outstanding, counting ranges queued and ranges started but not yet
// waited for. The limit must not be below WRITEBACK_WINDOW_BYTES: run keeps up to that much
// started while it sleeps, and the caller could then wait for ever.
void WritebackWindow::written(uint64_t offset, uint64_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    queued_.emplace_back(offset, length);
    outstanding_bytes_ += length;
    changed_.notify_all();
    changed_.wait(lock, [this] { return outstanding_bytes_ <= OUTSTANDING_LIMIT_BYTES || stopping_; });
}

// Afterwards the thread is in no call on the descriptor and the errors it has met are in error_.
// This is no sync: up to a window of started ranges may still be on the way to the disk.
void WritebackWindow::quiesce() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return (queued_.empty() && !busy_) || stopping_; });
}

int WritebackWindow::take_error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(error_, 0);
}

// Starts the writeback of everything handed over, then waits for what lies
// more than the window behind, so that the disk never runs out of work while
// the thread waits.
void WritebackWindow::run() {
    constexpr unsigned WAIT_FOR_RANGE =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    std::deque<std::pair<uint64_t, uint64_t>> started;
    uint64_t started_bytes = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        if (stopping_) return;
        std::deque<std::pair<uint64_t, uint64_t>> taken;
        taken.swap(queued_);
        // The queue is empty from here on although its ranges are still being worked on; busy_
        // tells quiesce so.
        busy_ = true;
        lock.unlock();
        uint64_t finished = 0;
        int failure = 0;
        for (const auto& [offset, length] : taken) {
            if (sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) ==
                0) {
                started.emplace_back(offset, length);
                started_bytes += length;
            } else {
                finished += length;  // no writeback control here (a pipe): nothing to wait for
            }
        }
        // Oldest first: with a window of 8 and ranges of 4, the third makes 12, so the first is
        // waited for and 8 remain.
        while (started_bytes > WRITEBACK_WINDOW_BYTES) {
            const auto [old_offset, old_length] = started.front();
            started.pop_front();
            started_bytes -= old_length;
            finished += old_length;
            // Waiting takes a writeback error from the descriptor, so the
            // commit would not see it: it is kept here instead.
            if (sync_file_range(fd_, static_cast<off_t>(old_offset), static_cast<off_t>(old_length), WAIT_FOR_RANGE) != 0 &&
                failure == 0)
                failure = errno;
        }
        lock.lock();
        if (failure != 0 && error_ == 0) error_ = failure;
        outstanding_bytes_ -= finished;
        busy_ = false;
        changed_.notify_all();
    }
}

// --- ChunkWriter -------------------------------------------------------------------

ChunkWriter::ChunkWriter(int fd, Holding holding, PositionalWrite write_at, FreeBytes free_bytes)
    : fd_(fd), holding_(holding), write_at_(std::move(write_at)), free_bytes_(std::move(free_bytes)), window_(fd) {
    if (holding_ == Holding::gathered && !room_to_gather()) holding_ = Holding::nothing;
}

ChunkWriter::~ChunkWriter() { drain(); }

// Far more room than the gathered bytes: a full disk is then met by a write
// of its own call. (A file system that does not say, a quota or a
// copy-on-write overwrite can still fail a write later; that failure is
// reported by the next call, as a failed writeback is.)
bool ChunkWriter::room_to_gather() { return free_bytes_(fd_) >= ROOM_FOR_GATHERING; }

// Writes, then adds the whole pages now written to the writeback to start;
// a write elsewhere starts what was gathered first.
int ChunkWriter::write_out(uint64_t offset, const uint8_t* data, std::size_t length) {
    if (const int failure = write_at_(fd_, data, length, offset); failure != 0) return failure;
    // The last, partly filled page is left out until a later write completes it. With 4096-byte
    // pages, 6000 bytes at 4096 end at 10096 and give the range 4096 to 8192; the next write, at
    // 10096, starts from 8192 and joins on.
    const uint64_t from = page_down(offset);
    const uint64_t to = page_down(offset + length);
    if (from > writeback_end_ || to < kick_start_ || offset < kick_start_) {
        kick_writeback();
        kick_start_ = writeback_end_ = from;
    }
    writeback_end_ = std::max(writeback_end_, to);
    if (writeback_end_ - kick_start_ >= WritebackWindow::KICK_BYTES) kick_writeback();
    return 0;
}

void ChunkWriter::kick_writeback() {
    if (writeback_end_ > kick_start_) window_.written(kick_start_, writeback_end_ - kick_start_);
    kick_start_ = writeback_end_;
}

// Writes all held bytes, or only those up to the last page boundary. With 4096-byte pages, 8000
// bytes held from 1000 end at 9000: 7192 go out, and 808 stay, now at offset 8192. Held bytes lie
// in staging_ at their offset's position in the page, so the rest moves to its start. On failure
// all held bytes are dropped.
int ChunkWriter::write_held(bool whole) {
    if (held_length_ == 0) return 0;
    const uint64_t held_end = held_offset_ + held_length_;
    const std::size_t out =
        whole ? held_length_
              : static_cast<std::size_t>(page_down(held_end) > held_offset_ ? page_down(held_end) - held_offset_ : 0);
    if (out == 0) return 0;
    uint8_t* const held = staging_.get() + in_page(held_offset_);
    if (const int failure = write_out(held_offset_, held, out); failure != 0) {
        held_length_ = 0;
        return failure;
    }
    // What is left lies inside one page, from its start on.
    held_length_ -= out;
    held_offset_ += out;
    if (held_length_ != 0) std::memmove(staging_.get(), held + out, held_length_);
    return 0;
}

int ChunkWriter::make_room(std::size_t length) {
    // Room for a megabyte and the chunk that passes it.
    constexpr std::size_t GATHER_MARGIN = 64u << 10;
    std::size_t needed = in_page(held_offset_) + held_length_ + length;
    if (staging_.size() >= needed) return 0;
    // Writing out the whole pages may free enough room without a larger buffer; it moves
    // held_offset_, so needed is worked out again.
    if (holding_ == Holding::gathered && held_length_ != 0) {
        if (const int failure = write_held(false); failure != 0) return failure;
        needed = in_page(held_offset_) + held_length_ + length;
        if (staging_.size() >= needed) return 0;
    }
    const std::size_t size = holding_ == Holding::gathered
                                 ? std::max(needed, GATHER_BYTES + PAGE_BYTES + std::max(length, GATHER_MARGIN))
                                 : std::max(needed, 2 * staging_.size());
    // Allocated before staging_ is given up, so a bad_alloc leaves the held bytes in place.
    AlignedBuffer larger(size);
    if (held_length_ != 0)
        std::memcpy(larger.get() + in_page(held_offset_), staging_.get() + in_page(held_offset_), held_length_);
    staging_ = std::move(larger);
    return 0;
}

bool ChunkWriter::write(uint64_t offset, const uint8_t* data, std::size_t length) {
    if (std::exchange(deferred_error_, 0) != 0 || window_.take_error() != 0) {
        held_length_ = 0;
        return false;
    }
    // Held bytes are one unbroken run of the file; a chunk that does not continue it sends the run
    // out first.
    if (held_length_ != 0 && offset != held_offset_ + held_length_ && write_held(true) != 0) return false;
    if (held_length_ == 0) held_offset_ = offset;
    if (make_room(length) != 0) return false;
    if (length != 0) std::memcpy(staging_.get() + in_page(held_offset_) + held_length_, data, length);
    held_length_ += length;

    switch (holding_) {
    case Holding::nothing: return write_held(true) == 0;
    case Holding::tail: return write_held(false) == 0;
    case Holding::gathered:
        if (held_length_ < GATHER_BYTES) return true;
        if (write_held(false) != 0) return false;
        // Checked again after each gathered batch. Once room is short, the writer stops holding
        // bytes back for good, and the tail goes out now.
        if (!room_to_gather()) {
            holding_ = Holding::nothing;
            return write_held(true) == 0;
        }
        return true;
    }
    return true;
}

// The order matters: held bytes are written, their pages handed over, and the thread left idle
// before its error is read. The writer can be used again afterwards.
bool ChunkWriter::drain() {
    if (const int failure = write_held(true); failure != 0 && deferred_error_ == 0) deferred_error_ = failure;
    kick_writeback();
    window_.quiesce();
    const bool failed = std::exchange(deferred_error_, 0) != 0;
    // take_error stands first so that it is called, and the error cleared, even when failed is
    // already set.
    return window_.take_error() == 0 && !failed;
}

}  // namespace vask::host
