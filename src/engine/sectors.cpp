#include "engine/sectors.h"

#include <algorithm>
#include <cstring>

#include "ui/messages.h"
#include "volume/fat_scan.h"

namespace vask {

namespace {

// Positions handle at sector s (offset s * the source's sector size, 32-bit).
// Both images of a run use the source's sector size, which is always 512.
int seek_image(Program& program, int handle, uint32_t sector) {
    const uint32_t offset = sector * uint32_t{program.sides.source_volume.bytes_per_sector};
    if (program.dos.seek_file(handle, offset) == int64_t{offset}) return 0;
    // A failed positioning of either file is reported as a source read error,
    // which is what the code 162 stands for everywhere.
    report_error_id(program, MSG_SOURCE_FILE_READ, ERR_IMAGE_SEEK);
    return 1;
}

}  // namespace

int seek_source_image(Program& program, uint32_t sector) {
    return seek_image(program, program.source_handle, sector);
}

int seek_target_image(Program& program, uint32_t sector) {
    return seek_image(program, program.target_handle, sector);
}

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
