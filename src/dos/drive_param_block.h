// The fields of DOS's drive parameter block (function 32h), at their offsets.
// The block is written by the machines (from a volume's boot sector) and read
// by identification; the image trailer keeps the same DOS 4 layout in its
// offsets 2 to 18, so that one decoder reads both.
#pragma once

#include <cstddef>

namespace vask::dos {

constexpr std::size_t DPB_DRIVE = 0;
constexpr std::size_t DPB_UNIT = 1;
constexpr std::size_t DPB_BYTES_PER_SECTOR = 2;           // 16-bit
constexpr std::size_t DPB_HIGHEST_SECTOR_IN_CLUSTER = 4;  // sectors per cluster - 1
constexpr std::size_t DPB_CLUSTER_SHIFT = 5;
constexpr std::size_t DPB_RESERVED_SECTORS = 6;           // 16-bit
constexpr std::size_t DPB_FAT_COUNT = 8;
constexpr std::size_t DPB_ROOT_ENTRIES = 9;               // 16-bit
constexpr std::size_t DPB_FIRST_DATA_SECTOR = 11;         // 16-bit
constexpr std::size_t DPB_HIGHEST_CLUSTER = 13;           // 16-bit: cluster count + 1
constexpr std::size_t DPB_SECTORS_PER_FAT = 15;           // 16-bit from DOS 4, 8-bit before
constexpr std::size_t DPB_FIRST_ROOT_SECTOR_DOS4 = 17;    // 16-bit
constexpr std::size_t DPB_FIRST_ROOT_SECTOR_DOS3 = 16;
constexpr std::size_t DPB_MEDIA_DOS4 = 23;  // after the 4-byte device driver pointer at 19
constexpr std::size_t DPB_MEDIA_DOS3 = 22;

}  // namespace vask::dos
