#include "engine/byte_compare.h"

#include <algorithm>
#include <cstring>

namespace vask {

uint32_t find_difference(const uint8_t* a, const uint8_t* b, uint32_t count) {
    // memcmp over blocks finds the first unequal block quickly; the byte search
    // is then confined to that block.
    constexpr uint32_t BLOCK = 256;
    uint32_t start = 0;
    while (start < count) {
        const uint32_t length = std::min(BLOCK, count - start);
        if (std::memcmp(a + start, b + start, length) != 0) {
            const uint8_t* first = std::mismatch(a + start, a + start + length, b + start).first;
            return static_cast<uint32_t>(first - a) + 1;
        }
        start += length;
    }
    return 0;
}

}  // namespace vask
