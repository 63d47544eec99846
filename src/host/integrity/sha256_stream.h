// SHA-256 on Linux: OpenSSL's libcrypto through its EVP interface, and a
// stream that hashes on a thread of its own, so that a run's copying thread
// only copies each chunk into a piece and goes on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dos/sha256.h"

// libcrypto's context, declared as <openssl/types.h> does, so that this
// header does not carry OpenSSL's headers to its users.
struct evp_md_ctx_st;

namespace vask::host {

// One SHA-256 context. Throws std::runtime_error when libcrypto cannot give
// one (out of memory, a FIPS provider without SHA-256).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const uint8_t* data, std::size_t bytes);
    // The digest of what was given so far, from a copy of the context: the
    // context goes on.
    dos::Sha256Digest digest() const;

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// The stream the services give. add() copies the bytes into pieces of
// PIECE_BYTES, PIECE_COUNT of them, and returns; the thread hashes the pieces
// in the order they were filled, going from one to the next without a pause
// while there are filled ones. Neither side wakes the other without need: a
// filled piece wakes the thread only while it sleeps for want of one, and a
// thread that frees a piece wakes add() only while it sleeps for want of one
// (it then sleeps until half the ring is free). digest() queues the piece in
// hand and waits until the thread has hashed everything added. Only one
// thread adds and asks for digests; the hashing thread takes no signals.
// A piece's memory is only touched once it is filled, so a small job costs
// the pieces it fills.
class ThreadedSha256 : public dos::Sha256Stream {
public:
    static constexpr std::size_t PIECE_BYTES = 512u << 10;
    static constexpr std::size_t PIECE_COUNT = 8;
    // add() that found no free piece goes on once this many are free.
    static constexpr std::size_t RESUME_FREE_PIECES = PIECE_COUNT / 2;

    ThreadedSha256();
    ~ThreadedSha256() override;
    ThreadedSha256(const ThreadedSha256&) = delete;
    ThreadedSha256& operator=(const ThreadedSha256&) = delete;

    void add(const uint8_t* data, std::size_t bytes) override;
    dos::Sha256Digest digest() override;

private:
    struct Piece {
        std::unique_ptr<uint8_t[]> bytes;
        std::size_t length = 0;
    };
    void run();
    void queue_piece_in_hand();

    Sha256 hash_;  // touched by the thread only, and by digest() while the thread is idle
    std::vector<Piece> pieces_;
    std::optional<std::size_t> in_hand_;  // the piece add() fills, not yet queued (the adding thread's)
    std::mutex mutex_;
    std::condition_variable work_;        // the thread waits for pieces to hash
    std::condition_variable piece_free_;  // add() and digest() wait for the thread
    bool thread_sleeps_ = false;      // the thread waits on work_
    bool adder_sleeps_ = false;       // add() or digest() waits on piece_free_
    std::deque<std::size_t> filled_;  // pieces to hash, in order
    std::vector<std::size_t> free_;   // pieces add() may fill
    bool hashing_ = false;            // the thread works on a piece it took
    bool failed_ = false;             // libcrypto failed on a piece: digest() throws
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vask::host
