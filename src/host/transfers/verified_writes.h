// The chunks of a copy with compare on their way to the medium and back.
//
// Written and read back one after the other, a 48 KB chunk waits for the
// disk twice, about 250 us each here: the serial limit of a GiB is 5 s. With
// DEPTH chunks on their way the disk has a queue, and a GiB took 1.4 s. Each
// chunk is read back through the same O_DIRECT descriptor only once its own
// write has completed (its read is linked behind its write), so what is
// compared comes from the medium and was written first; chunks finish in the
// order they were started.
//
// Two ways to keep them on their way, chosen when the queue is made: an
// io_uring (liburing), and where the kernel refuses one (an old kernel,
// io_uring_disabled, a seccomp filter) or VASK_IO_URING=off says so, a small
// pool of threads making the same direct writes and reads. Both give the same
// bytes and the same outcomes.
//
// Contract: start() copies the chunk into memory of the queue's own (aligned
// for direct I/O; the caller's buffer is free at once) and never fails: what
// goes wrong is the chunk's outcome, given by finish_oldest(). A short
// transfer is completed at once on the calling thread. wait_all() returns
// once nothing is on its way (outcomes are kept for finish_oldest);
// drop_all() also forgets them. The destructor waits for every chunk: a
// write the queue took always ends before the descriptor may go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "host/transfers/buffered_io.h"

namespace vask::host {

// refused: the direct write was refused (EINVAL: not this file system's
// direct I/O after all) and nothing was written: the chunk is to be written
// another way.
enum class ChunkOutcome { read_back, write_failed, read_back_failed, refused };

class VerifiedWrites {
public:
    static constexpr std::size_t DEPTH = 16;
    enum class Backend { io_uring, threads };

    // A queue on fd (O_DIRECT, open for reading and writing; it must outlive
    // the queue). The backend is io_uring unless the kernel refuses one or
    // VASK_IO_URING=off; given, it is that one (the threads are always there,
    // io_uring may be refused: nullptr).
    static std::unique_ptr<VerifiedWrites> open(int fd);
    static std::unique_ptr<VerifiedWrites> open(int fd, Backend backend);

    virtual ~VerifiedWrites() = default;
    VerifiedWrites(const VerifiedWrites&) = delete;
    VerifiedWrites& operator=(const VerifiedWrites&) = delete;

    virtual Backend backend() const = 0;
    // Chunks started and not yet finished or dropped (at most DEPTH).
    std::size_t on_their_way() const { return count_; }
    // Starts writing length bytes (a multiple of the direct I/O unit) at
    // offset, to be read back once written. Needs on_their_way() < DEPTH.
    void start(uint64_t offset, const uint8_t* data, std::size_t length);
    // The oldest chunk: its offset and length, while there is one.
    std::optional<std::pair<uint64_t, std::size_t>> oldest() const;
    // Waits for the oldest chunk and gives its outcome, with its bytes in
    // read_back (length bytes): as read back from the medium, or, refused,
    // the chunk's own bytes as they were started. written, when given, is
    // set to the bytes of the chunk the kernel took for writing. Needs a
    // chunk on its way. A failure of the queue itself (an io_uring that can
    // no longer be waited on) ends its chunks as failed writes: never a wait
    // for ever.
    ChunkOutcome finish_oldest(uint8_t* read_back, std::size_t* written = nullptr);
    void wait_all();
    void drop_all();

protected:
    enum class State { free, on_its_way, done };
    struct Slot {
        AlignedBuffer memory;       // grown to the longest chunk it held
        uint64_t offset = 0;
        std::size_t length = 0;
        State state = State::free;
        ChunkOutcome outcome = ChunkOutcome::read_back;
        std::size_t written = 0;    // bytes the kernel took for writing, once done
    };

    explicit VerifiedWrites(int fd) : fd_(fd) {}
    // Puts the slot on its way (its write, then its read).
    virtual void submit(std::size_t slot) = 0;
    // Returns once the slot is done.
    virtual void wait_for(std::size_t slot) = 0;
    // The slot's write and read on the calling thread, from written bytes on
    // (a short write or read completed; the threads' whole work); sets the
    // slot's written.
    ChunkOutcome transfer(Slot& slot, std::size_t written, std::size_t read) const;

    const int fd_;
    Slot slots_[DEPTH];
    std::size_t head_ = 0;   // the oldest slot
    std::size_t count_ = 0;
};

}  // namespace vask::host
