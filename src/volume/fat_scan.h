// The active-region scan of the source's first FAT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "startup/program.h"

namespace vask {

constexpr uint16_t ERR_SCAN_OPEN = 161;
constexpr uint16_t ERR_IMAGE_SEEK = 162;
constexpr uint16_t ERR_SCAN_DISK_READ = 163;
constexpr uint16_t ERR_SCAN_FILE_READ = 164;
constexpr uint16_t ERR_FAT12_ENTRY = 165;
constexpr uint16_t ERR_FAT16_ENTRY = 166;
constexpr uint32_t FAT_PIECE_BYTES = 0x4800;

// The one decoder of FAT entries, both widths: the entry of cluster in fat
// (fat_bytes long). The caller guarantees the entry lies inside the buffer.
uint16_t fat_entry(const uint8_t* fat, std::size_t fat_bytes, uint8_t fat_bits, uint32_t cluster);

// Finds max_active_cluster and active_end of the source; 0, or 1 after a report.
int scan_fat(Program& program);

}  // namespace vask
