/*
 * Turns a digest into text two digits a byte, high nibble first, so byte 0x0A gives "0a".
 */
#include "dos/sha256.h"

namespace vask::dos {

std::string hex_digest(const Sha256Digest& digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const uint8_t byte : digest) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

}  // namespace vask::dos
