#include "host/transfers/read_ahead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/base/thread_signals.h"

namespace vask::host {

ReadAhead::ReadAhead(int fd, const WriteCount& writes) : fd_(fd), writes_(writes), pieces_(PIECES) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    piece_free_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

// Each reader reads the next piece whenever one is free, until the end of
// the file is met or it is stopped or dropped. Pieces may come in out of
// order; they are used in order.
void ReadAhead::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        piece_free_.wait(lock, [this] { return stopping_ || (active_ && !at_end_ && filled_ < PIECES); });
        if (stopping_) return;
        if (next_offset_ >= end_) {  // nothing past the end is read
            at_end_ = true;
            if (caller_waits_) piece_done_.notify_one();
            continue;
        }
        Piece& piece = pieces_[(head_ + filled_) % PIECES];
        ++filled_;
        piece.offset = next_offset_;
        piece.state = State::reading;
        const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(PIECE_BYTES, end_ - next_offset_));
        next_offset_ += PIECE_BYTES;
        lock.unlock();
        if (!piece.memory.get()) piece.memory = AlignedBuffer(PIECE_BYTES + PAGE_BYTES);
        std::size_t arrived = 0;
        bool failed = false;
        while (arrived < wanted) {
            const ssize_t n = pread(fd_, piece.bytes() + arrived, wanted - arrived,
                                    static_cast<off_t>(piece.offset + arrived));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            arrived += static_cast<std::size_t>(n);
        }
        lock.lock();
        piece.length = arrived;
        piece.state = failed ? State::failed : State::ready;
        if (!failed && arrived < PIECE_BYTES) at_end_ = true;
        if (caller_waits_) piece_done_.notify_one();
    }
}

void ReadAhead::drop(std::unique_lock<std::mutex>& lock) {
    active_ = false;
    caller_waits_ = true;
    piece_done_.wait(lock, [this] {
        return std::none_of(pieces_.begin(), pieces_.end(), [](const Piece& p) { return p.state == State::reading; });
    });
    caller_waits_ = false;
    for (Piece& piece : pieces_) piece.state = State::empty;
    head_ = 0;
    filled_ = 0;
    at_end_ = false;
}

void ReadAhead::forget() {
    std::unique_lock<std::mutex> lock(mutex_);
    drop(lock);
    sequence_ = 0;
}

// The piece at the head is the one the sequence continues in. A piece read
// whole is given back to the thread once it is used up. Copies run without
// the lock: the thread never touches a piece that is ready.
bool ReadAhead::serve(std::unique_lock<std::mutex>& lock, uint8_t* buffer, std::size_t length, uint64_t offset,
                      std::size_t& served) {
    served = 0;
    while (served < length) {
        caller_waits_ = true;
        piece_done_.wait(lock, [this] { return (filled_ != 0 && pieces_[head_].state != State::reading) ||
                                               (filled_ == 0 && at_end_); });
        caller_waits_ = false;
        if (filled_ == 0) return true;  // the end of the file
        Piece& piece = pieces_[head_];
        if (piece.state == State::failed) return false;
        const uint64_t at = offset + served;
        const uint64_t piece_end = piece.offset + piece.length;
        if (at < piece.offset || at > piece_end) return false;
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(length - served, piece_end - at));
        lock.unlock();
        std::memcpy(buffer + served, piece.bytes() + (at - piece.offset), n);
        lock.lock();
        served += n;
        if (at + n < piece_end) continue;
        if (piece.length < PIECE_BYTES) return true;  // the end of the file
        piece.state = State::empty;
        head_ = (head_ + 1) % PIECES;
        --filled_;
        piece_free_.notify_one();
    }
    return true;
}

int64_t ReadAhead::read(uint8_t* buffer, std::size_t length, uint64_t offset, uint64_t end) {
    std::unique_lock<std::mutex> lock(mutex_);
    end_ = end;
    std::size_t served = 0;
    const bool written_between = std::exchange(writes_seen_, writes_.writes) != writes_.writes;
    if (active_ && offset == expected_ && !written_between) {
        if (serve(lock, buffer, length, offset, served)) {
            expected_ = offset + served;
            ++served_ahead_;
            return static_cast<int64_t>(served);
        }
        // A piece that failed: the rest is read at this call, and reading
        // ahead starts again only past it, not straight into a bad stretch.
        drop(lock);
        sequence_ = 0;
    } else if (offset != expected_ || active_ || written_between) {
        drop(lock);
        sequence_ = 0;
    }
    lock.unlock();
    const int64_t got = read_up_to(fd_, buffer + served, length - served, offset + served, bounce_);
    lock.lock();
    if (got < 0) {
        sequence_ = 0;
        return served != 0 ? static_cast<int64_t>(served) : -1;
    }
    const std::size_t total = served + static_cast<std::size_t>(got);
    expected_ = offset + total;
    if (++sequence_ >= 2 && total == length) {
        active_ = true;
        next_offset_ = expected_;
        if (threads_.empty()) {
            const SignalsHeldBack held_back;
            for (std::size_t i = 0; i < READERS; ++i) threads_.emplace_back([this] { run(); });
        }
        piece_free_.notify_all();
    }
    return static_cast<int64_t>(total);
}

}  // namespace vask::host
