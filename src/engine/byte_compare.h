// The byte compare of a run's chunks.
#pragma once

#include <cstdint>

namespace vask {

// 0 when the blocks are equal, else the 1-based position of the first differing byte.
uint32_t find_difference(const uint8_t* a, const uint8_t* b, uint32_t count);

}  // namespace vask
