#include "host/integrity/sha256_stream.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/base/thread_signals.h"

namespace vask::host {

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

namespace {

// libcrypto started without the system's OpenSSL configuration: SHA-256 of
// the default provider is all the program takes from it, and reading the
// configuration (with the providers and modules it may name) costs a third of
// the memory libcrypto takes.
void start_libcrypto() {
    static std::once_flag started;
    std::call_once(started, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); });
}

}  // namespace

Sha256::Sha256() {
    start_libcrypto();
    context_.reset(EVP_MD_CTX_new());
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("libcrypto gives no SHA-256");
}

Sha256::~Sha256() = default;

void Sha256::update(const uint8_t* data, std::size_t bytes) {
    if (bytes != 0 && EVP_DigestUpdate(context_.get(), data, bytes) != 1)
        throw std::runtime_error("libcrypto failed to hash");
}

dos::Sha256Digest Sha256::digest() const {
    const std::unique_ptr<evp_md_ctx_st, Free> copy(EVP_MD_CTX_new());
    dos::Sha256Digest digest{};
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("libcrypto failed to finish a SHA-256");
    return digest;
}

ThreadedSha256::ThreadedSha256() : pieces_(PIECE_COUNT) {
    for (std::size_t i = 0; i < PIECE_COUNT; ++i) {
        pieces_[i].bytes.reset(new uint8_t[PIECE_BYTES]);  // left untouched until filled
        free_.push_back(PIECE_COUNT - 1 - i);               // the first piece is taken first
    }
    const SignalsHeldBack held_back;
    thread_ = std::thread([this] { run(); });
}

ThreadedSha256::~ThreadedSha256() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
}

// Fills the piece in hand and queues it once full; takes a free piece when
// there is none in hand, sleeping (until half the ring is free) only while
// every piece is queued.
void ThreadedSha256::add(const uint8_t* data, std::size_t bytes) {
    while (bytes != 0) {
        if (!in_hand_) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (free_.empty()) {
                adder_sleeps_ = true;
                piece_free_.wait(lock, [this] { return free_.size() >= RESUME_FREE_PIECES; });
                adder_sleeps_ = false;
            }
            in_hand_ = free_.back();
            free_.pop_back();
            pieces_[*in_hand_].length = 0;
        }
        Piece& piece = pieces_[*in_hand_];
        const std::size_t length = std::min(bytes, PIECE_BYTES - piece.length);
        std::memcpy(piece.bytes.get() + piece.length, data, length);
        piece.length += length;
        data += length;
        bytes -= length;
        if (piece.length == PIECE_BYTES) queue_piece_in_hand();
    }
}

void ThreadedSha256::queue_piece_in_hand() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        filled_.push_back(*in_hand_);
        wake = thread_sleeps_;
    }
    in_hand_.reset();
    if (wake) work_.notify_one();
}

dos::Sha256Digest ThreadedSha256::digest() {
    if (in_hand_) queue_piece_in_hand();
    std::unique_lock<std::mutex> lock(mutex_);
    adder_sleeps_ = true;
    piece_free_.wait(lock, [this] { return filled_.empty() && !hashing_; });
    adder_sleeps_ = false;
    if (failed_) throw std::runtime_error("libcrypto failed to hash");
    return hash_.digest();
}

void ThreadedSha256::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (filled_.empty() && !stopping_) {
            thread_sleeps_ = true;
            work_.wait(lock, [this] { return stopping_ || !filled_.empty(); });
            thread_sleeps_ = false;
        }
        if (stopping_) return;  // the stream goes: nobody waits for its digest
        const std::size_t piece = filled_.front();
        filled_.pop_front();
        hashing_ = true;
        lock.unlock();
        bool hashed = true;
        try {
            hash_.update(pieces_[piece].bytes.get(), pieces_[piece].length);
        } catch (const std::runtime_error&) {
            hashed = false;
        }
        lock.lock();
        if (!hashed) failed_ = true;
        hashing_ = false;
        free_.push_back(piece);
        // add() waits for half the ring, digest() for the last piece.
        if (adder_sleeps_ && (free_.size() >= RESUME_FREE_PIECES || filled_.empty())) piece_free_.notify_one();
    }
}

}  // namespace vask::host
