// The sector: the unit of every volume, image and transfer here. DOS's FAT12
// and FAT16 volumes that VASK copies all have 512-byte sectors (identification
// refuses others), and so do the disks and images it reads them from.
#pragma once

#include <cstdint>

namespace vask::dos {

constexpr uint32_t SECTOR_BYTES = 512;

// The byte position of a sector from the volume's (or disk's) start. The
// sector is widened before the product: a 32-bit sector number times
// SECTOR_BYTES wraps past 8 Mi sectors, inside a disk's partitions.
constexpr uint64_t byte_of(uint32_t sector) { return uint64_t{sector} * SECTOR_BYTES; }

}  // namespace vask::dos
