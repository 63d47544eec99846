// SHA-256 as the program asks the machine for it: a stream of bytes given
// piece by piece, and the digest of what was given so far. The machine gives
// the stream (dos::Services::start_sha256); how it computes it (a library, a
// thread of its own) is its business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vask::dos {

constexpr std::size_t SHA256_DIGEST_BYTES = 32;
using Sha256Digest = std::array<uint8_t, SHA256_DIGEST_BYTES>;

// The digest as sha256sum writes it: 64 lower-case hexadecimal digits.
std::string hex_digest(const Sha256Digest& digest);

class Sha256Stream {
public:
    virtual ~Sha256Stream() = default;
    // Appends bytes to the stream. The bytes are taken before the call
    // returns: the caller may reuse its buffer at once.
    virtual void add(const uint8_t* data, std::size_t bytes) = 0;
    // The SHA-256 of every byte added so far; more may be added after it.
    virtual Sha256Digest digest() = 0;
};

// What a checksum file beside an image holds for it.
enum class ChecksumFileState {
    absent,         // there is none
    not_valid,      // one that cannot be read, or holds no SHA-256 line naming the image
    not_a_file,     // something that is no regular file (a FIFO, a device) has its name
    contradictory,  // its lines for the image give different digests: no file matches them all
    present,        // the image's SHA-256
};

struct ChecksumFile {
    ChecksumFileState state = ChecksumFileState::absent;
    Sha256Digest digest{};  // when present
};

}  // namespace vask::dos
