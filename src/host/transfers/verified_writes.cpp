#include "host/transfers/verified_writes.h"

#include <liburing.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "host/base/thread_signals.h"
#include "host/transfers/buffered_io.h"

namespace vask::host {

namespace {

// The threads of the pool: as many as make the disk's queue as deep as an
// io_uring's would be, and no more.
constexpr std::size_t POOL_THREADS = 8;

bool io_uring_turned_off() {
    const char* setting = std::getenv("VASK_IO_URING");
    return setting != nullptr && std::string_view(setting) == "off";
}

// --- io_uring ----------------------------------------------------------------------
// Each chunk is a write linked to its read: the kernel starts the read only
// once the write has completed whole, and cancels it when the write fails or
// comes back short. Both completions come back, in any order of chunks.
class RingWrites final : public VerifiedWrites {
public:
    static std::unique_ptr<VerifiedWrites> open(int fd) {
        std::unique_ptr<RingWrites> writes(new RingWrites(fd));
        if (io_uring_queue_init(2 * DEPTH, &writes->ring_, 0) != 0) return nullptr;
        writes->ring_open_ = true;
        return writes;
    }
    ~RingWrites() override {
        wait_all();
        if (ring_open_) io_uring_queue_exit(&ring_);
    }
    Backend backend() const override { return Backend::io_uring; }

private:
    explicit RingWrites(int fd) : VerifiedWrites(fd) {}

    enum Operation : uint64_t { WRITE = 0, READ = 1 };
    struct Progress {
        int completions_left = 0;
        int write_result = 0;
        int read_result = 0;
    };

    void submit(std::size_t index) override {
        Slot& slot = slots_[index];
        progress_[index] = Progress{2, 0, 0};
        if (broken_) {
            finish_here(index, transfer(slot, 0, 0));
            return;
        }
        io_uring_sqe* write = io_uring_get_sqe(&ring_);
        io_uring_sqe* read = write != nullptr ? io_uring_get_sqe(&ring_) : nullptr;
        if (write == nullptr || read == nullptr) {  // never with 2 entries a slot; done on this thread then
            finish_here(index, transfer(slot, 0, 0));
            return;
        }
        io_uring_prep_write(write, fd_, slot.memory.get(), static_cast<unsigned>(slot.length), slot.offset);
        write->flags |= IOSQE_IO_LINK;
        io_uring_sqe_set_data64(write, index << 1 | WRITE);
        io_uring_prep_read(read, fd_, slot.memory.get(), static_cast<unsigned>(slot.length), slot.offset);
        io_uring_sqe_set_data64(read, index << 1 | READ);
        int submitted = 0;
        do {
            submitted = io_uring_submit(&ring_);
        } while (submitted == -EINTR);
        if (submitted < 0) finish_here(index, transfer(slot, 0, 0));
    }

    void finish_here(std::size_t index, ChunkOutcome outcome) {
        slots_[index].outcome = outcome;
        slots_[index].state = State::done;
        progress_[index].completions_left = 0;
    }

    // A signal (its flag waits for the next service call) interrupts a wait:
    // it is waited again. Any other failure of the wait is the ring's for
    // good (a wait fails no other way on a ring that is open): every chunk
    // on its way ends as a failed write, its memory kept for the program's
    // life, since the kernel may still be at work on it; later chunks are
    // made on the calling thread.
    void wait_for(std::size_t index) override {
        while (slots_[index].state != State::done) {
            io_uring_cqe* completion = nullptr;
            const int waited = io_uring_wait_cqe(&ring_, &completion);
            if (waited == -EINTR) continue;
            if (waited < 0) {
                give_up_the_ring();
                return;
            }
            completed(io_uring_cqe_get_data64(completion), completion->res);
            io_uring_cqe_seen(&ring_, completion);
        }
    }

    void give_up_the_ring() {
        broken_ = true;
        for (std::size_t i = 0; i < DEPTH; ++i) {
            Slot& slot = slots_[i];
            if (slot.state != State::on_its_way) continue;
            abandoned_memory().push_back(std::move(slot.memory));
            slot.memory = AlignedBuffer();
            finish_here(i, ChunkOutcome::write_failed);
        }
    }

    // What the kernel may still write into, alive until the program ends.
    static std::vector<AlignedBuffer>& abandoned_memory() {
        static std::vector<AlignedBuffer> memory;
        return memory;
    }

    void completed(uint64_t data, int result) {
        const std::size_t index = static_cast<std::size_t>(data >> 1);
        Progress& progress = progress_[index];
        if ((data & 1) == WRITE) {
            progress.write_result = result;
        } else {
            progress.read_result = result;
        }
        if (--progress.completions_left != 0) return;
        Slot& slot = slots_[index];
        const auto whole = static_cast<int>(slot.length);
        slot.written = progress.write_result > 0 ? static_cast<std::size_t>(progress.write_result) : 0;
        if (progress.write_result == -EINVAL) {
            finish_here(index, ChunkOutcome::refused);
        } else if (progress.write_result < 0) {
            finish_here(index, ChunkOutcome::write_failed);
        } else if (progress.write_result < whole) {
            // A short write cancels the read: the rest is made here.
            finish_here(index, transfer(slot, static_cast<std::size_t>(progress.write_result), 0));
        } else if (progress.read_result < 0) {
            finish_here(index, ChunkOutcome::read_back_failed);
        } else {
            finish_here(index, transfer(slot, slot.length, static_cast<std::size_t>(progress.read_result)));
        }
    }

    io_uring ring_{};
    bool ring_open_ = false;
    bool broken_ = false;  // a wait failed for good: nothing more goes through the ring
    Progress progress_[DEPTH];
};

// --- A pool of threads ---------------------------------------------------------
class PoolWrites final : public VerifiedWrites {
public:
    explicit PoolWrites(int fd) : VerifiedWrites(fd) {
        const SignalsHeldBack held_back;
        for (std::size_t i = 0; i < POOL_THREADS; ++i) threads_.emplace_back([this] { run(); });
    }
    ~PoolWrites() override {
        wait_all();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        queued_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    Backend backend() const override { return Backend::threads; }

private:
    void submit(std::size_t index) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(index);
        }
        queued_.notify_one();
    }

    void wait_for(std::size_t index) override {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return slots_[index].state == State::done; });
    }

    // The slot's memory and fields belong to the thread that took it until
    // it is done; the state changes under the lock.
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            const std::size_t index = queue_.front();
            queue_.pop_front();
            lock.unlock();
            const ChunkOutcome outcome = transfer(slots_[index], 0, 0);
            lock.lock();
            slots_[index].outcome = outcome;
            slots_[index].state = State::done;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable done_;
    std::deque<std::size_t> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<VerifiedWrites> VerifiedWrites::open(int fd) {
    if (!io_uring_turned_off())
        if (std::unique_ptr<VerifiedWrites> ring = open(fd, Backend::io_uring)) return ring;
    return open(fd, Backend::threads);
}

std::unique_ptr<VerifiedWrites> VerifiedWrites::open(int fd, Backend backend) {
    if (backend == Backend::io_uring) return RingWrites::open(fd);
    return std::make_unique<PoolWrites>(fd);
}

void VerifiedWrites::start(uint64_t offset, const uint8_t* data, std::size_t length) {
    const std::size_t index = (head_ + count_) % DEPTH;
    Slot& slot = slots_[index];
    if (slot.memory.size() < length) slot.memory = AlignedBuffer(length);
    std::memcpy(slot.memory.get(), data, length);
    slot.offset = offset;
    slot.length = length;
    slot.written = 0;
    slot.state = State::on_its_way;
    ++count_;
    submit(index);
}

std::optional<std::pair<uint64_t, std::size_t>> VerifiedWrites::oldest() const {
    if (count_ == 0) return std::nullopt;
    return std::make_pair(slots_[head_].offset, slots_[head_].length);
}

ChunkOutcome VerifiedWrites::finish_oldest(uint8_t* read_back, std::size_t* written) {
    Slot& slot = slots_[head_];
    wait_for(head_);
    // A refused chunk's memory still holds its bytes: nothing was read into it.
    if (slot.outcome == ChunkOutcome::read_back || slot.outcome == ChunkOutcome::refused)
        std::memcpy(read_back, slot.memory.get(), slot.length);
    if (written != nullptr) *written = slot.written;
    slot.state = State::free;
    head_ = (head_ + 1) % DEPTH;
    --count_;
    return slot.outcome;
}

void VerifiedWrites::wait_all() {
    for (std::size_t i = 0; i < count_; ++i) wait_for((head_ + i) % DEPTH);
}

void VerifiedWrites::drop_all() {
    wait_all();
    for (std::size_t i = 0; i < count_; ++i) slots_[(head_ + i) % DEPTH].state = State::free;
    head_ = 0;
    count_ = 0;
}

// The rest of a write from written on, then the read-back from read on, both
// through the direct descriptor: the read comes from the medium.
ChunkOutcome VerifiedWrites::transfer(Slot& slot, std::size_t written, std::size_t read) const {
    slot.written = written;
    if (written < slot.length) {
        std::size_t more = 0;
        const int failure =
            write_all_at_counting(fd_, slot.memory.get() + written, slot.length - written, slot.offset + written, more);
        slot.written += more;
        if (failure != 0)
            return failure == EINVAL && slot.written == 0 ? ChunkOutcome::refused : ChunkOutcome::write_failed;
    }
    if (read < slot.length &&
        read_at_least(fd_, slot.memory.get() + read, slot.length - read, slot.length - read, slot.offset + read) != 0)
        return ChunkOutcome::read_back_failed;
    return ChunkOutcome::read_back;
}

}  // namespace vask::host
