// Sequential reads of one descriptor, read ahead by a thread of their own.
//
// A run reads its source (and a compare its target) in 48 KB chunks one
// after another, and from the page cache a read is mostly the kernel's copy:
// on the copying thread it is half of a compare's time. Once two reads have
// followed each other, a reader thread reads the pieces that come next
// (PIECES of PIECE_BYTES, each placed at its file offset's place in a page,
// so the kernel's copy runs aligned) while the program works on the chunk it
// has; a read that continues the sequence is then a copy out of a piece.
// The copy out of the page cache runs at about 5 GB/s on one thread, so
// READERS threads read pieces side by side: a compare's two sides then come
// in about as fast as the program can compare them.
//
// Only a program that reads and does not write (a compare) gains: while it
// also writes, the writes and their writeback bound a run, and reading ahead
// would add a copy and the threads' work for nothing (a restore took 85% more
// CPU time with it, in no less time). So reads are read ahead only while no
// write of the program's (WriteCount) comes between them.
//
// Contract: read() answers as read_up_to does (host/transfers/buffered_io.h): the
// bytes read, fewer at the end of the file, -1 when an error comes before any
// byte. What was read ahead only ever serves a read that continues the
// sequence; any other read (and forget(), which the owner calls before it
// writes the descriptor or wants the medium) drops it, waiting for a read in
// progress. A piece whose read failed serves nothing: the range is read again
// at the caller's own call, which fails or not as it would have without the
// reader. Data read ahead is at most PIECES pieces older than the call that
// takes it, as a read made that much earlier.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host/transfers/buffered_io.h"

namespace vask::host {

// The writes the program has made, counted by the services.
struct WriteCount {
    uint64_t writes = 0;
    // A count that stays 0, for an owner that is told of no writes.
    static const WriteCount& none() {
        static const WriteCount nothing;
        return nothing;
    }
};

class ReadAhead {
public:
    static constexpr std::size_t PIECE_BYTES = 256u << 10;
    static constexpr std::size_t PIECES = 4;
    static constexpr std::size_t READERS = 2;

    // fd stays owned by the caller and must outlive this object, and so
    // must writes.
    ReadAhead(int fd, const WriteCount& writes);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Nothing at or past end is read ahead (a partition window's end: the
    // rest of the disk is not the volume's); the read itself must lie below it.
    int64_t read(uint8_t* buffer, std::size_t length, uint64_t offset, uint64_t end = UINT64_MAX);
    // Drops what was read ahead; the next read starts a sequence anew.
    void forget();
    // The reads served from pieces read ahead (for tests).
    uint64_t reads_served_ahead() const { return served_ahead_; }

private:
    enum class State { empty, reading, ready, failed };
    struct Piece {
        AlignedBuffer memory;
        uint64_t offset = 0;   // file offset of the piece's first byte
        std::size_t length = 0;  // bytes read (fewer than PIECE_BYTES at the end of the file)
        State state = State::empty;
        uint8_t* bytes() const { return memory.get() + offset % PAGE_BYTES; }
    };

    void run();
    // Waits for a read in progress, then empties every piece. Holds the lock.
    void drop(std::unique_lock<std::mutex>& lock);
    // Serves [offset, offset + length) from the pieces, up to the end of the
    // file; false when a piece cannot serve it (its read failed), served then
    // saying how much came before.
    bool serve(std::unique_lock<std::mutex>& lock, uint8_t* buffer, std::size_t length, uint64_t offset,
               std::size_t& served);

    const int fd_;
    const WriteCount& writes_;
    uint64_t writes_seen_ = 0;      // the program's writes at the last read
    std::mutex mutex_;
    // Each side is woken only when it waits: a wake-up costs as much as a
    // good part of a piece's copy.
    std::condition_variable piece_free_;   // the readers wait for a free piece
    std::condition_variable piece_done_;   // the caller waits for a piece's read
    bool caller_waits_ = false;
    std::vector<Piece> pieces_;     // a ring, in file order from head_
    std::size_t head_ = 0;
    std::size_t filled_ = 0;        // pieces from head_ on that are taken (reading, ready or failed)
    bool active_ = false;           // the thread reads ahead from next_offset_
    bool at_end_ = false;           // a piece came back short: the end of the file
    uint64_t next_offset_ = 0;
    uint64_t end_ = UINT64_MAX;     // where reading ahead stops
    uint64_t expected_ = 0;         // where a read that continues the sequence starts
    int sequence_ = 0;              // reads in a row that continued each other
    bool stopping_ = false;
    uint64_t served_ahead_ = 0;
    AlignedBuffer bounce_;          // the reads made at the call, into a buffer placed for a slow copy
    std::vector<std::thread> threads_;  // started with the first sequence
};

}  // namespace vask::host
