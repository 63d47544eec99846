// Sector transfer primitives: positioning image files, the volume lock, block compare.
#pragma once

#include <cstdint>

#include "state/program.h"

namespace vask {

// 0 when source_handle (target_handle) is positioned at sector, 1 after reporting 162.
int seek_source_image(Program& program, uint32_t sector);
int seek_target_image(Program& program, uint32_t sector);

// 0 when the blocks are equal, else the 1-based position of the first differing byte.
uint32_t find_difference(const uint8_t* a, const uint8_t* b, uint32_t count);

}  // namespace vask
